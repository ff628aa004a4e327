#include "rotorlog/src/frame/data.h"

#include "support/endian.h"

#include <algorithm>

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
// top bit ends it. At most five bytes: of the fifth only the low four bits stay in the
// 32-bit value (bits 28-31), the others shift out. Local to this file, so that the frame
// loop can inline it (an exported function may be interposed in a shared build).
detail::DecodeStatus vb(Data d, std::size_t& pos, std::uint32_t& out) {
    const std::size_t limit = std::min<std::size_t>(5, d.size() - pos);  // pos <= d.size()
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        const std::uint32_t b = d[pos + i];
        v |= (b & 0x7F) << (7 * i);
        if (b < 0x80) {
            out = v;
            pos += i + 1;
            return {};
        }
    }
    return limit < 5 ? fail(DecodeErrorKind::NeedMore) : fail(DecodeErrorKind::TooLarge, pos + 5);
}

// A run of `count` variable-byte integers, each turned into its value by `value`.
template <class Value>
detail::DecodeStatus vb_run(Data d, std::size_t& pos, std::uint32_t count, std::int64_t*& o, Value value) {
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t u = 0;
        const detail::DecodeStatus s = vb(d, pos, u);
        if (!s.ok) return s;
        *o++ = value(u);
    }
    return {};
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
            const auto v = static_cast<std::uint32_t>(support::load_le_uint(d.subspan(pos, bytes)));
            pos += bytes;
            out[i] = sign_extend(v, 8 * bytes);
        }
        return {};
    }
    }
}

// A selector byte, then four values whose sizes it gives, two bits each: 0, 4, 8 or 16
// bits. The values' bits follow back to back, each most significant nibble first; a
// nibble left over in the last byte is padding.
detail::DecodeStatus tag8_4s16(Data d, std::size_t& pos, std::int64_t* out) {
    static constexpr unsigned kBits[4] = {0, 4, 8, 16};
    const std::size_t n = d.size();
    if (pos >= n) return fail(DecodeErrorKind::Malformed);
    const unsigned selector = d[pos++];
    unsigned total = 0;
    for (unsigned i = 0; i < 4; ++i) total += kBits[(selector >> (2 * i)) & 3];
    const std::size_t bytes = (total + 7) / 8;
    if (n - pos < bytes) return fail(DecodeErrorKind::NeedMore);
    // The value bits as one word, the first at the top: at most 8 bytes.
    std::uint64_t w = support::load_be_uint(d.subspan(pos, bytes));
    if (bytes != 0) w <<= 64 - 8 * bytes;
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned bits = kBits[(selector >> (2 * i)) & 3];
        if (bits == 0) {
            out[i] = 0;
            continue;
        }
        out[i] = sign_extend(static_cast<std::uint32_t>(w >> (64 - bits)), bits);
        w <<= bits;
    }
    pos += bytes;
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
    if (pos >= data.size()) return fail(DecodeErrorKind::NeedMore);
    return vb(data, pos, out);
}

FrameLayout::FrameLayout(std::span<const FieldGroup> groups) {
    for (const FieldGroup& g : groups) {
        value_count_ += rotorlog::value_count(g);
        Op op = Op::Malformed;
        if (g.field_count >= 1 && g.field_count <= group_limit(g.encoding)) {
            switch (g.encoding) {
            case FieldEncoding::SignedVB: op = Op::SignedVB; break;
            case FieldEncoding::UnsignedVB: op = Op::UnsignedVB; break;
            case FieldEncoding::Negative14BitVB: op = Op::Negative14BitVB; break;
            case FieldEncoding::Null: op = Op::Null; break;
            // A lone Tag8_8SVB field has no bitmask: it is stored as a SignedVB.
            case FieldEncoding::Tag8_8SVB: op = g.field_count == 1 ? Op::SignedVB : Op::Tag8_8SVB; break;
            case FieldEncoding::Tag2_3S32: op = Op::Tag2_3S32; break;
            case FieldEncoding::Tag8_4S16: op = Op::Tag8_4S16; break;
            case FieldEncoding::Tag2_3SVariable: op = Op::Malformed; break;
            }
        }
        if (op == Op::Tag8_8SVB) {
            steps_.push_back(Step{op, g.field_count});
        } else if (!steps_.empty() && steps_.back().op == op && op != Op::Malformed) {
            ++steps_.back().count;  // one more entry of the run
        } else {
            steps_.push_back(Step{op, 1});
        }
    }
}

DecodeStatus FrameLayout::decode(std::span<const std::uint8_t> d, std::size_t pos, std::span<std::int64_t> out) const {
    if (out.size() < value_count_ || pos > d.size()) return fail(DecodeErrorKind::Malformed);
    const std::size_t n = d.size();
    std::int64_t* o = out.data();
    for (const Step& step : steps_) {
        DecodeStatus s;
        switch (step.op) {
        case Op::SignedVB:
            s = vb_run(d, pos, step.count, o, [](std::uint32_t u) -> std::int64_t { return detail::zigzag(u); });
            break;
        case Op::UnsignedVB:
            s = vb_run(d, pos, step.count, o, [](std::uint32_t u) -> std::int64_t { return u; });
            break;
        case Op::Negative14BitVB:
            s = vb_run(d, pos, step.count, o, [](std::uint32_t u) -> std::int64_t {
                // Bit 13 is the sign of a 14-bit value; bits 14 and 15 count only without it.
                const std::int64_t w = u & 0xFFFF;
                return -((w & 0x2000) ? (w & 0x3FFF) - 0x4000 : w);
            });
            break;
        case Op::Null:
            if (step.count == 1) {  // the usual case; a loop here becomes a call to memset
                *o++ = 0;
            } else {
                std::fill_n(o, step.count, 0);
                o += step.count;
            }
            break;
        case Op::Tag8_8SVB: {
            if (pos >= n) return fail(DecodeErrorKind::Malformed);
            const unsigned mask = d[pos++];
            for (unsigned i = 0; i < step.count; ++i) {
                o[i] = 0;
                if (mask & (1u << i)) {
                    std::uint32_t u = 0;
                    s = vb(d, pos, u);
                    if (!s.ok) return s;
                    o[i] = detail::zigzag(u);
                }
            }
            o += step.count;
            break;
        }
        case Op::Tag2_3S32:
            for (std::uint32_t k = 0; k < step.count; ++k, o += 3) {
                s = tag2_3s32(d, pos, o);
                if (!s.ok) return s;
            }
            break;
        case Op::Tag8_4S16:
            for (std::uint32_t k = 0; k < step.count; ++k, o += 4) {
                s = tag8_4s16(d, pos, o);
                if (!s.ok) return s;
            }
            break;
        case Op::Malformed:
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
    const detail::FrameLayout layout(groups);
    r.values.resize(layout.value_count());
    const detail::DecodeStatus s = layout.decode(data, 0, r.values);
    if (!s.ok) return support::unexpected(DecodeError{s.error, s.error == DecodeErrorKind::TooLarge ? s.end : 0});
    r.rest = data.subspan(s.end);
    return r;
}

}  // namespace rotorlog
