/*
 * Checks how a log's text header is found, parsed and turned into a usable description, and where
 * the input cursor is left by each outcome. Most tests assemble header lines as key and value
 * pairs, change one or two of them, write them out with a few frame bytes and pass the result to
 * read_log_header. That call yields a log, an unusable log with a reason, or no further log, and
 * it moves the cursor it is given, so calls on one input depend on their order. The later tests
 * drive the two stages underneath on their own: detail::read_header_lines turns bytes into a
 * RawHeader, and build_header resolves that into fields, groups and predictors or an error.
 */
#include "rotorlog/src/lib.h"
#include "rotorlog/tests/log_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace rotorlog;
using rotorlog::testing::Bytes;
using rotorlog::testing::HeaderLines;
using rotorlog::testing::LogWriter;
using rotorlog::testing::MainField;
using E = FieldEncoding;
using P = FieldPredictor;

std::vector<MainField> two_fields() {
    return {{"loopIteration", E::UnsignedVB, P::None, E::UnsignedVB, P::Increment},
            {"time", E::UnsignedVB, P::None, E::SignedVB, P::StraightLine}};
}

HeaderLines good_header(std::string_view p_interval = "1/1") {
    HeaderLines h = rotorlog::testing::base_header(p_interval);
    rotorlog::testing::add_main_fields(h, two_fields());
    return h;
}

// The default frame text is three bytes long, and other tests rely on that when they step back 3
// from the end to find the first frame byte. Passing an empty string gives a header with no data
// after it.
Bytes log_bytes(const HeaderLines& h, std::string_view frames = "I\x0a\x01") {
    LogWriter w;
    w.header(h).text(frames);
    return w.bytes;
}

// Takes the header by value, so the caller's copy stays as it was. Every line with the key goes,
// and a key that is not there changes nothing.
HeaderLines without(HeaderLines h, std::string_view key) {
    std::erase_if(h, [&](const auto& kv) { return kv.first == key; });
    return h;
}

// Replaces the value of the first line with this key and keeps its position, or appends a new line
// at the end. It can therefore not produce a repeated key; OtherHeadersLastLineWins splices its
// second line into the bytes for that reason.
HeaderLines with(HeaderLines h, std::string key, std::string value) {
    for (auto& kv : h)
        if (kv.first == key) {
            kv.second = value;
            return h;
        }
    h.emplace_back(std::move(key), std::move(value));
    return h;
}

// The result is a view, valid only while the vector lives and is not resized. The tests therefore
// keep the bytes in a named variable for as long as the input or a reader is in use.
std::span<const std::uint8_t> span_of(const Bytes& b) { return b; }

TEST(ReadLogHeader, NoLogStartLeavesTheCursor) {
    // 17 bytes is one less than the 18 of "H Product:Blackbox", so this input is too short to hold
    // that text.
    const Bytes short_data(17, 'H');
    const Bytes no_marker = log_bytes(with(good_header(), "Product", "Something else"));
    for (const Bytes* b : {&short_data, &no_marker}) {
        LogInput in{span_of(*b), true};
        EXPECT_TRUE(std::holds_alternative<NoMoreLogs>(read_log_header(in)));
        // Compares addresses, not contents, so a cursor that moved onto equal bytes would still be
        // noticed. The size is checked as well because the view could shrink from its far end.
        EXPECT_EQ(in.data.data(), b->data());
        EXPECT_EQ(in.data.size(), b->size());
    }
}

