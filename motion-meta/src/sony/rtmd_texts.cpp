/*
 * Turns parsed item values into display text, with no state kept between calls, so the functions
 * can run in any order. The numeric ones hand the value to a decimal helper or to fmt and add a
 * prefix or unit. The coded ones look the value up in a small constant table and differ in what
 * they do on a miss: setting codes fall back to their number, reference letters to the character
 * itself, and labels to the full hex form of all four words. A miss is therefore never reported as
 * an error, and the raw value stays readable in the output.
 */
#include "motion-meta/src/sony/rtmd_texts.h"

#include "support/civil_date.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace motion_meta::sony {

namespace {

// One table row. The text is only a view, so it has to point at storage that outlives the table;
// the string literals used below do.
template <class Code>
struct Name {
    Code code;
    std::string_view text;
};

// Linear search, where the first row with an equal code wins and rows may stand in any order. Code
// is deduced from both arguments, so the table and the value must use exactly the same integer
// type or the call does not compile.
template <class Code, std::size_t N>
std::optional<std::string_view> find_name(const std::array<Name<Code>, N>& names, Code code) {
    for (const auto& n : names) {
        if (n.code == code) return n.text;
    }
    return std::nullopt;
}

// Sorted by word 3, for a binary search.
constexpr std::array<Name<std::uint32_t>, 64> kGammaNames = {{
    {0x01010000, "BT.470"},
    {0x01010101, "DVW-709 Like"},
    {0x01010102, "E10/E30STD for J EK"},
    {0x01010103, "E10/E30STD for UC"},
    {0x01010106, "BBC Initial50"},
    {0x01010107, "SD CamCorder STD"},
    {0x01010108, "BVW-400 Like"},
    {0x01010109, "Ikegami"},
    {0x0101017F, "reproduced unknown label"},
    {0x01010201, "HG3250G36"},
    {0x01010202, "HG4600G30"},
    {0x01010203, "HG3259G40"},
    {0x01010204, "HG4609G33"},
    {0x01010205, "HG8000G36"},
    {0x01010206, "HG8000G30"},
    {0x01010207, "HG8009G40"},
    {0x01010208, "HG8009G33"},
    {0x01010301, "CINE1 of EX1/EX3"},
    {0x01010302, "CINE2 of EX1/EX3"},
    {0x01010303, "CINE3 of EX1/EX3"},
    {0x01010304, "CINE4 of EX1/EX3"},
    {0x01010305, "Kodak 5248 film like"},
    {0x01010306, "Kodak 5245 film like"},
    {0x01010307, "Kodak 5293 film like"},
    {0x01010308, "Kodak 5296 film like"},
    {0x01010309, "Average of Film of MSW-900"},
    {0x01010401, "User defined curve1"},
    {0x01010402, "User defined curve2"},
    {0x01010403, "User defined curve3"},
    {0x01010404, "User defined curve4"},
    {0x01010405, "User defined curve5"},
    {0x01010406, "User defined curve6"},
    {0x01010407, "User defined curve7"},
    {0x01010408, "User defined curve8"},
    {0x01010409, "User defined curve9"},
    {0x01010501, "S-Log"},
    {0x01010502, "FS-Log"},
    {0x01010503, "R709 180%"},
    {0x01010504, "R709 800%"},
    {0x01010506, "Cine-Log"},
    {0x01010507, "ASC-CDL"},
    {0x01010508, "S-Log2"},
    {0x01010509, "ACESproxy"},
    {0x01010601, "NXCAM Standard"},
    {0x01010602, "NXCAM Still Camera Like"},
    {0x01010603, "xvYCC"},
    {0x01010604, "S-Gamut3/S-Log3"},
    {0x01010605, "S-Gamut3.Cine/S-Log3"},
    {0x01010606, "ITU-R Rec. BT.2020"},
    {0x01010607, "SMPTE ST 2084 Inverse EOTF"},
    {0x01010608, "ITU-R Rec. BT.2100 Hybrid Log-Gamma"},
    {0x01010701, "NXCAM Cinematone 1 (negative film)"},
    {0x01010702, "NXCAM Cinematone 2 (printed film)"},
    {0x01010704, "Hybrid Log-Gamma with S-Log3 OOTF Live Look"},
    {0x01010705, "S-Cinetone"},
    {0x01010706, "ACES cct"},
    {0x01010707, "Hybrid Log-Gamma with S-Log3 OOTF Mild Look"},
    {0x01020000, "BT.709"},
    {0x01030000, "SMPTE ST 240"},
    {0x01040000, "SMPTE ST 274"},
    {0x01050000, "BT.1361"},
    {0x01060000, "SceneLinear"},
    {0x01080000, "Rec709-xvYCC"},
    {0x010B0000, "Rec2100-HLG"},
}};

// Word 3 holds bytes 12 to 15 of the label, highest first. Shifting by 16 drops bytes 14 and 15,
// and the cast cuts off byte 12: 0x01020000 gives 0x02.
std::uint8_t label_byte_13(const Uuid& v) noexcept { return static_cast<std::uint8_t>(v[3] >> 16); }

// The row's name, or the code in decimal.
template <class Code, std::size_t N>
std::string code_text(const std::array<Name<Code>, N>& names, Code code) {
    if (auto n = find_name(names, code)) return std::string(*n);
    // std::to_string has no overload for 8-bit types, so the code is promoted to int and 9 becomes
    // the digit "9", not a control character.
    return std::to_string(code);
}

// The row's name, or the code taken as a Unicode code point.
template <std::size_t N>
std::string letter_text(const std::array<Name<std::uint8_t>, N>& names, std::uint8_t code) {
    if (auto n = find_name(names, code)) return std::string(*n);
    std::string out;
    // Encoding the code point, not pushing the raw byte, matters from 128 up: 0xB0 takes two bytes
    // in UTF-8, and a lone 0xB0 would make the text invalid.
    support::utf8::append(out, char32_t{code});
    return out;
}

// Compares byte 13 alone, so the other fifteen bytes have no say in the name. The caller must pick
// the table that fits the kind of label: for a last word of 0x01020000 the primaries table gives
// "BT.601 PAL" and the coding equations table "BT.709".
template <std::size_t N>
std::string label_text(const std::array<Name<std::uint8_t>, N>& names, const Uuid& v) {
    if (auto n = find_name(names, label_byte_13(v))) return std::string(*n);
    return rtmd_format_ul(v);
}

}  // namespace

