// The values of GPMF items: which kind an item becomes, and the parse and format
// functions attached to it. Nothing is decoded when a value is built; each parse
// function reads the value's raw bytes (the item from its key on, behind the expanded
// TYPE text for '?') the first time the value is asked for.

#include "motion-meta/src/gopro/klv_values.h"

#include "motion-meta/src/tags_impl/value_format.h"
#include "support/civil_date.h"
#include "support/number_text.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <cstddef>
#include <limits>
#include <utility>

namespace motion_meta::gopro::klv {

using support::ByteCursor;
using support::Expected;
using support::unexpected;

support::Expected<float, ParseError> read_klv_q15_16(ByteCursor& cursor) { return ElementReader<'q'>{}(cursor); }
support::Expected<double, ParseError> read_klv_q31_32(ByteCursor& cursor) { return ElementReader<'Q'>{}(cursor); }
support::Expected<std::uint64_t, ParseError> read_klv_u64(ByteCursor& cursor) { return ElementReader<'J'>{}(cursor); }
support::Expected<double, ParseError> read_klv_f64(ByteCursor& cursor) { return ElementReader<'d'>{}(cursor); }

std::string latin1_text(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) support::utf8::append(out, b);
    return out;
}

std::string read_klv_text(std::span<const std::uint8_t> item) {
    if (item.size() <= kHeaderSize) return {};
    auto payload = item.subspan(kHeaderSize);
    std::size_t end = payload.size();
    while (end > 0 && payload[end - 1] == 0) --end;
    return latin1_text(payload.first(end));
}

std::optional<std::string> expand_type(std::string_view complex_type) {
    std::string out;
    // The count inside brackets, read as it comes: one leading '+', then digits that
    // must fit 64 bits. '[' inside brackets is not part of it.
    bool in_count = false;
    std::size_t count_chars = 0;
    bool count_ok = true;
    bool has_digit = false;
    std::uint64_t count = 0;

    for (const char ch : complex_type) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (!in_count) {
            if (b == '[') {
                in_count = true;
                count_chars = 0;
                count_ok = true;
                has_digit = false;
                count = 0;
            } else if (b != ']') {
                if (out.size() == kMaxExpandedType) return std::nullopt;
                out.push_back(ch);
            }
            continue;
        }
        if (b == '[') continue;
        if (b != ']') {
            if (b == '+' && count_chars == 0) {
                // allowed once, in front
            } else if (b >= '0' && b <= '9') {
                const std::uint64_t d = b - '0';
                if (count > (std::numeric_limits<std::uint64_t>::max() - d) / 10) count_ok = false;
                count = count * 10 + d;
                has_digit = true;
            } else {
                count_ok = false;
            }
            ++count_chars;
            continue;
        }
        in_count = false;
        if (!count_ok || !has_digit || count < 2 || out.empty()) continue;
        // The last byte again, as the character of that code (two bytes from 0x80).
        std::string repeated;
        support::utf8::append(repeated, static_cast<std::uint8_t>(out.back()));
        if (count - 1 > (kMaxExpandedType - out.size()) / repeated.size()) return std::nullopt;
        for (std::uint64_t i = 1; i < count; ++i) out += repeated;
    }
    return out;
}

