/*
 * Checks the ArduPilot decoder, format detection and sample reader against logs built byte by byte
 * in memory. LogWriter appends definitions and data messages to a byte vector, which decode() and
 * messages() run through the binary decoder and read() runs through the reader above it. The
 * results are compared with literal fields, sensor series and tag texts. A LogCapture, where a
 * test has one, is created before the call it watches, so that the records written during that
 * call can be compared too. Order within a log matters throughout: a message is understood only
 * through the definitions written before it.
 */
#include "motion-meta/src/ardupilot/bin.h"
#include "motion-meta/src/ardupilot/mod.h"

#include "motion-meta/src/detect.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

namespace motion_meta::ardupilot::bin {
// Failures name the field's parts.
void PrintTo(const Field& f, std::ostream* os) {
    *os << "Field { multiplier: " << (f.multiplier ? std::to_string(*f.multiplier) : "None")
        << ", unit: " << (f.unit ? "\"" + *f.unit + "\"" : "None") << ", value #" << f.value.index() << ": ";
    // The visitor needs one branch per shape of value, because the unary plus at the end would not
    // compile for a string or a vector.
    std::visit(
        [os](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Text is quoted and an array shows only its length. The plus promotes 8-bit integers
            // to int, so std::uint8_t{7} prints as 7 and not as a control character.
            if constexpr (std::is_same_v<T, std::string>) {
                *os << '"' << v << '"';
            } else if constexpr (std::is_same_v<T, std::vector<std::int16_t>>) {
                *os << v.size() << " values";
            } else {
                *os << +v;
            }
        },
        f.value);
    *os << " }";
}
}  // namespace motion_meta::ardupilot::bin

namespace {

namespace ap = motion_meta::ardupilot;
namespace bin = motion_meta::ardupilot::bin;
namespace fs = motion_meta::filesystem;
using bin::Field;
using bin::FieldValue;
using bin::LogMessage;
using motion_meta::GroupId;
using motion_meta::IoError;
using motion_meta::IoErrorKind;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;
using Fields = std::vector<std::pair<std::string, Field>>;
using Vec3 = std::vector<motion_meta::TimeVector3<double>>;

// The log target of the decoder. The reader writes under "motion_meta::ardupilot" instead, so a
// test that asks for one target does not see the records of the other.
constexpr std::string_view kTarget = "motion_meta::ardupilot::bin";

// Sums the stored size of the columns from their format characters. "QBffffff" gives 8 + 1 + 6 * 4
// = 33, which define() turns into a message length of 36. The sizes must agree with what the
// decoder consumes for each character, or every defined message would trigger its length check.
std::size_t column_bytes(std::string_view format) {
    std::size_t n = 0;
    for (char c : format) {
        switch (c) {
        case 'b': case 'B': case 'M': n += 1; break;
        case 'h': case 'H': case 'c': case 'C': n += 2; break;
        case 'i': case 'I': case 'L': case 'e': case 'E': case 'f': case 'n': n += 4; break;
        case 'q': case 'Q': case 'd': n += 8; break;
        case 'N': n += 16; break;
        case 'Z': case 'a': n += 64; break;
        // A character outside the table adds nothing, so "BxB" counts 2 bytes.
        default: break;
        }
    }
    // The total leaves out the 3 header bytes, which the caller adds.
    return n;
}

// Writes DataFlash logs: 89-byte FMT messages and data messages value by value.
class LogWriter {
public:
    // Public because tests also damage the log directly: they cut its end with resize() or push
    // stray bytes between messages.
    Bytes bytes;

    // Takes the declared length as given, so a test can declare one that disagrees with the
    // columns. The message itself is 3 + 1 + 1 + 4 + 16 + 64 = 89 bytes, a number that several
    // tests use to compute positions.
    LogWriter& fmt(std::uint8_t type, std::uint8_t length, std::string_view name, std::string_view format,
                   std::string_view columns) {
        head(128).u8(type).u8(length).text(name, 4).text(format, 16).text(columns, 64);
        return *this;
    }
    // The FMT message describing FMT, as every real log starts.
    LogWriter& fmt_self() { return fmt(128, 89, "FMT", "BBnNZ", "Type,Length,Name,Format,Columns"); }
    // Declares the length that really follows from the columns. It has to fit one byte, so the
    // columns may take at most 252 bytes; the cast would wrap a larger sum.
    LogWriter& define(std::uint8_t type, std::string_view name, std::string_view format, std::string_view columns) {
        return fmt(type, static_cast<std::uint8_t>(3 + column_bytes(format)), name, format, columns);
    }
    // Starts a message of the given type. The caller must then write the values in the order and
    // widths of that type's format, since nothing here compares them with the definition.
    LogWriter& head(std::uint8_t type) {
        bytes.insert(bytes.end(), {0xA3, 0x95, type});
        return *this;
    }
    LogWriter& u8(std::uint8_t v) { return le(v, 1); }
    // Signed values go through the unsigned type of the same width first, which keeps their two's
    // complement bits: -5 is written as 0xFB.
    LogWriter& i8(std::int8_t v) { return le(static_cast<std::uint8_t>(v), 1); }
    LogWriter& u16(std::uint16_t v) { return le(v, 2); }
    LogWriter& i16(std::int16_t v) { return le(static_cast<std::uint16_t>(v), 2); }
    LogWriter& u32(std::uint32_t v) { return le(v, 4); }
    LogWriter& i32(std::int32_t v) { return le(static_cast<std::uint32_t>(v), 4); }
    LogWriter& u64(std::uint64_t v) { return le(v, 8); }
    LogWriter& i64(std::int64_t v) { return le(static_cast<std::uint64_t>(v), 8); }
    // Floats are written as their bit pattern, so the decoder must return exactly the same value
    // and tests can compare with equality.
    LogWriter& f32(float v) { return le(std::bit_cast<std::uint32_t>(v), 4); }
    LogWriter& f64(double v) { return le(std::bit_cast<std::uint64_t>(v), 8); }
    // NUL-padded to n bytes; longer text is cut.
    LogWriter& text(std::string_view s, std::size_t n) {
        // The view's length decides where the text ends, not a NUL, so text with NULs inside is
        // written whole when the caller passes a string built with an explicit length.
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
        return *this;
    }
    LogWriter& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }

