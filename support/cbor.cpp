/*
 * Turns CBOR bytes into heads, item trees and JSON values, and writes values back as bytes. The
 * reader moves one position through the input. A head read comes first, and a string's payload
 * must be taken before the next head, because both share that position. decode_one drives the
 * reader and hangs each item on the innermost open container of its stack; to_json then consumes
 * the finished tree, moving its texts out. The writer is independent of all this and appends to
 * the caller's buffer, choosing the narrowest encoding from the value's bits.
 */
#include "support/cbor.h"

#include "support/half_float.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <utility>

namespace support::cbor {

std::string Error::to_string() const {
    return fmt::format("{} at offset {}", message(kind), offset);
}

// The argument holds the raw bits in the low end of 64, so each narrowing cast keeps exactly the
// stored width. A half 1.0 arrives as argument 0x3C00.
double Head::real() const noexcept {
    switch (width) {
    case FloatWidth::Half: return half_to_double(static_cast<std::uint16_t>(argument));
    case FloatWidth::Single: return float_bits_to_double(static_cast<std::uint32_t>(argument));
    case FloatWidth::Double: return std::bit_cast<double>(argument);
    }
    return 0.0;  // unreachable
}

// ---------------------------------------------------------------------------- Reader

Expected<Head, Error> Reader::long_head() noexcept {
    // Kept for errors. Each failure below returns before pos_ moves, so a failed call leaves the
    // reader standing on the offending head.
    const std::size_t offset = pos_;
    auto fail = [offset](CborError e) { return unexpected(Error{e, offset}); };
    if (pos_ >= data_.size()) return fail(CborError::Truncated);
    const std::uint8_t ib = data_[pos_];
    const auto major = static_cast<std::uint8_t>(ib >> 5);
    const auto info = static_cast<std::uint8_t>(ib & 0x1F);
    Head h;
    h.offset = offset;
    // The cast relies on the first seven enumerators of Head::Type standing in the order of major
    // types 0 to 6. Major 7 starts as Simple and is refined below to Float or Break.
    h.type = major == 7 ? Head::Type::Simple : static_cast<Head::Type>(major);
    if (info < 24) {
        h.argument = info;
        ++pos_;
        return h;
    }
    if (info <= 27) {
        const std::size_t n = std::size_t{1} << (info - 24);  // 1, 2, 4 or 8 following bytes
        // pos_ is below the size here, so the subtraction cannot wrap. For 0x19 with one byte
        // after it, n is 2 and 1 < 2 gives Truncated.
        if (data_.size() - pos_ - 1 < n) return fail(CborError::Truncated);
        const std::uint64_t v = load_be_uint(data_.subspan(pos_ + 1, n));
        h.argument = v;
        if (major == 7) {
            if (info == 24) {
                // Values below 32 are refused in the two-byte form, so F8 14 is no second spelling
                // of false (F4).
                if (v < 32) return fail(CborError::BadSimple);
            } else {
                h.type = Head::Type::Float;
                h.width = info == 25 ? FloatWidth::Half : info == 26 ? FloatWidth::Single : FloatWidth::Double;
            }
        }
        pos_ += 1 + n;
        return h;
    }
    if (info == 31) {
        // Integers and tags have no indefinite form; for major 7 this is the break.
        if (major == 0 || major == 1 || major == 6) return fail(CborError::ReservedInfo);
        ++pos_;
        if (major == 7) {
            h.type = Head::Type::Break;
        } else {
            // The argument stays 0, so a reader of this head must test indefinite before taking
            // the argument as a length; otherwise the container looks empty.
            h.indefinite = true;
        }
        return h;
    }
    return fail(CborError::ReservedInfo);
}

// Expects a definite string head with the position just after it. The returned span points into
// the input and copies nothing. On failure the position stays at the start of the payload.
Expected<std::span<const std::uint8_t>, Error> Reader::payload(const Head& h) noexcept {
    // Compared as 64-bit values before the cast to size_t, so a huge claimed length is refused
    // instead of being cut down to a small one.
    if (h.argument > remaining()) return unexpected(Error{CborError::Truncated, h.offset});
    auto p = data_.subspan(pos_, static_cast<std::size_t>(h.argument));
    if (h.type == Head::Type::Text) {
        const std::string_view t(reinterpret_cast<const char*>(p.data()), p.size());
        // An indefinite text gets this check chunk by chunk, so a character split across two
        // chunks fails even if the joined text would be valid.
        if (!utf8::is_valid(t)) return unexpected(Error{CborError::InvalidUtf8, h.offset});
    }
    pos_ += p.size();
    return p;
}

// Has three outcomes: an error, an empty optional at the break, or a chunk. An empty chunk (0x60
// in a text) is a present span of length 0 and does not end the string.
Expected<std::optional<std::span<const std::uint8_t>>, Error> Reader::chunk_head(const Head& string) noexcept {
    auto c = head();
    // Every failure inside the string is reported at the string's head.
    if (!c) return unexpected(Error{c.error().kind, string.offset});
    if (c->type == Head::Type::Break) return std::optional<std::span<const std::uint8_t>>();
    // A chunk must have the string's own type and a length, so byte chunks in a text and
    // indefinite strings inside one another both fail.
    if (c->type != string.type || c->indefinite) return unexpected(Error{CborError::BadChunk, string.offset});
    Head chunk = *c;
    // payload() reports the offset of the head it is given, so the copy carries the outer string's
    // offset.
    chunk.offset = string.offset;
    auto p = payload(chunk);
    if (!p) return unexpected(p.error());
    return std::optional<std::span<const std::uint8_t>>(*p);
}

// Appends without clearing. If a later chunk fails, the chunks before it remain in `out`.
Expected<void, Error> Reader::string(const Head& h, std::string& out) {
    return chunks(h, [&out](std::span<const std::uint8_t> c) {
        out.append(reinterpret_cast<const char*>(c.data()), c.size());
        return true;
    });
}

// Walks heads without building anything. Each finished item is credited to the innermost open
// container, and finishing that one credits its parent in turn. The walk ends when an item
// finishes with nothing open.
Expected<void, Error> Reader::skip(const Head& first, int levels) {
    // One open array or map: entries still to come (maps count key and value apart).
    struct Open {
        // For a map this counts pairs: it drops only when a value ends, while value_next tracks
        // which half is due. Unused when indefinite is set.
        std::uint64_t remaining;
        bool indefinite;
        bool map;
        bool value_next;  // a map's key has been read
    };
    std::vector<Open> open;
    Head h = first;
    // Tags are not put on `open`, so this flag is what lets a break right after a tag (C1 FF) be
    // refused.
    bool tagged = false;  // h is the item of a tag
    for (;;) {
        bool complete = true;  // h is a whole item now
        switch (h.type) {
        case Head::Type::Bytes:
        case Head::Type::Text: {
            // The chunks are dropped, but going through them still checks lengths, chunk types and
            // UTF-8.
            auto r = chunks(h, [](std::span<const std::uint8_t>) { return true; });
            if (!r) return r;
            break;
        }
        case Head::Type::Array:
        case Head::Type::Map:
            // Tested before the empty case, so even an empty array needs a free level: with levels
            // 0, the single byte 0x80 fails. The comparison also treats a negative limit correctly
            // against the unsigned size.
            if (std::cmp_greater_equal(open.size(), levels)) return unexpected(Error{CborError::TooDeep, h.offset});
            // An empty definite container is complete at once. Pushing it with 0 remaining would
            // make the decrement below wrap around.
            if (h.indefinite || h.argument != 0) {
                open.push_back(Open{h.argument, h.indefinite, h.type == Head::Type::Map, false});
                complete = false;
            }
            break;
        case Head::Type::Tag: complete = false; break;
        case Head::Type::Break: {
            if (tagged || open.empty() || !open.back().indefinite || open.back().value_next) {
                return unexpected(Error{CborError::UnexpectedBreak, h.offset});
            }
            // `complete` stays true, so the container just closed is then counted as one entry of
            // its own parent.
            open.pop_back();
            break;
        }
        case Head::Type::Unsigned:
        case Head::Type::Negative:
        case Head::Type::Simple:
        case Head::Type::Float: break;
        }
        tagged = h.type == Head::Type::Tag;
        if (complete) {
            // Covers a lone scalar, an empty container, and an outermost indefinite container that
            // its break has just closed.
            if (open.empty()) return {};
            // The item ends one entry of the innermost container, which may end it.
            for (;;) {
                // Taken anew on each pass, since the pop below ends the life of the previous one.
                // For 81 81 01 the integer finishes the inner array, the next pass counts that
                // array in the outer one, and the second pop empties the stack.
                Open& o = open.back();
                if (o.map && !o.value_next) {
                    o.value_next = true;
                    break;
                }
                o.value_next = false;
                if (o.indefinite) break;
                if (--o.remaining != 0) break;
                open.pop_back();
                if (open.empty()) return {};
            }
        }
        auto next = head();
        if (!next) return unexpected(next.error());
        h = *next;
    }
}

// ---------------------------------------------------------------------------- Writer

namespace {

// Narrowing that is exact or nothing, on the bits: a float that comes back unchanged
// when widened again, sign and NaN payload included.
std::optional<std::uint32_t> exact_single(std::uint64_t d) {
    // Moves the sign from bit 63 to bit 31.
    const std::uint32_t sign = static_cast<std::uint32_t>(d >> 32) & 0x80000000u;
    const auto exp = static_cast<int>((d >> 52) & 0x7ff);
    const std::uint64_t mant = d & 0xfffffffffffffull;
    if (exp == 0x7ff) {
        // A double has 52 fraction bits and a single 23, so the low 29 must be zero for the
        // narrowing to be exact. For a NaN this protects the payload; infinity has fraction 0 and
        // passes.
        if ((mant & 0x1fffffffu) != 0) return std::nullopt;
        return sign | 0x7f800000u | static_cast<std::uint32_t>(mant >> 29);
    }
    if (exp == 0) {
        if (mant == 0) return sign;
        return std::nullopt;  // a double subnormal is far below the single range
    }
    const int e = exp - 1023;
    if (e >= -126 && e <= 127) {
        if ((mant & 0x1fffffffu) != 0) return std::nullopt;
        // Replaces exponent bias 1023 by 127. For 1.5, e is 0 and the fraction 2^51 becomes 2^22,
        // giving 0x3FC00000; 0.1 has low bits set and is refused above.
        return sign | (static_cast<std::uint32_t>(e + 127) << 23) | static_cast<std::uint32_t>(mant >> 29);
    }
    if (e >= -149 && e < -126) {
        // A single subnormal: the value in units of 2^-149.
        const std::uint64_t full = mant | (1ull << 52);
        // The value is full * 2^(e - 52), which is full * 2^(e + 97) units of 2^-149. At e = -149
        // the shift is 52 and the result is 1, the smallest subnormal.
        const int shift = -97 - e;  // 30 to 52
        if ((full & ((1ull << shift) - 1)) != 0) return std::nullopt;
        return sign | static_cast<std::uint32_t>(full >> shift);
    }
    return std::nullopt;
}

// Takes the bits of a single. Each half value is also an exact single, so narrowing in two steps
// misses no value that would fit a half.
std::optional<std::uint16_t> exact_half(std::uint32_t f) {
    const auto sign = static_cast<std::uint16_t>((f >> 16) & 0x8000u);
    const auto exp = static_cast<int>((f >> 23) & 0xff);
    const std::uint32_t mant = f & 0x7fffffu;
    if (exp == 0xff) {
        if ((mant & 0x1fffu) != 0) return std::nullopt;
        return static_cast<std::uint16_t>(sign | 0x7c00u | (mant >> 13));
    }
    if (exp == 0) {
        if (mant == 0) return sign;
        // A single subnormal lies below 2^-126, far under the smallest half, 2^-24.
        return std::nullopt;
    }
    const int e = exp - 127;
    if (e >= -14 && e <= 15) {
        if ((mant & 0x1fffu) != 0) return std::nullopt;
        // 65504 has e = 15 and fraction 0x7FE000, giving 0x7800 | 0x3FF = 0x7BFF, the largest
        // finite half. 65536 has e = 16 and stays a single.
        return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(e + 15) << 10) | (mant >> 13));
    }
    if (e >= -24 && e < -14) {
        // A half subnormal: the value in units of 2^-24.
        const std::uint32_t full = mant | (1u << 23);
        // The value is full * 2^(e - 23), or full * 2^(e + 1) units of 2^-24. At e = -24 the shift
        // is 23 and the result is 1.
        const int shift = -1 - e;  // 14 to 23
        if ((full & ((1u << shift) - 1)) != 0) return std::nullopt;
        return static_cast<std::uint16_t>(sign | (full >> shift));
    }
    return std::nullopt;
}

}  // namespace

