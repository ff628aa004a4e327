// The JSON text reader on any bytes: a text either fails or gives a value whose written
// form reads back to the same value and is then written the same; skipping a text
// succeeds and fails where reading it does.

#include "fuzz/fuzz_check.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace json = support::json;
using tarvelon_fuzz::check;

namespace {

// How much a value holds: one per value, plus the bytes of its texts and keys. Not the
// written size: a number one digit shorter may be written longer (28 digits give
// 2.888888888888889e27, 27 give 288888888888888900000000000.0).
std::size_t measure(const json::Value& root) {
    std::size_t total = 0;
    std::vector<const json::Value*> open{&root};
    while (!open.empty()) {
        const json::Value& v = *open.back();
        open.pop_back();
        ++total;
        if (v.is_string()) total += v.get_ref<const std::string&>().size();
        if (v.is_object()) {
            for (const auto& [key, member] : v.items()) {
                total += key.size();
                open.push_back(&member);
            }
        } else if (v.is_array()) {
            for (const auto& element : v) open.push_back(&element);
        }
    }
    return total;
}

tarvelon_fuzz::Outcome outcome(const std::uint8_t* data, std::size_t size) {
    auto v = json::parse(tarvelon_fuzz::text_of(data, size));
    if (!v) return std::nullopt;
    return measure(*v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tarvelon_fuzz::text_of(data, size);
    const auto value = json::parse(text);

    // Skipping counts no depth, so it passes a text nested past the limit.
    json::Reader skipper(text);
    auto skipped = skipper.skip_value();
    if (skipped) skipped = skipper.finish();
    if (value) {
        check(skipped.has_value(), "skip_value rejects a text that parse reads");
    } else if (value.error().message != json::msg::kRecursionLimit) {
        // The two may name the fault differently (a trailing comma in an object is also
        // a key that is not a string), but not place it elsewhere.
        check(!skipped && skipped.error().line == value.error().line &&
                  skipped.error().column == value.error().column,
              "skip_value and parse fail at different places");
    }
    if (!value) return 0;

    const std::string written = json::write(*value);
    const auto again = json::parse(written);
    check(again.has_value(), "the written form of a value does not read");
    check(*again == *value, "the written form reads back to another value");
    check(json::write(*again) == written, "a written text is written differently when read again");
    const auto pretty = json::parse(json::write_pretty(*value));
    check(pretty && *pretty == *value, "the pretty form reads back to another value");

    tarvelon_fuzz::check_cuts(data, size, measure(*value), outcome);
    return 0;
}
