/*
 * Tests how TagValue holds raw bytes and turns them into a typed value on first access. The parse
 * functions below count their calls in the global g_parses and the fixture captures log output, so
 * a test can tell a fresh parse from a reused result. A failed parse is logged once and afterwards
 * reads as the type's default value. Further tests cover who owns the bytes, copying and moving,
 * concurrent first reads, typed lookup in a TagMap, and the mapping between kinds, names and C++
 * types.
 */
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/tag_value.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using motion_meta::GroupId;
using motion_meta::ParseError;
using motion_meta::RawBytes;
using motion_meta::TagDescription;
using motion_meta::TagId;
using motion_meta::TagKind;
using motion_meta::TagMap;
using motion_meta::TagValue;
using support::ByteCursor;
using support::Expected;
using ::testing::ElementsAre;

// The log target under which parse failures are reported; tests use it to pick those messages out
// of the capture.
constexpr std::string_view kTarget = "motion_meta::tags_impl";

// Global because a parse function receives nothing but the cursor, and atomic because one test
// reads a value from several threads.
std::atomic<int> g_parses{0};

// Counts before reading, so failed attempts are included. It takes four little-endian bytes and
// leaves the rest in the cursor.
Expected<std::uint32_t, ParseError> parse_u32(ByteCursor& c) {
    g_parses.fetch_add(1);
    auto v = c.u32_le();
    if (!v) return support::unexpected(ParseError(v.error()));
    return *v;
}

// Consumes whatever remains and returns a string of its own, independent of the cursor's bytes.
Expected<std::string, ParseError> parse_text(ByteCursor& c) {
    g_parses.fetch_add(1);
    auto t = c.text(c.remaining());
    if (!t) return support::unexpected(ParseError(t.error()));
    return std::string(*t);
}

Expected<std::vector<float>, ParseError> parse_floats(ByteCursor& c) {
    g_parses.fetch_add(1);
    std::vector<float> out;
    while (c.remaining() >= 4) out.push_back(*c.f32_le());
    // One to three leftover bytes make the whole parse fail, and the floats read so far are
    // discarded.
    if (!c.empty()) return support::unexpected(ParseError(motion_meta::ParseErrorKind::InvalidData, "odd float bytes"));
    return out;
}

// Stands for a parser that fails by exception instead of returning an error. It does not touch
// g_parses, so its test counts log entries instead.
Expected<std::uint32_t, ParseError> parse_throws(ByteCursor&) { throw std::runtime_error("boom"); }

std::string u32_text(const std::uint32_t& v) { return std::to_string(v); }
std::string plain_text(const std::string& v) { return v; }
std::string floats_text(const std::vector<float>& v) { return std::to_string(v.size()) + " floats"; }

RawBytes raw(std::vector<std::uint8_t> b) { return RawBytes::copy(b); }

TagDescription tag(TagId id, TagValue value) {
    return {GroupId::Default, std::move(id), std::nullopt, "test", std::move(value)};
}

// An id given twice would keep its first tag, since emplace does not overwrite.
TagMap map_of(std::vector<TagDescription> tags) {
    TagMap m;
    for (auto& t : tags) {
        // The key is copied out before t is moved from on the next line.
        TagId key = t.id;
        m.emplace(std::move(key), std::move(t));
    }
    return m;
}

class LazyValue : public ::testing::Test {
protected:
    // The counter outlives a single test, so it has to be cleared before each one; the log capture
    // is a member and is created anew.
    void SetUp() override { g_parses = 0; }
    support::LogCapture logs;
};

TEST_F(LazyValue, ParsesOnFirstAccessOnly) {
    // The first four bytes, 2a 00 00 00, read as 42 in little-endian order.
    auto v = TagValue::lazy<TagKind::u32>(raw({0x2a, 0, 0, 0, 0xee}), u32_text, parse_u32);
    EXPECT_EQ(g_parses, 0);
    const auto* cell = v.as<TagKind::u32>();
    ASSERT_NE(cell, nullptr);
    // Fetching the cell must not trigger the parse; that is left to get().
    EXPECT_FALSE(cell->is_parsed());
    // The first star unwraps the result of get(), the second reaches the value itself.
    EXPECT_EQ(**cell->get(), 42u);  // the fifth byte is left unread and ignored
    EXPECT_EQ(**cell->get(), 42u);
    EXPECT_EQ(g_parses, 1);
    EXPECT_TRUE(logs.records().empty());
    // The raw bytes stay available after parsing, including the one the parser never read.
    EXPECT_THAT(v.raw_bytes(), ElementsAre(0x2a, 0, 0, 0, 0xee));
}