// Writes the argument in the fewest bytes, most significant first. 500 with major 0 exceeds 0xFF,
// takes two bytes and becomes 19 01 F4; 23 fits in the initial byte as 17.
void Writer::head(std::uint8_t major, std::uint64_t argument) {
    std::uint8_t buf[9];
    std::size_t n = 1;
    const auto mt = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
        buf[0] = static_cast<std::uint8_t>(mt | argument);
    } else {
        const int bytes = argument <= 0xFF ? 1 : argument <= 0xFFFF ? 2 : argument <= 0xFFFFFFFFu ? 4 : 8;
        buf[0] = static_cast<std::uint8_t>(mt | (bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27));
        for (int i = bytes - 1; i >= 0; --i) buf[n++] = static_cast<std::uint8_t>(argument >> (8 * i));
    }
    out_.insert(out_.end(), buf, buf + n);
}

void Writer::real(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    std::uint8_t buf[9];
    std::size_t n = 0;
    if (auto single = exact_single(bits)) {
        if (auto half = exact_half(*single)) {
            buf[n++] = 0xF9;
            for (int i = 1; i >= 0; --i) buf[n++] = static_cast<std::uint8_t>(*half >> (8 * i));
        } else {
            buf[n++] = 0xFA;
            for (int i = 3; i >= 0; --i) buf[n++] = static_cast<std::uint8_t>(*single >> (8 * i));
        }
    } else {
        buf[n++] = 0xFB;
        for (int i = 7; i >= 0; --i) buf[n++] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    out_.insert(out_.end(), buf, buf + n);
}

void Writer::text(std::string_view s) {
    if (!utf8::is_valid(s)) {
        const std::string fixed = utf8::lossy(s);
        // The length must be that of the repaired text: a replacement character takes three bytes,
        // so the size can differ from the input's.
        head(3, fixed.size());
        out_.insert(out_.end(), fixed.begin(), fixed.end());
        return;
    }
    head(3, s.size());
    out_.insert(out_.end(), s.begin(), s.end());
}

// ---------------------------------------------------------------------------- Tree

namespace {

// Claimed lengths are checked against the input; this only caps what is reserved up
// front, so that a claim cannot make nested containers reserve the input many times over.
constexpr std::size_t kReserveCap = 1024;

// An open container during decoding. `item` points into the tree under construction and owns
// nothing. For a map, `remaining` counts keys and values separately, unlike in Reader::skip.
struct Frame {
    Item* item;
    std::uint64_t remaining;  // items still to come; unused for indefinite frames
    bool indefinite;
};

}  // namespace

// Builds the tree top down: an item is placed in its parent as soon as its head is read, and its
// children are added there. The caller's cursor moves only on success; after an error it still
// stands where it was.
Expected<Item, Error> decode_one(ByteCursor& c, int depth_limit, std::size_t item_limit) {
    Reader reader(c.data(), c.position());
    Item root;
    std::size_t items = 0;
    std::vector<Frame> stack;
    stack.reserve(depth_limit > 0 ? static_cast<std::size_t>(depth_limit) : 0);
    auto done = [&]() -> Expected<Item, Error> {
        (void)c.seek(reader.position());
        return std::move(root);
    };

    for (;;) {
        auto h = reader.head();
        if (!h) return unexpected(h.error());
        auto fail = [offset = h->offset](CborError e) { return unexpected(Error{e, offset}); };

        if (h->type == Head::Type::Break) {
            // A tag's frame is definite, so a break directly after a tag is refused here too.
            if (stack.empty() || !stack.back().indefinite) return fail(CborError::UnexpectedBreak);
            const Item& open = *stack.back().item;
            // A map closed between a key and its value, or a tag without its item.
            if (open.kind == Item::Kind::Map && open.items.size() % 2 != 0) {
                return fail(CborError::UnexpectedBreak);
            }
            // The parent's count needs no change: it already dropped when this container was
            // placed.
            stack.pop_back();
        } else {
            // Checked before anything is built for the item. Breaks are not counted.
            if (items == item_limit) return fail(CborError::TooManyItems);
            ++items;

            Item item;
            std::uint64_t children = 0;
            bool container = false;
            bool indefinite = false;
            switch (h->type) {
            case Head::Type::Unsigned:
                item.kind = Item::Kind::Unsigned;
                item.number = h->argument;
                break;
            case Head::Type::Negative:
                item.kind = Item::Kind::Negative;
                item.number = h->argument;
                break;
            case Head::Type::Bytes:
            case Head::Type::Text: {
                item.kind = h->type == Head::Type::Bytes ? Item::Kind::Bytes : Item::Kind::Text;
                auto s = reader.string(*h, item.text);
                if (!s) return unexpected(s.error());
                break;
            }
            case Head::Type::Array:
            case Head::Type::Map: {
                item.kind = h->type == Head::Type::Array ? Item::Kind::Array : Item::Kind::Map;
                container = true;
                indefinite = h->indefinite;
                children = h->argument;
                if (!indefinite) {
                    // Every item takes at least one byte.
                    const std::uint64_t per = h->type == Head::Type::Array ? 1 : 2;
                    // Dividing the input instead of multiplying the claim avoids overflow: 2^63
                    // map pairs doubled would wrap to 0 and pass as an empty map. After this check
                    // the doubling below is exact.
                    if (children > reader.remaining() / per) return fail(CborError::Truncated);
                    children *= per;
                    item.items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(children, kReserveCap)));
                }
                break;
            }
            case Head::Type::Tag:
                item.kind = Item::Kind::Tag;
                item.number = h->argument;
                // A tag is held as a container with one child, so it takes a depth level here,
                // whereas Reader::skip charges none.
                container = true;
                children = 1;
                break;
            case Head::Type::Simple:
                item.kind = Item::Kind::Simple;
                item.number = h->argument;
                break;
            case Head::Type::Float:
                item.kind = Item::Kind::Float;
                item.width = h->width;
                item.real = h->real();
                break;
            case Head::Type::Break: break;  // handled above
            }
            if (container && std::cmp_greater_equal(stack.size(), depth_limit)) {
                return fail(CborError::TooDeep);
            }

            Item* placed = nullptr;
            if (stack.empty()) {
                root = std::move(item);
                placed = &root;
            } else {
                Frame& top = stack.back();
                top.item->items.push_back(std::move(item));
                placed = &top.item->items.back();
                // Counted at placement, not at completion, so a frame may reach 0 while its last
                // child is still open. It is not popped until that child's own frame has gone.
                if (!top.indefinite) --top.remaining;
            }
            // Pointers stay valid: only the innermost open container grows.
            if (container && (indefinite || children != 0)) {
                stack.push_back(Frame{placed, indefinite ? 0 : children, indefinite});
                // The new frame still waits for a child or a break, so there is nothing to unwind
                // yet.
                continue;
            }
        }
        while (!stack.empty() && !stack.back().indefinite && stack.back().remaining == 0) stack.pop_back();
        // Exhausted definite frames have just been popped together, so an empty stack means the
        // root is whole.
        if (stack.empty()) return done();
    }
}