// A successful call leaves the cursor at the log's first frame byte, not behind the log, because
// the header alone does not tell where the frames stop. The second call then has to search through
// the first log's frames to reach the next header, just as the first call skips the leading
// garbage.
TEST(ReadLogHeader, TwoLogsOneAfterTheOther) {
    LogWriter w;
    w.text("garbage before ");
    const std::size_t first = w.bytes.size();
    w.header(good_header()).text("I\x0a\x01");
    // The frame text just written is three bytes long, so this is the offset of its 'I'.
    const std::size_t first_frames = w.bytes.size() - 3;
    const std::size_t second = w.bytes.size();
    w.header(with(good_header(), "Craft name", "second")).text("I\x0b\x02");
    const std::size_t second_frames = w.bytes.size() - 3;
    const Bytes& b = w.bytes;

    LogInput in{span_of(b), true};
    LogStart s1 = read_log_header(in);
    ASSERT_TRUE(std::holds_alternative<Log>(s1));
    const LogReader& r1 = std::get<Log>(s1).reader;
    EXPECT_EQ(r1.data().data(), b.data() + first_frames);
    EXPECT_EQ(r1.data().size(), b.size() - first_frames);  // to the end of the file
    EXPECT_EQ(in.data.data(), b.data() + first_frames);
    // The first header must not pick up an entry that appears in the second one, although the
    // first reader's data runs on over it.
    EXPECT_TRUE(r1.header().other_headers.find("Craft name") == r1.header().other_headers.end());
    EXPECT_GT(second, first);

    LogStart s2 = read_log_header(in);
    ASSERT_TRUE(std::holds_alternative<Log>(s2));
    const LogReader& r2 = std::get<Log>(s2).reader;
    EXPECT_EQ(r2.data().data(), b.data() + second_frames);
    EXPECT_EQ(in.data.data(), b.data() + second_frames);
    EXPECT_EQ(r2.header().other_headers.at("Craft name"), "second");

    // With no further header the cursor stays at the second log's frames, so repeating the call
    // gives the same answer.
    EXPECT_TRUE(std::holds_alternative<NoMoreLogs>(read_log_header(in)));
    EXPECT_EQ(in.data.data(), b.data() + second_frames);
}

TEST(ReadLogHeader, MissingMandatoryKeyIsUnusable) {
    for (const std::string_view key : {"Product", "Data version", "I interval", "P interval", "gyro_scale", "looptime"}) {
        LogWriter w;
        w.text("xx");
        // The marker is a "Product" line; one that is not UTF-8 ends the header at once.
        if (key == "Product") w.text("H Product:Blackbox\xff\n");
        // For "Product" the line written just before serves as the marker, since the header itself
        // no longer has one. For the other keys the header's own Product line is the marker, at
        // offset 2 behind "xx".
        w.header(without(good_header(), key)).text("I\x0a\x01");
        LogInput in{span_of(w.bytes), true};
        const LogStart s = read_log_header(in);
        ASSERT_TRUE(std::holds_alternative<Unusable>(s)) << key;
        // Without its Product line the header ends before any other line.
        EXPECT_EQ(std::get<Unusable>(s).reason,
                  key == "Product" ? "header keys \"Product\", \"Data version\", \"I interval\", \"P interval\", "
                                     "\"gyro_scale\", \"looptime\" missing"
                                   : "header key \"" + std::string(key) + "\" missing");
        // Moving one byte past the start of the rejected header keeps the next call from finding
        // the same marker again, while a later header can still be found.
        EXPECT_EQ(in.data.data(), w.bytes.data() + 3) << key;  // one byte past the marker's first
        // Offset 2 is where the header starts. The lines still parse here: a missing key is not an
        // error of this stage but of build_header.
        const auto lines = detail::read_header_lines(std::span(w.bytes).subspan(2));
        ASSERT_TRUE(lines.has_value()) << key;
        const auto built = build_header(lines->raw);
        ASSERT_FALSE(built.has_value()) << key;
        // build_header names just one key, the first that is missing. In the "Product" case all
        // six are missing and it still reports "Product", whereas the reason from read_log_header
        // lists them all.
        EXPECT_EQ(message(built.error()), key);
    }
}

// An old header writes "gyro.scale" and no "looptime": every missing key is named.
TEST(ReadLogHeader, OldHeaderNamesItsMissingKeys) {
    HeaderLines h = without(without(good_header(), "gyro_scale"), "looptime");
    h.emplace_back("gyro.scale", "0x3f800000");
    const Bytes b = log_bytes(h);
    LogInput in{span_of(b), true};
    const LogStart s = read_log_header(in);
    ASSERT_TRUE(std::holds_alternative<Unusable>(s));
    EXPECT_EQ(std::get<Unusable>(s).reason, "header keys \"gyro_scale\", \"looptime\" missing");
}

