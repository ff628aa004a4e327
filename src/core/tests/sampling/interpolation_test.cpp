/*
 * Checks the pixel samplers in two layers. The weight tables, filter polynomials and ellipse
 * clamping are compared with values computed here from closed formulas, and sample_input is
 * compared with blends worked out by hand from small synthetic images. sample_input, the
 * per-position sampler, then serves as the reference for the integer bilinear path and for
 * sample_run, whose bytes are in turn the reference for the AVX2 runs. Image buffers have exactly
 * the size of their pixels, so a read past the end shows up under a memory checker. Blocks that
 * use AVX2 or F16C run only after a check of the processor.
 */
#include "src/core/stabilization/sampling/ewa_filter.h"
#include "src/core/stabilization/sampling/ewa_footprint.h"
#include "src/core/stabilization/sampling/input_frame.h"
#include "src/core/stabilization/sampling/sample_input.h"
#include "src/core/stabilization/sampling/sample_run.h"
#include "src/core/stabilization/sampling/sample_run_avx2.h"
#include "src/core/stabilization/kernel_params.h"
#include "support/cast.h"
#include "support/cpu_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace tarvelon_core::stabilization;

// --- Weight tables -----------------------------------------------------------------

double round6(double v) { return std::round(v * 1e6) / 1e6; }

double keys_cubic(double s) {
    const double a = -0.75;
    s = std::fabs(s);
    if (s <= 1) return (a + 2) * s * s * s - (a + 3) * s * s + 1;
    if (s < 2) return a * s * s * s - 5 * a * s * s + 8 * a * s - 4 * a;
    return 0;
}

// Sinc windowed by a sinc four times as wide. There is no cut-off at distance 4, so callers must
// stay within it: the table test passes j - 3 - t with j from 0 to 7 and t below 1, which lies
// above -4 and at most at 4. The test for zero avoids 0 / 0 at the centre tap.
double lanczos4(double x) {
    const auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
    return sinc(x) * sinc(x / 4);
}

// Compares a table with exact(t, j), evaluated in double at phase t = row / 32, rounded to six
// decimals and only then narrowed to float, so that equality can be exact. one_below lists (row,
// weight) pairs whose stored value is one unit of the sixth decimal under the rounded one; an
// entry such as {14, 4} lowers the expected 0.535874 to 0.535873.
template <std::size_t N, class F>
void expect_table(const std::array<std::array<float, N>, kInterTabSize>& table, F exact,
                  const std::vector<std::pair<int, int>>& one_below) {
    for (std::size_t row = 0; row < kInterTabSize; ++row) {
        const double t = static_cast<double>(row) / 32.0;
        for (std::size_t j = 0; j < N; ++j) {
            double want = round6(exact(t, j));
            for (const auto& [r, w] : one_below) {
                if (static_cast<std::size_t>(r) == row && static_cast<std::size_t>(w) == j) want -= 1e-6;
            }
            EXPECT_EQ(table[row][j], static_cast<float>(want)) << "row " << row << " weight " << j;
        }
    }
}

