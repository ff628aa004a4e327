#pragma once
// Reading GPMF values: the element encodings by type character, the readers of
// structures, nested lists and texts that the values' parse functions are made of, the
// TYPE expansion of complex items and the texts of dates and identifiers.
//
// Every reader works on a cursor over a value's raw bytes and fails like the reads of
// an I/O stream: a read that finds too few bytes gives the unexpected-end error "failed
// to fill whole buffer" and leaves the cursor at the end.

#include "motion-meta/src/gopro/klv.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/value_records.h"
#include "motion-meta/src/tags_impl/value_type.h"
#include "support/byte_cursor.h"
#include "support/endian.h"
#include "support/expected.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace motion_meta::gopro::klv {

// An expanded TYPE text travels behind a 2-byte length.
inline constexpr std::size_t kMaxExpandedType = 65'535;

// One element by its GPMF type character: the value type, its width in bytes and the
// decoding of `width` big-endian bytes. Only the twelve numeric types have one.
template <char Type>
struct Element;

#define MOTION_META_GPMF_BITS(ch, T, U)                                                 \
    template <>                                                                            \
    struct Element<ch> {                                                                   \
        using type = T;                                                                    \
        static constexpr std::size_t width = sizeof(T);                                    \
        static T load(const std::uint8_t* p) noexcept {                                    \
            return std::bit_cast<T>(support::load_be<U>(p));                                \
        }                                                                                  \
    };
MOTION_META_GPMF_BITS('b', std::int8_t, std::uint8_t)
MOTION_META_GPMF_BITS('B', std::uint8_t, std::uint8_t)
MOTION_META_GPMF_BITS('s', std::int16_t, std::uint16_t)
MOTION_META_GPMF_BITS('S', std::uint16_t, std::uint16_t)
MOTION_META_GPMF_BITS('l', std::int32_t, std::uint32_t)
MOTION_META_GPMF_BITS('L', std::uint32_t, std::uint32_t)
MOTION_META_GPMF_BITS('j', std::int64_t, std::uint64_t)
MOTION_META_GPMF_BITS('J', std::uint64_t, std::uint64_t)
MOTION_META_GPMF_BITS('f', float, std::uint32_t)
MOTION_META_GPMF_BITS('d', double, std::uint64_t)
#undef MOTION_META_GPMF_BITS

