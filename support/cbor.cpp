#include "support/cbor.h"

#include "support/half_float.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <bit>
#include <limits>
#include <utility>

namespace support::cbor {

std::string Error::to_string() const {
    return fmt::format("{} at offset {}", message(kind), offset);
}

namespace {

constexpr std::uint64_t kIndefinite = std::numeric_limits<std::uint64_t>::max();
// Claimed lengths are checked against the input; this only caps what is reserved up
// front, so that a claim cannot make nested containers reserve the input many times over.
constexpr std::size_t kReserveCap = 1024;

struct Head {
    std::uint8_t major = 0;
    std::uint8_t info = 0;
    std::uint64_t argument = 0;  // kIndefinite for the indefinite forms
};

Expected<Head, CborError> read_head(ByteCursor& c) {
    auto ib = c.u8();
    if (!ib) return unexpected(CborError::Truncated);
    Head h;
    h.major = static_cast<std::uint8_t>(*ib >> 5);
    h.info = static_cast<std::uint8_t>(*ib & 0x1F);
    if (h.info < 24) {
        h.argument = h.info;
        return h;
    }
    switch (h.info) {
    case 24: {
        auto v = c.u8();
        if (!v) return unexpected(CborError::Truncated);
        h.argument = *v;
        return h;
    }
    case 25: {
        auto v = c.u16_be();
        if (!v) return unexpected(CborError::Truncated);
        h.argument = *v;
        return h;
    }
    case 26: {
        auto v = c.u32_be();
        if (!v) return unexpected(CborError::Truncated);
        h.argument = *v;
        return h;
    }
    case 27: {
        auto v = c.u64_be();
        if (!v) return unexpected(CborError::Truncated);
        h.argument = *v;
        return h;
    }
    case 31:
        // Integers and tags have no indefinite form; for major 7 this is the break.
        if (h.major == 0 || h.major == 1 || h.major == 6) return unexpected(CborError::ReservedInfo);
        h.argument = kIndefinite;
        return h;
    default: return unexpected(CborError::ReservedInfo);
    }
}

// The payload of a byte or text string whose head has been read.
Expected<std::string, CborError> read_string(ByteCursor& c, const Head& h) {
    std::string out;
    auto chunk = [&](std::uint64_t n) -> Expected<void, CborError> {
        if (n > c.remaining()) return unexpected(CborError::Truncated);
        auto t = c.text(static_cast<std::size_t>(n));
        if (!t) return unexpected(CborError::Truncated);
        // Each chunk of a text string must be valid UTF-8 on its own.
        if (h.major == 3 && !utf8::is_valid(*t)) return unexpected(CborError::InvalidUtf8);
        out.append(*t);
        return {};
    };
    if (h.argument != kIndefinite) {
        auto r = chunk(h.argument);
        if (!r) return unexpected(r.error());
        return out;
    }
    for (;;) {
        auto next = c.peek(1);
        if (!next) return unexpected(CborError::Truncated);
        if ((*next)[0] == 0xFF) {
            (void)c.skip(1);
            return out;
        }
        auto ch = read_head(c);
        if (!ch) return unexpected(ch.error());
        if (ch->major != h.major || ch->argument == kIndefinite) return unexpected(CborError::BadChunk);
        auto r = chunk(ch->argument);
        if (!r) return unexpected(r.error());
    }
}

struct Frame {
    Item* item;
    std::uint64_t remaining;  // items still to come; unused for indefinite frames
    bool indefinite;
};

}  // namespace

Expected<Item, Error> decode_one(ByteCursor& c, int depth_limit, std::size_t item_limit) {
    Item root;
    std::size_t items = 0;
    std::vector<Frame> stack;
    stack.reserve(depth_limit > 0 ? static_cast<std::size_t>(depth_limit) : 0);

    for (;;) {
        const std::size_t offset = c.position();
        auto fail = [offset](CborError e) { return unexpected(Error{e, offset}); };

        auto peeked = c.peek(1);
        if (!peeked) return fail(CborError::Truncated);
        if ((*peeked)[0] == 0xFF) {
            if (stack.empty() || !stack.back().indefinite) return fail(CborError::UnexpectedBreak);
            const Item& open = *stack.back().item;
            // A map closed between a key and its value.
            if (open.kind == Item::Kind::Map && open.items.size() % 2 != 0) {
                return fail(CborError::UnexpectedBreak);
            }
            (void)c.skip(1);
            stack.pop_back();
        } else {
            auto h = read_head(c);
            if (!h) return fail(h.error());
            if (items == item_limit) return fail(CborError::TooManyItems);
            ++items;

            Item item;
            std::uint64_t children = 0;
            bool container = false;
            switch (h->major) {
            case 0:
                item.kind = Item::Kind::Unsigned;
                item.number = h->argument;
                break;
            case 1:
                item.kind = Item::Kind::Negative;
                item.number = h->argument;
                break;
            case 2:
            case 3: {
                auto s = read_string(c, *h);
                if (!s) return fail(s.error());
                item.kind = h->major == 2 ? Item::Kind::Bytes : Item::Kind::Text;
                item.text = std::move(*s);
                break;
            }
            case 4:
            case 5: {
                item.kind = h->major == 4 ? Item::Kind::Array : Item::Kind::Map;
                container = true;
                children = h->argument;
                if (children != kIndefinite) {
                    // Every item takes at least one byte.
                    const std::uint64_t per = h->major == 4 ? 1 : 2;
                    if (children > c.remaining() / per) return fail(CborError::Truncated);
                    children *= per;
                    item.items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(children, kReserveCap)));
                }
                break;
            }
            case 6:
                item.kind = Item::Kind::Tag;
                item.number = h->argument;
                container = true;
                children = 1;
                break;
            default:  // 7
                if (h->info < 24) {
                    item.kind = Item::Kind::Simple;
                    item.number = h->argument;
                } else if (h->info == 24) {
                    if (h->argument < 32) return fail(CborError::BadSimple);
                    item.kind = Item::Kind::Simple;
                    item.number = h->argument;
                } else if (h->info == 25) {
                    item.kind = Item::Kind::Float;
                    item.width = FloatWidth::Half;
                    item.real = half_to_float(static_cast<std::uint16_t>(h->argument));  // exact in double
                } else if (h->info == 26) {
                    item.kind = Item::Kind::Float;
                    item.width = FloatWidth::Single;
                    item.real = std::bit_cast<float>(static_cast<std::uint32_t>(h->argument));
                } else if (h->info == 27) {
                    item.kind = Item::Kind::Float;
                    item.width = FloatWidth::Double;
                    item.real = std::bit_cast<double>(h->argument);
                } else {
                    return fail(CborError::UnexpectedBreak);  // unreachable: peeked above
                }
                break;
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
                if (!top.indefinite) --top.remaining;
            }
            // Pointers stay valid: only the innermost open container grows.
            if (container && children != 0) {
                stack.push_back(Frame{placed, children == kIndefinite ? 0 : children, children == kIndefinite});
                continue;
            }
        }
        while (!stack.empty() && !stack.back().indefinite && stack.back().remaining == 0) stack.pop_back();
        if (stack.empty()) return root;
    }
}

Expected<Item, Error> decode(std::span<const std::uint8_t> bytes, int depth_limit, std::size_t item_limit) {
    ByteCursor c(bytes);
    auto item = decode_one(c, depth_limit, item_limit);
    if (!item) return item;
    if (!c.empty()) return unexpected(Error{CborError::TrailingBytes, c.position()});
    return item;
}

namespace {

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
    case Item::Kind::Array: out = json::Value::array(); return false;
    case Item::Kind::Map: out = json::Value::object(); return false;
    case Item::Kind::Tag: return unexpected(CborError::NotJson);  // looked through by the caller
    }
    return unexpected(CborError::NotJson);
}

struct JsonFrame {
    Item* src;
    std::size_t next = 0;
    json::Value out;
    std::string key;  // the key under which `out` goes into the parent object
    json::ObjectBuilder members;  // of `out`, when it is an object
};

}  // namespace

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
                Item& k = untagged(f.src->items[f.next]);
                if (k.kind != Item::Kind::Text) return fail(CborError::NonTextKey);
                key = std::move(k.text);
                ++f.next;
            }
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