// The ratio is optional, unlike the keys in MissingMandatoryKeyIsUnusable. The second half reads
// the unchanged header and gets 32, which shows that the 1 comes from the missing line.
TEST(ReadLogHeader, PRatioDefaultsToOne) {
    const Bytes b = log_bytes(without(good_header(), "P ratio"));
    LogInput in{span_of(b), true};
    LogStart s = read_log_header(in);
    ASSERT_TRUE(std::holds_alternative<Log>(s));
    EXPECT_EQ(std::get<Log>(s).reader.header().p_ratio, 1);
    const Bytes b32 = log_bytes(good_header());
    LogInput in32{span_of(b32), true};
    LogStart s32 = read_log_header(in32);
    ASSERT_TRUE(std::holds_alternative<Log>(s32));
    EXPECT_EQ(std::get<Log>(s32).reader.header().p_ratio, 32);
}

TEST(ReadLogHeader, PIntervalForms) {
    struct Case {
        const char* text;
        bool usable;
        Ratio want;
    };
    // A single number n means 1/n, so "2" gives 1/2. Fractions are reduced: "4/8" becomes 1/2 and
    // "+6/+9" becomes 2/3, with a plus sign allowed on either part. A third part is rejected, and
    // so is 65536, one more than 16 bits can hold. The wanted ratio is compared for usable cases
    // only.
    for (const Case& c : {Case{"1/2", true, {1, 2}}, Case{"2", true, {1, 2}}, Case{"4/8", true, {1, 2}},
                          Case{"+6/+9", true, {2, 3}}, Case{"0/5", false, {0, 1}}, Case{"3/0", false, {}},
                          Case{"1/2/3", false, {}}, Case{"65536", false, {}}}) {
        const Bytes b = log_bytes(good_header(c.text));
        LogInput in{span_of(b), true};
        LogStart s = read_log_header(in);
        EXPECT_EQ(std::holds_alternative<Log>(s), c.usable) << c.text;
        if (c.usable) {
            EXPECT_EQ(std::get<Log>(s).reader.header().p_interval, c.want) << c.text;
        }
    }
    // 0/5 reads as 0/1, and an Increment predictor cannot step by its reciprocal.
    const auto lines = detail::read_header_lines(log_bytes(good_header("0/5")));
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(lines->raw.p_interval, (Ratio{0, 1}));
    // Zero passes the line stage and fails here, so the two stages give different outcomes for
    // "0/5" and "3/0" although both end as unusable logs.
    const auto built = build_header(lines->raw);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), HeaderError::ZeroPInterval);
    // 3/0 is malformed: the header ends at that line.
    const Bytes bad = log_bytes(good_header("3/0"));
    const auto cut = detail::read_header_lines(bad);
    ASSERT_TRUE(cut.has_value());
    EXPECT_FALSE(cut->raw.p_interval.has_value());
    // The end offset points at the start of the line that stopped the header, not behind it. The
    // 17 characters are that whole line with its line feed.
    EXPECT_EQ(std::string(bad.begin() + static_cast<std::ptrdiff_t>(cut->end), bad.end()).substr(0, 17),
              "H P interval:3/0\n");
}

TEST(ReadLogHeader, GyroScaleInRadiansPerMicrosecond) {
    const Bytes b = log_bytes(good_header());
    LogInput in{span_of(b), true};
    LogStart s = read_log_header(in);
    ASSERT_TRUE(std::holds_alternative<Log>(s));
    const BlackboxHeader& h = std::get<Log>(s).reader.header();
    EXPECT_EQ(h.gyro_scale_bits, 0x3f800000u);
    // The header's bits 0x3f800000 are the float 1.0. The result is about 1.745e-8, which is pi /
    // 180 / 1000000, so the value in the file is in degrees per second. Comparing bits pins the
    // exact rounding; a different order of multiplications could change the last bit.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(h.gyro_scale), 0x3295ec32u);
    EXPECT_EQ(h.looptime, 125u);
    EXPECT_EQ(h.i_interval, 32);
    EXPECT_EQ(h.product, "Blackbox flight data recorder by Nicholas Sherlock");
    EXPECT_EQ(h.data_version, "2");
    EXPECT_EQ(h.other_headers.at("Firmware revision"), "Betaflight 4.4.2 (test) STM32F405");
    ASSERT_EQ(h.i_fields.size(), 2u);
    // The parts are the name, the position in the field list and whether the field is signed.
    EXPECT_EQ(h.i_fields[1], (FieldDef{"time", 1, false}));
}

