#pragma once
// The one CSV reader of the motion readers: records of a stream (read through an 8 KiB
// buffer) or of bytes in memory, with a one-byte delimiter, double-quote quoting (a
// doubled quote stands for one; line ends inside quotes belong to the field), records
// ending at LF, CR or CR LF, and empty lines skipped. By default there is no header
// row, records are of any length, ASCII white space is trimmed and the first record
// that is not UTF-8 ends the reading; the options turn on a header row, a field count
// fixed to the first record, Unicode white space, and skipping records that are not
// UTF-8 or the byte mode, which takes fields as bytes without a check, and a
// byte-order mark at the start passed over.
//
// A record is a view into the reader: its fields stay valid until the next record is
// read. Not shareable; it borrows the stream or the bytes, which must outlive it.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "support/expected.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::util {

enum class CsvFieldCount {
    Any,
    Fixed,  // every record as long as the first one (the header row when there is one)
};

enum class CsvInvalidUtf8 {
    Error,  // the record ends the reading
    Skip,   // the record is passed over; it still counts in the record numbers
    Keep,   // byte mode: no check, fields are the input's bytes as they are
};

struct CsvOptions {
    char delimiter = ',';
    bool trim = true;  // white space cut from both ends of every field
    bool header = false;  // the first record names the columns: header(), not next()
    CsvFieldCount field_count = CsvFieldCount::Any;
    CsvInvalidUtf8 invalid_utf8 = CsvInvalidUtf8::Error;
    bool unicode_white_space = false;  // trim all of Unicode White_Space, not only ASCII
    bool skip_byte_order_mark = false;  // a UTF-8 byte-order mark opening the input is not part of it
};

enum class CsvErrorKind { Io, Utf8, UnequalLength };

struct CsvError {
    CsvErrorKind kind = CsvErrorKind::Io;
    std::uint64_t record = 0;  // 1-based number of the record being read, the header included
    IoError io;                // the stream's error, for Io
    std::size_t expected_fields = 0;  // for UnequalLength
    std::size_t found_fields = 0;

    std::string text() const;
};

// Io: the stream's own error. Utf8 and UnequalLength: kind Other with the error's text.
IoError to_io_error(const CsvError& e);

class CsvRecord {
public:
    std::size_t size() const noexcept { return fields_.size(); }
    bool empty() const noexcept { return fields_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept { return fields_[i]; }
    // The field, or none past the record's end.
    std::optional<std::string_view> get(std::size_t i) const noexcept {
        if (i >= fields_.size()) return std::nullopt;
        return fields_[i];
    }
    auto begin() const noexcept { return fields_.begin(); }
    auto end() const noexcept { return fields_.end(); }

private:
    friend class CsvReader;
    explicit CsvRecord(std::span<const std::string_view> fields) : fields_(fields) {}
    std::span<const std::string_view> fields_;
};

class CsvReader {
public:
    static constexpr std::size_t kBufferSize = 8192;

    explicit CsvReader(filesystem::ReadSeek& stream, CsvOptions options = {});
    explicit CsvReader(std::span<const std::uint8_t> bytes, CsvOptions options = {});
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The next record, or none after the last one. With a header row, the first call
    // reads the header first.
    support::Expected<std::optional<CsvRecord>, CsvError> next();

    // The header row's fields (empty for an empty input, or without the header option),
    // read on the first call; they stay valid as long as the reader.
    support::Expected<std::span<const std::string>, CsvError> header();

    // Records handed out so far.
    std::uint64_t records() const noexcept { return records_; }

private:
    // Where a field's text lies while its record is cut: in the input, or in the
    // scratch text that holds unquoted copies.
    struct Piece {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool scratch = false;
    };
    enum class Cut { Done, NeedMore };

    Cut cut_record(std::size_t& end);
    // The cut of a record without quotes, straight into fields_ (untrimmed); Quoted when
    // the record holds a quote (nothing kept: the general cut takes it). A plain enum,
    // not an optional Cut: that one comes back through memory and stalls every record.
    enum class PlainCut { Done, NeedMore, Quoted };
    PlainCut cut_plain(std::size_t p, std::size_t& end);
    std::size_t scan(const char* d, std::size_t p, std::size_t n) const noexcept;
    support::Expected<bool, IoError> refill();  // false at the end of the stream
    std::string_view trimmed(std::string_view s) const noexcept;
    // Cuts, checks and trims the next record into fields_; false after the last one.
    support::Expected<bool, CsvError> read_record();

    filesystem::ReadSeek* stream_ = nullptr;
    CsvOptions options_;
    std::array<bool, 256> stops_{};  // the delimiter, LF and CR
    std::vector<char> buffer_;       // stream mode
    const char* data_ = nullptr;     // the input window: the buffer or the bytes
    std::size_t size_ = 0;
    std::size_t pos_ = 0;            // first byte not yet handed out
    std::size_t next_ = 0;           // past the terminator of the record just cut
    bool eof_ = false;
    std::uint64_t records_ = 0;
    std::vector<Piece> pieces_;
    std::string scratch_;
    std::vector<std::string_view> fields_;
    bool plain_cut_ = false;  // fields_ holds the record just cut, pieces_ does not
    std::optional<std::size_t> field_count_;  // fixed by the first record when asked for
    bool header_read_ = false;
    std::vector<std::string> header_;
    bool start_checked_ = false;  // the byte-order mark looked for
};

}  // namespace motion_meta::util