Expected<Item, Error> decode(std::span<const std::uint8_t> bytes, int depth_limit, std::size_t item_limit) {
    ByteCursor c(bytes);
    auto item = decode_one(c, depth_limit, item_limit);
    if (!item) return item;
    // The offset reported is that of the first byte after the item.
    if (!c.empty()) return unexpected(Error{CborError::TrailingBytes, c.position()});
    return item;
}

namespace {

// Steps through nested tags in a loop. It relies on each tag holding its one item, which
// decode_one ensures; a tag node built by hand without an item would break front().
Item& untagged(Item& item) {
    Item* p = &item;
    while (p->kind == Item::Kind::Tag) p = &p->items.front();
    return *p;
}

// A scalar's JSON value; false for containers.
Expected<bool, CborError> scalar_json(Item& item, json::Value& out) {
    switch (item.kind) {
    case Item::Kind::Unsigned: out = item.number; return true;
    case Item::Kind::Negative:
        if (item.number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return unexpected(CborError::NotJson);
        }
        // Subtracting from -1 reaches the whole signed range without overflow: number 0 gives -1,
        // and 2^63 - 1 gives -2^63.
        out = -1 - static_cast<std::int64_t>(item.number);
        return true;
    case Item::Kind::Text: out = std::move(item.text); return true;
    case Item::Kind::Float: out = item.real; return true;
    case Item::Kind::Simple:
        switch (item.number) {
        case 20: out = false; return true;
        case 21: out = true; return true;
        case 22:
        case 23: out = nullptr; return true;
        default: return unexpected(CborError::NotJson);
        }
    case Item::Kind::Bytes: return unexpected(CborError::NotJson);
    // False tells the caller that `out` is an empty container of the right kind, still to be
    // filled.
    case Item::Kind::Array: out = json::Value::array(); return false;
    case Item::Kind::Map: out = json::Value::object(); return false;
    case Item::Kind::Tag: return unexpected(CborError::NotJson);  // looked through by the caller
    }
    return unexpected(CborError::NotJson);
}

// A container being converted. `src` points into the item tree, which must keep its shape during
// the walk; only texts are moved out of it.
struct JsonFrame {
    Item* src;
    // Indexes src->items directly, so a map advances it by two per entry.
    std::size_t next = 0;
    json::Value out;
    std::string key;  // the key under which `out` goes into the parent object
    json::ObjectBuilder members;  // of `out`, when it is an object
};

}  // namespace