TEST(WeightTables, HoldTheSixDecimalValues) {
    expect_table(kBilinearWeights, [](double t, std::size_t j) { return j == 0 ? 1 - t : t; }, {});
    // Tap j lies at offset j - 1 from the base pixel, so its distance from the sample is j - 1 -
    // t: the four taps cover one pixel before the base to two after it.
    expect_table(kBicubicWeights, [](double t, std::size_t j) { return keys_cubic(static_cast<double>(j) - 1 - t); }, {});
    expect_table(
        kLanczos4Weights,
        [](double t, std::size_t j) {
            // The eight raw weights do not add up to exactly 1, so each is divided by their sum;
            // without this a flat area would change brightness with the phase.
            double sum = 0;
            for (int i = 0; i < 8; ++i) sum += lanczos4(i - 3 - t);
            return lanczos4(static_cast<double>(j) - 3 - t) / sum;
        },
        {{14, 4}, {18, 3}, {21, 2}});

    // Row 0 is a whole-pixel position and must put the full weight on one tap with exact zeros
    // elsewhere. The integer-position test below depends on this: even a tiny weight on a
    // neighbour would break its exact equality.
    EXPECT_EQ(kBicubicWeights[0], (std::array<float, 4>{0, 1, 0, 0}));
    EXPECT_EQ(kBicubicWeights[16], (std::array<float, 4>{-0.09375f, 0.59375f, 0.59375f, -0.09375f}));
    EXPECT_EQ(kLanczos4Weights[0], (std::array<float, 8>{0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(kLanczos4Weights[1], (std::array<float, 8>{-0.002981f, 0.009625f, -0.027053f, 0.998265f, 0.029187f,
                                                         -0.010246f, 0.003264f, -0.000062f}));
    // The exceptions passed to expect_table, pinned as literals. Rows 14 and 18 mirror each other:
    // phase 14/32 with tap 4 and phase 18/32 with tap 3 are both 0.5625 pixels from the sample, so
    // the two weights must agree.
    EXPECT_EQ(kLanczos4Weights[14][4], 0.535873f);
    EXPECT_EQ(kLanczos4Weights[18][3], 0.535873f);
    EXPECT_EQ(kLanczos4Weights[21][2], -0.125336f);
}

// The warp hands its frame record to the samplers as it is.
static_assert(SamplerParamsSource<KernelParams>);

// Checks the two cubic pieces of a filter: p applies below distance 1 and q from 1 to 2, with
// coefficients from the constant term upwards. For Catmull-Rom p reads 1 - 2.5x² + 1.5x³ and q
// reads 2 - 4x + 2.5x² - 0.5x³; both are 0 at x = 1. The table-based kinds tested here have
// all-zero polynomials.
TEST(EwaFilter, PolynomialsOfEachKind) {
    EXPECT_EQ(ewa_filter(InterpolationKind::Lanczos4).p, (std::array<float, 4>{}));
    EXPECT_EQ(ewa_filter(InterpolationKind::Bilinear).q, (std::array<float, 4>{}));
    EXPECT_FALSE(is_ewa(InterpolationKind::Lanczos4));
    EXPECT_TRUE(is_ewa(InterpolationKind::RobidouxSharp));
    const EwaFilter cr = ewa_filter(InterpolationKind::CatmullRom);
    EXPECT_EQ(cr.p, (std::array<float, 4>{1.0f, 0.0f, -2.5f, 1.5f}));
    EXPECT_EQ(cr.q, (std::array<float, 4>{2.0f, -4.0f, 2.5f, -0.5f}));
    // Every BC cubic is continuous at 1 and reaches 0 at 2.
    for (auto kind : {InterpolationKind::RobidouxSharp, InterpolationKind::Robidoux, InterpolationKind::Mitchell,
                      InterpolationKind::CatmullRom}) {
        const EwaFilter f = ewa_filter(kind);
        // The two arguments lie on either side of the switch from p to q, so a wrong coefficient
        // in one piece shows as a jump. The tolerance covers only float rounding of the
        // polynomials.
        EXPECT_NEAR(bc2(0.9999999f, f), bc2(1.0f, f), 1e-5f);
        EXPECT_NEAR(bc2(1.9999999f, f), 0.0f, 1e-5f);
        // At distance 2 the result must be exactly 0, not merely small, so that pixels on the rim
        // of the support add nothing to the sum. Negative distances count by magnitude, and NaN
        // gives weight 0 rather than spreading into the colour.
        EXPECT_EQ(bc2(2.0f, f), 0.0f);
        EXPECT_EQ(bc2(-0.5f, f), bc2(0.5f, f));
        EXPECT_EQ(bc2(NAN, f), 0.0f);
    }
}

// The ellipse coefficients are inverse squares of the footprint's axes: a Jacobian of 2 gives 1 /
// 2² = 0.25 and one of 4 gives 0.0625. A Jacobian of 0.5 would give 4, but is held at 1, because a
// footprint smaller than a pixel could miss the pixel centres altogether.
TEST(ClampedEllipse, IdentityMinificationAndMagnification) {
    const auto expect_ellipse = [](Jacobian j, Ellipse want) {
        const Ellipse e = clamped_ellipse(j);
        EXPECT_NEAR(e.a, want.a, 1e-6f);
        EXPECT_NEAR(e.b, want.b, 1e-6f);
        EXPECT_NEAR(e.c, want.c, 1e-6f);
    };
    expect_ellipse({1, 0, 0, 1}, {1, 0, 1});
    expect_ellipse({2, 0, 0, 2}, {0.25f, 0, 0.25f});
    expect_ellipse({0.5f, 0, 0, 0.5f}, {1, 0, 1});
    expect_ellipse({4, 0, 0, 1}, {0.0625f, 0, 1});
    // A rotation by 30 degrees keeps the unit circle.
    const float c = std::cos(0.5235988f);
    const float s = std::sin(0.5235988f);
    expect_ellipse({c, -s, s, c}, {1, 0, 1});
    // The footprint form also limits the axes from below.
    const Ellipse capped = footprint_ellipse({100, 0, 0, 2});
    // An axis stretched by 100 would have the coefficient 0.0001 and is raised to the minimum,
    // which bounds the number of pixels a sample visits. The other axis, stretched by 2, is within
    // the bound and keeps 0.25.
    EXPECT_NEAR(capped.a, kEwaMinAxisCoefficient, 1e-7f);
    EXPECT_NEAR(capped.c, 0.25f, 1e-6f);
}

// --- Samplers ----------------------------------------------------------------------

template <class Px>
struct Image {
    std::vector<std::byte> bytes;
    SamplerParams params;
    // Builds the frame from the params as they are at the call, so tests change the rectangle, the
    // limit or the filter first and call this afterwards. value() expects a frame that passed the
    // checks; rejected frames are tested separately through make_input_frame.
    InputFrame<Px> frame() const { return make_input_frame<Px>(bytes, params).value(); }
};

// w x h pixels, every pixel value(c, r) (values that all four types hold exactly).
template <class Px, class F>
Image<Px> make_image(int w, int h, F value) {
    Image<Px> img;
    // The stride is in bytes and rows follow each other without padding: 12 pixels of 8 bytes give
    // 96. Padded rows appear only in the frame check table at the end.
    img.params.stride = w * static_cast<int>(Px::bytes);
    img.params.bytes_per_pixel = static_cast<int>(Px::bytes);
    img.params.source_rect = {0, 0, w, h};
    // Starts with the type's own limit, so that a sample is cut to a lower value only in tests
    // that set one.
    img.params.pixel_value_limit = Px::cpu_pixel_value_limit;
    // The EWA samplers take their filter from these two params, not from a kind passed at the
    // call. Tests of another filter must replace both, as a p and a q of different filters would
    // not meet at distance 1.
    img.params.ewa_coeffs_p = ewa_filter(kMitchellBc).p;
    img.params.ewa_coeffs_q = ewa_filter(kMitchellBc).q;
    img.bytes.resize(static_cast<std::size_t>(w * h) * Px::bytes);  // exact: ASan sees any overread
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            Px::from_working(value(c, r)).store(img.bytes.data() + (r * w + c) * Px::bytes);
        }
    }
    return img;
}

// Whole numbers small enough for 8-bit and half-float channels to hold exactly; the largest image
// used, 64 x 64, reaches 163 in the last channel. Channels follow different rules, so swapped
// channels or axes show up: (5, 4) gives 47, 49, 0, 104.
WorkingColor pattern(int c, int r) {
    return {float((c * 7 + r * 3) % 50), float((c + r * 11) % 60), float(c % 5 * 10), float(100 + r)};
}

// Expected value of a two-tap blend. The weights passed are multiples of 1/32 and the colours
// small whole numbers, so products and sums are exact in float and tests may compare with
// EXPECT_EQ.
WorkingColor mix(float a, const WorkingColor& x, float b, const WorkingColor& y) {
    WorkingColor m;
    for (std::size_t i = 0; i < 4; ++i) m[i] = a * x[i] + b * y[i];
    return m;
}

// For samples whose weights are rounded to six decimals or divided by a sum: the weights may then
// miss 1 by a few millionths, and even a flat background does not come back exactly.
void expect_color_near(const WorkingColor& got, const WorkingColor& want, float tol) {
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}

const WorkingColor kBg{10.0f, 20.0f, 30.0f, 40.0f};

template <class Px>
class Samplers : public ::testing::Test {};
using AllPixels = ::testing::Types<PixelU8x4, PixelU16x4, PixelF16x4, PixelF32x4>;
// GoogleTest registers the typed tests as Samplers/0 to Samplers/3, one suite for each pixel type.
// The plain TEST(Samplers, ...) cases further down form a separate suite and run once.
TYPED_TEST_SUITE(Samplers, AllPixels);

// Includes two corners, where the wider filters have taps outside the image. Those taps read the
// background with weight 0, so the result must still equal the pixel exactly.
TYPED_TEST(Samplers, IntegerPositionsReturnThePixel) {
    const auto img = make_image<TypeParam>(12, 9, pattern);
    const auto in = img.frame();
    for (auto [c, r] : {std::pair{0, 0}, std::pair{5, 4}, std::pair{11, 8}}) {
        const float u = static_cast<float>(c);
        const float v = static_cast<float>(r);
        EXPECT_EQ((sample_input<TypeParam, 2>(in, u, v, kBg)), pattern(c, r));
        EXPECT_EQ((sample_input<TypeParam, 4>(in, u, v, kBg)), pattern(c, r));
        EXPECT_EQ((sample_input<TypeParam, 8>(in, u, v, kBg)), pattern(c, r));
    }
}

TYPED_TEST(Samplers, BilinearBlendsNeighboursAndBackground) {
    const auto img = make_image<TypeParam>(16, 8, pattern);
    const auto in = img.frame();
    // 10.5 * 32 = 336 = 10 * 32 + 16: column 10 at phase 16, where both weights are one half. The
    // row is whole, so only two of the four taps count.
    EXPECT_EQ((sample_input<TypeParam, 2>(in, 10.5f, 3.0f, kBg)), mix(0.5f, pattern(10, 3), 0.5f, pattern(11, 3)));
    // Half a phase rounds away from zero: phase 1 of column 0, or column -1 at phase 31.
    EXPECT_EQ((sample_input<TypeParam, 2>(in, 0.015625f, 2.0f, kBg)),
              mix(0.96875f, pattern(0, 2), 0.03125f, pattern(1, 2)));
    EXPECT_EQ((sample_input<TypeParam, 2>(in, -0.015625f, 2.0f, kBg)), mix(0.03125f, kBg, 0.96875f, pattern(0, 2)));
    // -0.4 * 32 = -12.8 rounds to -13: column -1 at phase 19.
    EXPECT_EQ((sample_input<TypeParam, 2>(in, -0.4f, 2.0f, kBg)), mix(0.40625f, kBg, 0.59375f, pattern(0, 2)));
}

TYPED_TEST(Samplers, TapsOutsideTheRectangleAreBackground) {
    const auto img = make_image<TypeParam>(8, 8, pattern);
    const auto in = img.frame();
    // Both positions are far enough from the 8 x 8 image that no tap of any width touches it: at
    // 30.5 the leftmost of eight taps is still at 27. The eight-tap call puts the far coordinate
    // on the rows, so both axes are covered.
    for (float u : {-20.0f, 30.5f}) {
        expect_color_near((sample_input<TypeParam, 2>(in, u, 3.25f, kBg)), kBg, 1e-3f);
        expect_color_near((sample_input<TypeParam, 4>(in, u, 3.25f, kBg)), kBg, 1e-3f);
        expect_color_near((sample_input<TypeParam, 8>(in, 3.6f, u, kBg)), kBg, 1e-3f);
        expect_color_near((sample_input<TypeParam>(in, u, u, Jacobian{1, 0, 0, 1}, kBg)), kBg, 1e-3f);
    }
    // A rectangle inside the buffer: the buffer's pixels left of it do not count.
    auto inner = img;
    // The rectangle is x, y, width, height, and positions keep counting from the buffer's origin:
    // u = 4 is still column 4, now the first inside. At 3.5 the left tap is column 3, which exists
    // in the buffer but must count as background.
    inner.params.source_rect = {4, 0, 4, 8};
    EXPECT_EQ((sample_input<TypeParam, 2>(inner.frame(), 3.5f, 2.0f, kBg)), mix(0.5f, kBg, 0.5f, pattern(4, 2)));
    EXPECT_EQ((sample_input<TypeParam, 2>(inner.frame(), 4.0f, 2.0f, kBg)), pattern(4, 2));
}

TYPED_TEST(Samplers, EdgeOvershootIsClampedOnlyByIntegerTypes) {
    using Px = TypeParam;
    const float full = Px::cpu_max_pixel_value;
    const auto img = make_image<Px>(10, 10, [&](int c, int) {
        const float v = c < 4 ? 0.0f : full;
        return WorkingColor{v, v, v, v};
    });
    const auto in = img.frame();
    const WorkingColor black{};
    // Column 2 at phase 24 takes columns 1 to 4, and only column 4 is bright. It lies 1.25 pixels
    // away, where the kernel is about -0.105, so the sample is about -0.105 of full.
    const WorkingColor under = sample_input<Px, 4>(in, 2.75f, 5.0f, black);
    // The mirrored case: column 4 at phase 8 takes columns 3 to 6, and the dark column 3 holds the
    // weight -0.105. The three bright ones then add up to about 1.105 of full.
    const WorkingColor over = sample_input<Px, 4>(in, 4.25f, 5.0f, black);
    EXPECT_LT(under[0], 0.0f);  // the negative lobe leaves the sampler as it is
    const float stored_under = Px::from_working(under).to_working()[0];
    const float stored_over = Px::from_working(over).to_working()[0];
    // For integer types the frame's limit equals the largest channel value, so the overshoot is
    // already cut in the sampler, while the undershoot is cut only by the conversion to the pixel.
    // Float types keep both excursions.
    if constexpr (Px::type == PixelType::U8x4 || Px::type == PixelType::U16x4) {
        EXPECT_EQ(over[0], full);  // the limit
        EXPECT_EQ(stored_under, 0.0f);
        EXPECT_EQ(stored_over, full);
    } else {
        EXPECT_LT(stored_under, 0.0f);
        EXPECT_GT(stored_over, full);
    }
    EXPECT_LT((sample_input<Px, 8>(in, 2.6f, 5.0f, black))[0], 0.0f);
}

// A Jacobian below 1 is clamped to the unit circle, so both calls use the same ellipse and must
// agree exactly, not just closely. The last position lies near two edges, where background pixels
// join the sum.
TYPED_TEST(Samplers, EwaIdentityAndMagnificationAgree) {
    const auto img = make_image<TypeParam>(20, 20, pattern);
    const auto in = img.frame();
    for (auto [u, v] : {std::pair{7.3f, 9.8f}, std::pair{10.0f, 10.0f}, std::pair{0.4f, 19.2f}}) {
        const WorkingColor id = sample_input<TypeParam>(in, u, v, Jacobian{1, 0, 0, 1}, kBg);
        EXPECT_EQ(sample_input<TypeParam>(in, u, v, Jacobian{0.5f, 0, 0, 0.5f}, kBg), id);
    }
}

TEST(EwaSampler, CatmullRomAtAPixelCentre) {
    // Catmull-Rom weighs the centre 1, the four edge neighbours 0 and the four diagonal
    // ones bc2(sqrt 2); everything else lies at distance 2 or more.
    auto img = make_image<PixelF32x4>(9, 9, [](int c, int r) {
        const float v = (c == 4 && r == 4) ? 1.0f : 0.0f;
        return WorkingColor{v, v, v, 2.0f};
    });
    img.params.ewa_coeffs_p = ewa_filter(kCatmullRomBc).p;
    img.params.ewa_coeffs_q = ewa_filter(kCatmullRomBc).q;
    const double r2 = std::sqrt(2.0);
    // The outer Catmull-Rom piece at x = √2, with x² = 2 and x³ = 2√2: about -0.0711. The weights
    // then sum to 1 - 0.2843 = 0.7157, and dividing by that sum gives the centre pixel about
    // 1.397.
    const double diagonal = 2 - 4 * r2 + 2.5 * 2 - 0.5 * 2 * r2;
    const WorkingColor got = sample_input<PixelF32x4>(img.frame(), 4.0f, 4.0f, Jacobian{1, 0, 0, 1}, kBg);
    EXPECT_NEAR(got[0], 1.0 / (1 + 4 * diagonal), 2e-6);
    // This channel is 2 over the whole image, so it checks the division by the weight sum alone:
    // without it the result would be about 1.431.
    EXPECT_NEAR(got[3], 2.0f, 1e-6);
}

TEST(EwaSampler, MinificationWidensTheFootprint) {
    // A bright pixel 3 columns away: outside the identity's support, inside that of a
    // Jacobian of 2 (distance 1.5).
    const auto img = make_image<PixelF32x4>(20, 20, [](int c, int r) {
        const float v = (c == 13 && r == 10) ? 1.0f : 0.0f;
        return WorkingColor{v, v, v, v};
    });
    const auto in = img.frame();
    EXPECT_EQ((sample_input<PixelF32x4>(in, 10.0f, 10.0f, Jacobian{1, 0, 0, 1}, {}))[0], 0.0f);
    // Background and the other pixels are 0 here, so a value other than 0 can come only from the
    // bright pixel.
    EXPECT_NE((sample_input<PixelF32x4>(in, 10.0f, 10.0f, Jacobian{2, 0, 0, 2}, {}))[0], 0.0f);
}

TEST(EwaSampler, FootprintIsCappedAtTheMaximumMinification) {
    const auto img = make_image<PixelF32x4>(64, 64, pattern);
    const auto in = img.frame();
    const float u = 31.3f;
    const float v = 30.6f;
    const auto at = [&](Jacobian j) { return sample_input<PixelF32x4>(in, u, v, j, kBg); };
    // Up to a minification of 8 the filter is exact; beyond, the footprint stays there.
    EXPECT_NE(at({7.5f, 0, 0, 7.5f}), at({8, 0, 0, 8}));
    // Equality is exact because both Jacobians end at the same clamped ellipse. The 7.5 case above
    // must differ, which shows that the clamp does not set in too early.
    EXPECT_EQ(at({8, 0, 0, 8}), at({9, 0, 0, 9}));
    EXPECT_EQ(at({8, 0, 0, 8}), at({1e6f, 0, 0, 1e6f}));
    // A neighbour without a source position stands in as (0, 0): with the pixel mapping
    // to x = 1900 in a 1920-pixel frame the Jacobian reaches 190000. One sample visits
    // at most 33 x 33 pixels instead of billions, and gives a colour of the image.
    const WorkingColor missing = at({-190000.0f, 1.0f, -108000.0f, 0.0f});
    for (float ch : missing) {
        EXPECT_TRUE(std::isfinite(ch));
        // The image holds values from 0 to 163 and the background 10 to 40. The margin on both
        // sides allows for the overshoot of the filter's negative lobes.
        EXPECT_GE(ch, -20.0f);
        EXPECT_LE(ch, 200.0f);
    }
}

TEST(Samplers, NanBecomesZeroNotTheLimit) {
    auto img = make_image<PixelF32x4>(4, 4, [](int c, int r) {
        return WorkingColor{c == 1 && r == 1 ? NAN : 0.5f, 0.5f, 0.5f, 0.5f};
    });
    const auto in = img.frame();
    // The only tap with weight is the NaN pixel. The limit must turn the sum into 0; a minimum
    // taken with its operands the wrong way round would return the limit instead and leave a
    // bright dot.
    EXPECT_EQ((sample_input<PixelF32x4, 2>(in, 1.0f, 1.0f, {})), (WorkingColor{0.0f, 0.5f, 0.5f, 0.5f}));
    // An EWA position that is not a number weighs nothing.
    EXPECT_EQ(sample_input<PixelF32x4>(in, NAN, 1.0f, Jacobian{1, 0, 0, 1}, kBg), (WorkingColor{}));
    EXPECT_EQ(sample_input<PixelF32x4>(in, 1.0f, 1.0f, Jacobian{NAN, NAN, NAN, NAN}, kBg), (WorkingColor{}));
}

// Most results are discarded, since the point is which bytes are read: the buffer holds exactly 4
// x 4 pixels. 3e9 * 32 does not fit a 32-bit integer, so these positions depend on the conversion
// saturating instead of wrapping back into the frame.
TEST(Samplers, NonFinitePositionsReadOnlyInsideTheFrame) {
    const auto img = make_image<PixelU8x4>(4, 4, pattern);
    const auto in = img.frame();
    for (float u : {INFINITY, -INFINITY, 3e9f, -3e9f, NAN}) {
        (void)sample_input<PixelU8x4, 8>(in, u, u, kBg);
        (void)sample_input<PixelU8x4, 4>(in, u, 1.0f, kBg);
        (void)sample_input<PixelU8x4>(in, u, 2.0f, Jacobian{1, 0, 0, 1}, kBg);
    }
    // A NaN position converts to 0: the taps then start at column and row 0.
    EXPECT_EQ((sample_input<PixelU8x4, 2>(in, NAN, NAN, kBg)), pattern(0, 0));
}

TEST(Samplers, LimitIsTheFramesPixelValueLimit) {
    auto img = make_image<PixelF32x4>(4, 4, [](int, int) { return WorkingColor{3.0f, 0.5f, -2.0f, 1.0f}; });
    img.params.pixel_value_limit = 1.0f;
    // All four taps are equal, so the weighted sum is the pixel itself. The limit cuts 3.0 to 1.0
    // but leaves -2.0 alone: it bounds values from above only.
    EXPECT_EQ((sample_input<PixelF32x4, 2>(img.frame(), 1.5f, 1.5f, {})), (WorkingColor{1.0f, 0.5f, -2.0f, 1.0f}));
}

TEST(Samplers, PositionConversionsRoundAndSaturateLikeTheSupportCasts) {
    // The large values sit around the 32-bit range after scaling by 32: 67108864 * 32 = 2^31 is
    // one more than fits, while -67108864 * 32 = -2^31 just fits. The halves and 1/64 values are
    // ties in one conversion or another.
    std::vector<float> values{0.0f, -0.0f, 0.015625f, -0.015625f, 0.5f, -0.5f, 1.5f, -2.5f, 0.49999997f,
                              -0.49999997f, 1e-30f, -1e-30f, 67108863.0f, 67108864.0f, -67108864.0f,
                              -67108868.0f, 2147483520.0f, 2147483648.0f, -2147483648.0f, 3e9f, -3e9f,
                              INFINITY, -INFINITY, NAN};
    for (float v = -70.0f; v < 70.0f; v += 0.123f) values.push_back(v);
    for (float v : values) {
        EXPECT_EQ(detail::fixed_position(v), support::round_cast<std::int32_t>(static_cast<double>(v * 32.0f))) << v;
        std::int32_t near = 0;
        // The quick conversion covers fixed-point magnitudes below 2^30, that is positions within
        // 33554432 pixels. For NaN the comparison is false, so NaN must be reported as out of
        // reach too. The converted value is compared only where the call reports success.
        const bool in_reach = std::fabs(static_cast<double>(v) * 32.0) < 1073741824.0;
        EXPECT_EQ(detail::fixed_position_near(v, near), in_reach) << v;
        if (in_reach) {
            EXPECT_EQ(near, detail::fixed_position(v)) << v;
        }
        EXPECT_EQ(detail::floor_to_i32(v), support::saturating_cast<std::int32_t>(std::floor(static_cast<double>(v))))
            << v;
        EXPECT_EQ(detail::ceil_to_i32(v), support::saturating_cast<std::int32_t>(std::ceil(static_cast<double>(v))))
            << v;
    }
}

// The integer bilinear path against the float sampler: the same pixel for 8-bit frames,
// within one unit for 16-bit ones (whose float sum rounds); nothing written where a tap
// leaves the frame or the limit is below the type's largest value.
template <class Px>
void expect_integer_bilinear_matches(float max_value, int tolerance) {
    const auto value = [&](int c, int r) {
        const auto h = [&](int k) {
            // Multiplying by the unsigned constant moves the product to 32-bit unsigned
            // arithmetic, where wrapping is defined and scatters the values. The remainder by
            // max_value + 1 covers the full channel range, both ends included.
            return static_cast<float>(static_cast<std::uint32_t>((c * 7919 + r * 104729 + k * 1299709) * 2654435761u) %
                                      (static_cast<std::uint32_t>(max_value) + 1));
        };
        return WorkingColor{h(0), h(1), h(2), h(3)};
    };
    auto img = make_image<Px>(9, 7, value);
    const auto in = img.frame();
    int checked = 0;
    // The steps are not multiples of 1/32, so the grid passes through many phases, and it starts
    // and ends outside the 9 x 7 image to produce refusals as well.
    for (float v = -1.5f; v < 8.0f; v += 0.0731f) {
        for (float u = -1.5f; u < 10.0f; u += 0.0917f) {
            std::array<std::byte, Px::bytes> got;
            // The marker bytes show whether a refused position wrote anything: the caller falls
            // back to another path on refusal and relies on an untouched output.
            got.fill(std::byte{0x5a});
            const auto want = Px::from_working(sample_input<Px, 2>(in, u, v, kBg));
            if (!sample_bilinear_fixed(in, u, v, got.data())) {
                EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](std::byte b) { return b == std::byte{0x5a}; }));
                // Both taps fit while the base column is at most 7 and the base row at most 5.
                // 7.98 * 32 = 255.36 rounds to 255, column 7 at phase 31, whereas 7.99 would round
                // to 256, column 8. A refusal inside these bounds means that the fast path gives
                // up without need.
                const bool inside = u >= 0.0f && v >= 0.0f && u < 7.98f && v < 5.98f;
                EXPECT_FALSE(inside) << u << ", " << v;
                continue;
            }
            ++checked;
            const Px px = Px::load(got.data());
            for (std::size_t k = 0; k < 4; ++k) {
                EXPECT_LE(std::abs(int(px.channels[k]) - int(want.channels[k])), tolerance)
                    << u << ", " << v << " channel " << k;
            }
        }
    }
    // Guards against a test that passes because nearly everything was refused. Of about 130 x 126
    // positions some 82 x 87 have all taps inside, roughly 7100.
    EXPECT_GT(checked, 5000);
    img.params.pixel_value_limit = max_value - 1.0f;
    std::array<std::byte, Px::bytes> out{};
    EXPECT_FALSE(sample_bilinear_fixed(img.frame(), 2.5f, 2.5f, out.data()));
}