// The lines of these headers are well formed one by one; what fails is how they fit together, or
// that nothing follows them. Each reason text is compared in full, so the order of the checks
// matters when a header breaks more than one rule.
TEST(ReadLogHeader, InconsistentHeadersAreUnusable) {
    struct Case {
        const char* name;
        HeaderLines header;
        std::string reason;
    };
    const HeaderLines g = good_header();
    const std::string mismatch = "the frame definitions and predictors do not match";
    const std::vector<Case> cases = {
        {"previous_in_i_frames", with(g, "Field I predictor", "0,1"), "I-frame predictor not supported"},
        {"no_loop_iteration", with(g, "Field I name", "loop,time"), "no I field \"loopIteration\""},
        {"no_time", with(g, "Field I name", "loopIteration,times"), "no I field \"time\""},
        {"no_signed_line", without(g, "Field I signed"), "no I field \"loopIteration\""},
        {"no_p_encoding_line", without(g, "Field P encoding"), "no I field \"loopIteration\""},
        {"more_i_predictors_than_fields", with(g, "Field I predictor", "0,0,0"), mismatch},
        {"p_predictors_differ", with(g, "Field P predictor", "6"), mismatch},
        // Two Tag2_3S32 fields decode to three values, but two predictors are declared.
        {"group_values_differ", with(g, "Field P encoding", "7,7"), mismatch},
        {"g_predictors_differ", with(with(with(with(g, "Field G name", "a,b"), "Field G signed", "0,0"),
                                           "Field G predictor", "0,0"),
                                      "Field G encoding", "7,7"), mismatch},
        {"motor0_without_motor", with(g, "Field I predictor", "0,5"), "no I field motor[0]"},
        {"g_time_without_time_field", with(with(with(with(with(g, "Field G name", "time"), "Field G signed", "0"),
                                                     "Field G predictor", "10"),
                                                "Field G encoding", "1"),
                                           "Field I name", "loopIteration,time2"), "no I field time"},
        {"h_predictor_not_none", with(with(with(with(g, "Field H name", "h"), "Field H signed", "0"),
                                           "Field H predictor", "1"),
                                      "Field H encoding", "0"), "H-frame predictor other than none"},
        {"header_then_end_of_data", g, "the data ends inside the header"},
    };
    for (const Case& c : cases) {
        const Bytes b = std::string_view(c.name) == "header_then_end_of_data" ? log_bytes(c.header, "")
                                                                              : log_bytes(c.header);
        LogInput in{span_of(b), true};
        const LogStart s = read_log_header(in);
        ASSERT_TRUE(std::holds_alternative<Unusable>(s)) << c.name;
        EXPECT_EQ(std::get<Unusable>(s).reason, c.reason) << c.name;
        // The header starts at offset 0, so a rejected log leaves the cursor at 1, for whichever
        // reason it was rejected.
        EXPECT_EQ(in.data.data(), b.data() + 1) << c.name;
    }
}

TEST(ReadLogHeader, EncodingListIsGrouped) {
    // The field lists have to grow together with the names: a shorter signed list or P encoding
    // list would cut the fields, and predictor counts that do not fit the encodings make the log
    // unusable.
    HeaderLines h = with(good_header(), "Field I name", "loopIteration,time,a,b,c");
    h = with(h, "Field I signed", "0,0,1,1,1");
    h = with(h, "Field I encoding", "1,0,6,6,6");
    h = with(h, "Field I predictor", "0,0,0,0,0");
    h = with(h, "Field P encoding", "9,0,0,0,0");
    h = with(h, "Field P predictor", "6,2,1,1,1");
    const Bytes b = log_bytes(h, "I\x01\x02\x07\x02\x04\x06");
    LogInput in{span_of(b), true};
    LogStart s = read_log_header(in);
    ASSERT_TRUE(std::holds_alternative<Log>(s));
    // The three neighbouring entries with id 6 become one group of three values, while the ids 1
    // and 0 give a group each.
    EXPECT_EQ(std::get<Log>(s).reader.header().i_encodings,
              (std::vector<FieldGroup>{{E::UnsignedVB, 1}, {E::SignedVB, 1}, {E::Tag8_8SVB, 3}}));
    // Equal neighbours are not merged for every encoding: "9,0,0,0,0" has four SignedVB entries in
    // a row and still gives five groups.
    EXPECT_EQ(std::get<Log>(s).reader.header().p_encodings.size(), 5u);
}

