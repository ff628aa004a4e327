/*
 * Checks the model names, the coefficient list and the radial limit of the lens models against
 * fixed tables. The limit tests rest on a search over angles up to π/2 whose last interval is π/2
 * / 2^15 and whose result is the tangent of the angle found. Their tolerances, and the value
 * expected when no angle qualifies, both derive from that interval.
 */
#include "src/core/stabilization/distortion_models/distortion_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace dm = tarvelon_core::stabilization::distortion_models;
using dm::DistortionModel;

namespace {

// The list must follow the numeric order of DistortionModel, because the loop casts each index
// straight to an enumerator and then checks the name in both directions.
TEST(DistortionModelNames, EveryIdentifierHasItsNameAndBack) {
    const std::vector<std::string> names = {
        "opencv_fisheye", "opencv_standard", "poly3",           "poly5",
        "ptlens",         "insta360",        "sony",            "gopro_superview",
        "gopro6_superview", "gopro_hyperview", "digital_stretch"};
    // Fatal on purpose: with a missing name the loop would pass over the last models unnoticed.
    ASSERT_EQ(names.size(), static_cast<std::size_t>(dm::kDistortionModelCount));
    for (std::size_t id = 0; id < names.size(); ++id) {
        const auto model = static_cast<DistortionModel>(id);
        EXPECT_EQ(dm::name(model), names[id]);
        EXPECT_EQ(dm::from_name(names[id]), model) << names[id];
    }
    // One past the last model, whose index is 10 in the eleven names above.
    EXPECT_EQ(dm::kNoDigitalLens, 11);
}

// The first three cases show that exact names are recognised, so a lookup that always fell back
// would fail. The rest are near misses: other case, a space on either side, a part of a name, and
// the empty text.
TEST(DistortionModelNames, AnythingButAWholeExactNameIsOpencvFisheye) {
    struct Case {
        const char* text;
        DistortionModel want;
    };
    const Case cases[] = {
        {"poly5", DistortionModel::Poly5},
        {"digital_stretch", DistortionModel::DigitalStretch},
        {"gopro6_superview", DistortionModel::Gopro6Superview},
        {"opencv_fisheye", DistortionModel::OpencvFisheye},
        {"", DistortionModel::OpencvFisheye},
        {"Poly3", DistortionModel::OpencvFisheye},
        {"poly3 ", DistortionModel::OpencvFisheye},
        {" poly3", DistortionModel::OpencvFisheye},
        {"fisheye", DistortionModel::OpencvFisheye},
        {"poly", DistortionModel::OpencvFisheye},
    };
    for (const auto& c : cases) EXPECT_EQ(dm::from_name(c.text), c.want) << '"' << c.text << '"';
}

TEST(DistortionCoefficients, FirstTwelveZeroFilled) {
    const std::vector<double> short_list = {1, 2, 3};
    const auto k = dm::coefficients_from(short_list);
    EXPECT_EQ(k[0], 1);
    EXPECT_EQ(k[2], 3);
    EXPECT_EQ(k[3], 0);
    EXPECT_EQ(k[11], 0);

    // Each element holds its index plus one, so a value reveals the position it came from: slot
    // 11, the last one kept, must read 12, and the 13 and 14 behind it are dropped.
    std::vector<double> long_list(14);
    for (std::size_t i = 0; i < long_list.size(); ++i) long_list[i] = static_cast<double>(i + 1);
    const auto k14 = dm::coefficients_from(long_list);
    EXPECT_EQ(k14[11], 12);
}

// Builds a sparse set from (index, value) pairs; every index not given stays 0, which lets a case
// show only the terms that matter.
dm::Coefficients coeffs(std::initializer_list<std::pair<int, double>> set) {
    dm::Coefficients k{};
    for (auto [i, v] : set) k[static_cast<std::size_t>(i)] = v;
    return k;
}

// Where the search has a root, its final angle is within the final half-interval
// (pi/2 / 2^15) of it, so the limit is within that times sec^2 of tan(root).
struct LimitCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within the suite.
    const char* name;
    DistortionModel model;
    dm::Coefficients k;
    double want;      // the value the algorithm's examples give
    double digits;    // half a unit of their last digit
    double root;      // angle or radius where the slope changes sign
};

class RadialDistortionLimit : public ::testing::TestWithParam<LimitCase> {};

