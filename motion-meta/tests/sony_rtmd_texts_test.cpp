// RTMD value texts: units, precisions, names of codes and labels.

#include "motion-meta/src/sony/rtmd_texts.h"
#include "motion-meta/src/sony/rtmd_values.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/tests/writers/rtmd_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using namespace motion_meta::sony;

// Each formatter fixes its own number of decimals and rounds to it: 3.04f becomes T/3.0 and
// 99.99847f becomes 100.00%. The space before the unit is part of the contract too: "35.00 mm" and
// "800 Hz" have one, "0.04m" and "5600K" do not.
TEST(RtmdTexts, UnitsAndPrecisions) {
    EXPECT_EQ(rtmd_format_f_number(2.8f), "f/2.8");
    EXPECT_EQ(rtmd_format_f_number(16.0f), "f/16.0");
    EXPECT_EQ(rtmd_format_t_number(3.04f), "T/3.0");
    // The f32 nearest 0.035 lies slightly above it, so two decimals round up to 0.04.
    EXPECT_EQ(rtmd_format_metres(0.035f), "0.04m");
    EXPECT_EQ(format_mm(35.0f), "35.00 mm");
    EXPECT_EQ(rtmd_format_percent(std::uint16_t{100}), "100%");
    EXPECT_EQ(rtmd_format_percent_2dp(99.99847f), "100.00%");
    // 30000/1001 is 29.97002..., and the fixed three decimals keep the trailing zero.
    EXPECT_EQ(rtmd_format_fps(30000.0 / 1001.0), "29.970fps");
    EXPECT_EQ(rtmd_format_degrees(180.0f), "180.0°");
    EXPECT_EQ(rtmd_format_shutter_speed(U32x2{1, 50}), "1/50s");
    EXPECT_EQ(rtmd_format_dimensions(U32x2{16, 9}), "16 x 9");
    EXPECT_EQ(rtmd_format_kelvin(std::uint16_t{5600}), "5600K");
    EXPECT_EQ(rtmd_format_2dp(2.345f), "2.35");  // the f32 lies above 2.345
    EXPECT_EQ(rtmd_format_2dp(1.005), "1.00");   // the double lies below 1.005
    EXPECT_EQ(rtmd_format_ms(-16.5), "-16.5000 ms");
    EXPECT_EQ(rtmd_format_hz(std::int32_t{800}), "800 Hz");
    EXPECT_EQ(rtmd_format_triple(Vector3<std::int16_t>{-3, 0, 12}), "-3 0 12");
    EXPECT_EQ(rtmd_format_triple(Vector3<std::int32_t>{-70000, 1, 2}), "-70000 1 2");
    EXPECT_EQ(rtmd_format_sexagesimal(F64x3{35, 41, 12.5}), "35:41:12.5");
    // The four bytes are written in decimal from the highest down: 02, 03, 00, 00.
    EXPECT_EQ(rtmd_format_gps_version(0x02030000u), "2.3.0.0");
}

TEST(RtmdTexts, PlainForms) {
    // A uint8_t goes to a C++ stream as a character, so this pins that the number is written.
    EXPECT_EQ(rtmd_format_plain(std::uint8_t{200}), "200");
    EXPECT_EQ(rtmd_format_plain(std::int16_t{-2}), "-2");
    EXPECT_EQ(rtmd_format_plain(std::uint32_t{4294967295u}), "4294967295");
    EXPECT_EQ(rtmd_format_plain(1.0f), "1");
    // 0.1 is the shortest text that gives back the same f32; widened to double first, the value
    // would show as 0.10000000149011612.
    EXPECT_EQ(rtmd_format_plain(0.1f), "0.1");
    // Small values are written out in full, without an exponent.
    EXPECT_EQ(rtmd_format_plain(1e-7), "0.0000001");
    EXPECT_EQ(rtmd_format_plain(true), "true");
    EXPECT_EQ(rtmd_format_plain(std::string("ILME-FX3")), "ILME-FX3");
}