TEST(Samplers, IntegerBilinearMatchesTheFloatSampler) {
    expect_integer_bilinear_matches<PixelU8x4>(255.0f, 0);
    expect_integer_bilinear_matches<PixelU16x4>(65535.0f, 1);
}

// The batch sampler against the per-position one: positions inside, on and past every
// edge, far off, NaN and without a source (ok 0), in runs that are not a multiple of the
// vector width. The same pixel bit for bit, except a 16-bit integer bilinear sum, which
// may be one unit off where the float sum rounds.
template <class Px, int Taps>
void expect_run_matches_per_position(float max_value, int tolerance) {
    const auto value = [&](int c, int r) {
        const auto h = [&](int k) {
            const auto bits = static_cast<std::uint32_t>((c * 7919 + r * 104729 + k * 1299709) * 2654435761u);
            // Spreads the floats from -0.25 to 1.25, so that negative values and values above 1
            // also pass through the sum and the limit.
            if (max_value <= 1.0f) return static_cast<float>(bits % 4097) / 4096.0f * 1.5f - 0.25f;  // floats
            return static_cast<float>(bits % (static_cast<std::uint32_t>(max_value) + 1));
        };
        return WorkingColor{h(0), h(1), h(2), h(3)};
    };
    auto img = make_image<Px>(13, 11, value);
    const auto in = img.frame();
    std::vector<float> us;
    std::vector<float> vs;
    std::vector<std::int32_t> oks;
    // At -4.5 the base is -5 and the eight taps are columns -8 to -1, all outside. From there the
    // grid crosses each edge, so runs mix positions wholly inside, partly inside and wholly
    // outside.
    for (float v = -4.5f; v < 15.0f; v += 0.173f) {
        for (float u = -4.5f; u < 17.0f; u += 0.211f) {
            us.push_back(u);
            vs.push_back(v);
            // One position in 29 has no source. As 29 shares no factor with the vector width, the
            // gap moves through the lanes of a group instead of falling on the same one.
            oks.push_back((us.size() % 29) == 0 ? 0 : -1);
        }
    }
    // 33554432 = 2^25 is the first position that the quick fixed-point conversion refuses. Each
    // odd value is tried on one axis with an ordinary 5 on the other, so neither axis can hide a
    // mistake in the other.
    for (const float odd : {std::nanf(""), 1e9f, -1e9f, 3.4e38f, 33554432.0f, -0.0f}) {
        us.push_back(odd);
        vs.push_back(5.0f);
        oks.push_back(-1);
        us.push_back(5.0f);
        vs.push_back(odd);
        oks.push_back(-1);
    }
    const std::size_t n = us.size();
    // Makes sure that a remainder is left after the full vector groups. If a change to the grid
    // steps makes this fail, alter the grid rather than drop the check, or the tail code goes
    // untested.
    ASSERT_NE(n % 16, 0u);
    std::vector<std::byte> got(n * Px::bytes, std::byte{0x5a});
    sample_run<Px, Taps>(in, us.data(), vs.data(), oks.data(), n, kBg, got.data());
    int worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Without a source the expected pixel is the converted background, whatever the position
        // holds.
        const Px want = oks[i] == 0 ? Px::from_working(kBg) : Px::from_working(sample_input<Px, Taps>(in, us[i], vs[i], kBg));
        const Px px = Px::load(got.data() + i * Px::bytes);
        if (tolerance == 0) {
            ASSERT_TRUE(px == want) << Taps << " taps at " << us[i] << ", " << vs[i];
            continue;
        }
        for (std::size_t k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int(px.channels[k]) - int(want.channels[k])));
    }
    EXPECT_LE(worst, tolerance);