// Checks the result twice: loosely against the rounded example value, then tightly against the
// analytic root.
TEST_P(RadialDistortionLimit, FindsWhereTheMappingStopsIncreasing) {
    const auto& c = GetParam();
    const auto got = dm::radial_distortion_limit(c.model, c.k);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, c.want, c.digits);
    const double step = std::numbers::pi / 2.0 / 32768.0;
    // The slope of tan is sec², so an angle error of one step grows by that factor. At root 1 it
    // is about 3.43, which allows 4.79e-05 × 3.43 × 1.01, or about 1.66e-04. The extra one per
    // cent covers the curvature of tan and rounding.
    const double sec = 1.0 / std::cos(c.root);
    EXPECT_NEAR(*got, std::tan(c.root), step * sec * sec * 1.01);
}

// The roots are solved by hand from the slope of each mapping. Fisheye θ(1 + k0 θ²) has slope 1 +
// 3 k0 θ², so k0 = -0.5 gives θ² = 2/3, θ ≈ 0.816 and a tangent of about 1.06. The sony case has
// slope 1 - t, zero at t = 1.
INSTANTIATE_TEST_SUITE_P(
    Models, RadialDistortionLimit,
    ::testing::Values(
        LimitCase{"fisheye_k0_minus_half", DistortionModel::OpencvFisheye, coeffs({{0, -0.5}}),
                  1.06, 0.005, std::sqrt(2.0 / 3.0)},
        LimitCase{"poly5_k0_minus_0_3", DistortionModel::Poly5, coeffs({{0, -0.3}}), 1.76, 0.005,
                  std::sqrt(1.0 / 0.9)},
        LimitCase{"poly3_k0_minus_0_2", DistortionModel::Poly3, coeffs({{0, -0.2}}), 3.48, 0.005,
                  std::sqrt(1.0 / 0.6)},
        LimitCase{"sony_k0_1_k1_minus_half", DistortionModel::Sony, coeffs({{0, 1.0}, {1, -0.5}}),
                  1.56, 0.005, 1.0},
        // Slope 1 + 2 k2 t is zero at t = 1.
        LimitCase{"ptlens_k2_minus_half", DistortionModel::Ptlens, coeffs({{2, -0.5}}),
                  std::tan(1.0), 0.0005, 1.0},
        // Numerator 1 + k0 s turns negative at s = 1: the ratio stops being positive.
        LimitCase{"standard_numerator_sign", DistortionModel::OpencvStandard, coeffs({{0, -1.0}}),
                  std::tan(1.0), 0.0005, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// With all coefficients zero the sony mapping has no linear term left, so its slope is 0
// everywhere. The search then returns its smallest angle, not an empty result, unlike the all-zero
// fisheye in NoLimitCases.
TEST(RadialDistortionLimitEdges, SlopeNeverPositiveGivesTheBottomOfTheInterval) {
    const auto got = dm::radial_distortion_limit(DistortionModel::Sony, dm::Coefficients{});
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(*got, std::tan(std::numbers::pi / 2.0 / 32768.0));
    EXPECT_NEAR(*got, 4.8e-05, 0.05e-05);
}

// Covers separate reasons for an empty result: all-zero coefficients, a slope that stays positive
// (poly3 with 0.1 has 1 + 0.3 r²), and models that report no limit whatever their coefficients.
TEST(RadialDistortionLimitEdges, NoLimitCases) {
    struct Case {
        const char* name;
        DistortionModel model;
        dm::Coefficients k;
    };
    // Negative values in every slot are the kind that give the polynomial models a limit, so an
    // empty result here shows that the model does not use them for one.
    dm::Coefficients busy{};
    for (auto& v : busy) v = -0.7;
    const Case cases[] = {
        {"fisheye all zero", DistortionModel::OpencvFisheye, {}},
        {"standard all zero", DistortionModel::OpencvStandard, {}},
        {"poly3 positive", DistortionModel::Poly3, coeffs({{0, 0.1}})},
        {"insta360", DistortionModel::Insta360, busy},
        {"gopro_superview", DistortionModel::GoproSuperview, busy},
        {"gopro6_superview", DistortionModel::Gopro6Superview, busy},
        {"gopro_hyperview", DistortionModel::GoproHyperview, busy},
        {"digital_stretch", DistortionModel::DigitalStretch, busy},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(dm::radial_distortion_limit(c.model, c.k).has_value()) << c.name;
    }
}

// Every ordered comparison with NaN is false, so a test for a positive slope fails at each trial.
// Rewriting that test as its negation, slope <= 0, would send NaN the other way and change this
// result.
TEST(RadialDistortionLimitEdges, NotANumberSlopeCountsAsNotPositive) {
    // 0/0 in the rational model at every trial: the search runs to the bottom.
    dm::Coefficients k{};
    k[0] = std::nan("");
    const auto got = dm::radial_distortion_limit(DistortionModel::OpencvStandard, k);
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(*got, std::tan(std::numbers::pi / 2.0 / 32768.0));
}

}  // namespace
