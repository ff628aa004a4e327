/*
 * Checks what CsvReader makes of small texts whose records are written out by hand, plus one
 * generated text. Several tests read the same text from bytes in memory and again through Trickle,
 * which hands out a few bytes a call, and expect the same rows from both. read_all drives a reader
 * to its end or first error and returns an Outcome for comparison. Where a header row is set,
 * header() is called before the rows are drained, except in one test that goes straight to next().
 */
#include "motion-meta/src/util/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using motion_meta::util::CsvErrorKind;
using motion_meta::util::CsvOptions;
using motion_meta::util::CsvReader;
using Rows = std::vector<std::vector<std::string>>;

// The tests keep the result in a named local declared before the reader, so the bytes outlive it.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Every record, or the kind of the error that ended the reading.
struct Outcome {
    // Rows read before an error stay here, so a case can expect both: "bad_utf8" wants the row "a"
    // and the kind Utf8.
    Rows rows;
    std::optional<CsvErrorKind> error;
};

// next() has three results: an error, an empty optional at the end of the input, or a record. The
// first two end the loop, so nothing after a failing record is read.
Outcome read_all(CsvReader& r) {
    Outcome out;
    for (;;) {
        auto rec = r.next();
        if (!rec) {
            out.error = rec.error().kind;
            return out;
        }
        if (!*rec) return out;
        // The fields are copied into strings before the following next(), so the rows do not
        // depend on what the reader does with its record.
        out.rows.emplace_back((*rec)->begin(), (*rec)->end());
    }
}

// Reads from a stream that hands out at most `chunk` bytes a call, so that records
// cross refills at every place.
class Trickle final : public motion_meta::filesystem::ReadSeek {
public:
    // chunk must be above zero; with zero, read() would return 0 while text remains, which looks
    // like the end of the input.
    Trickle(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
        // The smallest of the room in buf, the chunk and the rest of the text. Since pos_ grows by
        // no more than that rest, the subtraction cannot wrap. Seven bytes with chunk 3 come out
        // as 3, 3, 1 and then 0, the end of the input.
        const std::size_t n = std::min({buf.size(), chunk_, text_.size() - pos_});
        std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
        pos_ += n;
        return n;
    }
    // Seeking always fails, so the streamed tests have to work with forward reads alone.
    support::Expected<std::uint64_t, motion_meta::IoError> seek(motion_meta::filesystem::SeekFrom, std::int64_t) override {
        return support::unexpected(motion_meta::IoError(motion_meta::IoErrorKind::Unsupported));
    }

private:
    std::string text_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

TEST(CsvReader, Records) {
    struct Case {
        const char* name;
        std::string text;
        Rows want;
        std::optional<CsvErrorKind> error;
    };
    // A line of blanks is a record with one empty field, while an empty line is no record. A quote
    // opens a quoted field only at the field's start; a doubled quote inside stands for one, and
    // text after the closing quote joins the field. Without a closing quote the field runs to the
    // end of the input, commas included, and its tail is still trimmed: "abc, d \n gives abc, d.
    const std::vector<Case> cases = {
        {"plain", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}, {}},
        {"no_final_newline", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}, {}},
        {"cr_and_crlf", "a\rb\r\nc\n", {{"a"}, {"b"}, {"c"}}, {}},
        {"empty_lines_skipped", "\n\na\n\r\n\nb\n", {{"a"}, {"b"}}, {}},
        {"any_length", "a,b,c\n1\n1,2,3,4\n", {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}, {}},
        {"trimmed", "  a , b\t,\tc \n", {{"a", "b", "c"}}, {}},
        {"empty_fields", ",,\n", {{"", "", ""}}, {}},
        {"blank_line_is_one_field", "  \n", {{""}}, {}},
        {"quoted", "\"a,b\",\"c\"\"d\",\"e\nf\"\n", {{"a,b", "c\"d", "e\nf"}}, {}},
        {"after_closing_quote", "\"ab\"cd,x\n", {{"abcd", "x"}}, {}},
        {"quote_inside_field", "a\"b,c\n", {{"a\"b", "c"}}, {}},
        {"unclosed_quote", "\"abc, d \n", {{"abc, d"}}, {}},
        {"utf8", "\xCE\xBCT,x\n", {{"\xCE\xBCT", "x"}}, {}},
        {"bad_utf8", "a\nb\xC3\x28,c\nd\n", {{"a"}}, CsvErrorKind::Utf8},
        {"empty", "", {}, {}},
    };
    for (const Case& c : cases) {
        const auto b = bytes_of(c.text);
        CsvReader from_bytes(b);
        Outcome o = read_all(from_bytes);
        EXPECT_EQ(o.rows, c.want) << c.name;
        EXPECT_EQ(o.error, c.error) << c.name;
        // Chunk 1 puts the two bytes of a CRLF, a doubled quote or a two-byte character into
        // separate reads; the other sizes move the cuts. A Trickle cannot be rewound, so each size
        // gets a new one.
        for (std::size_t chunk : {1, 2, 3, 7}) {
            Trickle t(c.text, chunk);
            CsvReader from_stream(t);
            Outcome s = read_all(from_stream);
            EXPECT_EQ(s.rows, c.want) << c.name << " chunk " << chunk;
            EXPECT_EQ(s.error, c.error) << c.name << " chunk " << chunk;
        }
    }
}