// Two bytes are too few for a u32. The first get() logs the error and settles on 0, and the second
// neither parses nor logs again.
TEST_F(LazyValue, BadBytesLogOnceAndReadAsDefault) {
    auto v = TagValue::lazy<TagKind::u32>(raw({0x41, 0x00}), u32_text, parse_u32);
    const auto* cell = v.as<TagKind::u32>();
    EXPECT_EQ(**cell->get(), 0u);
    EXPECT_EQ(**cell->get(), 0u);
    EXPECT_EQ(g_parses, 1);
    // The message ends in a hex dump. The run of spaces fills the unused byte columns of the row,
    // and in the text column 0x41 shows as 'A' and 0x00 as a dot.
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error),
                ElementsAre("Parsing error unexpected end of file: Length: 2 (0x2) bytes\n"
                            "0000:   41 00" +
                            std::string(45, ' ') + "   A."));
}

TEST_F(LazyValue, ParseErrorTextIsItsMessageWhenGiven) {
    // Four bytes make one float and the fifth is left over, so the parser rejects the input. The
    // result is an empty vector, not the one float that was read.
    auto v = TagValue::lazy<TagKind::Vec_f32>(raw({0, 0, 0x80, 0x3f, 1}), floats_text, parse_floats);
    EXPECT_TRUE((*v.as<TagKind::Vec_f32>()->get())->empty());
    EXPECT_EQ(v.to_string(), "0 floats");
    const auto texts = logs.texts(kTarget);
    // Still a single message, though both get() and to_string() needed the value.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_THAT(texts[0], ::testing::StartsWith("Parsing error odd float bytes: Length: 5 (0x5) bytes\n"));
}

// An exception must not escape from get(): its text takes the place of the error message, and the
// value settles as 0 just as with a returned error.
TEST_F(LazyValue, ThrowingParseSettlesAsDefault) {
    auto v = TagValue::lazy<TagKind::u32>(raw({1, 2, 3, 4}), u32_text, parse_throws);
    EXPECT_EQ(**v.as<TagKind::u32>()->get(), 0u);
    EXPECT_EQ(**v.as<TagKind::u32>()->get(), 0u);
    EXPECT_THAT(logs.texts(kTarget), ElementsAre(::testing::StartsWith("Parsing error boom: Length: 4 (0x4)")));
}

TEST_F(LazyValue, ReadyValuesNeverParseOrLog) {
    auto v = TagValue::ready<TagKind::String>("lens", plain_text);
    const auto* cell = v.as<TagKind::String>();
    EXPECT_TRUE(cell->is_parsed());
    EXPECT_EQ(**cell->get(), "lens");
    // A ready value was never read from a file, so it has no raw bytes.
    EXPECT_TRUE(v.raw_bytes().empty());
    EXPECT_EQ(v.to_string(), "lens");
    EXPECT_TRUE(logs.records().empty());
}

// No get() comes first, so debug_text() itself triggers the parse. "Value" shows the string quoted
// and escaped, while "Formatted value" is the formatter's raw output; the newline in the data
// therefore appears there unescaped.
TEST_F(LazyValue, DebugTextParsesOnceThenReusesTheResult) {
    auto v = TagValue::lazy<TagKind::String>(raw({'a', '"', '\n'}), plain_text, parse_text);
    const std::string want = "TagValue(\n\tType: String\n\tValue: \"a\\\"\\n\"\n\tFormatted value: a\"\n\n)";
    EXPECT_EQ(v.debug_text(), want);
    EXPECT_EQ(v.debug_text(), want);
    EXPECT_EQ(g_parses, 1);
}

// A space follows each byte, the last one included, so the texts end in a space even when there
// are no bytes.
TEST_F(LazyValue, UnknownTextsShowTheBytes) {
    EXPECT_EQ(TagValue::unknown(raw({0x01, 0xab, 0xff})).to_string(), "3 bytes: 01 ab ff ");
    const auto empty = TagValue::unknown({});
    EXPECT_EQ(empty.to_string(), "0 bytes: ");
    EXPECT_EQ(empty.debug_text(), "TagValue(\n\tType: Unknown\n\tValue: 0 bytes: \n)");
}

