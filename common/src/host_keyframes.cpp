#include "common/src/host_keyframes.h"

#include "support/cast.h"
#include "support/log.h"

#include <array>
#include <mutex>
#include <utility>

namespace tarvelon_plugin_base {

using tarvelon_core::keyframes::KeyframeProvider;
using tarvelon_core::keyframes::KeyframeStore;
using tarvelon_core::keyframes::KeyframeType;

namespace {

constexpr std::string_view kTarget = "tarvelon_plugin_base";

struct ParamMapping {
    ParamId param;
    KeyframeType type;
    double divisor;  // the parameter's unit over the quantity's
};

// In the order the parameters are processed.
constexpr std::array<ParamMapping, 10> kMappings = {{
    {ParamId::Fov, KeyframeType::Fov, 1.0},
    {ParamId::ZoomLimit, KeyframeType::MaxZoom, 1.0},
    {ParamId::Smoothness, KeyframeType::SmoothingParamSmoothness, 100.0},
    {ParamId::LensCorrectionStrength, KeyframeType::LensCorrectionStrength, 100.0},
    {ParamId::HorizonLockAmount, KeyframeType::LockHorizonAmount, 1.0},
    {ParamId::HorizonLockRoll, KeyframeType::LockHorizonRoll, 1.0},
    {ParamId::VideoSpeed, KeyframeType::VideoSpeed, 100.0},
    {ParamId::Rotation, KeyframeType::VideoRotation, 1.0},
    {ParamId::AdditionalYaw, KeyframeType::AdditionalRotationX, 1.0},
    {ParamId::AdditionalPitch, KeyframeType::AdditionalRotationY, 1.0},
}};

}  // namespace

bool has_own_keyframes(const KeyframeStore& store, KeyframeType type) {
    const auto it = store.keyframes.find(type);
    return it != store.keyframes.end() && !it->second.empty();
}

KeyframeStore read_host_params(const BaseInstance& base, HostParams& params, std::uint64_t frame_count,
                               double frame_rate, std::uint64_t max_frames) {
    KeyframeStore local;
    bool warned = false;
    for (const ParamMapping& m : kMappings) {
        if (params.is_keyframed(m.param)) {
            support::log_info(kTarget, "param: {} is keyframed, cache_keyframes_every_frame: {}", name(m.param),
                              base.cache_keyframes_every_frame);
            if (frame_count == 0 || !base.cache_keyframes_every_frame) continue;
            std::uint64_t frames = frame_count;
            if (frames > max_frames) {
                if (!warned) {
                    support::log_warn(kTarget, "Sampling keyframed parameters at the first {} of {} frames only",
                                      max_frames, frame_count);
                    warned = true;
                }
                frames = max_frames;
            }
            for (std::uint64_t i = 0; i < frames; ++i) {
                const double frame = static_cast<double>(i);
                const auto t = support::round_cast<std::int64_t>(frame / frame_rate * 1'000'000.0);
                const auto v = params.get_f64_at(m.param, ParamTime{frame, t});
                if (v) local.insert(m.type, t, *v / m.divisor);
            }
        } else {
            support::log_info(kTarget, "param: {} NOT keyframed", name(m.param));
            if (m.param == ParamId::VideoSpeed) {
                local.insert(m.type, 0, 1.0);
                continue;
            }
            const auto v = params.get_f64(m.param);
            if (v) local.insert(m.type, 0, *v / m.divisor);
        }
    }
    return local;
}

void store_host_params(BaseInstance& base, KeyframeStore values, bool use_project_keyframes) {
    std::unique_lock lock(base.host_keyframes->lock);
    base.host_keyframes->prefer_project_keyframes = use_project_keyframes;
    std::swap(base.host_keyframes->store.keyframes, values.keyframes);
    lock.unlock();
    // The old keyframes are freed here, outside the lock the render threads read under.
}

void apply_params_to_manager(BaseInstance& base, HostParams& params, bool use_project_keyframes,
                             std::uint64_t frame_count, double frame_rate, std::uint64_t max_frames) {
    store_host_params(base, read_host_params(base, params, frame_count, frame_rate, max_frames),
                      use_project_keyframes);
}

void install_keyframe_provider(const std::shared_ptr<HostKeyframes>& host,
                               tarvelon_core::Locked<KeyframeStore>& target) {
    auto provider = std::make_shared<const KeyframeProvider>(
        [host](const KeyframeStore& asking, KeyframeType type, double time_ms) {
            return host_keyframe_value(*host, asking, type, time_ms);
        });
    std::shared_ptr<const KeyframeProvider> old;
    {
        std::unique_lock lock(target.lock);
        old = std::exchange(target.value.provider, std::move(provider));
    }
}

std::optional<double> host_keyframe_value(const HostKeyframes& host, const KeyframeStore& asking, KeyframeType type,
                                          double time_ms) {
    std::shared_lock lock(host.lock);
    if (host.prefer_project_keyframes && has_own_keyframes(asking, type)) return std::nullopt;
    return host.store.keyframe_value(type, time_ms);
}

}  // namespace tarvelon_plugin_base