    // The vocabulary messages of real logs.
    LogWriter& define_vocabulary() {
        // The types 64, 65 and 66 are fixed here because unit(), mult() and fmtu() write their
        // headers with the same numbers. Those three helpers therefore belong after this call in a
        // log.
        return define(64, "UNIT", "QbZ", "TimeUS,Id,Label")
            .define(65, "MULT", "Qbd", "TimeUS,Id,Mult")
            .define(66, "FMTU", "QBNN", "TimeUS,FmtType,UnitIds,MultIds");
    }
    // The id is stored as a signed byte, matching the "b" of the definition, so a character from
    // 128 up is written as a negative number.
    LogWriter& unit(char id, std::string_view label) { return head(64).u64(0).i8(static_cast<std::int8_t>(id)).text(label, 64); }
    LogWriter& mult(char id, double m) { return head(65).u64(0).i8(static_cast<std::int8_t>(id)).f64(m); }
    // Each character of the two texts belongs to the column at the same position of the described
    // type. Shorter texts are padded with NULs, which leaves the remaining columns without an id.
    LogWriter& fmtu(std::uint8_t type, std::string_view units, std::string_view mults) {
        return head(66).u64(0).u8(type).text(units, 16).text(mults, 16);
    }

private:
    // Writes the lowest byte first: 300 in two bytes becomes 0x2C 0x01. The callers pass at most 8
    // for n, so the shift stays at 56 or below.
    LogWriter& le(std::uint64_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
};

using Decoded = support::Expected<std::vector<LogMessage>, IoError>;

// Without a size the decoder is told the true length. A test passes another one to claim that the
// log is shorter or longer than its bytes.
Decoded decode(const Bytes& log, std::optional<std::uint64_t> size = std::nullopt,
               motion_meta::CancelFlag cancel = motion_meta::make_cancel_flag()) {
    fs::MemoryStream s(log);
    return bin::parse(s, size.value_or(log.size()), {}, std::move(cancel));
}

// The messages of a log that must decode, without their vocabulary messages.
std::vector<LogMessage> messages(const Bytes& log) {
    // A failed decode is recorded as a test failure but does not stop the test, and the empty list
    // returned then makes the caller's size assertion stop it before it indexes.
    auto r = decode(log);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    std::vector<LogMessage> out;
    if (!r) return out;
    for (LogMessage& m : *r) {
        // Filters by name alone, so any message called UNIT is dropped, even one whose columns
        // differ from the usual ones.
        if (m.name() != "UNIT" && m.name() != "MULT" && m.name() != "FMTU") out.push_back(std::move(m));
    }
    return out;
}

// A field as it looks before an FMTU has described its message: the value with neither multiplier
// nor unit.
Field plain(FieldValue v) { return Field{std::nullopt, std::nullopt, std::move(v)}; }

// ---------------------------------------------------------------- decoder

TEST(ArduPilotBin, DecodesEveryFormatCharacter) {
    // The labels of the first type are the format characters themselves, so a mismatch names the
    // character that was decoded wrongly. The values sit near the limits of their types or are
    // negative, which exposes a wrong width or sign: 60000 in "H" would come out negative if read
    // as signed.
    LogWriter w;
    w.fmt_self()
        .define(1, "INT", "bBMhHiILqQfd", "b,B,M,h,H,i,I,L,q,Q,f,d")
        .define(2, "TXT", "nNZa", "n,N,Z,a")
        .head(1).i8(-5).u8(250).u8(7).i16(-300).u16(60000).i32(-70000).u32(4000000000u).i32(-9).i64(-1ll << 40)
        .u64(~0ull).f32(1.5f).f64(-2.25)
        .head(2).text("ab", 4).text("0123456789abcdef", 16).text(std::string("x\0y", 3), 64);
    // Thirty-two 16-bit values fill the 64 bytes of the "a" column, running from -16000 to 15000.
    for (int k = 0; k < 32; ++k) w.i16(static_cast<std::int16_t>(k * 1000 - 16000));
    const auto m = messages(w.bytes);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].typ(), 1);
    EXPECT_EQ(m[0].name(), "INT");
    // The fields come back sorted by label in byte order, not in column order, so the capital
    // letters precede the small ones. The comparison also covers the type held by each value: 250
    // must be a std::uint8_t and not merely equal to 250.
    EXPECT_EQ(m[0].fields(),
              (Fields{{"B", plain(std::uint8_t{250})}, {"H", plain(std::uint16_t{60000})},
                      {"I", plain(std::uint32_t{4000000000u})}, {"L", plain(std::int32_t{-9})},
                      {"M", plain(std::uint8_t{7})}, {"Q", plain(~0ull)}, {"b", plain(std::int8_t{-5})},
                      {"d", plain(-2.25)}, {"f", plain(1.5f)}, {"h", plain(std::int16_t{-300})},
                      {"i", plain(std::int32_t{-70000})}, {"q", plain(std::int64_t{-1ll << 40})}}));
    std::vector<std::int16_t> array;
    for (int k = 0; k < 32; ++k) array.push_back(static_cast<std::int16_t>(k * 1000 - 16000));
    // The 16 characters of "N" fill their column without a terminating NUL and must still end
    // there. "Z" keeps the NUL inside its text, which is why the expected string is built with its
    // length.
    EXPECT_EQ(m[1].fields(), (Fields{{"N", plain(std::string("0123456789abcdef"))},
                                     {"Z", plain(std::string("x\0y", 3))},
                                     {"a", plain(array)},
                                     {"n", plain(std::string("ab"))}}));
    // get() returns a value only when the label exists and the stored type is exactly the
    // requested one. It does not convert, so asking for a float from a 64-bit integer gives
    // nothing.
    EXPECT_EQ(m[0].get<std::uint64_t>("Q"), ~0ull);
    EXPECT_EQ(m[0].get<float>("Q"), std::nullopt);
    EXPECT_EQ(m[0].get<float>("nothing"), std::nullopt);
}

// The factor 100 of c, C, e and E, computed wide and clamped to 32 bits.
TEST(ArduPilotBin, ScaledFormatsSaturate) {
    // The raw value is 64 bits wide so that one table can hold both 4294967295 and -2147483648.
    struct Case {
        const char* name;
        char format;
        std::int64_t raw;
        FieldValue want;
    };
    // The pairs sit on both sides of the limit. 42949672 * 100 = 4294967200 still fits 32 unsigned
    // bits, while 42949673 * 100 = 4294967300 does not and becomes 4294967295. For signed values
    // 21474836 * 100 = 2147483600 fits and one more saturates. The 16-bit formats cannot reach the
    // limit, since 65535 * 100 is only 6553500.
    const std::vector<Case> cases = {
        {"c_negative", 'c', -5, std::int32_t{-500}},
        {"c_min", 'c', -32768, std::int32_t{-3276800}},
        {"C_max", 'C', 65535, std::uint32_t{6553500}},
        {"E_fits", 'E', 42949672, std::uint32_t{4294967200u}},
        {"E_first_saturated", 'E', 42949673, std::uint32_t{4294967295u}},
        {"E_max", 'E', 4294967295, std::uint32_t{4294967295u}},
        {"e_fits", 'e', 21474836, std::int32_t{2147483600}},
        {"e_first_saturated", 'e', 21474837, std::int32_t{2147483647}},
        {"e_max", 'e', 2147483647, std::int32_t{2147483647}},
        {"e_negative_fits", 'e', -21474836, std::int32_t{-2147483600}},
        {"e_negative_saturated", 'e', -21474837, std::int32_t{-2147483647 - 1}},
        {"e_min", 'e', -2147483648ll, std::int32_t{-2147483647 - 1}},
    };
    for (const Case& c : cases) {
        LogWriter w;
        // A fresh writer per case gives a log of one definition and one message, so the message's
        // length follows from the format character under test.
        w.define(9, "SC", std::string(1, c.format), "V").head(9);
        // The raw value must be written in the width and sign of its format; exactly one of the
        // four conditions holds for each case.
        if (c.format == 'c') w.i16(static_cast<std::int16_t>(c.raw));
        if (c.format == 'C') w.u16(static_cast<std::uint16_t>(c.raw));
        if (c.format == 'e') w.i32(static_cast<std::int32_t>(c.raw));
        if (c.format == 'E') w.u32(static_cast<std::uint32_t>(c.raw));
        const auto m = messages(w.bytes);
        ASSERT_EQ(m.size(), 1u) << c.name;
        // value(0) reads by column position, without going through the label.
        EXPECT_EQ(m[0].value(0), c.want) << c.name;
    }
}

TEST(ArduPilotBin, TextsLabelsAndDefinitions) {
    LogWriter w;
    // Lossy texts with their NULs cut at both ends only; empty pieces of Columns are labels.
    w.define(3, "TX", "NnB", "A,,")
        .head(3).text(std::string("\0\0a\0b\xFF", 6), 16).text("", 4).u8(1)
        // Two columns of one label: the later one wins.
        .define(4, "DUP", "BB", "X,X")
        .head(4).u8(1).u8(2)
        // An empty Columns text is one empty label.
        .define(5, "ONE", "B", "")
        .head(5).u8(9);
    const auto m = messages(w.bytes);
    ASSERT_EQ(m.size(), 3u);
    // Three columns give two fields. "A,," splits into "A" and two empty labels; the empty text of
    // "n" and the 1 of "B" share the empty label and the later one stays. In the text, the two
    // leading NULs go, the inner one stays, and the invalid byte 0xFF becomes the three bytes of
    // U+FFFD.
    EXPECT_EQ(m[0].fields(), (Fields{{"", plain(std::uint8_t{1})},
                                     {"A", plain(std::string("a\0b\xEF\xBF\xBD", 6))}}));
    EXPECT_EQ(m[1].fields(), (Fields{{"X", plain(std::uint8_t{2})}}));
    EXPECT_EQ(m[2].fields(), (Fields{{"", plain(std::uint8_t{9})}}));

    // The definitions themselves in their debug form.
    const bin::Format f{3, 12, "ABC", "Qf", std::nullopt, std::string("s-"), {"TimeUS", "V"}};
    // The debug form must match to the character, since the decoder puts it into its error
    // records, as the test of failing streams shows. Absent texts print as None and present ones
    // as a quoted Some.
    EXPECT_EQ(bin::debug_text(f), "Format { typ: 3, length: 12, name: \"ABC\", format: \"Qf\", multipliers: None, "
                                  "units: Some(\"s-\"), labels: [\"TimeUS\", \"V\"] }");
    // A quote and a newline inside a text appear escaped, and a present text that is only a
    // newline stays distinct from an absent one.
    const bin::Format quoted{200, 0, "a\"b", "", std::string("\n"), std::nullopt, {""}};
    EXPECT_EQ(bin::debug_text(quoted), "Format { typ: 200, length: 0, name: \"a\\\"b\", format: \"\", "
                                       "multipliers: Some(\"\\n\"), units: None, labels: [\"\"] }");
}

