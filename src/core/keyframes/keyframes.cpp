/*
 * Looks up the value of a keyframed quantity at a time and converts the store to and from JSON. A
 * lookup asks the provider first and falls back to the store's own timeline, where the two
 * neighbouring keyframes' easings are merged into one curve that weights their values. Reading
 * builds a whole map aside from strict small parsers, each returning nothing on bad input, and
 * moves it into the store only when every part passed. Provider calls share one recursive lock and
 * a failure flag that, once set, stays set.
 */
#include "src/core/keyframes/keyframes.h"

#include "support/cast.h"
#include "support/log.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>

namespace tarvelon_core::keyframes {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::keyframes";

// Indexed by the enum's value, which the enum's numbering fixes.
constexpr std::array<std::string_view, kKeyframeTypeCount> kTypeNames = {
    "Fov",
    "VideoRotation",
    "ZoomingSpeed",
    "ZoomingCenterX",
    "ZoomingCenterY",
    "MaxZoom",
    "AdditionalRotationX",
    "AdditionalRotationY",
    "AdditionalRotationZ",
    "AdditionalTranslationX",
    "AdditionalTranslationY",
    "AdditionalTranslationZ",
    "BackgroundMargin",
    "BackgroundFeather",
    "LockHorizonAmount",
    "LockHorizonRoll",
    "LensCorrectionStrength",
    "LightRefractionCoeff",
    "SmoothingParamTimeConstant",
    "SmoothingParamTimeConstant2",
    "SmoothingParamSmoothness",
    "SmoothingParamPitch",
    "SmoothingParamRoll",
    "SmoothingParamYaw",
    "VideoSpeed",
};
// Checks the count only, and only while VideoSpeed stays the last enumerator. The order of the
// names must be kept in step with the enum by hand, since both name lookups convert between index
// and enum value.
static_assert(static_cast<std::size_t>(KeyframeType::VideoSpeed) + 1 == kKeyframeTypeCount);

// The list easing_from_name searches; an easing left out of it could be written but not read back.
constexpr std::array<Easing, 4> kEasings = {Easing::NoEasing, Easing::EaseIn, Easing::EaseOut,
                                            Easing::EaseInOut};

// b − a for a < b, exact before the one rounding to double even when the difference
// does not fit a signed 64-bit integer (keyframe times come from files).
double span(std::int64_t a, std::int64_t b) {
    // Unsigned subtraction wraps modulo 2^64, which gives the true distance whenever a < b: for a
    // = -5 and b = 3 it gives 8.
    return static_cast<double>(static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a));
}

using support::to_f32;

// ---- reading -------------------------------------------------------------------------

