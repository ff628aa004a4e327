/*
 * Checks the natural cubic splines on a strided buffer and the validation in front of mesh
 * interpolation, which reads its grid divisions from positions 1 and 2 of a flat buffer of
 * doubles.
 */
#include "src/core/gyro_source/splines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tarvelon_core::gyro_source {
namespace {

TEST(CubicSplineCoefficients, InterpolatesItsValues) {
    // Strided reads, as the mesh rows are stored: x, y, x, y, ...
    const std::vector<double> v{0, -1, 1, -1, 4, -1, 9, -1, 16, -1};
    // The arguments after the buffer are start, stride, count and total length, so five values
    // over 8 give four segments of 2. The -1 entries belong to the other coordinate and would
    // spoil the fit if read.
    const CubicSpline s = cubic_spline_coefficients(v, 0, 2, 5, 8.0);  // h = 2
    for (std::size_t k = 0; k < 4; ++k) {
        const double end = s.a[k] + s.b[k] * 2 + s.c[k] * 4 + s.d[k] * 8;
        EXPECT_NEAR(end, v[2 * (k + 1)], 1e-12) << k;
    }
    EXPECT_EQ(s.c[0], 0.0);  // natural ends
    EXPECT_EQ(s.c[4], 0.0);
    // Two points give a straight line: (3 - 1) / 4 = 0.5.
    const CubicSpline two = cubic_spline_coefficients(std::vector<double>{1, 3}, 0, 1, 2, 4.0);
    EXPECT_EQ(two.b[0], 0.5);
    EXPECT_EQ(two.c[0], 0.0);
    EXPECT_EQ(two.d[0], 0.0);
    // Reads past the end of the buffer count 0; more than nine values are not read.
    const CubicSpline cut = cubic_spline_coefficients(std::vector<double>{5}, 0, 1, 12, 1.0);
    EXPECT_EQ(cut.a[0], 5.0);
    EXPECT_EQ(cut.a[8], 0.0);
}

TEST(InterpolateMeshChecks, DivisionsAndLength) {
    std::vector<double> m(kMeshLayoutEnd, 0.0);
    m[1] = m[2] = 9;
    struct Case {
        const char* name;
        double nx, ny;
        std::size_t size;
        std::optional<MeshError> want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Nine divisions are the upper limit and need exactly kMeshLayoutEnd values. NaN and negative
    // counts must end as TooFewDivisions, and 1e300 must be refused before it is used as a size.
    for (const Case& c : {Case{"9 x 9", 9, 9, kMeshLayoutEnd, std::nullopt},
                          Case{"10 columns", 10, 9, kMeshLayoutEnd, MeshError::GridTooLarge},
                          Case{"huge rows", 1e300, 9, kMeshLayoutEnd, MeshError::GridTooLarge},
                          Case{"one column", 1, 9, kMeshLayoutEnd, MeshError::TooFewDivisions},
                          Case{"negative", -3, 9, kMeshLayoutEnd, MeshError::TooFewDivisions},
                          Case{"NaN", nan, 9, kMeshLayoutEnd, MeshError::TooFewDivisions},
                          Case{"short", 9, 9, kMeshLayoutEnd - 1, MeshError::BufferTooShort},
                          Case{"header only", 3, 3, 8, MeshError::BufferTooShort}}) {
        std::vector<double> b(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(c.size));
        if (b.size() > 2) b[1] = c.nx, b[2] = c.ny;
        const auto got = interpolate_mesh(b, 1, 1, 800, 800);
        if (c.want) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), *c.want) << c.name;
        } else {
            EXPECT_TRUE(got) << c.name;
        }
    }
    EXPECT_EQ(message(MeshError::GridTooLarge), "Grid size is too large");
    // This function has no error type, so a buffer of the nine header values alone yields NaN.
    EXPECT_TRUE(std::isnan(bivariate_spline_interpolate(std::vector<double>(9, 0.0), 0, 1, 1, 8, 8)));
}

}  // namespace
}  // namespace tarvelon_core::gyro_source