TEST(ReadLogHeader, HeaderEndsAtABadLine) {
    // A list with an empty element ends the header there; the frame data begins at it.
    const HeaderLines g = good_header();
    for (const char* line : {"H Field I name:a,,b\n", "H I interval:32\r\n", "H Field I encoding:1,2\n",
                             "Hx\n", "H gyro_scale:1\n"}) {
        LogWriter w;
        // The bad line comes after a complete header, so the log is still usable and the line
        // becomes the beginning of its frame data.
        w.header(g).text(line).text("I\x0a\x01");
        LogInput in{span_of(w.bytes), true};
        LogStart s = read_log_header(in);
        ASSERT_TRUE(std::holds_alternative<Log>(s)) << line;
        const LogReader& r = std::get<Log>(s).reader;
        const std::string rest(r.data().begin(), r.data().end());
        EXPECT_EQ(rest, std::string(line) + "I\x0a\x01") << line;
        EXPECT_EQ(r.header().i_fields.size(), 2u) << line;
        EXPECT_EQ(r.header().i_interval, 32) << line;
    }
    // As the only "I interval" line, the carriage return leaves the key missing.
    LogWriter w;
    // The bad line is the last one, so the other keys have been read by then and the interval
    // alone is missing.
    w.header(without(g, "I interval")).text("H I interval:32\r\n").text("I\x0a\x01");
    LogInput in{span_of(w.bytes), true};
    EXPECT_TRUE(std::holds_alternative<Unusable>(read_log_header(in)));
}

TEST(ReadLogHeader, OtherHeadersLastLineWins) {
    const Bytes b = log_bytes(with(with(good_header(), "Craft name", "one"), "rollPID", "45,80,30"));
    Bytes twice = b;
    // The final 'I' is left out when the text is inserted, because the three frame bytes that
    // follow already begin with one. The new line thus lands between the old header and the
    // frames.
    const std::string extra = "H Craft name:two\nI";
    twice.insert(twice.end() - 3, extra.begin(), extra.end() - 1);
    LogInput in{span_of(twice), true};
    LogStart s = read_log_header(in);
    ASSERT_TRUE(std::holds_alternative<Log>(s));
    const BlackboxHeader& h = std::get<Log>(s).reader.header();
    const auto& other = h.other_headers;
    EXPECT_EQ(other.at("Craft name"), "two");
    EXPECT_EQ(other.at("rollPID"), "45,80,30");
    EXPECT_EQ(other.count("looptime"), 0u);  // recognised keys are not other entries
    // The lines' order, not the keys': a repeated key stays where it first came.
    EXPECT_THAT(h.other_header_order, ::testing::ElementsAre("Firmware revision", "Craft name", "rollPID"));
}

TEST(ReadLogHeader, HeaderLongerThan64KiBIsUnusable) {
    // The two sizes lie on either side of 65536 and far enough from it that the length of the
    // other lines does not decide the result. The 65000 below merely tells the two cases apart.
    for (const std::size_t filler : {std::size_t{60000}, std::size_t{70000}}) {
        const Bytes b = log_bytes(with(good_header(), "notes", std::string(filler, 'n')));
        LogInput in{span_of(b), true};
        const LogStart s = read_log_header(in);
        EXPECT_EQ(std::holds_alternative<Log>(s), filler < 65000) << filler;
        if (filler > 65000) {
            EXPECT_EQ(std::get<Unusable>(s).reason, "header longer than 64 KiB");
        }
    }
}

// Each header line on its own, followed by a frame byte: stored (the header goes on past
// it), ends the header at it, or makes the log unusable.
enum class Outcome { Stored, Ends, Unusable };
struct LineCase {
    const char* name;
    std::string line;
    Outcome want;
};
class HeaderLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(HeaderLine, Outcome) {
    const LineCase& c = GetParam();
    const Bytes b(c.line.begin(), c.line.end());
    const auto r = detail::read_header_lines(b);
    // No value means that the data ran out before the line could be accepted or refused, which
    // differs from a header that ends properly at offset 0.
    if (c.want == Outcome::Unusable) {
        EXPECT_FALSE(r.has_value());
        return;
    }
    ASSERT_TRUE(r.has_value());
    // A stored line moves the end to the trailing frame byte: "H Product:Blackbox\nI" has 20
    // characters, so the end is 19. A refused line starts at offset 0 and the end stays there.
    EXPECT_EQ(r->end, c.want == Outcome::Stored ? c.line.size() - 1 : 0);
}