// The decimal text of a signed 64-bit integer as JSON writes one: no sign but '-', no
// leading zeros, no blanks, fraction or exponent.
std::optional<std::int64_t> parse_time_key(std::string_view text) {
    std::size_t digits = !text.empty() && text.front() == '-' ? 1 : 0;
    // Rejects the empty text and a lone "-", so text[digits] below is within bounds.
    if (digits >= text.size()) return std::nullopt;
    // "0" passes and "007" does not. "-0" passes too and gives 0, the same key as "0".
    if (text[digits] == '0' && text.size() > digits + 1) return std::nullopt;
    for (std::size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The digits are already checked, so what can still fail here is a number too large for 64
    // bits.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Unsigned values are tested first because is_number_integer is true for them as well, and the
// signed path could not hold the largest ones. A number with a fraction part, even 5.0, is not an
// id.
std::optional<std::uint32_t> read_id(const support::json::Value& v) {
    if (v.is_number_unsigned()) {
        return support::checked_cast<std::uint32_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) {
        return support::checked_cast<std::uint32_t>(v.get<std::int64_t>());
    }
    return std::nullopt;
}

// A name, or a map of one name to null (the other form of a unit variant).
std::optional<Easing> read_easing(const support::json::Value& v) {
    if (v.is_string()) return easing_from_name(v.get_ref<const std::string&>());
    if (v.is_object() && v.size() == 1) {
        const auto it = v.begin();
        if (!it.value().is_null()) return std::nullopt;
        return easing_from_name(it.key());
    }
    return std::nullopt;
}

// Each thread has its own generator, seeded at its first use, so concurrent callers share no state
// and need no lock. The range starts at 1, so a drawn id differs from the default 0 of a Keyframe.
std::uint32_t random_id() {
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<std::uint32_t> dist(1, 2147483639);
    return dist(gen);
}

struct ReadKeyframe {
    Keyframe keyframe;
    bool null_value = false;  // written for a non-finite value; the keyframe is skipped
};

// Accepts an object with named members, or an array of exactly three in the order id, value,
// easing. In an object, only the id may be absent and is then drawn at random; an id that is
// present but unreadable rejects the keyframe. Other members are ignored.
std::optional<ReadKeyframe> read_keyframe(const support::json::Value& v) {
    const support::json::Value* id = nullptr;
    const support::json::Value* value = nullptr;
    const support::json::Value* easing = nullptr;
    if (v.is_object()) {
        if (const auto it = v.find("id"); it != v.end()) id = &*it;
        if (const auto it = v.find("value"); it != v.end()) value = &*it;
        if (const auto it = v.find("easing"); it != v.end()) easing = &*it;
    } else if (v.is_array()) {
        if (v.size() != 3) return std::nullopt;
        id = &v[0];
        value = &v[1];
        easing = &v[2];
    } else {
        return std::nullopt;
    }
    if (value == nullptr || easing == nullptr) return std::nullopt;

    ReadKeyframe out;
    if (value->is_number()) {
        out.keyframe.value = value->get<double>();
    } else if (value->is_null()) {
        // The easing and id are still checked below, so a null value excuses nothing else in the
        // keyframe.
        out.null_value = true;
    } else {
        return std::nullopt;
    }
    const auto e = read_easing(*easing);
    if (!e) return std::nullopt;
    out.keyframe.easing = *e;
    if (id != nullptr) {
        const auto i = read_id(*id);
        if (!i) return std::nullopt;
        out.keyframe.id = *i;
    } else {
        out.keyframe.id = random_id();
    }
    return out;
}

std::optional<KeyframeMap> read_keyframes(const support::json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    KeyframeMap map;
    for (const auto& [type_name, timeline_json] : v.items()) {
        const auto type = keyframe_type_from_name(type_name);
        if (!type || !timeline_json.is_object()) return std::nullopt;
        KeyframeTimeline timeline;
        for (const auto& [time_text, keyframe_json] : timeline_json.items()) {
            const auto time_us = parse_time_key(time_text);
            if (!time_us) return std::nullopt;
            const auto kf = read_keyframe(keyframe_json);
            if (!kf) return std::nullopt;
            if (kf->null_value) {
                // A non-finite value cannot be kept; dropping the whole member for it
                // would lose every other keyframe of the project.
                support::log_warn(kTarget, "Skipping {} keyframe at {} us: its value is null", type_name,
                                  *time_us);
                continue;
            }
            timeline.insert_or_assign(*time_us, kf->keyframe);
        }
        // Stored even when the timeline is empty or all its keyframes were skipped; lookups treat
        // such a type as having no keyframes.
        map.insert_or_assign(*type, std::move(timeline));
    }
    return map;
}

}  // namespace

std::string_view name(KeyframeType type) {
    const auto i = static_cast<std::size_t>(type);
    return i < kTypeNames.size() ? kTypeNames[i] : std::string_view("unknown");
}

std::optional<KeyframeType> keyframe_type_from_name(std::string_view text) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
        if (kTypeNames[i] == text) return static_cast<KeyframeType>(i);
    }
    return std::nullopt;
}

std::string_view name(Easing easing) {
    switch (easing) {
    case Easing::NoEasing: return "NoEasing";
    case Easing::EaseIn: return "EaseIn";
    case Easing::EaseOut: return "EaseOut";
    case Easing::EaseInOut: return "EaseInOut";
    }
    return "unknown";  // unreachable
}

std::optional<Easing> easing_from_name(std::string_view text) {
    for (const Easing e : kEasings) {
        if (name(e) == text) return e;
    }
    return std::nullopt;
}

KeyframeProvider::KeyframeProvider(KeyframeProviderFn fn) : fn_(std::move(fn)) {}

// Takes the lock for the whole run of the callable. A nested call that throws is caught in its own
// frame, so the outer callable just receives nothing for it and may still return an answer, which
// is passed on.
std::optional<double> KeyframeProvider::call(const KeyframeStore& asking, KeyframeType type,
                                             double time_ms) const noexcept {
    // The unlocked test lets callers of a failed provider leave without waiting for the mutex.
    if (failed() || !fn_) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Checked again under the lock: a call that failed while we waited poisons this one.
    if (failed()) return std::nullopt;
    try {
        return fn_(asking, type, time_ms);
    } catch (...) {
        // Set while the lock is still held, so threads queued on the mutex see it in their second
        // check.
        failed_.store(true, std::memory_order_release);
        support::log_error(kTarget, "Keyframe provider failed; using the store's own keyframes from now on");
        return std::nullopt;
    }
}

