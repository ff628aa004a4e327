#pragma once
// The Cooke /i lens-data byte stream that cameras keep in their clip metadata: packets
// laid end to end, each opened by a letter, most followed by "\n\r". Decoded into the
// records of the lens-data export (a JSON object with a `RecordType` text and named
// fields), as the RED and Sony readers store them. Pure apart from error-level logging
// under motion_meta::cooke::bin; keeps nothing between calls.

#include "motion-meta/src/tags_impl/value_records.h"
#include "support/byte_cursor.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motion_meta::cooke::bin {

// The records in packet order; none when the buffer is shorter than 3 bytes, when it
// gave no record, or when a packet is unknown, not implemented, short or malformed
// (each logged with a hex dump from the packet on; earlier records are dropped too).
// A 0x00 packet letter ends the data.
std::optional<std::vector<Json>> parse(std::span<const std::uint8_t> bytes);

// A text field that is not UTF-8: the packet holding it is malformed.
struct MalformedRecord {
    bool operator==(const MalformedRecord&) const = default;
};

// One lens-data record ("rt.temporal.lens.general") at the cursor: 36, 38 or 28 bytes
// by its form, then a "\n\r" skipped when it follows. Nothing, with the cursor left
// where it was, when 35 bytes or fewer remain.
support::Expected<std::optional<Json>, MalformedRecord> read_record(support::ByteCursor& cursor);

}  // namespace motion_meta::cooke::bin
