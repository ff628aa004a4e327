#include "motion-meta/src/util/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using motion_meta::util::CsvErrorKind;
using motion_meta::util::CsvOptions;
using motion_meta::util::CsvReader;
using Rows = std::vector<std::vector<std::string>>;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Every record, or the kind of the error that ended the reading.
struct Outcome {
    Rows rows;
    std::optional<CsvErrorKind> error;
};

Outcome read_all(CsvReader& r) {
    Outcome out;
    for (;;) {
        auto rec = r.next();
        if (!rec) {
            out.error = rec.error().kind;
            return out;
        }
        if (!*rec) return out;
        out.rows.emplace_back((*rec)->begin(), (*rec)->end());
    }
}

// Reads from a stream that hands out at most `chunk` bytes a call, so that records
// cross refills at every place.
class Trickle final : public motion_meta::filesystem::ReadSeek {
public:
    Trickle(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
        const std::size_t n = std::min({buf.size(), chunk_, text_.size() - pos_});
        std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
        pos_ += n;
        return n;
    }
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
    for (int i = 0; i < 5000; ++i) {
        row.push_back(std::to_string(i * 7919));
        text += (i ? "," : "") + row.back();
    }
    text += "\n\"" + std::string(3 * CsvReader::kBufferSize, 'q') + "\"\nend";
    Trickle t(text, 4096);
    CsvReader r(t);
    Outcome o = read_all(r);
    ASSERT_EQ(o.rows.size(), 3u);
    EXPECT_EQ(o.rows[0], row);
    EXPECT_EQ(o.rows[1][0].size(), 3 * CsvReader::kBufferSize);
    EXPECT_EQ(o.rows[2], (std::vector<std::string>{"end"}));
}

TEST(CsvReader, OptionsAndErrors) {
    const auto b = bytes_of(" a ; b \n");
    CsvReader semi(b, CsvOptions{';', false});
    auto rec = semi.next();
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((**rec)[0], " a ");
    EXPECT_EQ((**rec).get(1), " b ");
    EXPECT_FALSE((**rec).get(2));

    const auto bad = bytes_of("x\n\xFF\n");
    CsvReader r(bad);
    ASSERT_TRUE(r.next().has_value());
    auto e = r.next();
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().record, 2u);
    const motion_meta::IoError io = motion_meta::util::to_io_error(e.error());
    EXPECT_EQ(io.kind, motion_meta::IoErrorKind::Other);
    EXPECT_EQ(io.message, "invalid UTF-8 in CSV record 2");
}

}  // namespace