std::optional<double> KeyframeStore::keyframe_value(KeyframeType type, double time_ms) const {
    // Scales both paths: with a scale of 0.5, a request for 1000 ms asks the provider for 500 ms
    // and the timeline for 500000 us.
    const double scale = fps_scale.value_or(1.0);
    if (provider) {
        if (auto v = provider->call(*this, type, time_ms * scale)) return v;
    }
    const auto entry = keyframes.find(type);
    if (entry == keyframes.end() || entry->second.empty()) return std::nullopt;
    const KeyframeTimeline& timeline = entry->second;
    // A single keyframe holds for all times, so no neighbours are needed.
    if (timeline.size() == 1) return timeline.begin()->second.value;

    const auto h = support::round_cast<std::int64_t>(time_ms * 1000.0 * scale);
    // Clamping makes times outside the timeline take the first or last value.
    const std::int64_t f = std::max(timeline.begin()->first, std::min(timeline.rbegin()->first, h));

    // f lies within the timeline, so some keyframe is at or before it.
    auto next = timeline.upper_bound(f);
    // next may be end() when f is the last key; prev is then the last keyframe and the exact match
    // below returns before next is read.
    const auto prev = std::prev(next);
    if (prev->first == f) return prev->second.value;
    // Not on a keyframe, so f == h lies strictly between prev and next.
    const double t = span(prev->first, h) / span(prev->first, next->first);
    const Easing e = combine_easing(prev->second.easing, next->second.easing);
    // With values 10 at 0 us and 20 at 1000000 us and no easing, h = 250000 gives t = 0.25 and the
    // result 12.5.
    return apply_easing(e, prev->second.value, next->second.value, t);
}

// A provider that answers only at other times does not count here; the store's own keyframes then
// decide.
bool KeyframeStore::is_keyframed(KeyframeType type) const {
    if (provider && provider->call(*this, type, 0.0)) return true;
    const auto entry = keyframes.find(type);
    return entry != keyframes.end() && !entry->second.empty();
}

// The time is stored as given, without fps_scale, which applies to lookups alone. Replacing a
// keyframe also resets its easing and id.
void KeyframeStore::insert(KeyframeType type, std::int64_t time_us, double value) {
    KeyframeTimeline& timeline = keyframes[type];
    // Keyframes mostly come in time order: the end is then the right place at once.
    timeline.insert_or_assign(timeline.end(), time_us, Keyframe{random_id(), value, Easing::NoEasing});
}

// The names swap sides: a keyframe that eases out makes the segment after it start slowly, which
// is the EaseIn curve. So EaseOut followed by NoEasing gives EaseIn, while EaseIn followed by
// EaseOut gives NoEasing.
Easing combine_easing(Easing prev, Easing next) {
    const bool eased_start = prev == Easing::EaseOut || prev == Easing::EaseInOut;
    const bool eased_end = next == Easing::EaseIn || next == Easing::EaseInOut;
    if (eased_start && eased_end) return Easing::EaseInOut;
    if (eased_start) return Easing::EaseIn;
    if (eased_end) return Easing::EaseOut;
    return Easing::NoEasing;
}

double apply_easing(Easing easing, double a, double b, double t) {
    constexpr float pi = 3.1415927f;
    double w = t;
    switch (easing) {
    case Easing::NoEasing: break;
    case Easing::EaseIn: w = static_cast<double>(1.0f - std::cos(to_f32(t) * pi * 0.5f)); break;
    case Easing::EaseOut: w = static_cast<double>(std::sin(to_f32(t) * pi * 0.5f)); break;
    case Easing::EaseInOut: w = static_cast<double>((std::cos(to_f32(t) * pi) - 1.0f) * -0.5f); break;
    }
    return b * w + a * (1.0 - w);
}

void keyframes_from_json(KeyframeStore& store, const support::json::Value& v) {
    // Cleared first, so a rejected value and an exception both end with an empty map. The
    // provider, offsets and fps_scale are left as they were.
    store.keyframes.clear();
    try {
        if (auto map = read_keyframes(v)) store.keyframes = std::move(*map);
    } catch (const std::exception& e) {
        // Only allocation can throw here; the store stays empty as for a rejected value.
        support::log_error(kTarget, "Reading keyframes failed: {}", e.what());
    }
}

// A type with an empty timeline is written as an empty object, which reads back as such. A
// keyframe whose value became null is dropped on the next read.
support::json::Value keyframes_to_json(const KeyframeStore& store) {
    support::json::Value out = support::json::Value::object();
    for (const auto& [type, timeline] : store.keyframes) {
        support::json::Value times = support::json::Value::object();
        for (const auto& [time_us, kf] : timeline) {
            support::json::Value k = support::json::Value::object();
            k["id"] = kf.id;
            k["value"] = support::json::real(kf.value);
            k["easing"] = std::string(name(kf.easing));
            times[std::to_string(time_us)] = std::move(k);
        }
        out[std::string(name(type))] = std::move(times);
    }
    return out;
}

}  // namespace tarvelon_core::keyframes