TEST(ArduPilotBin, UnitsAndMultipliers) {
    LogWriter w;
    w.fmt_self().define_vocabulary().define(10, "IMU", "QffBB", "TimeUS,GyrX,AccX,I,J");
    // Before its FMTU a message has no units or multipliers.
    w.head(10).u64(1).f32(1).f32(2).u8(0).u8(0);
    // Unit ids: built in, unknown to both tables (the id itself), added by UNIT; the
    // fifth column has none. Multiplier ids: "-" is 0, "H" has no entry, "?" is 1, "x"
    // is added by MULT.
    w.unit('%', "percent").unit('x', "things").mult('x', 0.5);
    // The ids line up with the columns by position. TimeUS takes "s" and "F" (1e-6), GyrX "E" and
    // "-", AccX "\x01" and "H", I "x" and "?", and J has only the multiplier "x". The hex escape
    // ends before the "x" because that letter is no hex digit, so the units are four characters.
    w.fmtu(10, "sE\x01x", "F-H?x");
    w.head(10).u64(2).f32(1).f32(2).u8(0).u8(0);
    const auto m = messages(w.bytes);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].fields(), (Fields{{"AccX", plain(2.0f)}, {"GyrX", plain(1.0f)}, {"I", plain(std::uint8_t{0})},
                                     {"J", plain(std::uint8_t{0})}, {"TimeUS", plain(std::uint64_t{1})}}));
    // A multiplier without an entry leaves the field without one, while a unit without an entry
    // falls back to its id. The multiplier "-" is a real 0.0 and must not be mistaken for a
    // missing one.
    EXPECT_EQ(m[1].fields(), (Fields{{"AccX", Field{std::nullopt, "\x01", 2.0f}},
                                     {"GyrX", Field{0.0, "rad/s", 1.0f}},
                                     {"I", Field{1.0, "things", std::uint8_t{0}}},
                                     {"J", Field{0.5, std::nullopt, std::uint8_t{0}}},
                                     {"TimeUS", Field{1e-6, "s", std::uint64_t{2}}}}));
}

TEST(ArduPilotBin, VocabularyOrderRules) {
    // Type 20 passes through five states with one message in each, and TimeUS counts them from 1
    // to 5. The result of each message thus shows what the definitions written just before it have
    // changed.
    LogWriter w;
    w.define_vocabulary()
        // An FMTU before its type's FMT has no effect.
        .fmtu(20, "s", "F")
        .define(20, "A", "Q", "TimeUS")
        .head(20).u64(1)
        .fmtu(20, "s", "F")
        .head(20).u64(2)
        // A second FMT of the type drops the ids of the first.
        .define(20, "A2", "Q", "TimeUS")
        .head(20).u64(3)
        // A negative UNIT id names a character from 128 up: U+00FF here.
        .unit(static_cast<char>(-1), "max")
        .fmtu(20, "\xC3\xBF", "?")
        .head(20).u64(4)
        // A UNIT of another shape changes nothing.
        .define(21, "UNIT", "QBZ", "TimeUS,Id,Label")
        .head(21).u64(0).u8('s').text("sec", 64)
        .head(20).u64(5);
    const auto m = messages(w.bytes);
    ASSERT_EQ(m.size(), 5u);  // the UNIT of another shape is left out by messages()
    // The FMTU that came before the definition has not been kept for later: the first message is
    // still plain.
    EXPECT_EQ(m[0].fields(), (Fields{{"TimeUS", plain(std::uint64_t{1})}}));
    EXPECT_EQ(m[1].fields(), (Fields{{"TimeUS", Field{1e-6, "s", std::uint64_t{2}}}}));
    EXPECT_EQ(m[2].name(), "A2");
    // Redefining the type resets its units as well as its name, so the message after it is plain
    // again until another FMTU arrives.
    EXPECT_EQ(m[2].fields(), (Fields{{"TimeUS", plain(std::uint64_t{3})}}));
    // The id -1 is the byte 0xFF, taken as the character U+00FF. The FMTU text is UTF-8, where
    // that character is the two bytes C3 BF, so the lookup must compare characters and not bytes.
    EXPECT_EQ(m[3].fields(), (Fields{{"TimeUS", Field{1.0, "max", std::uint64_t{4}}}}));
    EXPECT_EQ(m[4].fields(), (Fields{{"TimeUS", Field{1.0, "max", std::uint64_t{5}}}}));
}

TEST(ArduPilotBin, ShortAndEmptyStreams) {
    // Fewer than the 3 bytes of a header are an ordinary end of the log: an empty result, no error
    // and no record.
    for (const Bytes& b : {Bytes{}, Bytes{0xA3}, Bytes{0xA3, 0x95}}) {
        // Created inside the loop, so each stream is judged by its own records.
        support::LogCapture logs;
        auto r = decode(b);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->empty());
        EXPECT_TRUE(logs.texts(kTarget).empty());
    }
    LogWriter only_fmt;
    // Definitions are not messages of the result, so a log of definitions alone decodes to an
    // empty list.
    only_fmt.fmt_self().define(3, "A", "Q", "T");
    auto r = decode(only_fmt.bytes);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());

    // A stream that ends inside an FMT message fails, dropping what came before.
    LogWriter cut;
    // The complete message of type 3 before the cut is what makes the loss visible. A cut inside a
    // data message behaves differently: that one is dropped with a warning and the rest is kept.
    cut.define(3, "A", "Q", "T").head(3).u64(1).fmt_self();
    cut.bytes.resize(cut.bytes.size() - 10);
    auto e = decode(cut.bytes);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
}

TEST(ArduPilotBin, StrayBytesAndUnknownTypes) {
    LogWriter w;
    // One definition of 89 bytes, so the data starts at an odd position and the search that
    // follows moves in steps of two from there.
    w.define(3, "A", "B", "V");
    w.bytes.push_back(0x00);  // one stray byte: the pairs after it straddle the next header
    // The extra 0xEE makes the stretch up to the next header 6 bytes long: 1 stray, 4 of the
    // message and 1 of padding. Without it the pairs would also straddle the second header.
    w.head(3).u8(1).u8(0xEE);
    w.head(3).u8(2);
    w.head(7).u8(0);
    // The size of the only FMT message, and so the position of the stray byte.
    const std::size_t first = 89;
    support::LogCapture logs;
    const auto m = messages(w.bytes);
    // 89 + 1 stray: the pairs at 89, 91 and 93 cover the stray byte, the first message and
    // its padding byte; the second message starts at 95, an even step away.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].get<std::uint8_t>("V"), 2);
    // The position in a record is the one after the bad pair: the pair at 89 is reported as 91,
    // the last one at 93 as 95. The header of the undefined type 7 is whole and gives a warning,
    // and the single byte left after it is too short to be searched.
    EXPECT_THAT(logs.records(),
                ElementsAre(support::LogRecord{std::string(kTarget), support::LogLevel::Error,
                                               "Unexpected bytes at pos: " + std::to_string(first + 2)},
                            support::LogRecord{std::string(kTarget), support::LogLevel::Error,
                                               "Unexpected bytes at pos: " + std::to_string(first + 4)},
                            support::LogRecord{std::string(kTarget), support::LogLevel::Error,
                                               "Unexpected bytes at pos: " + std::to_string(first + 6)},
                            support::LogRecord{std::string(kTarget), support::LogLevel::Warn, "Unknown msg: 7"}));
}

TEST(ArduPilotBin, UnusableDefinitionsAndInvalidFormats) {
    LogWriter w;
    w.define(3, "EMPTY", "", "")          // no format: skipped silently
        .define(4, "SHORT", "BB", "A")     // two characters, one label: skipped silently
        .define(5, "BAD", "BxB", "A,X,B")  // "x" is no format: that column is left out
        .head(3).head(4).u8(1).u8(2)
        .head(5).u8(1).u8(2);
    // The three definitions end at 267. The headers of types 3 and 4 are consumed up to 270 and
    // 273, then the two value bytes of type 4 form a bad pair that is reported as 275, where the
    // header of type 5 starts. The column "x" takes no bytes, so B reads the second value.
    support::LogCapture logs;
    const auto m = messages(w.bytes);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].fields(), (Fields{{"A", plain(std::uint8_t{1})}, {"B", plain(std::uint8_t{2})}}));
    // The skipped messages' bytes are then searched 2 bytes at a time.
    EXPECT_EQ(logs.texts(kTarget), (std::vector<std::string>{"Unexpected bytes at pos: 275", "Invalid format x"}));
}

TEST(ArduPilotBin, LengthCheckRepositions) {
    LogWriter w;
    // Declared 2 bytes longer than its columns: the decoder moves on to the declared end.
    w.fmt(3, 6, "LONG", "B", "V").head(3).u8(1).u8(0xA3).u8(0x95).head(3).u8(2).u8(0).u8(0);
    // Declared shorter: back to the declared end, inside the columns.
    w.fmt(4, 4, "SHRT", "BB", "V,W").head(4).u8(7).u8(8);
    support::LogCapture logs;
    // The 0xA3 0x95 inside the first message would look like a header if the decoder went on from
    // the end of the columns; skipping to the declared 6 bytes passes over it.
    const auto m = messages(w.bytes);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].get<std::uint8_t>("V"), 1);
    EXPECT_EQ(m[1].get<std::uint8_t>("V"), 2);
    // The second column lies beyond the declared 4 bytes and is still read. The decoder then steps
    // back by one byte, so the 8 is met again, but a single byte at the end of the log is no
    // header and leaves no record.
    EXPECT_EQ(m[2].get<std::uint8_t>("W"), 8);
    EXPECT_EQ(logs.texts(kTarget),
              (std::vector<std::string>{"Unexpected field length, 6 bytes were expected but got 4.",
                                        "Unexpected field length, 6 bytes were expected but got 4.",
                                        "Unexpected field length, 4 bytes were expected but got 5."}));
}