std::string format_klv_date(const std::uint64_t& ms) {
    // Milliseconds past 2^63 lie far beyond the years that have a text.
    if (ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    auto text = support::utc_date_time_text(static_cast<std::int64_t>(ms / 1000));
    if (!text) return {};
    if (ms % 1000 != 0) fmt::format_to(std::back_inserter(*text), ".{:03}", ms % 1000);
    text->append(" UTC");
    return std::move(*text);
}

std::string format_klv_uuid(const Uuid& v) {
    return fmt::format("{{{:08x}-{:08x}-{:08x}-{:08x}}}", v[0], v[1], v[2], v[3]);
}

namespace {

// ---- Parse functions, one family per shape -------------------------------------

// Past the item header without decoding it. The cursor cannot stand past its bytes:
// stopping at the end gives the same failed read as a position beyond it would.
void skip_header(ByteCursor& c) { (void)c.skip(std::min(kHeaderSize, c.remaining())); }

// One element, whatever the structure size.
template <char Type>
Expected<element_t<Type>, ParseError> parse_single(ByteCursor& c) {
    skip_header(c);
    return ElementReader<Type>{}(c);
}

// One list entry from its elements in reading order.
template <class Record, class E, std::size_t Per>
Record record_of(const std::array<E, Per>& e) {
    if constexpr (Per == 1) {
        return e[0];
    } else if constexpr (Per == 3) {
        return Record{e[0], e[1], e[2]};
    } else {
        return Record{e[0], e[1], e[2], e[3]};
    }
}

// `repeat` entries of Per elements read back to back: plain elements (Per 1), Vector3
// {x, y, z}, TimeVector3 {t, x, y, z} and the orientation quaternions {w, x, y, z}.
// The structure size is not consulted.
template <char Type, class Record, std::size_t Per>
Expected<std::vector<Record>, ParseError> parse_records(ByteCursor& c) {
    auto h = parse_header(c);
    if (!h) return unexpected(std::move(h).error());
    using Reader = ElementReader<Type>;
    KlvStructureState<Reader> state{c, Reader{}, Per, 0, h->repeat, {}};
    std::vector<Record> out;
    out.reserve(reservable(c, state.repeat, Per * Reader::width));
    while (auto s = next_klv_structure<std::array<element_t<Type>, Per>>(state)) {
        out.push_back(record_of<Record>(*s));
    }
    if (state.error) return unexpected(std::move(*state.error));
    return out;
}

template <char Type>
Expected<std::vector<std::vector<element_t<Type>>>, ParseError> parse_nested(ByteCursor& c) {
    return read_klv_nested_list(c, ElementReader<Type>{});
}

Expected<std::string, ParseError> parse_text(ByteCursor& c) { return read_klv_text(c.data()); }

// Pieces of structure-size bytes, each cut at its first NUL; the repeat only sizes
// the list, since it comes from bytes no header check has seen here.
Expected<std::vector<std::string>, ParseError> parse_text_list(ByteCursor& c) {
    const auto raw = c.data();
    if (raw.size() < kHeaderSize) return unexpected(short_parse(c));
    const KlvHeader h = decode_header(raw.first<kHeaderSize>());
    const std::size_t size = h.struct_size;
    const std::size_t repeat = h.repeat;
    const auto payload = raw.subspan(kHeaderSize);
    std::vector<std::string> out;
    // A structure size of 0 cuts nothing: the empty list.
    if (size == 0) return out;
    out.reserve(std::min(repeat, (payload.size() + size - 1) / size));
    for (std::size_t at = 0; at < payload.size(); at += size) {
        auto piece = payload.subspan(at, std::min(size, payload.size() - at));
        std::size_t len = 0;
        while (len < piece.size() && piece[len] != 0) ++len;
        const std::string_view text(reinterpret_cast<const char*>(piece.data()), len);
        if (!support::utf8::is_valid(text)) return unexpected(ParseError(ParseErrorKind::InvalidData));
        out.emplace_back(text);
    }
    return out;
}

Expected<Uuid, ParseError> parse_uuid(ByteCursor& c) {
    skip_header(c);
    Uuid out{};
    for (auto& word : out) {
        auto w = ElementReader<'L'>{}(c);
        if (!w) return unexpected(std::move(w).error());
        word = *w;
    }
    return out;
}

constexpr std::uint64_t kMsPerDay = 86'400'000;

// "yymmddhhmmss.sss" in UTC to milliseconds since 1970; a date or time that does not
// exist reads as 0.
Expected<std::uint64_t, ParseError> parse_date(ByteCursor& c) {
    skip_header(c);
    auto bytes = c.bytes(16);
    if (!bytes) return unexpected(short_parse(c));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const ParseError invalid(ParseErrorKind::InvalidData);
    if (!support::utf8::is_valid(text)) return unexpected(invalid);
    // A field holding part of a longer character is no number either: only ASCII digits
    // and signs pass.
    auto field = [&](std::size_t at, std::size_t len) { return support::parse_u64(text.substr(at, len), true); };
    const auto year = support::parse_i64(text.substr(0, 2), true);
    const auto month = field(2, 2);
    const auto day = field(4, 2);
    const auto hour = field(6, 2);
    const auto minute = field(8, 2);
    const auto second = field(10, 2);
    const auto ms = field(13, 3);  // byte 12, normally '.', is not looked at
    if (!year || !month || !day || !hour || !minute || !second || !ms) return unexpected(invalid);
    const std::int64_t full_year = 2000 + *year;
    const auto m = static_cast<unsigned>(*month);  // two characters: at most 99
    const auto d = static_cast<unsigned>(*day);
    if (!support::is_valid_date(full_year, m, d) || *hour > 23 || *minute > 59 || *second > 59) return 0;
    const std::int64_t days = support::days_from_civil(full_year, m, d);  // 1991 to 2099: positive
    return static_cast<std::uint64_t>(days) * kMsPerDay + (*hour * 3600 + *minute * 60 + *second) * 1000 + *ms;
}

// The characters of an expanded TYPE text that read a field, by the low 8 bits of
// their codes. The others read nothing, so they are dropped once here rather than met
// again in every structure.
std::vector<std::uint8_t> scalar_fields(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = support::utf8::decode(text, i);
        i += d.length;
        const auto code = static_cast<std::uint8_t>(d.code_point & 0xFF);
        switch (code) {
        case 'B': case 'b': case 'S': case 's': case 'L': case 'l':
        case 'J': case 'j': case 'f': case 'd': case 'q': case 'Q': out.push_back(code); break;
        default: break;
        }
    }
    return out;
}

std::size_t structure_bytes(const std::vector<std::uint8_t>& fields) {
    std::size_t n = 0;
    for (const auto f : fields) {
        switch (f) {
        case 'B': case 'b': n += 1; break;
        case 'S': case 's': n += 2; break;
        case 'L': case 'l': case 'f': case 'q': n += 4; break;
        default: n += 8; break;
        }
    }
    return n;
}

template <char Type>
bool push_scalar(ByteCursor& c, std::vector<Scalar>& out, std::optional<ParseError>& error) {
    auto v = ElementReader<Type>{}(c);
    if (!v) {
        error = std::move(v).error();
        return false;
    }
    out.push_back(Scalar{Scalar::Variant(std::in_place_type<element_t<Type>>, *v)});
    return true;
}

Expected<std::vector<Scalar>, ParseError> read_structure(ByteCursor& c, const std::vector<std::uint8_t>& fields) {
    std::vector<Scalar> out;
    out.reserve(std::min(fields.size(), c.remaining()));
    std::optional<ParseError> error;
    for (const auto f : fields) {
        bool ok = false;
        switch (f) {
        case 'B': ok = push_scalar<'B'>(c, out, error); break;
        case 'b': ok = push_scalar<'b'>(c, out, error); break;
        case 'S': ok = push_scalar<'S'>(c, out, error); break;
        case 's': ok = push_scalar<'s'>(c, out, error); break;
        case 'L': ok = push_scalar<'L'>(c, out, error); break;
        case 'l': ok = push_scalar<'l'>(c, out, error); break;
        case 'J': ok = push_scalar<'J'>(c, out, error); break;
        case 'j': ok = push_scalar<'j'>(c, out, error); break;
        case 'f': ok = push_scalar<'f'>(c, out, error); break;
        case 'd': ok = push_scalar<'d'>(c, out, error); break;
        case 'q': ok = push_scalar<'q'>(c, out, error); break;
        default: ok = push_scalar<'Q'>(c, out, error); break;
        }
        if (!ok) return unexpected(std::move(*error));
    }
    return out;
}

// The expanded TYPE text in front of the item: its fields.
Expected<std::vector<std::uint8_t>, ParseError> read_type_prefix(ByteCursor& c) {
    auto len = c.u16_be();
    if (!len) return unexpected(short_parse(c));
    auto text = c.text(*len);
    if (!text) return unexpected(short_parse(c));
    return scalar_fields(*text);
}

Expected<std::vector<Scalar>, ParseError> parse_complex(ByteCursor& c) {
    auto fields = read_type_prefix(c);
    if (!fields) return unexpected(std::move(fields).error());
    skip_header(c);
    return read_structure(c, *fields);
}

Expected<std::vector<std::vector<Scalar>>, ParseError> parse_complex_list(ByteCursor& c) {
    auto fields = read_type_prefix(c);
    if (!fields) return unexpected(std::move(fields).error());
    auto h = parse_header(c);
    if (!h) return unexpected(std::move(h).error());
    std::vector<std::vector<Scalar>> out;
    out.reserve(reservable(c, h->repeat, structure_bytes(*fields)));
    for (std::size_t i = 0; i < h->repeat; ++i) {
        auto s = read_structure(c, *fields);
        if (!s) return unexpected(std::move(s).error());
        out.push_back(std::move(*s));
    }
    return out;
}

// ---- Format functions ----------------------------------------------------------

template <class T>
std::string format_number(const T& v) {
    if constexpr (std::is_floating_point_v<T>) {
        return support::plain_decimal(v);
    } else if constexpr (std::is_signed_v<T>) {
        return std::to_string(static_cast<long long>(v));
    } else {
        return std::to_string(static_cast<unsigned long long>(v));
    }
}

// ---- Building a value ----------------------------------------------------------

template <TagKind K>
TagValue lazy(std::span<const std::uint8_t> raw, typename KindValue<K>::FormatFn format,
              typename KindValue<K>::ParseFn parse) {
    return TagValue::lazy<K>(RawBytes::copy(raw), format, parse);
}

template <char Type>
TagValue numeric_value(const KlvHeader& h, std::span<const std::uint8_t> item) {
    using E = element_t<Type>;
    using List = std::vector<E>;
    using V3 = std::vector<Vector3<E>>;
    using T3 = std::vector<TimeVector3<E>>;
    using Nested = std::vector<std::vector<E>>;
    const std::size_t n = h.struct_size / Element<Type>::width;
    if (h.repeat == 1 && n == 1) return lazy<kind_of_v<E>>(item, &format_number<E>, &parse_single<Type>);
    switch (n) {
    case 1: return lazy<kind_of_v<List>>(item, &format_debug_value<List>, &parse_records<Type, E, 1>);
    case 3: return lazy<kind_of_v<V3>>(item, &format_debug_value<V3>, &parse_records<Type, Vector3<E>, 3>);
    case 4: return lazy<kind_of_v<T3>>(item, &format_debug_value<T3>, &parse_records<Type, TimeVector3<E>, 4>);
    default: return lazy<kind_of_v<Nested>>(item, &format_debug_value<Nested>, &parse_nested<Type>);
    }
}

bool is_orientation_key(std::span<const std::uint8_t> item) {
    if (item.size() < 4) return false;
    const std::uint32_t key = support::load_be<std::uint32_t>(item.data());
    return key == fourcc("CORI") || key == fourcc("IORI");
}

TagValue complex_value(const KlvHeader& h, std::span<const std::uint8_t> item) {
    if (!h.complex_type || h.complex_type->empty()) return TagValue::unknown(RawBytes::copy(item));
    const auto type = expand_type(*h.complex_type);
    // Longer than its 2-byte length can tell: kept as bytes, like a '?' without TYPE.
    if (!type) return TagValue::unknown(RawBytes::copy(item));

    // The length, the expanded text, the item.
    std::vector<std::uint8_t> raw;
    raw.reserve(2 + type->size() + item.size());
    raw.push_back(static_cast<std::uint8_t>(type->size() >> 8));
    raw.push_back(static_cast<std::uint8_t>(type->size() & 0xFF));
    raw.insert(raw.end(), type->begin(), type->end());
    raw.insert(raw.end(), item.begin(), item.end());
    if (h.repeat == 1) {
        return lazy<TagKind::Vec_Scalar>(raw, &format_debug_value<std::vector<Scalar>>, &parse_complex);
    }
    return lazy<TagKind::Vec_Vec_Scalar>(raw, &format_debug_value<std::vector<std::vector<Scalar>>>,
                                         &parse_complex_list);
}

TagValue build(const KlvHeader& h, std::span<const std::uint8_t> item) {
    switch (h.type_char) {
    case 'b': return numeric_value<'b'>(h, item);
    case 'B': return numeric_value<'B'>(h, item);
    case 's':
        if (is_orientation_key(item)) {
            using Q = std::vector<Quaternion<std::int16_t>>;
            return lazy<TagKind::Vec_Quaternioni16>(item, &format_debug_value<Q>,
                                                    &parse_records<'s', Quaternion<std::int16_t>, 4>);
        }
        return numeric_value<'s'>(h, item);
    case 'S': return numeric_value<'S'>(h, item);
    case 'l': return numeric_value<'l'>(h, item);
    case 'L': return numeric_value<'L'>(h, item);
    case 'j': return numeric_value<'j'>(h, item);
    case 'J': return numeric_value<'J'>(h, item);
    case 'f': return numeric_value<'f'>(h, item);
    case 'd': return numeric_value<'d'>(h, item);
    case 'q': return numeric_value<'q'>(h, item);
    case 'Q': return numeric_value<'Q'>(h, item);
    case 'c':
        if (h.repeat == 1 || h.struct_size == 1) return lazy<TagKind::String>(item, &format_string, &parse_text);
        return lazy<TagKind::Vec_String>(item, &format_debug_value<std::vector<std::string>>, &parse_text_list);
    case 'F': return lazy<TagKind::String>(item, &format_string, &parse_text);
    case 'G': return lazy<TagKind::Uuid>(item, &format_klv_uuid, &parse_uuid);
    case 'U': return lazy<TagKind::u64>(item, &format_klv_date, &parse_date);
    case '?': return complex_value(h, item);
    default: return TagValue::unknown(RawBytes::copy(item));
    }
}

}  // namespace

TagValue parse_value(const KlvHeader& header, std::span<const std::uint8_t> item) { return build(header, item); }

}  // namespace motion_meta::gopro::klv