#if defined(__x86_64__) && defined(__GNUC__)
    // The AVX2 runs of bilinear samples: the same pixels as the run above, bit for bit.
    if constexpr (Taps == 2 && Px::type != PixelType::U16x4) {
        // The half-float run also needs the F16C conversions, so AVX2 alone is not enough for that
        // type. On a processor without them only this block is left out and the rest of the
        // function still runs.
        if (support::cpu::has_avx2() && (Px::type != PixelType::F16x4 || support::cpu::has_avx2_f16c())) {
            const auto wide_run = [](const InputFrame<Px>& f, const std::vector<float>& ru, const std::vector<float>& rv,
                                     const std::vector<std::int32_t>& rok, std::byte* dst) {
                if constexpr (Px::type == PixelType::U8x4) {
                    detail::sample_run_bilinear_u8_avx2(f, ru.data(), rv.data(), rok.data(), ru.size(), kBg, dst);
                } else if constexpr (Px::type == PixelType::F16x4) {
                    detail::sample_run_bilinear_f16_avx2(f, ru.data(), rv.data(), rok.data(), ru.size(), kBg, dst);
                } else {
                    detail::sample_run_bilinear_f32_avx2(f, ru.data(), rv.data(), rok.data(), ru.size(), kBg, dst);
                }
            };
            std::vector<std::byte> wide(n * Px::bytes, std::byte{0x5a});
            wide_run(in, us, vs, oks, wide.data());
            EXPECT_EQ(wide, got);
            // Every phase of both axes once, in groups of eight wholly inside.
            std::vector<float> pu;
            std::vector<float> pv;
            for (int a = 0; a < 32; ++a)
                for (int b = 0; b < 32; ++b) {
                    // Inner loop steps give eight neighbouring columns from 2 to 9 at one
                    // horizontal phase. The furthest taps are column 10 and row 9, inside the 13 x
                    // 11 image, so no group holds a position needing background. 32 * 32 = 1024
                    // positions are exactly 128 groups.
                    pu.push_back(2.0f + static_cast<float>(a) / 32.0f + static_cast<float>(b % 8));
                    pv.push_back(1.0f + static_cast<float>(b) / 32.0f + static_cast<float>(a % 8));
                }
            const std::vector<std::int32_t> all(pu.size(), -1);
            std::vector<std::byte> narrow(pu.size() * Px::bytes);
            wide.assign(pu.size() * Px::bytes, std::byte{0});
            sample_run<Px, Taps>(in, pu.data(), pv.data(), all.data(), pu.size(), kBg, narrow.data());
            wide_run(in, pu, pv, all, wide.data());
            EXPECT_EQ(wide, narrow);
        }
    }
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    // The AVX2 runs of the 4- and 8-tap kinds, two pixels to a register: the same pixels
    // as the run above bit for bit; then on a larger frame, every phase of both axes in
    // groups of eight wholly inside, streamed as well for floats, and under a limit below
    // the type's largest value.
    if constexpr (Taps != 2 && (Px::type == PixelType::U8x4 || Px::type == PixelType::F32x4)) {
        if (support::cpu::has_avx2()) {
            std::vector<std::byte> wide(n * Px::bytes, std::byte{0x5a});
            detail::sample_run_separable_avx2<Px, Taps>(in, us.data(), vs.data(), oks.data(), n, kBg, wide.data());
            EXPECT_EQ(wide, got);
            auto big = make_image<Px>(24, 20, value);
            std::vector<float> pu;
            std::vector<float> pv;
            // The smallest base with all taps inside: 1 for four taps and 3 for eight, where the
            // first tap is column 0. With eight taps the bases reach 10 and the last tap 14, which
            // is beyond the 11 rows of the earlier image and explains the larger one.
            constexpr float first = Taps / 2 - 1;
            for (int a = 0; a < 32; ++a)
                for (int b = 0; b < 32; ++b) {
                    pu.push_back(first + static_cast<float>(a) / 32.0f + static_cast<float>(b % 8));
                    pv.push_back(first + static_cast<float>(b) / 32.0f + static_cast<float>(a % 8));
                }
            const std::vector<std::int32_t> all(pu.size(), -1);
            for (const float limit : {max_value, max_value / 2.0f}) {
                // Set before frame() is called, since the frame is built from the params at that
                // moment. Half of the largest value makes the limit cut many samples; the full
                // value cuts only overshoot.
                big.params.pixel_value_limit = limit;
                const auto frame = big.frame();
                std::vector<std::byte> narrow(pu.size() * Px::bytes);
                wide.assign(pu.size() * Px::bytes, std::byte{0});
                sample_run<Px, Taps>(frame, pu.data(), pv.data(), all.data(), pu.size(), kBg, narrow.data());
                detail::sample_run_separable_avx2<Px, Taps>(frame, pu.data(), pv.data(), all.data(), pu.size(), kBg,
                                                            wide.data());
                EXPECT_EQ(wide, narrow) << "limit " << limit;
                if constexpr (Px::type == PixelType::F32x4) {
                    wide.assign(pu.size() * Px::bytes, std::byte{0});
                    detail::sample_run_separable_avx2<Px, Taps, true>(frame, pu.data(), pv.data(), all.data(),
                                                                      pu.size(), kBg, wide.data());
                    EXPECT_EQ(wide, narrow) << "streamed, limit " << limit;
                }
            }
            // All -0: every product of a whole-pixel position is -0, and the sum's sign
            // is the first addition's.
            if constexpr (Px::type == PixelType::F32x4) {
                const auto zeros = make_image<Px>(24, 20, [](int, int) { return WorkingColor{-0.0f, -0.0f, -0.0f, -0.0f}; });
                const auto frame = zeros.frame();
                std::vector<std::byte> narrow(pu.size() * Px::bytes);
                wide.assign(pu.size() * Px::bytes, std::byte{0});
                sample_run<Px, Taps>(frame, pu.data(), pv.data(), all.data(), pu.size(), kBg, narrow.data());
                detail::sample_run_separable_avx2<Px, Taps>(frame, pu.data(), pv.data(), all.data(), pu.size(), kBg,
                                                            wide.data());
                // Comparing bytes matters here: as floats -0 and +0 are equal, so a sum that
                // starts from +0 and loses the sign would go unnoticed.
                EXPECT_EQ(wide, narrow) << "negative zeros";
            }
        }
    }