// A declared length under 3 would send the decoder back to the same message: it stays
// where the columns ended instead.
TEST(ArduPilotBin, LengthBelowThreeMovesForward) {
    LogWriter w;
    // The columns end after 3 + 1 = 4 bytes. Going back to the declared 0 would decode the first
    // message forever, so this test would hang and not merely fail.
    w.fmt(3, 0, "ZERO", "B", "V").head(3).u8(1).head(3).u8(2);
    support::LogCapture logs;
    const auto m = messages(w.bytes);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].get<std::uint8_t>("V"), 2);
    EXPECT_EQ(logs.texts(kTarget), (std::vector<std::string>{"Unexpected field length, 0 bytes were expected but got 4.",
                                                              "Unexpected field length, 0 bytes were expected but got 4."}));
}

// A log cut inside a message keeps the messages before it whole and drops the cut one,
// with one warning, whichever column the cut falls in ("a" columns included); nothing is
// searched for after it.
TEST(ArduPilotBin, MessageCutByTheEnd) {
    LogWriter w;
    // The lengths the warnings mention follow from these formats: "Qf" is 3 + 8 + 4 = 15 bytes and
    // "Bah" is 3 + 1 + 64 + 2 = 70.
    w.define(3, "ABC", "Qf", "TimeUS,V").define(4, "ARR", "Bah", "A,Arr,H").define_vocabulary().fmtu(3, "s-", "F?");
    w.head(3).u64(4).f32(0.5f);
    // Taken before any tail is added, so it is the position of the cut message's header in every
    // case.
    const std::size_t cut_start = w.bytes.size();
    struct Case {
        const char* name;
        Bytes tail;
        std::string warning;
    };
    // Each tail starts with a valid header and stops short: at 3 + 8 + 2 = 13 of 15 bytes, right
    // after the header, at 3 + 1 + 5 = 9 of 70 in the middle of an array element, and at 69 of 70.
    LogWriter in_float, after_header, in_array, before_array_end;
    in_float.head(3).u64(5).u16(0);  // the float cut after 2 of its 4 bytes
    after_header.head(3);
    in_array.head(4).u8(1).i16(-1).i16(2).u8(3);
    before_array_end.head(4).u8(1);
    for (int k = 0; k < 32; ++k) before_array_end.i16(1);
    before_array_end.u8(7);  // one byte of the last column
    // Builds the expected text from the name, the bytes present and the declared length. The
    // position is that of the message, not of the cut.
    const auto warning = [&](std::string_view name, std::size_t have, std::size_t of) {
        return "Message cut by the end of the data, dropped: " + std::string(name) +
               " at pos: " + std::to_string(cut_start) + ", " + std::to_string(have) + " of its " +
               std::to_string(of) + " bytes";
    };
    const std::vector<Case> cases = {
        {"in_float", in_float.bytes, warning("ABC", 13, 15)},
        {"after_header", after_header.bytes, warning("ABC", 3, 15)},
        {"in_array", in_array.bytes, warning("ARR", 9, 70)},
        {"before_array_end", before_array_end.bytes, warning("ARR", 69, 70)},
    };
    for (const Case& c : cases) {
        // The log is copied for each case, so no tail follows another.
        Bytes log = w.bytes;
        log.insert(log.end(), c.tail.begin(), c.tail.end());
        support::LogCapture logs;
        const auto m = messages(log);
        ASSERT_EQ(m.size(), 1u) << c.name;
        // The message before the cut keeps its units. As a unit id "-" stands for an empty text
        // that is present, whereas the same character as a multiplier id is 0.
        EXPECT_EQ(m[0].fields(), (Fields{{"TimeUS", Field{1e-6, "s", std::uint64_t{4}}}, {"V", Field{1.0, "", 0.5f}}}))
            << c.name;
        // Exactly one record: if the bytes of the cut message were searched afterwards, further
        // records about unexpected bytes would follow.
        EXPECT_THAT(logs.records(), ElementsAre(support::LogRecord{std::string(kTarget), support::LogLevel::Warn,
                                                                   c.warning}))
            << c.name;
    }
}

// A stream that ends before the end it claims cuts the message there, as a short file
// does; one that fails inside a message fails each column after it at the same place,
// which is one record with its count.
TEST(ArduPilotBin, StreamThatEndsOrFailsEarly) {
    // A stream that holds the whole log but stops delivering at a chosen position, either by
    // ending or by failing. It also claims more bytes than it holds.
    class Short final : public fs::ReadSeek {
    public:
        // Without an error the stream ends at fail_at; with one, each read from that position on
        // returns it.
        Short(Bytes b, std::size_t fail_at, std::optional<IoError> error)
            : inner_(std::move(b)), fail_at_(fail_at), error_(std::move(error)) {}
        support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
            // A seek by 0 from the current position only asks where the inner stream stands.
            auto at = inner_.seek(fs::SeekFrom::Current, 0);
            if (!at) return support::unexpected(at.error());
            if (*at >= fail_at_) {
                if (error_) return support::unexpected(*error_);
                return std::size_t{0};
            }
            // Shortens a read that would cross fail_at, so the bytes before it are delivered and
            // the failure falls exactly there, however large the caller's buffer is.
            return inner_.read(buf.first(std::min<std::size_t>(buf.size(), fail_at_ - *at)));
        }
        support::Expected<std::uint64_t, IoError> seek(fs::SeekFrom whence, std::int64_t offset) override {
            if (whence == fs::SeekFrom::End) {  // claims 100 bytes more than it has
                auto at = inner_.seek(whence, offset);
                if (!at) return at;
                return inner_.seek(fs::SeekFrom::Start, static_cast<std::int64_t>(*at) + 100);
            }
            return inner_.seek(whence, offset);
        }

    private:
        fs::MemoryStream inner_;
        std::size_t fail_at_;
        std::optional<IoError> error_;
    };
    LogWriter w;
    w.define(3, "IMU", "QBffffff", "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ");
    for (std::uint64_t i = 0; i < 3; ++i) w.head(3).u64(i).u8(0).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    // The definition takes 89 bytes and each message 3 + 8 + 1 + 24 = 36, so the third starts at
    // 161 and the stream stops at 173.
    const std::size_t third = 89 + 2 * 36;
    const std::size_t fail_at = third + 3 + 9;  // after TimeUS and I of the third message
    // The debug form of the definition as the error record must carry it. Units and multipliers
    // are None because the log has no FMTU.
    const std::string desc =
        "Format { typ: 3, length: 36, name: \"IMU\", format: \"QBffffff\", multipliers: None, units: None, "
        "labels: [\"TimeUS\", \"I\", \"GyrX\", \"GyrY\", \"GyrZ\", \"AccX\", \"AccY\", \"AccZ\"] }";
    {
        // The size passed agrees with the stream's false claim of 100 extra bytes. The early end
        // must therefore be noticed while reading, not by comparing positions with the size.
        Short s(w.bytes, fail_at, std::nullopt);
        support::LogCapture logs;
        auto r = bin::parse(s, w.bytes.size() + 100, {}, motion_meta::make_cancel_flag());
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->size(), 2u);
        EXPECT_EQ(logs.texts(kTarget),
                  (std::vector<std::string>{"Message cut by the end of the data, dropped: IMU at pos: " +
                                            std::to_string(third) + ", 12 of its 36 bytes"}));
    }
    {
        Short s(w.bytes, fail_at, IoError(IoErrorKind::Other, "disk error"));
        support::LogCapture logs;
        auto r = bin::parse(s, w.bytes.size() + 100, {}, motion_meta::make_cancel_flag());
        EXPECT_FALSE(r.has_value());  // the next header cannot be read
        // Only the first of these records is compared as text.
        const auto errors = logs.texts(kTarget, support::LogLevel::Error);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), "error parsing data: disk error, desc: " + desc + ", file pos: " +
                                      std::to_string(fail_at) + " (6 times)");
        // The failures of one message must not be spread over several records.
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                [](const std::string& e) { return e.starts_with("error parsing data"); }),
                  1);
    }
}

TEST(ArduPilotBin, SizeCancelAndProgress) {
    LogWriter w;
    w.define(3, "A", "Q", "T");
    // Each message is 3 + 8 = 11 bytes. The size used first below, 89 + 44 + 2, covers four of
    // them and 2 bytes of the fifth header, which is too little to count as a cut message.
    for (std::uint64_t i = 0; i < 10; ++i) w.head(3).u64(i);
    // A size short of the stream ends there; one past the stream ends at its end.
    EXPECT_EQ(decode(w.bytes, 89 + 11 * 4 + 2)->size(), 4u);
    // The largest possible size, where adding anything to it would wrap around to a small number
    // and end the log too early.
    EXPECT_EQ(decode(w.bytes, std::numeric_limits<std::uint64_t>::max())->size(), 10u);

    // The flag is shared between the decoder and the callback, which sets it from inside the
    // fourth progress call.
    auto cancel = motion_meta::make_cancel_flag();
    std::vector<double> seen;
    fs::MemoryStream s(w.bytes);
    auto r = bin::parse(s, w.bytes.size(), [&](double p) {
        seen.push_back(p);
        if (seen.size() == 4) cancel->store(true);
    }, cancel);
    // Cancelling is not an error: the messages decoded so far are returned as a normal result.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 3u);  // set while the fourth step ran: the fifth does not start
    const double n = static_cast<double>(w.bytes.size());
    // Progress is reported before each step, as position over size: 0 for the definition, then 89,
    // 100 and 111 of 199 bytes for the three messages that were decoded.
    EXPECT_THAT(seen, ElementsAre(0.0, 89 / n, 100 / n, 111 / n));
}