std::string rtmd_format_f_number(const float& v) { return "f/" + support::fixed_decimal(v, 1); }
std::string rtmd_format_t_number(const float& v) { return "T/" + support::fixed_decimal(v, 1); }
std::string rtmd_format_metres(const float& v) { return support::fixed_decimal(v, 2) + "m"; }
// The value is already in percent and is not scaled: 50 gives "50%".
std::string rtmd_format_percent(const std::uint16_t& v) { return std::to_string(v) + "%"; }
std::string rtmd_format_percent_2dp(const float& v) { return support::fixed_decimal(v, 2) + "%"; }
std::string rtmd_format_fps(const double& v) { return support::fixed_decimal(v, 3) + "fps"; }
// The degree sign is not ASCII, so the byte length of the result is greater than its number of
// characters.
std::string rtmd_format_degrees(const float& v) { return support::fixed_decimal(v, 1) + "°"; }
// The pair is printed as stored, neither reduced nor divided: {2, 100} stays "2/100s", and a zero
// second part does no harm.
std::string rtmd_format_shutter_speed(const U32x2& v) { return fmt::format("{}/{}s", v[0], v[1]); }
std::string rtmd_format_dimensions(const U32x2& v) { return fmt::format("{} x {}", v[0], v[1]); }
std::string rtmd_format_kelvin(const std::uint16_t& v) { return std::to_string(v) + "K"; }
std::string rtmd_format_ms(const double& v) { return support::fixed_decimal(v, 4) + " ms"; }
std::string rtmd_format_hz(const std::int32_t& v) { return std::to_string(v) + " Hz"; }