#endif
    // A limit below the type's largest value leaves the integer path to the float sum.
    if constexpr (Taps == 2 && (Px::type == PixelType::U8x4 || Px::type == PixelType::U16x4)) {
        img.params.pixel_value_limit = max_value / 2.0f;
        const auto limited = img.frame();
        // Reuses got, so from here on it holds the limited pixels. The comparison is exact even
        // for 16 bits, because the reference and the run now both use the float sum.
        sample_run<Px, Taps>(limited, us.data(), vs.data(), oks.data(), n, kBg, got.data());
        for (std::size_t i = 0; i < n; ++i) {
            const Px want = oks[i] == 0 ? Px::from_working(kBg)
                                        : Px::from_working(sample_input<Px, Taps>(limited, us[i], vs[i], kBg));
            ASSERT_TRUE(Px::load(got.data() + i * Px::bytes) == want) << us[i] << ", " << vs[i];
        }
#if defined(__x86_64__) && defined(__GNUC__)
        if constexpr (Px::type == PixelType::U8x4) {
            if (support::cpu::has_avx2()) {
                std::vector<std::byte> wide(n * Px::bytes, std::byte{0x5a});
                detail::sample_run_bilinear_u8_avx2(limited, us.data(), vs.data(), oks.data(), n, kBg, wide.data());
                EXPECT_EQ(wide, got);
            }
        }
#endif
    }
}