TEST(ArduPilotBin, SharedLayoutsCompareAsCopies) {
    LogWriter w;
    w.define(3, "A", "QB", "T,V").head(3).u64(1).u8(2).head(3).u64(1).u8(2).head(3).u64(1).u8(3);
    const auto m = messages(w.bytes);
    ASSERT_EQ(m.size(), 3u);
    // Messages decoded under the same definition have equal layouts, so their comparison comes
    // down to the values: the first two agree, and the third differs only in V.
    EXPECT_EQ(m[0].layout(), m[1].layout());
    EXPECT_EQ(m[0], m[1]);
    EXPECT_NE(m[1], m[2]);
}

// A type redefined between large and small columns, and copies, moves and assignments
// between messages of either size, keep every message's own values.
TEST(ArduPilotBin, LargeAndSmallMessagesCopyWhole) {
    LogWriter w;
    // The three definitions of type 3 have 72, 9 and 136 bytes of columns. Messages decoded under
    // an earlier one must keep their own labels and values when the type is redefined.
    w.define(3, "BIG", "QZ", "T,L").head(3).u64(1).text("first", 64).head(3).u64(2).text("second", 64);
    w.define(3, "SML", "QB", "T,V").head(3).u64(3).u8(7);
    w.define(3, "BIG", "QZZ", "T,L,M").head(3).u64(4).text("third", 64).text("fourth", 64);
    const auto m = messages(w.bytes);
    ASSERT_EQ(m.size(), 4u);
    // Gives "-" for a message without the label L, so the helper works for the small message too.
    const auto label = [](const LogMessage& x) { return x.get<std::string>("L").value_or("-"); };
    EXPECT_EQ(label(m[0]), "first");
    EXPECT_EQ(label(m[1]), "second");
    EXPECT_EQ(m[2].get<std::uint8_t>("V"), 7);
    EXPECT_EQ(label(m[3]), "third");
    EXPECT_EQ(m[3].get<std::string>("M"), "fourth");
    // bytes() holds the values without the header: 8 + 64 + 64.
    EXPECT_EQ(m[3].bytes().size(), 136u);

    LogMessage big = m[0];
    LogMessage small = m[2];
    EXPECT_EQ(big, m[0]);
    // Assigning across sizes goes both ways here: a large message takes a small one's values, and
    // the small one then takes the largest. Leftover bytes or a wrong size would break the
    // equality.
    big = m[2];
    EXPECT_EQ(big, m[2]);
    small = m[3];
    EXPECT_EQ(small, m[3]);
    small = m[1];
    EXPECT_EQ(label(small), "second");
    // The reference turns the next line into an assignment of the message to itself, which must
    // not release or overwrite the value before copying it.
    const LogMessage& self = small;
    small = self;
    EXPECT_EQ(label(small), "second");
    LogMessage moved = std::move(small);
    EXPECT_EQ(label(moved), "second");
    // Assigns to an object that has been moved from, which must still accept a new value.
    small = std::move(moved);
    EXPECT_EQ(label(small), "second");
    EXPECT_EQ(std::vector<LogMessage>(m), m);
}

// Messages at every offset of the read buffer's refills come out whole.
TEST(ArduPilotBin, LongLogAcrossRefills) {
    LogWriter w;
    // The two kinds are 3 + 8 + 4 + 64 = 79 and 3 + 8 + 2 = 13 bytes long. Their mixture adds up
    // to about 700,000 bytes and keeps shifting where messages start.
    w.fmt_self().define(3, "A", "QfZ", "T,V,S").define(4, "B", "Qh", "T,W");
    for (std::uint64_t i = 0; i < 20000; ++i) {
        if (i % 3 == 0) {
            w.head(3).u64(i).f32(static_cast<float>(i) * 0.5f).text(std::to_string(i), 64);
        } else {
            w.head(4).u64(i).i16(static_cast<std::int16_t>(i));
        }
    }
    const auto m = messages(w.bytes);
    ASSERT_EQ(m.size(), 20000u);
    // T counts the messages, so one that is lost, doubled or shifted shows at the first index
    // where it happens. The halves are exact in float, so equality is the right comparison.
    for (std::uint64_t i = 0; i < m.size(); ++i) {
        ASSERT_EQ(m[i].get<std::uint64_t>("T"), i);
        if (i % 3 == 0) {
            ASSERT_EQ(m[i].get<float>("V"), static_cast<float>(i) * 0.5f);
            ASSERT_EQ(m[i].get<std::string>("S"), std::to_string(i));
        } else {
            ASSERT_EQ(m[i].get<std::int16_t>("W"), static_cast<std::int16_t>(i));
        }
    }
}

// A copy outlives the list, and a handler that keeps copies of some of the messages it is
// lent gets them as the list holds them, though the lent message is refilled after it.
TEST(ArduPilotBin, KeptMessagesOutliveTheirDecoding) {
    LogWriter w;
    w.fmt_self().define(3, "A", "QZ", "T,S").define(4, "B", "Qh", "T,W");
    for (std::uint64_t i = 0; i < 3000; ++i) {
        if (i % 2 == 0) {
            w.head(3).u64(i).text("n" + std::to_string(i), 64);
        } else {
            // The index is unsigned, so the negation wraps, and the cast to 16 bits brings back
            // the small negative number: 1 becomes -1.
            w.head(4).u64(i).i16(static_cast<std::int16_t>(-i));
        }
    }
    const std::vector<LogMessage> all = messages(w.bytes);
    ASSERT_EQ(all.size(), 3000u);

    // Outlives the inner block, whose list is destroyed before the comparisons. The copy must
    // therefore own or share what it needs, including the layout behind its labels.
    LogMessage kept;
    {
        auto r = decode(w.bytes);
        ASSERT_TRUE(r.has_value());
        kept = (*r)[2998];
    }
    EXPECT_EQ(kept, all[2998]);
    EXPECT_EQ(kept.get<std::string>("S"), "n2998");

    std::vector<LogMessage> every_third;
    std::size_t lent = 0;
    fs::MemoryStream s(w.bytes);
    // The handler receives a reference that is good only during the call, so push_back has to make
    // a full copy. A copy that still pointed into the lent message would show the values of a
    // later one.
    auto r = bin::read_messages(s, w.bytes.size(), {}, motion_meta::make_cancel_flag(), [&](const LogMessage& m) {
        EXPECT_EQ(m, all[lent]);
        // Keeps the messages 0, 3, 6 and so on, 1000 of the 3000, which is why the final loop
        // compares with index 3 * i.
        if (lent++ % 3 == 0) every_third.push_back(m);
    });
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(every_third.size(), 1000u);
    for (std::size_t i = 0; i < every_third.size(); ++i) ASSERT_EQ(every_third[i], all[3 * i]) << i;
}

