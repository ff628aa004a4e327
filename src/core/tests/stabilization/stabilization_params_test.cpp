/*
 * Checks the default stabilization settings, the timestamp mapping and the two-way link between
 * interpolation kinds and their names. Mapping cases flow from a table through a parameterized
 * test, which puts each map into fresh settings before calling map_timestamp. Expected results are
 * exact integers, so rounding and saturation are part of what is tested. The interpolation tests
 * cover name lookup, its fallback and the numeric enum values.
 */
#include "src/core/stabilization/stabilization_params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tarvelon_core::stabilization {
namespace {

StabilizationSettings with_map(TimestampMap map) {
    StabilizationSettings s;
    s.timestamp_map = std::move(map);
    return s;
}

TEST(StabilizationSettings, Defaults) {
    StabilizationSettings s;
    EXPECT_EQ(s.max_zoom, 130.0);
    EXPECT_FALSE(s.fps_scale);
    EXPECT_FALSE(s.timestamp_map);
    EXPECT_EQ(s.adaptive_zoom_window, 4.0);
    EXPECT_EQ(s.fov, 1.0);
    EXPECT_EQ(s.max_zoom_iterations, 5u);
    EXPECT_EQ(s.clip_fov_scale, 1.0);
    EXPECT_EQ(s.video_speed, 1.0);
    EXPECT_EQ(s.lens_correction_amount, 1.0);
    EXPECT_EQ(s.light_refraction_coefficient, 1.0);
    EXPECT_EQ(s.adaptive_zoom_method, 1);
    EXPECT_TRUE(s.video_speed_affects_smoothing);
    EXPECT_TRUE(s.video_speed_affects_zooming);
    EXPECT_TRUE(s.video_speed_affects_zooming_limit);
    EXPECT_FALSE(s.fov_overview);
    EXPECT_FALSE(s.framebuffer_inverted);
    EXPECT_EQ(s.frame_readout_direction, ReadoutDirection::TopToBottom);
    EXPECT_EQ(s.background_mode, 0);
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument.
    EXPECT_EQ(s.video_size, (std::array<std::uint64_t, 2>{0, 0}));
}

// The name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct MapCase {
    const char* name;
    TimestampMap map;
    std::int64_t ts;
    std::int64_t want;
};

class MapTimestamp : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapTimestamp, Maps) {
    EXPECT_EQ(map_timestamp(with_map(GetParam().map), GetParam().ts), GetParam().want);
}

// kTwo has slope 2 throughout, while kThree drops to slope 1 after key 1000. Timestamp 1500 tells
// them apart: kTwo extends to 3000, kThree gives 2000 + 500 = 2500.
const TimestampMap kTwo{{0, 0}, {1000, 2000}};
const TimestampMap kThree{{0, 0}, {1000, 2000}, {2000, 3000}};
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// In extreme_keys the distance between the keys exceeds the int64 range, yet the midpoint must
// still come out as 0. In saturates_high the slope is about kMax / 2, so the result is held at
// kMax instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    SpeedRamp, MapTimestamp,
    ::testing::Values(
        MapCase{"empty_map_is_identity", {}, 1234, 1234},
        MapCase{"single_entry_before", {{0, 5000}}, -70, 5000},
        MapCase{"single_entry_after", {{0, 5000}}, 123456, 5000},
        MapCase{"inside_segment", kTwo, 500, 1000},
        MapCase{"last_key_uses_last_segment", kTwo, 1000, 2000},
        MapCase{"after_map_extends", kTwo, 1500, 3000},
        MapCase{"before_map_extends", kTwo, -500, -1000},
        MapCase{"first_key", kTwo, 0, 0},
        MapCase{"middle_key_exact", kThree, 1000, 2000},
        MapCase{"second_segment", kThree, 1500, 2500},
        MapCase{"rounds_half_away", TimestampMap{{0, 0}, {2, 1}}, -1, -1},  // -0.5
        MapCase{"saturates_high", TimestampMap{{0, 0}, {2, kMax}}, kMax, kMax},
        MapCase{"saturates_low", TimestampMap{{0, 0}, {2, kMax}}, kMin, kMin},
        MapCase{"extreme_keys", TimestampMap{{kMin, kMin}, {kMax, kMax}}, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(MapTimestamp, AdjacentKeysGiveTheSecondValue) {
    // The clamped search key equals the second key for every timestamp.
    EXPECT_EQ(map_timestamp(with_map({{0, 10}, {1, 20}}), -1000), 20);
    // Extending the line would give 10 + 1000 * 10 = 10010 here, but the expected value stays 20.
    EXPECT_EQ(map_timestamp(with_map({{0, 10}, {1, 20}}), 1000), 20);
}

TEST(InterpolationKind, FromProjectName) {
    for (auto kind : kInterpolationKinds) {
        EXPECT_EQ(interpolation_from_name(project_name(kind)), kind) << name(kind);
    }
    EXPECT_EQ(interpolation_from_name("EWA: Catmull-Rom"), InterpolationKind::CatmullRom);
    // Matching is exact: a change of case, an empty name or a trailing space falls back to
    // Lanczos4.
    EXPECT_EQ(interpolation_from_name("bilinear"), InterpolationKind::Lanczos4);
    EXPECT_EQ(interpolation_from_name("ewa: mitchell"), InterpolationKind::Lanczos4);
    EXPECT_EQ(interpolation_from_name(""), InterpolationKind::Lanczos4);
    EXPECT_EQ(interpolation_from_name("Bilinear "), InterpolationKind::Lanczos4);
}

// The warp tests cast these values into the integer interpolation parameter, so renumbering a kind
// changes what that field carries.
TEST(InterpolationKind, ValuesAndNames) {
    EXPECT_EQ(static_cast<int>(InterpolationKind::Bilinear), 2);
    EXPECT_EQ(static_cast<int>(InterpolationKind::Bicubic), 4);
    EXPECT_EQ(static_cast<int>(InterpolationKind::Lanczos4), 8);
    EXPECT_EQ(static_cast<int>(InterpolationKind::RobidouxSharp), 10);
    EXPECT_EQ(static_cast<int>(InterpolationKind::Robidoux), 11);
    EXPECT_EQ(static_cast<int>(InterpolationKind::Mitchell), 12);
    EXPECT_EQ(static_cast<int>(InterpolationKind::CatmullRom), 13);
    EXPECT_EQ(name(InterpolationKind::CatmullRom), "CatmullRom");
    EXPECT_EQ(name(InterpolationKind::RobidouxSharp), "RobidouxSharp");
}

}  // namespace
}  // namespace tarvelon_core::stabilization
