#include "rotorlog/src/frame/data.h"

namespace rotorlog {

bool encoding_from_id(std::uint16_t id, FieldEncoding& out) {
    switch (id) {
    case 0: out = FieldEncoding::SignedVB; return true;
    case 1: out = FieldEncoding::UnsignedVB; return true;
    case 3: out = FieldEncoding::Negative14BitVB; return true;
    case 6: out = FieldEncoding::Tag8_8SVB; return true;
    case 7: out = FieldEncoding::Tag2_3S32; return true;
    case 8: out = FieldEncoding::Tag8_4S16; return true;
    case 9: out = FieldEncoding::Null; return true;
    case 10: out = FieldEncoding::Tag2_3SVariable; return true;
    default: return false;
    }
}

namespace {

// Fields one entry of the encoding may hold; 1 for the encodings that do not group.
std::uint8_t group_limit(FieldEncoding e) {
    switch (e) {
    case FieldEncoding::Tag8_8SVB: return 8;
    case FieldEncoding::Tag2_3S32: return 3;
    case FieldEncoding::Tag8_4S16: return 4;
    case FieldEncoding::Tag2_3SVariable: return 3;
    case FieldEncoding::SignedVB:
    case FieldEncoding::UnsignedVB:
    case FieldEncoding::Negative14BitVB:
    case FieldEncoding::Null: return 1;
    }
    return 1;  // unreachable
}

// Two's-complement value of the low `bits` bits of v (1 <= bits <= 32).
inline std::int64_t sign_extend(std::uint32_t v, unsigned bits) {
    const unsigned shift = 32u - bits;
    return static_cast<std::int32_t>(v << shift) >> shift;
}

using Data = std::span<const std::uint8_t>;

detail::DecodeStatus fail(DecodeErrorKind kind, std::size_t pos = 0) { return {false, kind, pos}; }

// A variable-byte integer: seven bits per byte, least significant group first, a clear
// top bit ends it. Of the fifth byte only the low four bits count (bits 28-31), so the
// value stays in 32 bits and no shift reaches 32.
[[gnu::always_inline]] inline detail::DecodeStatus vb(Data d, std::size_t& pos, std::uint32_t& out) {
    const std::size_t n = d.size();
    if (n - pos >= 5) {  // every byte the integer may use is there: no end checks
        std::uint32_t b = d[pos];
        if (b < 0x80) {
            out = b;
            pos += 1;
            return {};
        }
        std::uint32_t v = b & 0x7F;
        b = d[pos + 1];
        v |= (b & 0x7F) << 7;
        if (b < 0x80) {
            out = v;
            pos += 2;
            return {};
        }
        b = d[pos + 2];
        v |= (b & 0x7F) << 14;
        if (b < 0x80) {
            out = v;
            pos += 3;
            return {};
        }
        b = d[pos + 3];
        v |= (b & 0x7F) << 21;
        if (b < 0x80) {
            out = v;
            pos += 4;
            return {};
        }
        b = d[pos + 4];
        v |= (b & 0x0F) << 28;
        if (b >= 0x80) return fail(DecodeErrorKind::TooLarge, pos + 5);
        out = v;
        pos += 5;
        return {};
    }
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 5; ++i) {
        if (pos + i >= n) return fail(DecodeErrorKind::NeedMore);
        const std::uint32_t b = d[pos + i];
        v |= (i < 4 ? (b & 0x7F) << (7 * i) : (b & 0x0F) << 28);
        if (b < 0x80) {
            out = v;
            pos += i + 1;
            return {};
        }
    }
    return fail(DecodeErrorKind::TooLarge, pos + 5);
}

[[gnu::always_inline]] inline detail::DecodeStatus signed_vb(Data d, std::size_t& pos, std::int64_t& out) {
    std::uint32_t u = 0;
    const auto s = vb(d, pos, u);
    out = detail::zigzag(u);
    return s;
}

detail::DecodeStatus tag2_3s32(Data d, std::size_t& pos, std::int64_t* out) {
    const std::size_t n = d.size();
    if (pos >= n) return fail(DecodeErrorKind::Malformed);
    const std::uint32_t lead = d[pos++];
    switch (lead >> 6) {
    case 0:
        out[0] = sign_extend((lead >> 4) & 3, 2);
        out[1] = sign_extend((lead >> 2) & 3, 2);
        out[2] = sign_extend(lead & 3, 2);
        return {};
    case 1: {
        if (pos >= n) return fail(DecodeErrorKind::Malformed);
        const std::uint32_t b = d[pos++];
        out[0] = sign_extend(lead & 0x0F, 4);
        out[1] = sign_extend(b >> 4, 4);
        out[2] = sign_extend(b & 0x0F, 4);
        return {};
    }
    case 2: {
        if (n - pos < 2) return fail(DecodeErrorKind::Malformed);
        out[0] = sign_extend(lead & 0x3F, 6);
        out[1] = sign_extend(d[pos] & 0x3Fu, 6);
        out[2] = sign_extend(d[pos + 1] & 0x3Fu, 6);
        pos += 2;
        return {};
    }
    default: {
        // Two bits per value give its size, one to four bytes, least significant first.
        for (unsigned i = 0; i < 3; ++i) {
            const unsigned bytes = ((lead >> (2 * i)) & 3) + 1;
            if (n - pos < bytes) return fail(DecodeErrorKind::NeedMore);
            std::uint32_t v = 0;
            for (unsigned k = 0; k < bytes; ++k) v |= std::uint32_t(d[pos + k]) << (8 * k);
            pos += bytes;
            out[i] = sign_extend(v, 8 * bytes);
        }
        return {};
    }
    }
}

detail::DecodeStatus tag8_4s16(Data d, std::size_t& pos, std::int64_t* out) {
    const std::size_t n = d.size();
    if (pos >= n) return fail(DecodeErrorKind::Malformed);
    const std::uint32_t selector = d[pos++];
    // Nibbles per value: size code 0, 1, 2, 3 is 0, 4, 8 or 16 bits.
    static constexpr unsigned kNibbles[4] = {0, 1, 2, 4};
    unsigned total = 0;
    for (unsigned i = 0; i < 4; ++i) total += kNibbles[(selector >> (2 * i)) & 3];
    const std::size_t bytes = (total + 1) / 2;
    if (n - pos < bytes) return fail(DecodeErrorKind::NeedMore);
    std::size_t nibble = 0;  // from the first byte after the selector, high nibble first
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned w = kNibbles[(selector >> (2 * i)) & 3];
        std::uint32_t v = 0;
        for (unsigned k = 0; k < w; ++k, ++nibble) {
            const std::uint32_t b = d[pos + nibble / 2];
            v = (v << 4) | ((nibble & 1) ? (b & 0x0F) : (b >> 4));
        }
        out[i] = w == 0 ? 0 : sign_extend(v, 4 * w);
    }
    pos += bytes;  // a nibble left over in the last byte is skipped
    return {};
}

}  // namespace