TEST(ArduPilotBin, GarbageLeavesASmallLog) {
    // splitmix64's top bytes: some pairs are headers of unknown types.
    Bytes garbage(10'000'000);
    // A fixed start value makes the bytes the same in every run, so the counts below can be exact.
    std::uint64_t x = 12345;
    for (auto& b : garbage) {
        x += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        b = static_cast<std::uint8_t>(z >> 56);
    }
    // Searching in pairs makes up to 5 million bad pairs out of these bytes. One pair in 65,536 is
    // expected to be 0xA3 0x95, which gives several dozen headers as well.
    support::LogCapture logs;
    auto r = decode(garbage);
    std::size_t bytes = 0;
    std::size_t summaries = 0;
    for (const auto& rec : logs.records()) {
        bytes += rec.text.size();
        if (rec.text.find(" more messages like ") != std::string::npos) ++summaries;
    }
    // The limit on the total size holds only if repeated records are capped: a thousand lines of
    // about 30 characters are some 30,000, while one line per pair would run to more than a
    // hundred million.
    EXPECT_LT(bytes, 100'000u);
    EXPECT_GE(summaries, 1u);
    const auto warnings = logs.texts(kTarget, support::LogLevel::Warn);
    // The summary is a warning and names the common beginning of the records it replaces. Records
    // about unknown types are warnings too, so both are looked for in one list.
    EXPECT_THAT(warnings, ::testing::Contains(::testing::MatchesRegex(
                              "[0-9]+ more messages like \"Unexpected bytes at pos: \" not logged")));
    EXPECT_THAT(warnings, ::testing::Contains(::testing::StartsWith("Unknown msg: ")));
    // Exactly 1000 records of bad pairs are kept as errors before the summary takes over.
    EXPECT_EQ(logs.texts(kTarget, support::LogLevel::Error).size(), 1000u);
    EXPECT_TRUE(r.has_value());
}

// Every prefix of a log decodes to messages or fails with an error.
TEST(ArduPilotBin, EveryPrefixEndsCleanly) {
    LogWriter w;
    // The columns include a 64-byte array and a 64-byte text, so that prefixes end inside each
    // kind of message and value.
    w.fmt_self().define_vocabulary().define(10, "IMU", "QffaZ", "TimeUS,GyrX,AccX,A,Z").fmtu(10, "sEo", "F00");
    w.head(10).u64(1).f32(1).f32(2);
    for (int k = 0; k < 32; ++k) w.i16(static_cast<std::int16_t>(k));
    // Ends with a bare header, so even the full log closes on a cut message.
    w.text("text", 64).unit('q', "q").head(10);
    // Runs from the empty log to the complete one, both included.
    for (std::size_t n = 0; n <= w.bytes.size(); ++n) {
        const Bytes prefix(w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        auto r = decode(prefix);
        if (r) {
            // Building the fields also exercises the conversion of every value with its units; the
            // result itself does not matter.
            for (const LogMessage& m : *r) (void)m.fields();
        }
    }
}

// ---------------------------------------------------------------- detection

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ArduPilotDetect, Vectors) {
    LogWriter bin_log;
    bin_log.fmt_self().define(3, "A", "Q", "T");
    Bytes bin_with_text = bin_log.bytes;
    const Bytes markers = text_bytes("FMT, PARM, VSTB,");
    bin_with_text.insert(bin_with_text.end(), markers.begin(), markers.end());
    Bytes no_labels = bin_log.bytes;
    // The Columns text starts after 3 header bytes, type, length, 4 bytes of name and 16 of
    // format, which is 25, and runs to the end of the message at 89.
    std::fill(no_labels.begin() + 25, no_labels.begin() + 89, 0);  // the FMT's Columns
    Bytes no_labels_text = no_labels;
    no_labels_text.insert(no_labels_text.end(), markers.begin(), markers.end());
    // The labels are placed at offset 300, after a correct start. The fourth byte differs from the
    // 89 that a real definition has there, and the short probe below is accepted with the same
    // value.
    Bytes far_labels = {0xA3, 0x95, 0x80, 0x80};
    far_labels.resize(300, 0);
    const Bytes tail = text_bytes("BBnNZ Type,Length,Name,Format,Columns");
    far_labels.insert(far_labels.end(), tail.begin(), tail.end());
    // Only 40 bytes in all, so a probe shorter than the searched range must be searched to its end
    // without reading past it. The format and the labels also run together without a space.
    Bytes short_bin = {0xA3, 0x95, 0x80, 0x80};
    const Bytes short_tail = text_bytes("BBnNZType,Length,Name,Format,Columns");
    short_bin.insert(short_bin.end(), short_tail.begin(), short_tail.end());

    struct Case {
        const char* name;
        Bytes probe;
        std::optional<std::string> kind;
    };
    // Binary detection needs the header and the labels; if either is missing, the text check still
    // gets its turn. Text needs all three markers, in any order.
    const std::vector<Case> cases = {
        {"binary", bin_log.bytes, ".bin"},
        {"binary_wins_over_text", bin_with_text, ".bin"},
        {"binary_without_labels_goes_on_to_text", no_labels_text, ".log"},
        {"binary_without_labels", no_labels, std::nullopt},
        {"labels_past_256_bytes", far_labels, std::nullopt},
        {"short_binary_probe", short_bin, ".bin"},
        {"text", text_bytes("FMT, 128, 89\nPARM, 1, X, 2\nVSTB, 1, 2\n"), ".log"},
        {"text_markers_any_order", text_bytes("VSTB,PARM,FMT,"), ".log"},
        {"text_without_vstb", text_bytes("FMT, 128\nPARM, 1\nIMU, 1\n"), std::nullopt},
        {"four_bytes", text_bytes("FMT,"), std::nullopt},
        {"three_bytes", Bytes{0xA3, 0x95, 0x80}, std::nullopt},
        {"header_only", Bytes{0xA3, 0x95, 0x80, 0x80}, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = ap::detect(c.probe);
        // The word for no result is itself a value, so a reader that was returned without a kind
        // compares unequal to no reader at all.
        EXPECT_EQ(r ? r->kind : std::optional<std::string>{"<none>"},
                  c.kind ? c.kind : std::optional<std::string>{"<none>"})
            << c.name;
    }
}

// ---------------------------------------------------------------- reader

using Parsed = support::Expected<std::vector<SampleInfo>, IoError>;

// Skips detection and hands the kind straight to the reader, so a test can pair any kind with any
// content.
Parsed read(std::string_view kind, const Bytes& bytes, motion_meta::InputOptions options = {}) {
    fs::MemoryStream s(bytes);
    return ap::parse(ap::ArduPilotReader{std::string(kind)}, s, bytes.size(), {}, motion_meta::make_cancel_flag(),
                     options);
}

template <TagKind K>
const motion_meta::kind_type_t<K>* get(const SampleInfo& s, const GroupId& g, const TagId& id) {
    // The pointer leads into the sample's own tag map, so it is good only as long as the sample
    // lives. A missing map or group gives null.
    if (!s.tag_map) return nullptr;
    const auto* map = motion_meta::grouped_tag_map_get(*s.tag_map, g);
    return map ? motion_meta::get_t<K>(*map, id) : nullptr;
}

Vec3 series(const SampleInfo& s, GroupId g) {
    // A missing tag yields one impossible sample of -1 values and not an empty list, so a test
    // that expects an empty series also proves that the tag is there.
    const auto* v = get<TagKind::Vec_TimeVector3_f64>(s, g, TagId::Data);
    return v ? *v : Vec3{{-1, -1, -1, -1}};
}

// The tags in map order with description and text.
std::vector<std::string> tag_lines(const SampleInfo& s) {
    std::vector<std::string> out;
    for (const auto& [group, tags] : *s.tag_map) {
        for (const auto& [id, tag] : tags) {
            // The samples must have a tag map, which the loop dereferences without asking. Each
            // tag is also checked for having no native id.
            EXPECT_FALSE(tag.native_id);
            out.push_back(tag.description + ": " + tag.value.to_string());
        }
    }
    return out;
}

TEST(ArduPilotText, ReadsTheFourMessages) {
    const std::string log =
        "FMT, 128, 89, FMT, BBnNZ, Type,Length,Name,Format,Columns\n"
        "FMT, 1, 2, IMU, QffffffBB, TimeUS,AccX,AccY,AccZ,GyrX,GyrY,GyrZ,A,B\n"  // not consulted
        "PARM, 1, X, 2\n"
        "IMU, 1000000, 0, 0.1, 0.2, 0.3, 1, 2, 3\n"
        "IMU, 1000000, 0, 0.1, 0.2, 0.3, 1, 2\n"  // 8 fields: skipped
        "GYR, 2000000, 0, 5, 4, 5, 6\n"
        "ACC, 3000000, 0, 5, 7, 8, 9\n"
        "VSTB, 4000000, 10, 11, 12, 13, 14, 15, 0.5\n"
        "\"IMU\",\"5000000\", 0, 1, 2, 3, 4, 5, 6, \xFF\n";
    // A row's fields are found by position, so the gyroscope values come first although the FMT
    // row names AccX first. Fields beyond the needed ones are not parsed: the last row ends in an
    // invalid byte and still reads.
    auto r = read(".log", text_bytes(log));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    const SampleInfo& s = r->front();
    // Text rows of all message kinds are merged in file order, each time divided by a million to
    // give seconds. The binary reader instead chooses one source per sensor.
    EXPECT_EQ(series(s, GroupId::Gyroscope),
              (Vec3{{1.0, 0.1, 0.2, 0.3}, {2.0, 4, 5, 6}, {4.0, 10, 11, 12}, {5.0, 1, 2, 3}}));
    EXPECT_EQ(series(s, GroupId::Accelerometer),
              (Vec3{{1.0, 1, 2, 3}, {3.0, 7, 8, 9}, {4.0, 13, 14, 15}, {5.0, 4, 5, 6}}));
    // Text logs give no quaternion group at all, where a binary log gives one even if it is empty.
    EXPECT_FALSE(s.tag_map->contains(GroupId::Quaternion));
    EXPECT_EQ(s.timestamp_ms, 0.0);
    EXPECT_EQ(s.duration_ms, 0.0);
    const auto lines = tag_lines(s);
    // Three tags per sensor: the data at 0 and 3, each followed by unit and orientation.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "Gyroscope unit: rad/s");
    EXPECT_EQ(lines[2], "IMU orientation: zyx");
    EXPECT_EQ(lines[4], "Accelerometer unit: m/s\xC2\xB2");
    EXPECT_EQ(lines[5], "IMU orientation: zyx");

    // Every prefix reads or fails with an error (a cut row may hold no number).
    for (std::size_t n = 0; n <= log.size(); ++n) {
        auto p = read(".log", text_bytes(std::string_view(log).substr(0, n)));
        if (p) {
            EXPECT_EQ(p->size(), 1u);
        }
    }
}

TEST(ArduPilotText, Failures) {
    struct Case {
        const char* name;
        std::string kind;
        std::string log;
    };
    // A row with too few fields is skipped, but a needed field that is present and is no number
    // fails the whole log. The good IMU row before the bad GYR row does not save it. A kind other
    // than the two known ones, or none, fails the same way.
    const std::vector<Case> cases = {
        {"bad_gyr_field", ".log", "IMU, 1, 0, 1, 2, 3, 4, 5, 6\nGYR, 1, 0, 5, 4, x, 6\n"},
        {"empty_field", ".log", "ACC, 1, 0, 5, 4, , 6\n"},
        {"bad_time", ".log", "VSTB, t, 1, 2, 3, 4, 5, 6\n"},
        {"not_utf8_number", ".log", "VSTB, 1, \xFF, 2, 3, 4, 5, 6\n"},
        {"txt_kind", ".txt", "IMU, 1, 0, 1, 2, 3, 4, 5, 6\n"},
        {"no_kind", "", ""},
    };
    for (const Case& c : cases) {
        // The missing kind needs a default reader, because read() would set it to a text, even if
        // an empty one.
        Parsed r = c.kind.empty() ? [&] {
            fs::MemoryStream s(Bytes{});
            return ap::parse(ap::ArduPilotReader{}, s, 0, {}, motion_meta::make_cancel_flag(), {});
        }()
                                  : read(c.kind, text_bytes(c.log));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), IoError(IoErrorKind::InvalidData)) << c.name;
    }
}

