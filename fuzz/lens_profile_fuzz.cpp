// Lens profiles from any text and from any JSON value. A profile read from text is
// written, read back from the written value and written again to the same text, and
// the text and value readers read a text alike.

#include "fuzz/fuzz_check.h"
#include "src/core/lens/lens_profile.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace json = support::json;
using tarvelon_core::LensProfile;
using tarvelon_fuzz::check;

namespace {

// The written form of a profile, or nothing when it has none.
std::optional<std::string> written(const LensProfile& p) {
    auto v = p.serialize();
    if (!v) return std::nullopt;
    return json::write(*v);
}

tarvelon_fuzz::Outcome outcome(const std::uint8_t* data, std::size_t size) {
    auto p = LensProfile::from_json(tarvelon_fuzz::text_of(data, size));
    if (!p) return std::nullopt;
    const auto text = written(*p);
    return text ? text->size() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tarvelon_fuzz::text_of(data, size);

    // Any value at all, through the borrowed and the owned value readers.
    const auto value = json::parse(text);
    if (value) {
        const auto borrowed = LensProfile::from_json_value(*value);
        const auto owned = LensProfile::from_value(*value);
        check(borrowed.has_value() == owned.has_value(), "the borrowed and owned value readers disagree");
        if (borrowed) {
            check(written(*borrowed) == written(*owned), "the borrowed and owned value readers read differently");
        }
        LensProfile loaded;
        loaded.load_from_json_value(*value);
        if (borrowed) {
            auto completed = *borrowed;
            completed.update_radial_distortion_limit();
            check(written(loaded) == written(completed), "load_from_json_value differs from the value reader");
        } else {
            check(loaded == LensProfile{}, "a value that does not read changed the profile");
        }
    }

    const auto profile = LensProfile::from_json(text);
    if (!profile) return 0;
    // Members the text reader skips count no depth; a value tree is limited.
    if (value) {
        auto from_tree = LensProfile::from_json_value(*value);
        check(from_tree.has_value(), "the value reader rejects a text the text reader reads");
        from_tree->update_radial_distortion_limit();
        check(written(*from_tree) == written(*profile), "the text and value readers read a text differently");
    } else {
        check(value.error().message == json::msg::kRecursionLimit, "a text read as a profile is not JSON");
    }
    const auto stored = profile->serialize();
    if (!stored) return 0;
    const std::string first = json::write(*stored);
    const auto back = LensProfile::from_json_value(*stored);
    check(back.has_value(), "a written profile does not read back");
    check(written(*back) == first, "a written profile reads back to another profile");

    tarvelon_fuzz::check_cuts(data, size, first.size(), outcome);
    return 0;
}