// Q15.16: a signed 16-bit integer part, then an unsigned 16-bit fraction. The fraction
// is scaled first (exactly), then the integer part added, in single precision.
template <>
struct Element<'q'> {
    using type = float;
    static constexpr std::size_t width = 4;
    static float load(const std::uint8_t* p) noexcept {
        const auto whole = std::bit_cast<std::int16_t>(support::load_be<std::uint16_t>(p));
        const auto fraction = support::load_be<std::uint16_t>(p + 2);
        return static_cast<float>(whole) + static_cast<float>(fraction) * (1.0f / 65'536.0f);
    }
};

// Q31.32: a signed 32-bit integer part, then an unsigned 32-bit fraction / 2^32, in
// double precision.
template <>
struct Element<'Q'> {
    using type = double;
    static constexpr std::size_t width = 8;
    static double load(const std::uint8_t* p) noexcept {
        const auto whole = std::bit_cast<std::int32_t>(support::load_be<std::uint32_t>(p));
        const auto fraction = support::load_be<std::uint32_t>(p + 4);
        return static_cast<double>(whole) + static_cast<double>(fraction) / 4'294'967'296.0;
    }
};

template <char Type>
using element_t = typename Element<Type>::type;

// Reads one element of type `Type`; a function object, so that the structure readers
// below inline it.
template <char Type>
struct ElementReader {
    using type = element_t<Type>;
    static constexpr std::size_t width = Element<Type>::width;
    support::Expected<type, ParseError> operator()(support::ByteCursor& cursor) const {
        auto b = cursor.bytes(width);
        if (!b) return support::unexpected(short_parse(cursor));
        return Element<Type>::load(b->data());
    }
};

// The four element readers other parts of the GoPro reading name.
support::Expected<float, ParseError> read_klv_q15_16(support::ByteCursor& cursor);
support::Expected<double, ParseError> read_klv_q31_32(support::ByteCursor& cursor);
support::Expected<std::uint64_t, ParseError> read_klv_u64(support::ByteCursor& cursor);
support::Expected<double, ParseError> read_klv_f64(support::ByteCursor& cursor);

// The text of a 'c' or 'F' item: the bytes after the 8-byte header, each byte the
// character of the same code (Latin-1), trailing NULs removed and inner ones kept.
// Fewer than 8 bytes give the empty text. Never fails.
std::string read_klv_text(std::span<const std::uint8_t> item);
// Bytes as Latin-1 text in UTF-8: 0x00-0xFF become U+0000-U+00FF.
std::string latin1_text(std::span<const std::uint8_t> bytes);

// The state of collecting `repeat` structures of `elements` elements each, one per
// call of next_klv_structure, read back to back from the cursor.
template <class Reader>
struct KlvStructureState {
    support::ByteCursor& cursor;
    Reader read;
    std::size_t elements = 0;  // per structure
    std::size_t produced = 0;
    std::size_t repeat = 0;
    std::optional<ParseError> error;  // the failed read that ended the collection
};

// The next structure: a std::vector of `elements` elements, or a std::array of that
// many. Nothing once `repeat` structures were produced, or when a read fails (the error
// then goes to the state's slot).
template <class Structure, class Reader>
std::optional<Structure> next_klv_structure(KlvStructureState<Reader>& s) {
    if (s.produced >= s.repeat) return std::nullopt;
    ++s.produced;
    Structure out{};
    if constexpr (requires { out.reserve(std::size_t{}); }) {
        out.reserve(s.elements);
        for (std::size_t i = 0; i < s.elements; ++i) {
            auto e = s.read(s.cursor);
            if (!e) {
                s.error = std::move(e).error();
                return std::nullopt;
            }
            out.push_back(*e);
        }
    } else {
        for (auto& slot : out) {
            auto e = s.read(s.cursor);
            if (!e) {
                s.error = std::move(e).error();
                return std::nullopt;
            }
            slot = *e;
        }
    }
    return out;
}

// How many of `repeat` structures of `bytes_each` bytes the rest of the cursor can
// hold: what a list may reserve before its reads prove the count.
inline std::size_t reservable(const support::ByteCursor& cursor, std::size_t repeat, std::size_t bytes_each) {
    return std::min(repeat, cursor.remaining() / std::max<std::size_t>(bytes_each, 1));
}

// Decodes the header at the cursor, then `repeat` lists of struct_size / width
// elements each (rounded down; 0 gives empty lists), read back to back: bytes of a
// structure beyond its whole elements are read as the next structure's. The first
// failed read is the result; no partial list.
template <class Reader>
support::Expected<std::vector<std::vector<typename Reader::type>>, ParseError> read_klv_nested_list(
    support::ByteCursor& cursor, Reader read) {
    auto header = parse_header(cursor);
    if (!header) return support::unexpected(std::move(header).error());
    using E = typename Reader::type;
    KlvStructureState<Reader> state{cursor, read, header->struct_size / Reader::width, 0, header->repeat, {}};
    std::vector<std::vector<E>> out;
    out.reserve(reservable(cursor, state.repeat, state.elements * Reader::width));
    while (auto s = next_klv_structure<std::vector<E>>(state)) out.push_back(std::move(*s));
    if (state.error) return support::unexpected(std::move(*state.error));
    return out;
}

// The TYPE text with every count expanded ("f[4]L" is "ffffL"), or nothing when the
// expansion would be longer than kMaxExpandedType bytes. A count repeats the last byte
// of the output so far as the character of that code; a count of 0 or 1, one that is
// not a number, one after an empty output and one left open at the end change nothing.
std::optional<std::string> expand_type(std::string_view complex_type);

// Format functions of the values whose text is not their debug form.
std::string format_klv_date(const std::uint64_t& ms);  // 'U': "2021-08-15 10:20:30.123 UTC"
std::string format_klv_uuid(const Uuid& v);            // "{00112233-44556677-8899aabb-ccddeeff}"

}  // namespace motion_meta::gopro::klv
