// The CBOR decoder on any bytes. An item is self-delimiting, so a well-formed input cut
// short is always "truncated", and bytes after it do not change the item read before
// them. An item with a JSON form, written again as CBOR, decodes to the same JSON.

#include "fuzz/fuzz_check.h"
#include "support/byte_cursor.h"
#include "support/cbor.h"
#include "support/json.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace cbor = support::cbor;
using tarvelon_fuzz::check;

namespace {

// Item equality with reals compared by their bits, so that a NaN equals itself.
bool same(const cbor::Item& a, const cbor::Item& b) {
    std::vector<std::pair<const cbor::Item*, const cbor::Item*>> open{{&a, &b}};
    while (!open.empty()) {
        const auto [x, y] = open.back();
        open.pop_back();
        if (x->kind != y->kind || x->number != y->number || x->width != y->width || x->text != y->text ||
            std::bit_cast<std::uint64_t>(x->real) != std::bit_cast<std::uint64_t>(y->real) ||
            x->items.size() != y->items.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x->items.size(); ++i) open.emplace_back(&x->items[i], &y->items[i]);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto item = cbor::decode(bytes);
    if (!item) return 0;

    for (const std::size_t cut : {size - 1, size / 2}) {
        if (cut >= size) continue;
        const auto part = cbor::decode(bytes.first(cut));
        check(!part && part.error().kind == cbor::CborError::Truncated, "a cut item does not read as truncated");
    }

    std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
    longer.push_back(0xFF);  // a stray break
    support::ByteCursor cursor(longer);
    const auto first = cbor::decode_one(cursor);
    check(first && same(*first, *item) && cursor.position() == size, "bytes after an item change what is read");
    const auto trailing = cbor::decode(longer);
    check(!trailing && trailing.error().kind == cbor::CborError::TrailingBytes, "trailing bytes are accepted");

    auto as_json = cbor::to_json(std::move(*item));
    if (!as_json) return 0;
    const std::vector<std::uint8_t> again = support::json::Value::to_cbor(*as_json);
    auto reread = cbor::decode(again);
    check(reread.has_value(), "CBOR written from a decoded item does not decode");
    const auto reread_json = cbor::to_json(std::move(*reread));
    // Compared as written, so that a NaN equals itself.
    check(reread_json && support::json::Value::to_cbor(*reread_json) == again,
          "CBOR written from a decoded item decodes to another value");
    return 0;
}