TEST(ArduPilotText, StreamErrorIsOther) {
    class Failing final : public fs::ReadSeek {
    public:
        support::Expected<std::size_t, IoError> read(std::span<std::uint8_t>) override {
            return support::unexpected(IoError(IoErrorKind::PermissionDenied, "no"));
        }
        // Seeking succeeds so that the failure comes from the read.
        support::Expected<std::uint64_t, IoError> seek(fs::SeekFrom, std::int64_t) override { return 0; }
    } failing;
    auto r = ap::parse(ap::ArduPilotReader{".log"}, failing, 10, {}, motion_meta::make_cancel_flag(), {});
    ASSERT_FALSE(r.has_value());
    // The reader keeps the text of a stream error but replaces its kind, so a caller cannot tell
    // PermissionDenied from other stream failures here.
    EXPECT_EQ(r.error(), IoError(IoErrorKind::Other, "no"));
}

// Binary logs with ArduPilot's own layouts.
LogWriter imu_log() {
    // Contains only definitions, 6 * 89 = 534 bytes. Two types share the name VSTB: 23 has no
    // accelerometer and only three quaternion columns, 24 has them all. The reader must thus go by
    // name and columns, not by type number.
    LogWriter w;
    w.fmt_self()
        .define(20, "IMU", "QBffffff", "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ")
        .define(21, "GYR", "QBQfff", "TimeUS,I,SampleUS,GyrX,GyrY,GyrZ")
        .define(22, "ACC", "QBQfff", "TimeUS,I,SampleUS,AccX,AccY,AccZ")
        .define(23, "VSTB", "Qffffff", "TimeUS,GyrX,GyrY,GyrZ,Q1,Q2,Q3")
        .define(24, "VSTB", "Qffffffffff", "TimeUS,GyrX,GyrY,GyrZ,AccX,AccY,AccZ,Q1,Q2,Q3,Q4");
    return w;
}

TEST(ArduPilotBinary, SourcesChosenPerSensor) {
    // VSTB gives gyroscope samples only: the accelerometer comes from IMU.
    LogWriter w = imu_log();
    // All three messages carry gyroscope values with different times and numbers, so the result
    // shows which one was used.
    w.head(20).u64(1'500'000).u8(0).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    w.head(21).u64(9).u8(0).u64(2'000'000).f32(7).f32(8).f32(9);
    w.head(23).u64(3'000'000).f32(10).f32(11).f32(12).f32(0).f32(0).f32(0);
    auto r = read(".bin", w.bytes);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    // Only the VSTB sample remains; the gyroscope values of IMU and GYR are discarded, not merged.
    EXPECT_EQ(series(r->front(), GroupId::Gyroscope), (Vec3{{3.0, 10, 11, 12}}));
    EXPECT_EQ(series(r->front(), GroupId::Accelerometer), (Vec3{{1.5, 4, 5, 6}}));

    // The same sources in the other order.
    LogWriter v = imu_log();
    v.head(24).u64(1'000'000).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).f32(1).f32(0).f32(0).f32(0);
    // Lies between the two VSTB messages and must add nothing to either sensor, since VSTB
    // supplies both here.
    v.head(20).u64(1'500'000).u8(0).f32(7).f32(8).f32(9).f32(7).f32(8).f32(9);
    v.head(24).u64(2'000'000).f32(3).f32(2).f32(1).f32(6).f32(5).f32(4).f32(1).f32(0).f32(0).f32(0);
    r = read(".bin", v.bytes);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(series(r->front(), GroupId::Gyroscope), (Vec3{{1.0, 1, 2, 3}, {2.0, 3, 2, 1}}));
    EXPECT_EQ(series(r->front(), GroupId::Accelerometer), (Vec3{{1.0, 4, 5, 6}, {2.0, 6, 5, 4}}));

    // Without VSTB and IMU: GYR and ACC, timed by SampleUS. A GYR message with
    // accelerometer columns adds no accelerometer sample.
    LogWriter g = imu_log();
    g.define(25, "GYR", "QQffffff", "TimeUS,SampleUS,GyrX,GyrY,GyrZ,AccX,AccY,AccZ");
    // TimeUS is 9 in these messages, so a sample timed by it would stand out at once from the
    // expected 2.0, 2.5 and 4.0 seconds.
    g.head(21).u64(9).u8(0).u64(2'000'000).f32(7).f32(8).f32(9);
    g.head(25).u64(9).u64(2'500'000).f32(1).f32(1).f32(1).f32(2).f32(2).f32(2);
    g.head(22).u64(9).u8(0).u64(4'000'000).f32(1).f32(2).f32(3);
    r = read(".bin", g.bytes);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(series(r->front(), GroupId::Gyroscope), (Vec3{{2.0, 7, 8, 9}, {2.5, 1, 1, 1}}));
    EXPECT_EQ(series(r->front(), GroupId::Accelerometer), (Vec3{{4.0, 1, 2, 3}}));
}

TEST(ArduPilotBinary, SkippedMessages) {
    LogWriter w = imu_log();
    // GYR is timed by SampleUS, so 32 bits there drop the message. Type 31 fails the same way on
    // TimeUS, and type 33 has the right columns under a name that is not read.
    w.define(30, "GYR", "QBIfff", "TimeUS,I,SampleUS,GyrX,GyrY,GyrZ")  // SampleUS of U32
        .define(31, "IMU", "IBffffff", "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ")  // TimeUS of U32
        .define(32, "IMU", "QBdfffff", "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ")  // GyrX of F64
        .define(33, "IMX", "QBffffff", "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ");
    w.head(30).u64(1).u8(0).u32(1).f32(1).f32(1).f32(1);
    w.head(31).u32(1).u8(0).f32(1).f32(1).f32(1).f32(1).f32(1).f32(1);
    w.head(32).u64(1'000'000).u8(0).f64(1).f32(1).f32(1).f32(2).f32(2).f32(2);
    w.head(33).u64(1).u8(0).f32(1).f32(1).f32(1).f32(1).f32(1).f32(1);
    auto r = read(".bin", w.bytes);
    ASSERT_TRUE(r.has_value());
    // Type 32 is usable in part: its 64-bit GyrX drops the gyroscope sample, while the three float
    // accelerometer columns still give one. The sensors are judged separately.
    EXPECT_EQ(series(r->front(), GroupId::Gyroscope), Vec3{});
    EXPECT_EQ(series(r->front(), GroupId::Accelerometer), (Vec3{{1.0, 2, 2, 2}}));
}

