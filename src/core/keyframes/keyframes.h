#pragma once
// Keyframe store: per quantity, a time-ordered list of keyframes that a stabilisation
// quantity follows over the clip, with easing between neighbours; and the JSON form of
// the store in project files (the "keyframes" member).
//
// A store is a plain value: copies may be read from several threads at once. The
// manager's own store is guarded by the manager's lock, not by the store. Copies share
// the provider, whose own mutex serialises its calls.

#include "support/json.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tarvelon_core::keyframes {

// The keyframable quantities. The numbering is the order of the store and of the
// project file's members; the names are the project file's texts.
enum class KeyframeType : std::uint8_t {
    Fov,
    VideoRotation,
    ZoomingSpeed,
    ZoomingCenterX,
    ZoomingCenterY,
    MaxZoom,
    AdditionalRotationX,
    AdditionalRotationY,
    AdditionalRotationZ,
    AdditionalTranslationX,
    AdditionalTranslationY,
    AdditionalTranslationZ,
    BackgroundMargin,
    BackgroundFeather,
    LockHorizonAmount,
    LockHorizonRoll,
    LensCorrectionStrength,
    LightRefractionCoeff,
    SmoothingParamTimeConstant,
    SmoothingParamTimeConstant2,
    SmoothingParamSmoothness,
    SmoothingParamPitch,
    SmoothingParamRoll,
    SmoothingParamYaw,
    VideoSpeed,
};
inline constexpr std::size_t kKeyframeTypeCount = 25;

std::string_view name(KeyframeType type);
// Exact, case-sensitive match of a name.
std::optional<KeyframeType> keyframe_type_from_name(std::string_view text);

enum class Easing : std::uint8_t { NoEasing, EaseIn, EaseOut, EaseInOut };

std::string_view name(Easing easing);
std::optional<Easing> easing_from_name(std::string_view text);

struct Keyframe {
    std::uint32_t id = 0;  // kept and written back; no computation uses it
    double value = 0.0;    // in the quantity's own unit
    Easing easing = Easing::NoEasing;
    bool operator==(const Keyframe&) const = default;
};

// Time in microseconds to keyframe.
using KeyframeTimeline = std::map<std::int64_t, Keyframe>;
using KeyframeMap = std::map<KeyframeType, KeyframeTimeline>;

struct KeyframeStore;

// The answer of a provider for a quantity at a time in milliseconds, or nothing.
using KeyframeProviderFn =
    std::function<std::optional<double>(const KeyframeStore& asking, KeyframeType type, double time_ms)>;

// A callable asked before the store's own keyframes (the host application's keyframes
// come in this way). Shared by every copy of a store; calls are serialised by its
// mutex. The callable may ask a store for another quantity, which calls the provider
// again on the same thread: the mutex is recursive so that such a call goes through
// instead of waiting for itself. A call that throws marks the provider failed: it is
// never called again and every store sharing it answers from its own keyframes.
class KeyframeProvider {
public:
    explicit KeyframeProvider(KeyframeProviderFn fn);
    KeyframeProvider(const KeyframeProvider&) = delete;
    KeyframeProvider& operator=(const KeyframeProvider&) = delete;

    // Nothing when failed, when the callable gives nothing, or when it throws.
    std::optional<double> call(const KeyframeStore& asking, KeyframeType type, double time_ms) const noexcept;
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

private:
    KeyframeProviderFn fn_;
    mutable std::recursive_mutex mutex_;  ///< serialises calls of fn_ between threads
    mutable std::atomic<bool> failed_{false};
};

struct KeyframeStore {
    // Applied to every time before a lookup: host frame rate / video frame rate when
    // the two differ, absent otherwise.
    std::optional<double> fps_scale;
    // A type may be present with no keyframes; it then counts as not keyframed.
    KeyframeMap keyframes;
    // Copy of the motion track's synchronisation offsets (timestamp to offset); kept
    // for callers, which add the offset at a time before asking for a value.
    std::map<std::int64_t, double> offsets;
    std::shared_ptr<const KeyframeProvider> provider;

    // The value of `type` at `time_ms`: the provider's answer when it gives one, else
    // the eased interpolation of the neighbouring keyframes (the first or last value
    // outside them), else nothing. Allocates nothing.
    std::optional<double> keyframe_value(KeyframeType type, double time_ms) const;
    // True when the provider answers for time 0 or the store has a keyframe of `type`.
    bool is_keyframed(KeyframeType type) const;
    // Puts a keyframe of `type` at `time_us` with a fresh id and no easing; one already
    // at that time is replaced.
    void insert(KeyframeType type, std::int64_t time_us, double value);
};

// b × w + a × (1 − w), with the weight w of `easing` at position t (t itself for
// NoEasing; the eased curves in single precision).
double apply_easing(Easing easing, double a, double b, double t);

// The easing of the segment between keyframes `prev` and `next`: eased at the start
// when prev eases out, at the end when next eases in.
Easing combine_easing(Easing prev, Easing next);

// Replaces the store's keyframes with those of a project's "keyframes" value. Reading is
// all or nothing: a value breaking any rule leaves the store without keyframes, and is
// not reported. The one exception is a keyframe whose "value" is null (how a non-finite
// value is written): only that keyframe is skipped, with a warning.
void keyframes_from_json(KeyframeStore& store, const support::json::Value& v);

// The "keyframes" value of a store: types in their order, times ascending, each
// keyframe as {"id", "value", "easing"}; a non-finite value as null.
support::json::Value keyframes_to_json(const KeyframeStore& store);

}  // namespace tarvelon_core::keyframes