template <class Px>
void expect_runs_match(float max_value) {
    // Only 16-bit bilinear may differ by one unit, as its integer sum is exact and the float sum
    // rounds. The wider filters have no integer path in this comparison and must match exactly.
    expect_run_matches_per_position<Px, 2>(max_value, Px::type == PixelType::U16x4 ? 1 : 0);
    expect_run_matches_per_position<Px, 4>(max_value, 0);
    expect_run_matches_per_position<Px, 8>(max_value, 0);
}

TEST(Samplers, RunsOfPositionsMatchThePerPositionSampler) {
    expect_runs_match<PixelU8x4>(255.0f);
    expect_runs_match<PixelU16x4>(65535.0f);
    expect_runs_match<PixelF16x4>(1.0f);
    expect_runs_match<PixelF32x4>(1.0f);
}

// The vector store of a limited sample against apply_limit and from_working, over the
// edges of every conversion: signed zeros, half subnormals and their bounds, the half
// overflow threshold, infinities, NaN, and the integer clamps.
template <class Px>
void expect_vector_store_matches(float limit) {
    std::vector<float> values;
    // Written as bits because decimal literals would hide the boundaries. 0x33000000 is 2^-25, a
    // tie between 0 and the smallest half, and the next float up must round away from 0.
    // 0x38800000 is the smallest normal half, and 0x477ff000 is 65520, the first float that rounds
    // to infinity as a half.
    for (const std::uint32_t bits : {0x00000000u, 0x80000000u, 0x00000001u, 0x33000000u, 0x33000001u, 0x337fffffu,
                                     0x38000000u, 0x387fffffu, 0x38800000u, 0x38800fffu, 0x38801000u, 0x477fefffu,
                                     0x477ff000u, 0x7f7fffffu, 0x7f800000u, 0x7fc00000u, 0xff800000u, 0xb3000001u,
                                     0xb8000000u, 0xc77ff000u}) {
        values.push_back(std::bit_cast<float>(bits));
    }
    for (const float v : {0.5f, 1.0f, 65504.0f, 65519.0f, 65520.0f, 254.99f, 255.0f, 255.5f, 65534.9f, 65535.0f,
                          70000.0f, -1.0f, -0.4f, 1e-6f, 3e-5f, 0.33333334f}) {
        values.push_back(v);
        values.push_back(-v);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = 0; j < values.size(); j += 7) {
            // Mixes different values in one pixel, so a lane that affects its neighbour shows up.
            // With 52 values the index i * 3 still visits each one, as 3 and 52 share no factor;
            // the step of 7 for j merely keeps the number of pairs down.
            const WorkingColor c{values[i], values[j], values[(i + j) % values.size()], values[(i * 3) % values.size()]};
            std::array<std::byte, Px::bytes> got{};
            detail::store_limited<Px>(detail::to_lanes(c), limit, got.data());
            const Px want = Px::from_working(detail::apply_limit(c, limit));
            ASSERT_TRUE(Px::load(got.data()) == want) << values[i] << " " << values[j];
        }
    }
}