// A key runs to the next colon even across a line feed, so "H a\nb:c\n" is one line, and "H
// abc\nI" searches to the end of the data and is unusable. A lone "H" could still become a header
// line and is unusable as well, while a lone "I" cannot and just ends the header. Number limits
// are tested one past the largest value: 32768 for a signed 16-bit interval, and 2^32 for looptime
// and gyro_scale. A list may be empty as a whole but may not contain an empty element.
INSTANTIATE_TEST_SUITE_P(
    Grammar, HeaderLine,
    ::testing::Values(
        LineCase{"text", "H Product:Blackbox\nI", Outcome::Stored},
        LineCase{"empty_text", "H Craft name:\nI", Outcome::Stored},
        LineCase{"text_not_utf8", "H Craft name:\xff\nI", Outcome::Ends},
        LineCase{"key_not_utf8", "H Cr\xc3:x\nI", Outcome::Ends},
        LineCase{"key_across_lines", "H a\nb:c\nI", Outcome::Stored},
        LineCase{"no_colon", "H abc\nI", Outcome::Unusable},
        LineCase{"nothing_after_colon", "H abc:", Outcome::Unusable},
        LineCase{"no_line_feed", "H abc:def", Outcome::Unusable},
        LineCase{"lone_h", "H", Outcome::Unusable},
        LineCase{"h_and_blank", "H ", Outcome::Unusable},
        LineCase{"lone_other_byte", "I", Outcome::Ends},
        LineCase{"not_a_header_line", "Hx:1\nI", Outcome::Ends},
        LineCase{"i_interval_negative", "H I interval:-5\nI", Outcome::Stored},
        LineCase{"i_interval_too_large", "H I interval:32768\nI", Outcome::Ends},
        LineCase{"p_ratio_negative", "H P ratio:-1\nI", Outcome::Ends},
        LineCase{"looptime_plus", "H looptime:+125\nI", Outcome::Stored},
        LineCase{"looptime_too_large", "H looptime:4294967296\nI", Outcome::Ends},
        LineCase{"looptime_blank", "H looptime: 125\nI", Outcome::Ends},
        LineCase{"looptime_empty", "H looptime:\nI", Outcome::Ends},
        LineCase{"gyro_scale_plus", "H gyro_scale:0x+1F\nI", Outcome::Stored},
        LineCase{"gyro_scale_no_prefix", "H gyro_scale:3f800000\nI", Outcome::Ends},
        LineCase{"gyro_scale_capital_x", "H gyro_scale:0X3f\nI", Outcome::Ends},
        LineCase{"gyro_scale_no_digits", "H gyro_scale:0x\nI", Outcome::Ends},
        LineCase{"gyro_scale_too_large", "H gyro_scale:0x100000000\nI", Outcome::Ends},
        LineCase{"gyro_scale_ends_after_0", "H gyro_scale:0", Outcome::Unusable},
        LineCase{"gyro_scale_ends_after_0x", "H gyro_scale:0x", Outcome::Unusable},
        LineCase{"names", "H Field I name:loopIteration,time\nI", Outcome::Stored},
        LineCase{"empty_list", "H Field S name:\nI", Outcome::Stored},
        LineCase{"list_starts_with_comma", "H Field S name:,a\nI", Outcome::Ends},
        LineCase{"list_trailing_comma", "H Field S name:a,\nI", Outcome::Ends},
        LineCase{"list_runs_out", "H Field S name:a,b", Outcome::Unusable},
        LineCase{"list_bad_element_runs_out", "H Field I encoding:1,x", Outcome::Unusable},
        LineCase{"encoding_not_an_id", "H Field I encoding:1,4\nI", Outcome::Ends},
        LineCase{"predictor_11", "H Field I predictor:0,11\nI", Outcome::Stored},
        LineCase{"predictor_12", "H Field I predictor:0,12\nI", Outcome::Ends},
        LineCase{"signed_plus", "H Field I signed:+1,0\nI", Outcome::Stored},
        LineCase{"signed_negative", "H Field I signed:-1\nI", Outcome::Ends},
        LineCase{"p_names_checked_too", "H Field P name:a,,b\nI", Outcome::Ends}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ReadHeaderLines, StoresValues) {
    const std::string text =
        "H I interval:-5\nH gyro_scale:0x+1F\nH Field S name:\nH Field I signed:+1,0,7\n"
        "H Field P name:x,y\nH Field P signed:1\nH Field G predictor:7,10\nH Field H encoding:0,8\nI";
    const auto r = detail::read_header_lines(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->raw.i_interval, -5);
    // The plus sign is accepted between the prefix and the digits, so "0x+1F" reads as 31.
    EXPECT_EQ(r->raw.gyro_scale_bits, 0x1Fu);
    EXPECT_TRUE(r->raw.s.names.empty());
    // Any number other than zero counts as signed, as the 7 shows.
    EXPECT_EQ(r->raw.i.is_signed, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(r->raw.p.names.empty());  // P frames take the I fields' names and signedness
    EXPECT_TRUE(r->raw.p.is_signed.empty());
    EXPECT_EQ(r->raw.g.predictors, (std::vector<P>{P::HomeCoordinates, P::LastMainFrameTime}));
    EXPECT_EQ(r->raw.h.encodings, (std::vector<E>{E::SignedVB, E::Tag8_4S16}));
}

RawHeader minimal_raw() {
    RawHeader raw;
    raw.product = "Blackbox";
    raw.data_version = "2";
    raw.i_interval = 32;
    raw.p_interval = Ratio{1, 1};
    raw.gyro_scale_bits = 0x3f800000;
    raw.looptime = 125;
    return raw;
}

// Predictors that refer to other header entries or fields are replaced by plain constants or field
// positions when the header is built, so errors in those entries appear here and not while frames
// are read.
TEST(BuildHeader, ResolvesIPredictors) {
    RawHeader raw = minimal_raw();
    raw.i.names = {"loopIteration", "time", "motor[0]", "motor[1]", "a", "b", "c", "motor[0]"};
    raw.i.is_signed = {false, false, false, true, true, true, true, false};
    raw.i.encodings = std::vector<E>(8, E::SignedVB);
    raw.p.encodings = std::vector<E>(7, E::SignedVB);  // cuts the I fields to 7
    // There is one predictor for each of the eight names, and all eight are resolved although the
    // field list is cut to seven. build_header does not compare the two counts; through
    // read_log_header such a mismatch makes the log unusable.
    raw.i.predictors = {P::None, P::Around1500, P::MinThrottle, P::Motor0, P::VBatRef, P::MinMotor, P::None, P::None};
    raw.other_headers = {{"minthrottle", "+1070"}, {"vbatref", "-420"}, {"motorOutput", "48,2047"}};
    auto h = build_header(raw);
    ASSERT_TRUE(h.has_value()) << message(h.error());
    EXPECT_EQ(h->i_fields.size(), 7u);
    EXPECT_EQ(h->i_fields[3], (FieldDef{"motor[1]", 3, true}));
    using detail::IKind;
    using detail::IPredictor;
    // MinThrottle and VBatRef take the numbers of their header entries, 1070 and -420. MinMotor
    // takes the part of "48,2047" before the comma. Motor0 becomes a reference to field 2, the
    // "motor[0]" that is left after the cut.
    EXPECT_THAT(h->i_predictors,
                ::testing::ElementsAre(IPredictor{IKind::AddConstant, 0, 0}, IPredictor{IKind::AddConstant, 1500, 0},
                                       IPredictor{IKind::AddConstant, 1070, 0}, IPredictor{IKind::AddField, 0, 2},
                                       IPredictor{IKind::AddConstant, -420, 0}, IPredictor{IKind::AddConstant, 48, 0},
                                       IPredictor{IKind::AddConstant, 0, 0}, IPredictor{IKind::AddConstant, 0, 0}));

    raw.other_headers["motorOutput"] = "48";  // no comma: the whole text
    EXPECT_EQ(build_header(raw)->i_predictors[5].value, 48);
    raw.other_headers["motorOutput"] = "";
    EXPECT_EQ(build_header(raw).error(), HeaderError::HeaderEntryNotNumber);
    // The "motorOutput" entry is still empty here, yet the error is now the missing one:
    // predictors are resolved in list order, and VBatRef at position 4 comes before MinMotor at
    // position 5.
    raw.other_headers.erase("vbatref");
    EXPECT_EQ(build_header(raw).error(), HeaderError::HeaderEntryMissing);
}

TEST(BuildHeader, ResolvesGpsPredictors) {
    RawHeader raw = minimal_raw();
    raw.i.names = {"loopIteration", "time", "time"};
    raw.i.is_signed = {false, false, false};
    raw.i.encodings = {E::UnsignedVB, E::UnsignedVB, E::UnsignedVB};
    raw.p.encodings = raw.i.encodings;
    // The home coordinate is chosen by the number in brackets in the field name. Names without a
    // readable number, such as "GPS_home", "coord[" and "coord[x]", fall back to 0.
    raw.g.names = {"time", "GPS_coord[0]", "GPS_coord[1]", "GPS_home", "coord[", "coord[x]", "extra"};
    raw.g.is_signed = std::vector<bool>(7, true);
    raw.g.encodings = std::vector<E>(7, E::SignedVB);
    raw.g.predictors = {P::LastMainFrameTime, P::HomeCoordinates, P::HomeCoordinates, P::HomeCoordinates,
                        P::HomeCoordinates, P::HomeCoordinates};  // six: "extra" is cut
    auto h = build_header(raw);
    ASSERT_TRUE(h.has_value()) << message(h.error());
    using detail::GKind;
    using detail::GPredictor;
    EXPECT_THAT(h->g_predictors,
                ::testing::ElementsAre(GPredictor{GKind::LastMainFrameTime, 2}, GPredictor{GKind::HomeCoordinates, 0},
                                       GPredictor{GKind::HomeCoordinates, 1}, GPredictor{GKind::HomeCoordinates, 0},
                                       GPredictor{GKind::HomeCoordinates, 0}, GPredictor{GKind::HomeCoordinates, 0}));
    EXPECT_EQ(h->g_fields.size(), 6u);

    // A home position has just the coordinates 0 and 1, so index 2 is refused when the header is
    // built.
    raw.g.names[1] = "GPS_coord[2]";
    EXPECT_EQ(build_header(raw).error(), HeaderError::HomeIndexTooLarge);
    // The name has to be put back first, or the index error at position 1 would be reported before
    // the predictor at position 5 is reached.
    raw.g.names[1] = "GPS_coord[0]";
    raw.g.predictors[5] = P::Previous;
    EXPECT_EQ(build_header(raw).error(), HeaderError::GPredictorNotSupported);
}

TEST(BuildHeader, PPredictorsAndIncrementStep) {
    RawHeader raw = minimal_raw();
    raw.p_interval = Ratio{2, 3};
    raw.p.predictors = {P::None, P::Previous, P::StraightLine, P::Average2, P::Increment};
    auto h = build_header(raw);
    ASSERT_TRUE(h.has_value());
    ASSERT_EQ(h->p_predictors.size(), 5u);
    EXPECT_EQ(h->p_predictors[4].kind, detail::PKind::Increment);
    // The step is the reciprocal of the P interval: 2/3 gives 3/2. This is why a zero interval
    // cannot be used with this predictor. The remaining members start at zero.
    EXPECT_EQ(h->p_predictors[4].increment, (detail::Increment{Ratio{3, 2}, 0, 0, 0, 0}));
    raw.p.predictors.push_back(P::Motor0);
    EXPECT_EQ(build_header(raw).error(), HeaderError::PPredictorNotSupported);
}

TEST(BuildHeader, SlowFramesTakeAnyPredictor) {
    RawHeader raw = minimal_raw();
    raw.s.names = {"flightModeFlags", "stateFlags"};
    raw.s.is_signed = {false, true};
    raw.s.encodings = {E::UnsignedVB, E::Tag8_8SVB};
    raw.s.predictors = {P::MinMotor, P::Increment};
    auto h = build_header(raw);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->s_fields[1], (FieldDef{"stateFlags", 1, true}));
    // A Tag8_8SVB entry with no neighbour of its kind still forms a group, of one value.
    EXPECT_EQ(h->s_encodings, (std::vector<FieldGroup>{{E::UnsignedVB, 1}, {E::Tag8_8SVB, 1}}));
}

}  // namespace