// The three parts are joined without padding here, so a part below ten gets no leading zero from
// this code.
std::string rtmd_format_sexagesimal(const F64x3& v) {
    return support::plain_decimal(v[0]) + ":" + support::plain_decimal(v[1]) + ":" + support::plain_decimal(v[2]);
}

// Gives an empty string when the helper has no date for the value, so no lone " UTC" appears.
std::string rtmd_format_utc(const std::uint64_t& v) {
    auto text = support::utc_date_time_text(static_cast<std::int64_t>(v));
    if (!text) return {};
    text->append(" UTC");
    // The string sits inside the helper's result, so a plain return of it would copy; the move
    // hands its buffer over.
    return std::move(*text);
}

// Doubled braces are fmt's escape for a literal brace. The fixed width of 8 keeps leading zeros,
// so 0x060e2b34 prints as 060e2b34 and the groups stay aligned.
std::string rtmd_format_ul(const Uuid& v) { return fmt::format("{{{:08x}-{:08x}-{:08x}-{:08x}}}", v[0], v[1], v[2], v[3]); }

std::string rtmd_format_gps_version(const std::uint32_t& v) {
    return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Ignores its argument; the value is shown as empty text.
std::string rtmd_format_empty(const UnknownValue&) { return {}; }

// Codes 5 and 8 share the name "XYZ", so the text cannot be mapped back to a code.
std::string rtmd_format_color_primaries(const Uuid& v) {
    static constexpr std::array<Name<std::uint8_t>, 8> kNames = {{{1, "BT.601 NTSC"},
                                                                  {2, "BT.601 PAL"},
                                                                  {3, "BT.709"},
                                                                  {4, "BT.2020"},
                                                                  {5, "XYZ"},
                                                                  {6, "Display P3"},
                                                                  {7, "ACES"},
                                                                  {8, "XYZ"}}};
    return label_text(kNames, v);
}

std::string rtmd_format_coding_equations(const Uuid& v) {
    static constexpr std::array<Name<std::uint8_t>, 6> kNames = {{{1, "BT.601"},
                                                                  {2, "BT.709"},
                                                                  {3, "SMPTE 240M"},
                                                                  {4, "YCgCo"},
                                                                  {5, "Identity"},
                                                                  {6, "BT.2020 non-constant"}}};
    return label_text(kNames, v);
}

std::string rtmd_format_gamma_equation(const Uuid& v) {
    // lower_bound finds the first row whose code is not below word 3. It relies on ascending
    // codes, so a new row must go in at its sorted place and the array size must grow with it.
    const auto it = std::lower_bound(kGammaNames.begin(), kGammaNames.end(), v[3],
                                     [](const Name<std::uint32_t>& n, std::uint32_t w) { return n.code < w; });
    // The row found may be just the next higher one: 0x01010505 has no row and lands on
    // 0x01010506, so equality is tested too. The end test comes first because a word above the
    // last code yields no row to read.
    if (it != kGammaNames.end() && it->code == v[3]) return std::string(it->text);
    return rtmd_format_ul(v);
}

// Matches the whole of word 3, unlike the byte 13 lookup of the primaries and coding equations, so
// a difference in its low bytes already leads to the hex form.
std::string rtmd_format_exposure_mode(const Uuid& v) {
    static constexpr std::array<Name<std::uint32_t>, 5> kNames = {{{0x01010000, "Manual"},
                                                                   {0x01020000, "Full Auto"},
                                                                   {0x01030000, "Gain Priority Auto"},
                                                                   {0x01040000, "Iris Priority Auto"},
                                                                   {0x01050000, "Shutter Priority Auto"}}};
    if (auto n = find_name(kNames, v[3])) return std::string(*n);
    return rtmd_format_ul(v);
}

std::string rtmd_format_focus_area(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 5> kNames = {{{0, "Manual"},
                                                                  {1, "Center Sensitive Auto"},
                                                                  {2, "Full Screen Sensing Auto"},
                                                                  {3, "Multi Spot Sensing Auto"},
                                                                  {4, "Single Spot Sensing Auto"}}};
    return code_text(kNames, v);
}

// Rows follow the code, not the temperature: 4 is 5600 K although 3 is 6300 K.
std::string rtmd_format_cc_filter(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 5> kNames = {{{0, "Cross effect"},
                                                                  {1, "Color Compensation 3200 K"},
                                                                  {2, "Color Compensation 4300 K"},
                                                                  {3, "Color Compensation 6300 K"},
                                                                  {4, "Color Compensation 5600 K"}}};
    return code_text(kNames, v);
}

// Codes are matched by value, not used as an index, so 255 can sit right after 2; a code between
// them, such as 3, prints as "3".
std::string rtmd_format_readout_mode(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 4> kNames = {
        {{0, "Interlaced field"}, {1, "Interlaced frame"}, {2, "Progressive frame"}, {255, "Undefined"}}};
    return code_text(kNames, v);
}

std::string rtmd_format_wb_mode(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 4> kNames = {
        {{0, "Preset"}, {1, "Automatic"}, {2, "Hold"}, {3, "One Push"}}};
    return code_text(kNames, v);
}

std::string rtmd_format_cdl_gamma(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 5> kNames = {
        {{0, "Same as Capture Gamma"}, {1, "Scene Linear"}, {2, "S-Log"}, {3, "Cine-Log"}, {255, "Undefined"}}};
    return code_text(kNames, v);
}

std::string rtmd_format_lens_units(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 2> kNames = {{{0, "mm"}, {1, "in"}}};
    return code_text(kNames, v);
}

// The named codes start at 2; 0 and 1 print as plain numbers.
std::string rtmd_format_measure_mode(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 2> kNames = {{{2, "2D"}, {3, "3D"}}};
    return code_text(kNames, v);
}

// The value is the denominator of the transmitted light: 4 gives "1/4", while 1 means no reduction
// and reads "Clear".
std::string rtmd_format_nd_filter(const std::uint16_t& v) { return v == 1 ? std::string("Clear") : "1/" + std::to_string(v); }

// Does not use the decimal fallback of the other settings: an unnamed code keeps the four-digit
// hex form of the table, so 0x0104 prints as "0x0104".
std::string rtmd_format_process_code(const std::uint16_t& v) {
    static constexpr std::array<Name<std::uint16_t>, 3> kNames = {
        {{0x0101, "F65 RAW Mode released in December 2011"},
         {0x0102, "F65 HD Mode released in April 2012"},
         {0x0103, "F65 RAW High Frame Rate Mode released in July 2012"}}};
    if (auto n = find_name(kNames, v)) return std::string(*n);
    return fmt::format("0x{:04x}", v);
}

// The match is case-sensitive: 'N' gives "North", but 'n' comes back as "n".
std::string rtmd_format_latitude_ref(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 2> kNames = {{{'N', "North"}, {'S', "South"}}};
    return letter_text(kNames, v);
}

std::string rtmd_format_longitude_ref(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 2> kNames = {{{'E', "East"}, {'W', "West"}}};
    return letter_text(kNames, v);
}

std::string rtmd_format_gps_status(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 2> kNames = {{{'A', "Active"}, {'V', "Void"}}};
    return letter_text(kNames, v);
}

// Letters have a meaning only within their own table: 'N' is knots here and North for latitude,
// 'M' is mph here and magnetic for the track. The tables cannot be merged.
std::string rtmd_format_speed_ref(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 3> kNames = {{{'K', "km/h"}, {'M', "mph"}, {'N', "knots"}}};
    return letter_text(kNames, v);
}

std::string rtmd_format_track_ref(const std::uint8_t& v) {
    static constexpr std::array<Name<std::uint8_t>, 2> kNames = {{{'M', "Magnetic direction"}, {'T', "True direction"}}};
    return letter_text(kNames, v);
}

}  // namespace motion_meta::sony