TEST(Samplers, VectorStoreOfASampleMatchesTheConversions) {
    expect_vector_store_matches<PixelU8x4>(255.0f);
    expect_vector_store_matches<PixelU8x4>(100.0f);
    expect_vector_store_matches<PixelU16x4>(65535.0f);
    expect_vector_store_matches<PixelF16x4>(PixelF16x4::cpu_pixel_value_limit);
    expect_vector_store_matches<PixelF16x4>(1.0f);
    expect_vector_store_matches<PixelF32x4>(PixelF32x4::cpu_pixel_value_limit);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The target attribute lets this one function use F16C while the rest of the file is built without
// it. It may therefore be called only after the processor check. All four lanes get the same
// float, and the lowest is read back.
[[gnu::target("f16c")]] std::uint16_t f16c_half(float f) {
    return static_cast<std::uint16_t>(_mm_extract_epi16(_mm_cvtps_ph(_mm_set1_ps(f), _MM_FROUND_TO_NEAREST_INT), 0));
}
[[gnu::target("f16c")]] float f16c_float(std::uint16_t h) {
    return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h)));
}

// The processor's half conversions, which the AVX2 half-float runs use, against ours:
// every half, and floats across every binade (subnormal halves, ties, overflow).
TEST(Samplers, ProcessorHalfConversionsMatchOurs) {
    if (!support::cpu::has_avx2_f16c()) GTEST_SKIP() << "no F16C";
    for (std::uint32_t h = 0; h <= 0xffff; ++h) {
        const auto half = static_cast<std::uint16_t>(h);
        const float want = half_to_float(half);
        if (std::isnan(want)) continue;  // NaN payloads differ; a NaN sample is stored as 0
        // Bits are compared instead of floats, so that a lost sign of zero fails too.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(f16c_float(half)), std::bit_cast<std::uint32_t>(want)) << h;
    }
    // The counter has 64 bits because a 32-bit one would wrap before exceeding 0xffffffff and the
    // loop would not end. A step of 997 still gives over 8000 floats in each binade.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 997) {
        // A half keeps 10 of the float's 23 mantissa bits, so 13 are dropped in the normal range.
        // Setting 0x1000, the highest dropped bit, gives values at or above the midpoint; clearing
        // the other twelve as well gives exact ties, which must go to the even neighbour.
        for (const std::uint32_t b : {static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits) | 0x1000u,
                                      (static_cast<std::uint32_t>(bits) & ~0x1fffu) | 0x1000u}) {
            const float f = std::bit_cast<float>(b);
            if (std::isnan(f)) continue;
            ASSERT_EQ(f16c_half(f), float_to_half(f)) << std::hex << b;
        }
    }
}
#endif