// Converts depth first. A finished container is attached to its parent only when its frame is
// popped, so a parent holds no half-built child. Texts are moved out along the way, so the source
// item should not be read afterwards, even on failure.
Expected<json::Value, Error> to_json(Item&& item) {
    auto fail = [](CborError e) { return unexpected(Error{e, 0}); };
    try {
        Item* top_item = &untagged(item);
        json::Value result;
        auto scalar = scalar_json(*top_item, result);
        if (!scalar) return fail(scalar.error());
        if (*scalar) return result;

        // Depth is bounded by the decoder's limit; the stack keeps it off the call stack.
        std::vector<JsonFrame> stack;
        stack.push_back(JsonFrame{top_item, 0, std::move(result), {}, {}});
        while (!stack.empty()) {
            JsonFrame& f = stack.back();
            const bool is_map = f.src->kind == Item::Kind::Map;
            if (f.next >= f.src->items.size()) {
                // Moved out before the pop destroys the frame; after it, back() is the parent.
                JsonFrame done = std::move(stack.back());
                stack.pop_back();
                if (stack.empty()) return std::move(done.out);
                JsonFrame& parent = stack.back();
                if (parent.out.is_object()) {
                    parent.members.put(parent.out, std::move(done.key), std::move(done.out));
                } else {
                    parent.out.push_back(std::move(done.out));
                }
                continue;
            }
            std::string key;
            if (is_map) {
                // Keys may carry tags as well, so they are looked through before the type test.
                Item& k = untagged(f.src->items[f.next]);
                if (k.kind != Item::Kind::Text) return fail(CborError::NonTextKey);
                key = std::move(k.text);
                ++f.next;
            }
            // For a map this is the value after the key. decode_one refuses maps with an odd
            // number of items, so the index is in range.
            Item& child = untagged(f.src->items[f.next]);
            ++f.next;
            json::Value v;
            auto s = scalar_json(child, v);
            if (!s) return fail(s.error());
            if (!*s) {
                // `f` is invalidated by the push.
                stack.push_back(JsonFrame{&child, 0, std::move(v), std::move(key), {}});
                continue;
            }
            if (is_map) {
                f.members.put(f.out, std::move(key), std::move(v));
            } else {
                f.out.push_back(std::move(v));
            }
        }
        return fail(CborError::NotJson);  // unreachable
    } catch (const std::exception&) {
        // Only allocation can throw here; the value is dropped like any unusable one.
        return fail(CborError::NotJson);
    }
}

}  // namespace support::cbor
