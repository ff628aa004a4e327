#pragma once
// The file-metadata record: a GyroFileData as one CBOR map of its 19 fields, and the
// text that carries it inside a project document, basE91 over one zlib stream over
// that CBOR. Every operation is a pure function of its arguments and shares nothing.

#include "src/core/file_metadata/record_reader.h"
#include "src/core/gyro_source/gyro_file_data.h"

#include "motion-meta/src/io_error.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_core::file_metadata {

using gyro_source::GyroFileData;

// The most that a record's zlib stream may inflate to; beyond it the decoding fails as
// out of memory, and nothing past it is allocated.
inline constexpr std::size_t kMaxInflatedBytes = std::size_t{1} << 30;

enum class WriteError : std::uint8_t { OutOfMemory };

constexpr std::string_view message(WriteError e) {
    switch (e) {
    case WriteError::OutOfMemory: return "out of memory";
    }
    return "unknown";  // unreachable
}

// Appends the record's CBOR item: a map of the 19 fields in their fixed order, every
// member record with all its fields. `out` may hold a part of it on failure.
support::Expected<void, WriteError> write_file_metadata_record(const GyroFileData& data, std::vector<std::uint8_t>& out);

// The entries of the record's top-level map, whose head the caller has read and for
// which it has taken one level: `entries` is the map's count, or nothing when it is
// of indefinite length. Every field may be absent and takes its default then.
ReadResult<GyroFileData> read_file_metadata_record(RecordReader& r, std::optional<std::uint64_t> entries);

// The record at the start of `bytes` (tags before its map skipped); what follows the
// map is not looked at. Throws only std::bad_alloc.
ReadResult<GyroFileData> read_file_metadata_cbor(std::span<const std::uint8_t> bytes);

// The record as basE91 text of its zlib stream (level 9), or nothing when memory runs
// out. The caller holds the record's read lock.
std::optional<std::string> encode_file_metadata(const GyroFileData& data);

// The record from such a text. Characters outside the basE91 alphabet are skipped; a
// zlib stream cut short keeps what it inflated (its checksum then unchecked). Errors:
// not found for an empty text, invalid input ("corrupt deflate stream") for a damaged
// stream, out of memory past `max_inflated` bytes or when memory runs out, other for a
// record that cannot be read (the message says why).
support::Expected<GyroFileData, motion_meta::IoError> decode_file_metadata(std::string_view text,
                                                                           std::size_t max_inflated = kMaxInflatedBytes);

}  // namespace tarvelon_core::file_metadata