TEST(RtmdTexts, Dates) {
    EXPECT_EQ(rtmd_format_utc(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(rtmd_format_utc(1705321845), "2024-01-15 12:30:45 UTC");
    // The argument is unsigned but its bits are read as signed seconds, so all ones is -1, one
    // second before the epoch. The BCD date parser hands over dates before 1970 in this form.
    EXPECT_EQ(rtmd_format_utc(static_cast<std::uint64_t>(std::int64_t{-1})), "1969-12-31 23:59:59 UTC");
    // The latest date the BCD parser gives still has a text; far beyond, none.
    EXPECT_EQ(rtmd_format_utc(463729449600u), "+16665-01-01 00:00:00 UTC");
    // Read as signed seconds, these two inputs are the largest and the smallest int64, so both
    // ends of the range are covered.
    EXPECT_EQ(rtmd_format_utc(0x7FFFFFFFFFFFFFFFu), "");
    EXPECT_EQ(rtmd_format_utc(0x8000000000000000u), "");
}

// Varies the last word alone. Its highest byte is byte 12 of the label and the next one is byte
// 13, so 0x01050000 puts 5 in byte 13.
Uuid label_with(std::uint32_t word3) { return Uuid{0x060e2b34, 0x04010101, 0x04010101, word3}; }

TEST(RtmdTexts, LabelNames) {
    // A label is written as four words of eight lowercase hex digits, zero padded. The name
    // lookups below fall back to this same form for a label they do not know.
    EXPECT_EQ(rtmd_format_ul(label_with(0x01020000)), "{060e2b34-04010101-04010101-01020000}");
    EXPECT_EQ(rtmd_format_ul(Uuid{0, 1, 0xABC, 0xFFFFFFFF}), "{00000000-00000001-00000abc-ffffffff}");

    struct Case {
        std::string (*fn)(const Uuid&);
        Uuid label;
        std::string text;
    };
    // Each function has its own table, so one byte 13 can mean different things: 7 is ACES as
    // primaries but has no name as coding equations. The gamma lookup needs more of the last word,
    // since 0x01010501 is S-Log while 0x01010505, with the same byte 13, has no name.
    const std::vector<Case> cases = {
        {rtmd_format_color_primaries, Uuid{1, 2, 3, 0xFF03FFFF}, "BT.709"},  // byte 13 alone decides
        {rtmd_format_color_primaries, label_with(0x01050000), "XYZ"},
        {rtmd_format_color_primaries, label_with(0x01080000), "XYZ"},
        {rtmd_format_color_primaries, label_with(0x01070000), "ACES"},
        {rtmd_format_color_primaries, label_with(0x01000000), "{060e2b34-04010101-04010101-01000000}"},
        {rtmd_format_color_primaries, label_with(0x01090000), "{060e2b34-04010101-04010101-01090000}"},
        {rtmd_format_coding_equations, label_with(0x01060000), "BT.2020 non-constant"},
        {rtmd_format_coding_equations, label_with(0x01030000), "SMPTE 240M"},
        {rtmd_format_coding_equations, label_with(0x01070000), "{060e2b34-04010101-04010101-01070000}"},
        {rtmd_format_gamma_equation, label_with(0x01010501), "S-Log"},
        {rtmd_format_gamma_equation, Uuid{0, 0, 0, 0x01010604}, "S-Gamut3/S-Log3"},  // words 0 to 2 ignored
        {rtmd_format_gamma_equation, label_with(0x01010000), "BT.470"},
        {rtmd_format_gamma_equation, label_with(0x010B0000), "Rec2100-HLG"},
        {rtmd_format_gamma_equation, label_with(0x01010707), "Hybrid Log-Gamma with S-Log3 OOTF Mild Look"},
        {rtmd_format_gamma_equation, label_with(0x01010505), "{060e2b34-04010101-04010101-01010505}"},
        {rtmd_format_exposure_mode, label_with(0x01050000), "Shutter Priority Auto"},
        {rtmd_format_exposure_mode, label_with(0x01010000), "Manual"},
        {rtmd_format_exposure_mode, label_with(0x01060000), "{060e2b34-04010101-04010101-01060000}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fn(c.label), c.text) << c.text;
}

// A code without a name must still give a text, so nothing is lost: numeric codes fall back to
// their decimal value and letter codes to the letter itself.
TEST(RtmdTexts, SettingCodesAndLetters) {
    struct Case {
        std::string (*fn)(const std::uint8_t&);
        std::uint8_t code;
        std::string text;
    };
    // Code 255 has a name of its own in the readout and gamma tables, unlike a gap such as readout
    // mode 3. Letters are matched by case, so 'n' is not North, and the same 'N' is North for
    // latitude but knots for speed.
    const std::vector<Case> cases = {
        {rtmd_format_focus_area, 4, "Single Spot Sensing Auto"},
        {rtmd_format_focus_area, 5, "5"},
        {rtmd_format_cc_filter, 0, "Cross effect"},
        {rtmd_format_cc_filter, 4, "Color Compensation 5600 K"},
        {rtmd_format_readout_mode, 2, "Progressive frame"},
        {rtmd_format_readout_mode, 255, "Undefined"},
        {rtmd_format_readout_mode, 3, "3"},
        {rtmd_format_wb_mode, 3, "One Push"},
        {rtmd_format_cdl_gamma, 3, "Cine-Log"},
        {rtmd_format_cdl_gamma, 255, "Undefined"},
        {rtmd_format_lens_units, 1, "in"},
        {rtmd_format_lens_units, 2, "2"},
        {rtmd_format_measure_mode, 3, "3D"},
        {rtmd_format_measure_mode, 0, "0"},
        {rtmd_format_latitude_ref, 'N', "North"},
        {rtmd_format_latitude_ref, 'n', "n"},
        {rtmd_format_longitude_ref, 'W', "West"},
        {rtmd_format_gps_status, 'V', "Void"},
        {rtmd_format_speed_ref, 'N', "knots"},
        {rtmd_format_speed_ref, 'K', "km/h"},
        {rtmd_format_track_ref, 'T', "True direction"},
        {rtmd_format_track_ref, 0xE9, "\xC3\xA9"},  // the code point, in UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(c.fn(c.code), c.text) << c.text;

    // 1 is the special case; other values go behind "1/" as they are, zero included.
    EXPECT_EQ(rtmd_format_nd_filter(std::uint16_t{1}), "Clear");
    EXPECT_EQ(rtmd_format_nd_filter(std::uint16_t{4}), "1/4");
    EXPECT_EQ(rtmd_format_nd_filter(std::uint16_t{0}), "1/0");
    EXPECT_EQ(rtmd_format_process_code(std::uint16_t{0x0103}), "F65 RAW High Frame Rate Mode released in July 2012");
    EXPECT_EQ(rtmd_format_process_code(std::uint16_t{0x0101}), "F65 RAW Mode released in December 2011");
    // Unknown process codes show as four hex digits, padded with zeros and in lowercase.
    EXPECT_EQ(rtmd_format_process_code(std::uint16_t{0x00FF}), "0x00ff");
    EXPECT_EQ(rtmd_format_process_code(std::uint16_t{0x1234}), "0x1234");
}

TEST(RtmdTexts, JsonTextKeepsNullInPlace) {
    using writers::rtmd::array_header;
    using writers::rtmd::be;
    using writers::rtmd::cat;
    writers::rtmd::Bytes matrix = array_header(9, 8);
    // Nine pairs of numerator 2 and denominator 1, except the second pair, whose denominator is 0.
    // That pair has no quotient and becomes the null under RG.
    for (int i = 0; i < 9; ++i) matrix = cat({matrix, be<std::uint32_t>({2, i == 1 ? 0u : 1u})});
    support::ByteCursor c(matrix);
    auto v = rtmd_read_color_matrix(c);
    ASSERT_TRUE(v.has_value());
    // The null keeps its key, so the entries after it do not move up. Whole numbers keep ".0"
    // here, unlike in the plain form, where 1.0f is "1".
    EXPECT_EQ(format_json(*v), R"({"RR":2.0,"RG":null,"RB":2.0,"GR":2.0,"GG":2.0,"GB":2.0,"BR":2.0,"BG":2.0,"BB":2.0})");
}

}  // namespace
