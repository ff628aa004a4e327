// Keyframes from any JSON text. What a store reads is written and read back to the same
// keyframes, and every keyframed quantity gives a finite value at and between its
// keyframes.

#include "fuzz/fuzz_check.h"
#include "src/core/keyframes/keyframes.h"
#include "support/json.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace json = support::json;
using namespace tarvelon_core::keyframes;
using tarvelon_fuzz::check;

namespace {

// The quantities and keyframes a store holds.
std::size_t count(const KeyframeStore& store) {
    std::size_t n = store.keyframes.size();
    for (const auto& [type, timeline] : store.keyframes) n += timeline.size();
    return n;
}

tarvelon_fuzz::Outcome outcome(const std::uint8_t* data, std::size_t size) {
    const auto value = json::parse(tarvelon_fuzz::text_of(data, size));
    if (!value) return std::nullopt;
    KeyframeStore store;
    keyframes_from_json(store, *value);
    return count(store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool muted = (tarvelon_fuzz::mute_log_output(), true);
    (void)muted;

    const auto value = json::parse(tarvelon_fuzz::text_of(data, size));
    if (!value) return 0;
    KeyframeStore store;
    keyframes_from_json(store, *value);

    const json::Value stored = keyframes_to_json(store);
    KeyframeStore back;
    keyframes_from_json(back, *json::parse(json::write(stored)));
    check(back.keyframes == store.keyframes, "written keyframes read back differently");

    for (const auto& [type, timeline] : store.keyframes) {
        for (const auto& [time_us, keyframe] : timeline) {
            const double time_ms = static_cast<double>(time_us) / 1000.0;
            for (const double t : {time_ms, time_ms + 0.5, time_ms - 0.5}) {
                const auto v = store.keyframe_value(type, t);
                check(v && std::isfinite(*v), "a keyframed quantity has no finite value");
            }
        }
    }

    tarvelon_fuzz::check_cuts(data, size, count(store), outcome);
    return 0;
}