TEST(Samplers, PixelLoadsIntoLanesMatchTheConversions) {
    // Every binary16 pattern in every channel position, and every byte and some words.
    for (std::uint32_t h = 0; h <= 0xffff; ++h) {
        // The channels carry different patterns at a time: the value, its negative, its complement
        // and 1.0. A load that mixes up lanes therefore fails even where a single conversion is
        // right.
        const std::array<std::uint16_t, 4> px{static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(h ^ 0x8000),
                                              static_cast<std::uint16_t>(0xffff - h), 0x3c00};
        std::array<std::byte, 8> raw;
        std::memcpy(raw.data(), px.data(), raw.size());
        const WorkingColor got = detail::from_lanes(detail::load_lanes<PixelF16x4>(raw.data()));
        const WorkingColor want = rgba_f16_to_f32(px);
        // Compares memory, because NaN is unequal to itself under == and the two zeros are equal;
        // here both must agree bit for bit.
        ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof got), 0) << h;
    }
    for (int b = 0; b < 256; ++b) {
        const std::array<std::uint8_t, 4> px{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(255 - b), 0, 255};
        std::array<std::byte, 4> raw;
        std::memcpy(raw.data(), px.data(), raw.size());
        ASSERT_EQ(detail::from_lanes(detail::load_lanes<PixelU8x4>(raw.data())), PixelU8x4{px}.to_working());
    }
    // 32768 and 65535 have the top bit set, so widening them as signed 16-bit numbers would give
    // negative channels.
    const std::array<std::uint16_t, 4> words{0, 1, 65535, 32768};
    std::array<std::byte, 8> raw;
    std::memcpy(raw.data(), words.data(), raw.size());
    EXPECT_EQ(detail::from_lanes(detail::load_lanes<PixelU16x4>(raw.data())), (WorkingColor{0, 1, 65535, 32768}));
}

// --- Frame checks ------------------------------------------------------------------

struct FrameCase {
    const char* name;
    std::int32_t stride;
    std::int32_t bytes_per_pixel;
    // Origin and size in pixels: x, y, width, height. The case {2, 1, 4, 2} with stride 64 ends in
    // row 2 at column 6 and so needs 2 * 64 + 6 * 8 = 176 bytes.
    std::array<std::int32_t, 4> rect;
    std::size_t size;
    bool ok;
    // Read only when ok is false; accepted cases leave it value-initialised.
    SamplingError error;
};

class InputFrameCheck : public ::testing::TestWithParam<FrameCase> {};

TEST_P(InputFrameCheck, AcceptsOnlyRectanglesInsideTheBytes) {
    const FrameCase& c = GetParam();
    std::vector<std::byte> bytes(c.size);
    SamplerParams p;
    p.stride = c.stride;
    p.bytes_per_pixel = c.bytes_per_pixel;
    p.source_rect = c.rect;
    const auto f = make_input_frame<PixelU16x4>(bytes, p);
    // Stops the case on a mismatch, since the lines below read either the error or the frame, and
    // each exists only for its own outcome.
    ASSERT_EQ(f.has_value(), c.ok);
    if (!c.ok) {
        EXPECT_EQ(f.error(), c.error);
        return;
    }
    // Sampling anywhere stays inside the bytes (ASan checks the reads).
    for (float u = -3.0f; u < 12.0f; u += 0.7f) {
        (void)sample_input<PixelU16x4, 8>(*f, u, u * 0.5f, kBg);
        (void)sample_input<PixelU16x4>(*f, u, u * 0.5f, Jacobian{2, 0, 0, 2}, kBg);
    }
}

// The last row needs only its pixels, not a full stride: 3 * 80 + 64 = 304 bytes pass and 303 do
// not. Two cases have enough bytes in total and fail only on the row: {2, 1, 7, 2} ends at column
// 9 of 8, and a 64-byte row does not fit a stride of 56. The huge rectangle overflows 32-bit
// arithmetic if its size is multiplied there. A rectangle of width 0 is valid without any bytes,
// and sampling it must read none.
INSTANTIATE_TEST_SUITE_P(
    Table, InputFrameCheck,
    ::testing::Values(
        FrameCase{"whole_frame", 64, 8, {0, 0, 8, 4}, 256, true, {}},
        FrameCase{"last_row_short", 80, 8, {0, 0, 8, 4}, 3 * 80 + 64, true, {}},
        FrameCase{"one_byte_short", 80, 8, {0, 0, 8, 4}, 3 * 80 + 63, false, SamplingError::RectOutsideBuffer},
        FrameCase{"rect_inside", 64, 8, {2, 1, 4, 2}, 2 * 64 + 6 * 8, true, {}},
        FrameCase{"rect_past_row_end", 64, 8, {2, 1, 7, 2}, 256, false, SamplingError::RectOutsideBuffer},
        FrameCase{"negative_origin", 64, 8, {-1, 0, 4, 4}, 256, false, SamplingError::RectOutsideBuffer},
        FrameCase{"negative_stride", -64, 8, {0, 0, 8, 4}, 256, false, SamplingError::RectOutsideBuffer},
        FrameCase{"stride_below_row", 56, 8, {0, 0, 8, 4}, 256, false, SamplingError::RectOutsideBuffer},
        FrameCase{"huge_rect", 64, 8, {0, 0, 2147483647, 2147483647}, 256, false, SamplingError::RectOutsideBuffer},
        FrameCase{"empty_rect_no_bytes", 64, 8, {0, 0, 0, 4}, 0, true, {}},
        FrameCase{"wrong_pixel_size", 64, 4, {0, 0, 8, 4}, 256, false, SamplingError::PixelSizeMismatch}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
