#pragma once
// Blackbox field encodings: how one frame stores its values back to back, and how
// consecutive fields of one group encoding share a group.

#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rotorlog {

// The values are the ids that the header's "Field X encoding" lists use.
enum class FieldEncoding : std::uint8_t {
    SignedVB = 0,
    UnsignedVB = 1,
    Negative14BitVB = 3,
    Tag8_8SVB = 6,
    Tag2_3S32 = 7,
    Tag8_4S16 = 8,
    Null = 9,
    Tag2_3SVariable = 10,
};

// A header id as an encoding; ids 2, 4, 5 and 11 and above are none.
bool encoding_from_id(std::uint16_t id, FieldEncoding& out);

// One entry of a frame type's encoding list: an encoding and how many consecutive
// fields it covers (1 for the encodings that do not group).
struct FieldGroup {
    FieldEncoding encoding = FieldEncoding::Null;
    std::uint8_t field_count = 1;
    bool operator==(const FieldGroup&) const = default;
};

// Values one entry decodes to: a Tag2_3S32 entry always 3, a Tag8_4S16 entry always 4,
// any other entry its field count.
std::size_t value_count(const FieldGroup& group);
std::size_t value_count(std::span<const FieldGroup> groups);

enum class DecodeErrorKind {
    NeedMore,   // the data ended inside a value that needs more bytes
    Malformed,  // a byte that must be there is missing, or the encoding is not decoded
    TooLarge,   // a variable-byte integer did not end within five bytes
};

constexpr std::string_view message(DecodeErrorKind e) {
    switch (e) {
    case DecodeErrorKind::NeedMore: return "data ends inside a value";
    case DecodeErrorKind::Malformed: return "malformed field data";
    case DecodeErrorKind::TooLarge: return "variable-byte integer longer than five bytes";
    }
    return "unknown";  // unreachable
}

struct DecodeError {
    DecodeErrorKind kind = DecodeErrorKind::Malformed;
    // TooLarge only: offset, in the data handed to the decoder, of the byte after the
    // integer's fifth byte. Resynchronisation resumes one byte after it.
    std::size_t position = 0;
    bool operator==(const DecodeError&) const = default;
};

struct FieldValues {
    std::vector<std::int64_t> values;
    std::span<const std::uint8_t> rest;  // the data after the last byte used
};

// Appends one field's encoding, merging it into the last entry while that entry has
// the same group encoding and room (8, 3, 4 and 3 fields).
void push_field_encoding(std::vector<FieldGroup>& groups, FieldEncoding encoding);

// Decodes one frame's values from the bytes after its frame-type byte.
support::Expected<FieldValues, DecodeError> read_field_values(std::span<const FieldGroup> groups,
                                                              std::span<const std::uint8_t> data);

namespace detail {

// Where a decoding stopped: `end` is the offset after the last byte used, or after an
// error the error's position (see DecodeError).
struct DecodeStatus {
    bool ok = true;
    DecodeErrorKind error = DecodeErrorKind::Malformed;
    std::size_t end = 0;
};

// One frame type's encoding list laid out for decoding: consecutive entries of the
// encodings that do not group become one run, so that a frame of 40 fields is a dozen
// steps. Made once per log; an entry no header gives (a field count its encoding cannot
// hold) becomes a step that is always Malformed.
class FrameLayout {
public:
    FrameLayout() = default;
    explicit FrameLayout(std::span<const FieldGroup> groups);

    std::size_t value_count() const { return value_count_; }

    // Decodes from data[pos] on into out. It allocates nothing, so that the frame
    // stream can decode into rows it reuses; an `out` shorter than value_count() is
    // refused as Malformed.
    DecodeStatus decode(std::span<const std::uint8_t> data, std::size_t pos, std::span<std::int64_t> out) const;

private:
    enum class Op : std::uint8_t { SignedVB, UnsignedVB, Negative14BitVB, Null, Tag8_8SVB, Tag2_3S32, Tag8_4S16, Malformed };
    struct Step {
        Op op;
        std::uint32_t count;  // a run's length, or the field count of a Tag8_8SVB entry
    };
    std::vector<Step> steps_;
    std::size_t value_count_ = 0;
};

// One variable-byte integer at data[pos], the frames' own decode; none at or past the end
// of the data is NeedMore. On success pos moves past it. Events use it.
DecodeStatus read_vb(std::span<const std::uint8_t> data, std::size_t& pos, std::uint32_t& out);

inline std::int32_t zigzag(std::uint32_t u) {
    return static_cast<std::int32_t>((u >> 1) ^ (~(u & 1u) + 1u));
}

}  // namespace detail
}  // namespace rotorlog