TEST(ArduPilotBinary, QuaternionsAndTags) {
    LogWriter w = imu_log();
    // A logged identity followed by a pure z component, 20,000 microseconds apart.
    w.head(24).u64(1'000'000).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).f32(1).f32(0).f32(0).f32(0);
    w.head(24).u64(1'020'000).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).f32(0).f32(0).f32(0).f32(1);
    w.head(23).u64(1'030'000).f32(1).f32(2).f32(3).f32(0).f32(0).f32(0);  // three of four: no quaternion
    auto r = read(".bin", w.bytes);
    ASSERT_TRUE(r.has_value());
    const auto* q = get<TagKind::Vec_TimeQuaternion_f64>(r->front(), GroupId::Quaternion, TagId::Data);
    ASSERT_NE(q, nullptr);
    using motion_meta::Quaternion;
    using motion_meta::TimeQuaternion;
    // The expected values equal the logged quaternion multiplied on the right by (0.5, -0.5, -0.5,
    // 0.5), scalar first. The identity gives that factor itself, and (0, 0, 0, 1) gives (-0.5,
    // 0.5, -0.5, 0.5). Times here are milliseconds from the first quaternion, unlike the seconds
    // of the sensor series.
    EXPECT_EQ(*q, (std::vector<TimeQuaternion>{{0.0, Quaternion<double>{0.5, -0.5, -0.5, 0.5}},
                                                {20.0, Quaternion<double>{-0.5, 0.5, -0.5, 0.5}}}));
    // A log without IMU messages still gives all seven tags.
    const auto empty = read(".bin", imu_log().bytes);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(tag_lines(empty->front()),
              (std::vector<std::string>{
                  "Gyroscope data: []", "Gyroscope unit: rad/s", "IMU orientation: zyx", "Accelerometer data: []",
                  "Accelerometer unit: m/s\xC2\xB2", "IMU orientation: zyx", "Quaternion data: []"}));
}

// A log that gives no sample says why, once: its sensor messages untimed (the 32-bit
// TimeMS of firmware before 2015 is not read), or none at all.
TEST(ArduPilotReader, NoSamplesSayWhy) {
    // Three messages of the same untimed kind, so a warning written per message would show up
    // three times.
    LogWriter old_firmware;
    old_firmware.fmt_self().define(20, "IMU", "Iffffff", "TimeMS,GyrX,GyrY,GyrZ,AccX,AccY,AccZ");
    for (std::uint32_t t = 0; t < 3; ++t) old_firmware.head(20).u32(t).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    LogWriter u32_time;
    u32_time.fmt_self().define(21, "GYR", "QBIfff", "TimeUS,I,SampleUS,GyrX,GyrY,GyrZ");
    u32_time.head(21).u64(1).u8(0).u32(1).f32(1).f32(1).f32(1);
    // Copies the untimed log and adds one ACC message with a 64-bit SampleUS. A single timed
    // sample is enough to keep the warning away.
    LogWriter timed_after_untimed = old_firmware;
    timed_after_untimed.define(22, "ACC", "QBQfff", "TimeUS,I,SampleUS,AccX,AccY,AccZ");
    timed_after_untimed.head(22).u64(1).u8(0).u64(1).f32(1).f32(2).f32(3);
    struct Case {
        const char* name;
        std::string kind;
        Bytes log;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"time_ms", ".bin", old_firmware.bytes,
         {"No samples read: the IMU messages have no 64-bit TimeUS or SampleUS field, only TimeMS"}},
        {"sample_us_of_32_bits", ".bin", u32_time.bytes,
         {"No samples read: the GYR messages have no 64-bit TimeUS or SampleUS field"}},
        {"no_sensor_messages", ".bin", imu_log().bytes,
         {"No samples read: no VSTB, IMU, GYR or ACC messages with sensor data"}},
        {"some_timed", ".bin", timed_after_untimed.bytes, {}},
        {"text_without_rows", ".log", text_bytes("FMT, 1\nPARM, 2\nIMU, 1, 2\n"),
         {"No samples read: no VSTB, IMU, GYR or ACC rows with all their fields"}},
        {"text", ".log", text_bytes("VSTB, 1000000, 1, 2, 3, 4, 5, 6, 0\n"), {}},
    };
    for (const Case& c : cases) {
        support::LogCapture logs;
        auto r = read(c.kind, c.log);
        ASSERT_TRUE(r.has_value()) << c.name;
        ASSERT_EQ(r->size(), 1u) << c.name;
        EXPECT_EQ(logs.texts("motion_meta::ardupilot"), c.warnings) << c.name;
        // The first comparison covers every level and this one only warnings; with equal results,
        // no record of another level was written.
        EXPECT_EQ(logs.texts("motion_meta::ardupilot", support::LogLevel::Warn), c.warnings) << c.name;
    }
}

// A copy cut at 64 KiB: every whole IMU message gives its two samples, the cut one none.
TEST(ArduPilotBinary, LogCutAt64KiB) {
    LogWriter w = imu_log();
    // Two short messages place the cut after the gyroscope columns of the last message.
    w.define(30, "MODE", "B", "Mode").head(30).u8(1).head(30).u8(2);
    const std::size_t first = w.bytes.size();
    // Checks the layout the test depends on. The definitions and the two MODE messages end at 7 *
    // 89 + 2 * 4 = 631, and (65536 - 631) % 36 is 33. So 33 bytes of the last message survive:
    // header, time, I, the gyroscope and 9 of the 12 accelerometer bytes. Without the MODE
    // messages the remainder would be 5, inside TimeUS.
    ASSERT_EQ((65536 - first) % 36, 33u);
    // Runs past 65536 so that the cut below falls inside a message.
    while (w.bytes.size() < 70'000) {
        // The index of the message, which also goes into GyrX and AccX, so the last sample can be
        // recognised by its number.
        const auto i = static_cast<float>((w.bytes.size() - first) / 36);
        w.head(20).u64(1000 * static_cast<std::uint64_t>(i)).u8(0).f32(i).f32(1).f32(2).f32(i).f32(3).f32(4);
    }
    w.bytes.resize(65536);
    // 64905 / 36 gives 1802 whole messages.
    const std::size_t whole = (65536 - first) / 36;
    support::LogCapture logs;
    auto r = read(".bin", w.bytes);
    ASSERT_TRUE(r.has_value());
    const Vec3 gyro = series(r->front(), GroupId::Gyroscope);
    const Vec3 accel = series(r->front(), GroupId::Accelerometer);
    // The cut message has a complete gyroscope, yet it must not give a sample, or the two series
    // would differ in length.
    ASSERT_EQ(gyro.size(), whole);
    ASSERT_EQ(accel.size(), whole);
    const auto last = static_cast<double>(whole - 1);
    // The last whole message has index 1801 and a time of 1801 * 1000 microseconds, which is 1.801
    // seconds.
    EXPECT_EQ(gyro.back(), (motion_meta::TimeVector3<double>{last / 1000.0, last, 1, 2}));
    EXPECT_EQ(accel.back(), (motion_meta::TimeVector3<double>{last / 1000.0, last, 3, 4}));
    // The only trace of the cut is one decoder warning, with no errors about unexpected bytes.
    EXPECT_EQ(logs.texts(kTarget, support::LogLevel::Warn).size(), 1u);
    EXPECT_TRUE(logs.texts(kTarget, support::LogLevel::Error).empty());
}

TEST(ArduPilotBinary, DecoderErrorAndFilters) {
    LogWriter cut = imu_log();
    // One byte less leaves the last definition incomplete, which fails the decoder. The reader
    // passes its error kind on, while a failing stream under a text log becomes Other.
    cut.bytes.resize(cut.bytes.size() - 1);
    auto r = read(".bin", cut.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);

    motion_meta::InputOptions only_gyro;
    // Allowing one group leaves its three tags and removes the rest. An empty set, as in the other
    // tests, filters nothing.
    only_gyro.allowed_tags.insert(motion_meta::TagFilter::whole_group(GroupId::Gyroscope));
    r = read(".bin", imu_log().bytes, only_gyro);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(tag_lines(r->front()), (std::vector<std::string>{"Gyroscope data: []", "Gyroscope unit: rad/s",
                                                                "IMU orientation: zyx"}));
}

// Detection looks at content alone: a binary log named .log reads as binary.
TEST(ArduPilotChain, DetectAndParse) {
    LogWriter w = imu_log();
    w.head(20).u64(2'000'000).u8(0).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    fs::MemoryStream s(w.bytes);
    auto r = motion_meta::detect_and_parse(s, w.bytes.size(), "/logs/flight.log", {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), motion_meta::FormatKind::ArduPilot);
    // std::get would throw if another format had been stored, so this line also confirms the
    // reader's type.
    EXPECT_EQ(std::get<ap::ArduPilotReader>(r->format).kind, ".bin");
    ASSERT_TRUE(r->samples && r->samples->size() == 1);
    EXPECT_EQ(series(r->samples->front(), GroupId::Gyroscope), (Vec3{{2.0, 1, 2, 3}}));

    // The text carries all three markers that detection needs, and the VSTB row is the only one
    // that gives samples. Its path has no extension to go by.
    const Bytes text = text_bytes("FMT, 1\nPARM, 2\nVSTB, 1000000, 1, 2, 3, 4, 5, 6, 0\n");
    fs::MemoryStream t(text);
    r = motion_meta::detect_and_parse(t, text.size(), "/logs/00000001", {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::get<ap::ArduPilotReader>(r->format).kind, ".log");
    ASSERT_TRUE(r->samples);
    EXPECT_EQ(series(r->samples->front(), GroupId::Accelerometer), (Vec3{{1.0, 4, 5, 6}}));
}

}  // namespace