std::size_t value_count(const FieldGroup& group) {
    switch (group.encoding) {
    case FieldEncoding::Tag2_3S32: return 3;
    case FieldEncoding::Tag8_4S16: return 4;
    case FieldEncoding::SignedVB:
    case FieldEncoding::UnsignedVB:
    case FieldEncoding::Negative14BitVB:
    case FieldEncoding::Tag8_8SVB:
    case FieldEncoding::Null:
    case FieldEncoding::Tag2_3SVariable: return group.field_count;
    }
    return group.field_count;  // unreachable
}

std::size_t value_count(std::span<const FieldGroup> groups) {
    std::size_t n = 0;
    for (const FieldGroup& g : groups) n += value_count(g);
    return n;
}

void push_field_encoding(std::vector<FieldGroup>& groups, FieldEncoding encoding) {
    const std::uint8_t limit = group_limit(encoding);
    if (limit > 1 && !groups.empty() && groups.back().encoding == encoding &&
        groups.back().field_count < limit) {
        ++groups.back().field_count;
        return;
    }
    groups.push_back(FieldGroup{encoding, 1});
}

namespace detail {

DecodeStatus read_vb(std::span<const std::uint8_t> data, std::size_t& pos, std::uint32_t& out) {
    return vb(data, pos, out);
}

DecodeStatus decode_values(std::span<const FieldGroup> groups, std::span<const std::uint8_t> d,
                           std::size_t pos, std::span<std::int64_t> out) {
    std::size_t k = 0;  // values written
    for (const FieldGroup& g : groups) {
        // An entry made by hand with a field count its encoding cannot hold, or a list
        // that does not fit `out`, is refused rather than read or written past.
        if (g.field_count == 0 || g.field_count > group_limit(g.encoding) || out.size() - k < value_count(g))
            return fail(DecodeErrorKind::Malformed);
        std::int64_t* o = out.data() + k;
        DecodeStatus s;
        switch (g.encoding) {
        case FieldEncoding::SignedVB:
            s = signed_vb(d, pos, *o);
            k += 1;
            break;
        case FieldEncoding::UnsignedVB: {
            std::uint32_t u = 0;
            s = vb(d, pos, u);
            *o = u;
            k += 1;
            break;
        }
        case FieldEncoding::Negative14BitVB: {
            std::uint32_t u = 0;
            s = vb(d, pos, u);
            const std::int64_t w = u & 0xFFFF;
            // Bit 13 is the sign of a 14-bit value; bits 14 and 15 count only without it.
            *o = -((w & 0x2000) ? (w & 0x3FFF) - 0x4000 : w);
            k += 1;
            break;
        }
        case FieldEncoding::Tag8_8SVB: {
            const unsigned count = g.field_count;
            if (count == 1) {  // a lone field has no bitmask
                s = signed_vb(d, pos, *o);
            } else {
                if (pos >= d.size()) return fail(DecodeErrorKind::Malformed);
                const unsigned mask = d[pos++];
                for (unsigned i = 0; i < count && s.ok; ++i) {
                    o[i] = 0;
                    if (mask & (1u << i)) s = signed_vb(d, pos, o[i]);
                }
            }
            k += count;
            break;
        }
        case FieldEncoding::Tag2_3S32:
            s = tag2_3s32(d, pos, o);
            k += 3;
            break;
        case FieldEncoding::Tag8_4S16:
            s = tag8_4s16(d, pos, o);
            k += 4;
            break;
        case FieldEncoding::Null:
            *o = 0;
            k += 1;
            break;
        case FieldEncoding::Tag2_3SVariable:
            return fail(DecodeErrorKind::Malformed);
        }
        if (!s.ok) return s;
    }
    return {true, DecodeErrorKind::Malformed, pos};
}

}  // namespace detail

support::Expected<FieldValues, DecodeError> read_field_values(std::span<const FieldGroup> groups,
                                                              std::span<const std::uint8_t> data) {
    FieldValues r;
    r.values.resize(value_count(groups));
    const detail::DecodeStatus s = detail::decode_values(groups, data, 0, r.values);
    if (!s.ok) return support::unexpected(DecodeError{s.error, s.error == DecodeErrorKind::TooLarge ? s.end : 0});
    r.rest = data.subspan(s.end);
    return r;
}

}  // namespace rotorlog