// Four threads race for the first read, over 50 rounds to give a race more chances to show. The
// short input makes the parse fail, so a second parse would be visible both in the counter and as
// an extra log entry.
TEST_F(LazyValue, ConcurrentFirstReadsParseOnce) {
    for (int round = 0; round < 50; ++round) {
        g_parses = 0;
        auto v = TagValue::lazy<TagKind::u32>(raw({7, 0}), u32_text, parse_u32);  // too short: logs
        const auto* cell = v.as<TagKind::u32>();
        std::vector<std::thread> threads;
        std::atomic<int> zeros{0};
        for (int t = 0; t < 4; ++t) {
            // The lambda refers to locals of this round, so the threads have to be joined before
            // the round ends.
            threads.emplace_back([&] {
                if (**cell->get() == 0u) zeros.fetch_add(1);
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(g_parses, 1);
        EXPECT_EQ(zeros, 4);
    }
    // The capture is not reset between rounds: one message per round adds up to 50.
    EXPECT_EQ(logs.texts(kTarget).size(), 50u);
}

// A copy takes over the state at the moment of copying and is independent afterwards. The original
// and the early copy parse once each, while the late copy inherits the result, which makes two
// parses.
TEST_F(LazyValue, CopiesKeepTheSettledResult) {
    auto v = TagValue::lazy<TagKind::u32>(raw({9, 0, 0, 0}), u32_text, parse_u32);
    TagValue unparsed_copy = v;
    EXPECT_EQ(**v.as<TagKind::u32>()->get(), 9u);
    TagValue parsed_copy = v;
    EXPECT_TRUE(parsed_copy.as<TagKind::u32>()->is_parsed());
    EXPECT_FALSE(unparsed_copy.as<TagKind::u32>()->is_parsed());
    EXPECT_EQ(**unparsed_copy.as<TagKind::u32>()->get(), 9u);
    EXPECT_EQ(g_parses, 2);
}

TEST_F(LazyValue, SharedBytesAreNotCopied) {
    auto file = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(64, 0));
    (*file)[40] = 5;
    const std::span<const std::uint8_t> whole(*file);
    auto bytes = RawBytes::shared(file, whole.subspan(40, 4));
    // The same address proves that the view points into the file buffer and nothing was copied.
    EXPECT_EQ(bytes.span().data(), file->data() + 40);
    auto v = TagValue::lazy<TagKind::u32>(std::move(bytes), u32_text, parse_u32);
    // A weak pointer does not keep the buffer alive, so it can show whether the value does once
    // the test's own reference is dropped.
    std::weak_ptr<std::vector<std::uint8_t>> alive = file;
    file.reset();
    EXPECT_FALSE(alive.expired());  // the value keeps the reader's buffer
    EXPECT_EQ(**v.as<TagKind::u32>()->get(), 5u);
}

// Sixteen bytes are the most that fit inline; the seventeenth moves the data to shared storage.
TEST(RawBytesCopy, SmallInlineLargeOnHeap) {
    std::vector<std::uint8_t> small(16, 1), large(17, 2);
    auto s = RawBytes::copy(small);
    auto l = RawBytes::copy(large);
    EXPECT_FALSE(s.is_shared());
    EXPECT_TRUE(l.is_shared());
    RawBytes s2 = s;
    EXPECT_THAT(std::vector<std::uint8_t>(s2.span().begin(), s2.span().end()), ::testing::Each(1));
    // Copying inline bytes duplicates them, so each object points at its own storage.
    EXPECT_NE(s2.span().data(), s.span().data());
    EXPECT_EQ(l.span().size(), 17u);
    EXPECT_EQ(l.span()[16], 2);
}

TEST(RawBytesMove, MovedFromReadsAsEmpty) {
    // One size for inline storage and one for the heap, since the two forms are moved differently.
    // Move construction and move assignment are both covered.
    for (std::size_t n : {4u, 40u}) {
        auto a = RawBytes::copy(std::vector<std::uint8_t>(n, 7));
        RawBytes b = std::move(a);
        EXPECT_TRUE(a.span().empty()) << n;  // NOLINT(bugprone-use-after-move)
        RawBytes c;
        c = std::move(b);
        EXPECT_TRUE(b.span().empty()) << n;  // NOLINT(bugprone-use-after-move)
        ASSERT_EQ(c.size(), n);
        EXPECT_EQ(c.span()[n - 1], 7);
    }
}

TEST(ValueCell, EmptyWithoutParseFunctionReportsNotParsed) {
    // A lazy cell handed no parse function: the state construction is meant to exclude.
    auto a = motion_meta::ValueType<std::uint32_t>::lazy({}, u32_text, nullptr);
    // With nothing to parse with, get() returns an error rather than a default value.
    auto r = a.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(motion_meta::message(r.error()), "value not parsed");
    TagMap m = map_of({});
    // get_t turns that error into nullptr, so a caller sees the tag as if it were absent.
    m.emplace(TagId::Count, tag(TagId::Count, TagValue::from<TagKind::u32>(a)));
    EXPECT_EQ(motion_meta::get_t<TagKind::u32>(m, TagId::Count), nullptr);
}

// The map is built before SetUp clears the counter, which does no harm because building it parses
// nothing.
class TypedLookup : public LazyValue {
protected:
    TagMap tags = map_of([] {
        std::vector<TagDescription> v;
        v.push_back(tag(TagId::Scale, TagValue::ready<TagKind::f32>(2.5f, nullptr)));
        v.push_back(tag(TagId::Name, TagValue::ready<TagKind::Vec_String>({"a"}, nullptr)));
        v.push_back(tag(TagId::unknown(motion_meta::fourcc("TICK")), TagValue::unknown(raw({1, 2}))));
        v.push_back(tag(TagId::TimestampUs, TagValue::ready<TagKind::u64>(1'000'000'000'000ull, nullptr)));
        v.push_back(tag(TagId::Count, TagValue::lazy<TagKind::u32>(raw({3, 0, 0, 0}), u32_text, parse_u32)));
        return v;
    }());
};

TEST_F(TypedLookup, GivesTheValueOfTheAskedKindOnly) {
    using motion_meta::get_t;
    ASSERT_NE(get_t<TagKind::f32>(tags, TagId::Scale), nullptr);
    EXPECT_EQ(*get_t<TagKind::f32>(tags, TagId::Scale), 2.5f);
    // An f32 is not widened to f64: a lookup under another kind yields nullptr, as does a missing
    // tag.
    EXPECT_EQ(get_t<TagKind::f64>(tags, TagId::Scale), nullptr);
    EXPECT_EQ(get_t<TagKind::String>(tags, TagId::Name), nullptr);
    EXPECT_EQ(*get_t<TagKind::u64>(tags, TagId::TimestampUs), 1'000'000'000'000ull);
    EXPECT_EQ(get_t<TagKind::u32>(tags, TagId::unknown(motion_meta::fourcc("TICK"))), nullptr);
    EXPECT_EQ(get_t<TagKind::f64>(tags, TagId::Data), nullptr);
    // The failed lookup must not have added an entry.
    EXPECT_EQ(tags.count(TagId::Data), 0u);
    // Looking up ready values and missing on others parses nothing; the lazy Count is parsed when
    // it is asked for.
    EXPECT_EQ(g_parses, 0);
    EXPECT_EQ(*get_t<TagKind::u32>(tags, TagId::Count), 3u);
    EXPECT_EQ(g_parses, 1);
}

// The pointer leads into the value stored in the map, so a change made through it shows in later
// lookups.
TEST_F(TypedLookup, MutableLookupChangesInPlace) {
    auto* name = motion_meta::get_t_mut<TagKind::Vec_String>(tags, TagId::Name);
    ASSERT_NE(name, nullptr);
    name->push_back("b");
    EXPECT_THAT(*motion_meta::get_t<TagKind::Vec_String>(tags, TagId::Name), ElementsAre("a", "b"));
}

// Guards the kind list against slipping out of step. Names match the enumerators apart from Bool,
// which prints as "bool". The static assertions check both directions, kind to type and type to
// kind, and stop the build on a mismatch.
TEST(Kinds, NamesAndTypesLineUp) {
    using motion_meta::kind_name;
    EXPECT_EQ(kind_name(TagKind::u8), "u8");
    EXPECT_EQ(kind_name(TagKind::Bool), "bool");
    EXPECT_EQ(kind_name(TagKind::Vec_i8), "Vec_i8");
    EXPECT_EQ(kind_name(TagKind::Vec_TimeVector3_i8), "Vec_TimeVector3_i8");
    EXPECT_EQ(kind_name(TagKind::Vec_Vector3_i16), "Vec_Vector3_i16");
    EXPECT_EQ(kind_name(TagKind::Vec_TimeVector3_u64), "Vec_TimeVector3_u64");
    EXPECT_EQ(kind_name(TagKind::Vec_TimeVector3_i64f64), "Vec_TimeVector3_i64f64");
    EXPECT_EQ(kind_name(TagKind::Unknown), "Unknown");
    static_assert(std::is_same_v<motion_meta::kind_type_t<TagKind::Vec_TimeVector3_i64f64>,
                                 std::vector<motion_meta::TimeVector3<std::int64_t, double>>>);
    static_assert(std::is_same_v<motion_meta::kind_type_t<TagKind::Vec_Vec_f32>, std::vector<std::vector<float>>>);
    static_assert(motion_meta::kind_of_v<std::vector<motion_meta::TimeQuaternion>> == TagKind::Vec_TimeQuaternion_f64);
    static_assert(motion_meta::kind_of_v<double> == TagKind::f64);
    EXPECT_EQ(TagValue::ready<TagKind::Vec_TimeArray2_f64>({}, nullptr).kind(), TagKind::Vec_TimeArray2_f64);
}

}  // namespace