TEST(CsvReader, RecordsLongerThanTheBuffer) {
    std::string text;
    std::vector<std::string> row;
    // The first record is long through its many fields; the products stay below 40 million, well
    // inside int.
    for (int i = 0; i < 5000; ++i) {
        row.push_back(std::to_string(i * 7919));
        text += (i ? "," : "") + row.back();
    }
    // The second record is long through a single field, three times the buffer, so it cannot fit
    // in one fill. The short "end" after it shows that the reader finds its place again, and it
    // has no line end of its own.
    text += "\n\"" + std::string(3 * CsvReader::kBufferSize, 'q') + "\"\nend";
    Trickle t(text, 4096);
    CsvReader r(t);
    Outcome o = read_all(r);
    // An ASSERT, because the lines below index the rows and must not run when some are missing.
    ASSERT_EQ(o.rows.size(), 3u);
    EXPECT_EQ(o.rows[0], row);
    EXPECT_EQ(o.rows[1][0].size(), 3 * CsvReader::kBufferSize);
    EXPECT_EQ(o.rows[2], (std::vector<std::string>{"end"}));
}

// Records without quotes, cut eight bytes at a time: fields of every length around the
// word boundaries, bytes one above or below the delimiter and the line ends, and a quote
// late in a record, against a plain split of the same text, in memory and trickled.
TEST(CsvReader, UnquotedRecordsAgainstAPlainSplit) {
    // The neighbours are + and - around the comma, \x0B and \x0E\x0C around the line ends, and !
    // and # around the quote. No cell holds a comma, quote, CR or LF, so joining cells with commas
    // gives the expected fields directly.
    const std::vector<std::string> cells = {"", "a", "\x0B", "+-", "\t7\t", "\x0E\x0C\x09", "abcdefg",
                                            "12345678", "9 9", "\x80\xFF", ")+-/", "!#", "123456789abcdefgh",
                                            "-5", "-"};
    std::string text;
    Rows expected;
    // A fixed seed and unsigned arithmetic that wraps give the same text on each run. The draws
    // below use the top bits, since the low bits of such a generator repeat after short periods.
    std::uint32_t seed = 3;
    for (int row = 0; row < 400; ++row) {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 0 to 15 and the remainder 0 to 8, so a row has 1 to 9 fields.
        const std::size_t fields = 1 + (seed >> 28) % 9;
        std::vector<std::string> r;
        for (std::size_t f = 0; f < fields; ++f) {
            seed = seed * 1664525u + 1013904223u;
            std::string c = cells[(seed >> 24) % cells.size()];
            if (fields == 1 && c.empty()) c = "a";  // an empty line is no record
            text += (f ? "," : "") + c;
            // Cuts spaces and the bytes from tab to CR at both ends: \x0E\x0C\x09 becomes \x0E. t
            // only views c, so the copy into r has to happen before c goes away.
            std::string_view t = c;
            while (!t.empty() && (t.front() == ' ' || (t.front() >= '\t' && t.front() <= '\r'))) t.remove_prefix(1);
            while (!t.empty() && (t.back() == ' ' || (t.back() >= '\t' && t.back() <= '\r'))) t.remove_suffix(1);
            r.emplace_back(t);
        }
        // Rows take LF, CRLF and bare CR in turn. A bare CR cannot merge with the next row into a
        // CRLF, because no cell holds an LF.
        text += row % 3 == 0 ? "\n" : row % 3 == 1 ? "\r\n" : "\r";
        expected.push_back(std::move(r));
    }
    text += "x,y,\"q\"\n";
    expected.push_back({"x", "y", "q"});
    CsvOptions keep;
    // One of the cells, \x80\xFF, is not UTF-8 and would end the reading under the default
    // setting.
    keep.invalid_utf8 = motion_meta::util::CsvInvalidUtf8::Keep;
    const auto b = bytes_of(text);
    CsvReader whole(b, keep);
    EXPECT_EQ(read_all(whole).rows, expected);
    for (std::size_t chunk : {1, 3, 8, 13}) {
        Trickle t(text, chunk);
        CsvReader r(t, keep);
        EXPECT_EQ(read_all(r).rows, expected) << chunk;
    }
}

