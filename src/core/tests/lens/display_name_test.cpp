/*
 * Builds one profile from each table row and compares its complete display name, spaces included,
 * with the expected text. Every row runs as its own test through a single parameterized body, so a
 * new rule for names needs just a new row.
 */
#include "src/core/lens/lens_profile.h"

#include <gtest/gtest.h>

#include <string>

using support::json::Value;
using tarvelon_core::LensProfile;

namespace {

// Rows fill this struct by position, so a new or moved field means changing every row.
struct NameCase {
    // Becomes the test name, so it must be unique in the suite and use just letters, digits and
    // underscores.
    const char* name;
    const char* brand;
    const char* model;
    std::uint64_t w, h;
    // With a rate of 0 the expected names end without an fps part.
    double fps;
    const char* lens_model;
    const char* setting;
    const char* note;
    const char* compatible;  // JSON array of compatible settings
    const char* expected;
};

class DisplayName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DisplayName, IsExact) {
    const auto& c = GetParam();
    LensProfile p;
    p.camera_brand = c.brand;
    p.camera_model = c.model;
    p.calib_dimension = {c.w, c.h};
    p.fps = c.fps;
    p.lens_model = c.lens_model;
    p.camera_setting = c.setting;
    p.note = c.note;
    // A row must hold valid JSON, since the parse result is dereferenced straight away.
    const Value list = *support::json::parse(c.compatible);
    p.compatible_settings.edit().assign(list.begin(), list.end());
    EXPECT_EQ(p.get_display_name(), c.expected);
}

// A width of 2160 gives 2k even at height 3840, while at width 1920 the height decides between
// 1080p and 1440p. A 600x400 size has no label, but its space stays. Ratios are reduced (1000x800
// gives 5:4) or written as a decimal when no short one fits (4096 / 2160 gives 1.90:1). A
// compatible setting with another size removes label and size but not the ratio. A second rate
// removes the fps part, as 60 beside 30 does, yet 240 beside 30 keeps it. A zero width or height
// gives ---.
INSTANTIATE_TEST_SUITE_P(
    Lens, DisplayName,
    ::testing::Values(
        NameCase{"gopro_hero10", "GoPro", "HERO10 Black", 4000, 3000, 29.97, "Wide", "", "", "[]",
                 "GoPro HERO10 Black 4k 4:3 Wide 4000x3000 29.97fps"},
        NameCase{"five_k_sixteen_nine", "B", "M", 5312, 2988, 25, "L", "", "", "[]", "B M 5k 16:9 L 5312x2988 25.00fps"},
        NameCase{"c4k_wide_ratio", "B", "M", 4096, 2160, 0, "L", "", "", "[]", "B M C4k 1.90:1 L 4096x2160"},
        NameCase{"two_point_seven_k", "B", "M", 2704, 2028, 0, "L", "", "", "[]", "B M 2.7k 4:3 L 2704x2028"},
        NameCase{"p1440", "B", "M", 1920, 1440, 0, "L", "", "", "[]", "B M 1440p 4:3 L 1920x1440"},
        NameCase{"p1080", "B", "M", 1920, 1080, 0, "L", "", "", "[]", "B M 1080p 16:9 L 1920x1080"},
        NameCase{"below_640", "B", "M", 600, 400, 0, "L", "", "", "[]", "B M  3:2 L 600x400"},
        NameCase{"reduced_ratio", "B", "M", 1000, 800, 0, "L", "", "", "[]", "B M 480p 5:4 L 1000x800"},
        NameCase{"eight_k", "B", "M", 8192, 4320, 0, "L", "", "", "[]", "B M 8k 1.90:1 L 8192x4320"},
        NameCase{"six_k", "B", "M", 6000, 4000, 0, "L", "", "", "[]", "B M 6k 3:2 L 6000x4000"},
        NameCase{"four_k_upper_edge", "B", "M", 4000, 4000, 0, "L", "", "", "[]", "B M 4k 1:1 L 4000x4000"},
        NameCase{"two_point_five_k", "B", "M", 2560, 1440, 0, "L", "", "", "[]", "B M 2.5k 16:9 L 2560x1440"},
        NameCase{"two_k", "B", "M", 2160, 3840, 0, "L", "", "", "[]", "B M 2k 9:16 L 2160x3840"},
        NameCase{"p720", "B", "M", 1280, 960, 0, "L", "", "", "[]", "B M 720p 4:3 L 1280x960"},
        NameCase{"note_words_removed", "B", "M", 2704, 2028, 0, "", "", "HERO8_Wide_4by3_2.7K.json", "[]",
                 "B M 2.7k 4:3 HERO8 Wide   2704x2028"},
        NameCase{"lens_setting_note_joined", "B", "", 1920, 1080, 0, "Wide", "4K_16:9", "n", "[]",
                 "B 1080p 16:9 Wide   n 1920x1080"},
        NameCase{"everything_empty", "", "", 1920, 1080, 0, "", "", "", "[]", " 1080p 16:9  1920x1080"},
        NameCase{"other_size_drops_label_and_size", "B", "M", 4000, 3000, 30, "L", "", "",
                 R"([{"width": 2704, "height": 2028}])", "B M 4:3 L 30.00fps"},
        NameCase{"same_size_and_rate_keep_both", "B", "M", 4000, 3000, 30, "L", "", "",
                 R"([{"width": 4000, "height": 3000, "fps": 30}, 5])", "B M 4k 4:3 L 4000x3000 30.00fps"},
        NameCase{"float_size_ignored", "B", "M", 4000, 3000, 30, "L", "", "", R"([{"width": 2704.0, "height": 2028}])",
                 "B M 4k 4:3 L 4000x3000 30.00fps"},
        NameCase{"three_rates_drop_fps", "B", "M", 4000, 3000, 30, "L", "", "",
                 R"([{"fps": 60}, {"fps": 120.0}])", "B M 4k 4:3 L 4000x3000"},
        NameCase{"two_low_rates_drop_fps", "B", "M", 4000, 3000, 30, "L", "", "", R"([{"fps": 60}])",
                 "B M 4k 4:3 L 4000x3000"},
        NameCase{"high_speed_rate_keeps_fps", "B", "M", 4000, 3000, 30, "L", "", "", R"([{"fps": 240}])",
                 "B M 4k 4:3 L 4000x3000 30.00fps"},
        NameCase{"truncated_own_rate_rounded_entry", "B", "M", 4000, 3000, 29.99996, "L", "", "",
                 R"([{"fps": 29.99996}])", "B M 4k 4:3 L 4000x3000"},
        NameCase{"zero_width", "B", "M", 0, 3000, 30, "L", "", "", "[]", "---"},
        NameCase{"zero_height", "B", "M", 4000, 0, 30, "L", "", "", "[]", "---"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