TEST(CsvReader, OptionsAndErrors) {
    const auto b = bytes_of(" a ; b \n");
    // The second value turns trimming off, so the blanks around a and b stay.
    CsvReader semi(b, CsvOptions{';', false});
    auto rec = semi.next();
    // Two checks: rec holds no error, and *rec holds a record rather than the end of the input.
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((**rec)[0], " a ");
    EXPECT_EQ((**rec).get(1), " b ");
    EXPECT_FALSE((**rec).get(2));

    const auto bad = bytes_of("x\n\xFF\n");
    CsvReader r(bad);
    ASSERT_TRUE(r.next().has_value());
    auto e = r.next();
    ASSERT_FALSE(e.has_value());
    // Records count from 1, so the one after "x" is number 2.
    EXPECT_EQ(e.error().record, 2u);
    const motion_meta::IoError io = motion_meta::util::to_io_error(e.error());
    EXPECT_EQ(io.kind, motion_meta::IoErrorKind::Other);
    EXPECT_EQ(io.message, "invalid UTF-8 in CSV record 2");
}

}  // namespace

namespace {

// The settings the text logs use: a header row, the field count of the first record,
// Unicode white space, and records that are not UTF-8 either ending the reading or
// skipped.
TEST(CsvReader, HeaderFixedCountUnicodeTrim) {
    struct Case {
        const char* name;
        std::string text;
        CsvOptions options;
        std::vector<std::string> header;
        Rows want;
        std::optional<CsvErrorKind> error;
    };
    // The three options after this one are copies with one setting changed; ascii starts from the
    // defaults instead, without the fixed count or Unicode trimming.
    const CsvOptions fixed{.header = true, .field_count = motion_meta::util::CsvFieldCount::Fixed,
                           .unicode_white_space = true};
    CsvOptions skip = fixed;
    skip.invalid_utf8 = motion_meta::util::CsvInvalidUtf8::Skip;
    CsvOptions any = fixed;
    any.field_count = motion_meta::util::CsvFieldCount::Any;
    CsvOptions keep = fixed;
    keep.invalid_utf8 = motion_meta::util::CsvInvalidUtf8::Keep;
    const CsvOptions ascii{.header = true};
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", ogham = "\xE1\x9A\x80";
    // A row of the wrong length ends the reading, so "row_short" never reaches 4,5. In
    // "bytes_unicode_trim", \xE3\x80 is the start of an ideographic space without its last byte:
    // the plain space after it is cut, the two bytes are kept.
    const std::vector<Case> cases = {
        {"header_then_rows", "a, b\r\n1,2\r3,4\n", fixed, {"a", "b"}, {{"1", "2"}, {"3", "4"}}, {}},
        {"header_only", "a,b\n", fixed, {"a", "b"}, {}, {}},
        {"empty_input", "", fixed, {}, {}, {}},
        {"empty_lines", "\n\r\na\n\n\r\n1\n", fixed, {"a"}, {{"1"}}, {}},
        {"quoted_line_ends", "a,b\n\"x\r\ny\",\"p,\"\"q\"\n", fixed, {"a", "b"}, {{"x\r\ny", "p,\"q"}}, {}},
        {"row_short", "a,b\n1,2\n3\n4,5\n", fixed, {"a", "b"}, {{"1", "2"}}, CsvErrorKind::UnequalLength},
        {"row_long", "a,b\n1,2,3\n", fixed, {"a", "b"}, {}, CsvErrorKind::UnequalLength},
        {"any_count", "a,b\n1\n1,2,3\n", any, {"a", "b"}, {{"1"}, {"1", "2", "3"}}, {}},
        {"unicode_trim", nbsp + "a" + ideographic + "," + ideographic + " b\t" + nbsp + "\n" + ogham + "1 " +
             ideographic + ",x" + nbsp + "y\n",
         fixed, {"a", "b"}, {{"1", "x" + nbsp + "y"}}, {}},
        {"ascii_trim_keeps_nbsp", nbsp + "a\n", ascii, {nbsp + "a"}, {}, {}},
        {"not_white_space", "\xE2\x80\x8B" "a\n", fixed, {"\xE2\x80\x8B" "a"}, {}, {}},  // U+200B
        {"utf8_error", "a\n1\n\xFF\n2\n", fixed, {"a"}, {{"1"}}, CsvErrorKind::Utf8},
        {"utf8_skip", "a\n1\n\xFF\n2\n", skip, {"a"}, {{"1"}, {"2"}}, {}},
        {"utf8_bad_header", "\xC3\x28\n1\n", fixed, {}, {}, CsvErrorKind::Utf8},
        {"bytes_kept", "\xC3\x28\n1\n\xFF\n2\n", keep, {"\xC3\x28"}, {{"1"}, {"\xFF"}, {"2"}}, {}},
        // White space around bytes that are no UTF-8 is cut; a sequence cut short stays.
        {"bytes_unicode_trim", "a\n" + nbsp + "\xFF" + ideographic + "\n\xE3\x80 \n \xC2" + nbsp + "\n", keep,
         {"a"}, {{"\xFF"}, {"\xE3\x80"}, {"\xC2"}}, {}},
    };
    for (const Case& c : cases) {
        auto check = [&](CsvReader& r, const std::string& where) {
            auto h = r.header();
            // A failed header has no fields to compare, so the case must expect this error and an
            // empty header. If the case expects no error, the comparison fails too, as a kind
            // never equals an empty optional.
            if (!h) {
                EXPECT_EQ(h.error().kind, c.error) << c.name << where;
                EXPECT_TRUE(c.header.empty()) << c.name << where;
                return;
            }
            EXPECT_EQ(std::vector<std::string>(h->begin(), h->end()), c.header) << c.name << where;
            Outcome o = read_all(r);
            EXPECT_EQ(o.rows, c.want) << c.name << where;
            EXPECT_EQ(o.error, c.error) << c.name << where;
        };
        const auto b = bytes_of(c.text);
        CsvReader from_bytes(b, c.options);
        check(from_bytes, "");
        for (std::size_t chunk : {1, 3}) {
            Trickle t(c.text, chunk);
            CsvReader from_stream(t, c.options);
            check(from_stream, " chunk " + std::to_string(chunk));
        }
    }
}

// Byte mode with the default settings, as the logs that hold raw bytes read it: no
// header, any field count, ASCII white space only.
TEST(CsvReader, ByteModeTakesAnyBytes) {
    // \x80\xC0 is a continuation byte with no lead followed by a byte UTF-8 never uses, and
    // \xF4\x90\x80\x80 would lie above U+10FFFF. The no-break space before x stays, as only ASCII
    // white space is trimmed.
    const std::string text = " IMU\xFF , \x80\xC0 \r\n\xF4\x90\x80\x80,\xC2\xA0x\n";
    const CsvOptions bytes{.invalid_utf8 = motion_meta::util::CsvInvalidUtf8::Keep};
    const Rows want = {{"IMU\xFF", "\x80\xC0"}, {"\xF4\x90\x80\x80", "\xC2\xA0x"}};
    const auto b = bytes_of(text);
    CsvReader from_bytes(b, bytes);
    Outcome o = read_all(from_bytes);
    EXPECT_EQ(o.rows, want);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(from_bytes.records(), 2u);
    Trickle t(text, 1);
    CsvReader from_stream(t, bytes);
    EXPECT_EQ(read_all(from_stream).rows, want);
}

TEST(CsvReader, UnequalLengthNamesTheRecord) {
    const auto b = bytes_of("a,b\n\n1,2\n3\n");
    CsvReader r(b, CsvOptions{.header = true, .field_count = motion_meta::util::CsvFieldCount::Fixed});
    // header() is not called here, yet the first next() already gives 1,2 and not the header row.
    ASSERT_TRUE(r.next().has_value());
    auto e = r.next();
    ASSERT_FALSE(e.has_value());
    // The header counts as record 1 and the empty line is not counted, so "3" is record 3 although
    // it stands on the fourth line.
    EXPECT_EQ(e.error().record, 3u);
    EXPECT_EQ(motion_meta::util::to_io_error(e.error()),
              motion_meta::IoError(motion_meta::IoErrorKind::Other, "CSV record 3 has 1 fields, expected 2"));
}

// Only the three bytes opening the input are the mark; elsewhere, or cut short, they are
// the field's.
TEST(CsvReader, SkipsByteOrderMarkAtStart) {
    struct Case {
        const char* name;
        std::string text;
        Rows want;
    };
    // The literals are split after the mark because a hex escape would otherwise take in a
    // following a or b. "quoted_after_mark" needs the mark gone before the field begins, or its
    // quote would not be at the start.
    const Case cases[] = {
        {"mark", "\xEF\xBB\xBF" "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"mark_only", "\xEF\xBB\xBF", {}},
        {"mark_then_line_end", "\xEF\xBB\xBF\r\na\n", {{"a"}}},
        {"no_mark", "a,b\n", {{"a", "b"}}},
        {"cut_mark", "\xEF\xBB" "a\n", {{"\xEF\xBB" "a"}}},
        {"second_record", "a\n\xEF\xBB\xBF" "b\n", {{"a"}, {"\xEF\xBB\xBF" "b"}}},
        {"quoted_after_mark", "\xEF\xBB\xBF\"x,y\"\n", {{"x,y"}}},
    };
    // Keep is needed for "cut_mark", whose two bytes are not valid UTF-8.
    const CsvOptions skip{.invalid_utf8 = motion_meta::util::CsvInvalidUtf8::Keep, .skip_byte_order_mark = true};
    for (const Case& c : cases) {
        const auto b = bytes_of(c.text);
        CsvReader from_bytes(b, skip);
        EXPECT_EQ(read_all(from_bytes).rows, c.want) << c.name;
        // One byte a call spreads the mark over three reads, so the reader cannot decide from the
        // first one, and the bytes of a cut mark must still end up in the field.
        Trickle t(c.text, 1);
        CsvReader from_stream(t, skip);
        EXPECT_EQ(read_all(from_stream).rows, c.want) << c.name;
    }
    // Off by default: the mark stays in the first field.
    const auto b = bytes_of("\xEF\xBB\xBF" "a\n");
    CsvReader plain(b);
    EXPECT_EQ(read_all(plain).rows, Rows{{"\xEF\xBB\xBF" "a"}});
}

}  // namespace
