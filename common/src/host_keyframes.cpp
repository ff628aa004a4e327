/*
 * Samples the host's parameters into a keyframe store and lets every bound manager read that store
 * through a provider. Values flow from read_host_params through update_host_params, which stops
 * when nothing changed and otherwise locks all readers, swaps the values in and flags the readers
 * before unlocking. bind_host_keyframes registers a manager as a reader and installs the provider,
 * whose lookups end in host_keyframe_value. The parameters lock of a manager is taken before the
 * lock of any keyframe store, and the list of readers relies on the instance's write lock.
 */
#include "common/src/host_keyframes.h"

#include "support/cast.h"
#include "support/log.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tarvelon_plugin_base {

using tarvelon_core::keyframes::KeyframeProvider;
using tarvelon_core::keyframes::KeyframeStore;
using tarvelon_core::keyframes::KeyframeType;

namespace {

constexpr std::string_view kTarget = "tarvelon_plugin_base";

// Host values are divided by `divisor` before they are stored: a smoothness of 50 with divisor 100
// is kept as 0.5.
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

// A timeline that exists but holds no keyframes counts as absent.
bool has_own_keyframes(const KeyframeStore& store, KeyframeType type) {
    const auto it = store.keyframes.find(type);
    return it != store.keyframes.end() && !it->second.empty();
}

// Builds a separate store and leaves `base` untouched, so the host is queried without holding the
// store's lock.
KeyframeStore read_host_params(const BaseInstance& base, HostParams& params, std::uint64_t frame_count,
                               double frame_rate, std::uint64_t max_frames) {
    KeyframeStore local;
    bool warned = false;
    for (const ParamMapping& m : kMappings) {
        if (params.is_keyframed(m.param)) {
            support::log_info(kTarget, "param: {} is keyframed, cache_keyframes_every_frame: {}", name(m.param),
                              base.cache_keyframes_every_frame);
            // The parameter then gets no entry at all in the result, not even a constant one.
            if (frame_count == 0 || !base.cache_keyframes_every_frame) continue;
            std::uint64_t frames = frame_count;
            if (frames > max_frames) {
                // The limit applies to each keyframed parameter, but one call logs it once.
                if (!warned) {
                    support::log_warn(kTarget, "Sampling keyframed parameters at the first {} of {} frames only",
                                      max_frames, frame_count);
                    warned = true;
                }
                frames = max_frames;
            }
            for (std::uint64_t i = 0; i < frames; ++i) {
                const double frame = static_cast<double>(i);
                // Frame index to microseconds: at 60 fps frame 1 is rounded to 16667 and frame 3
                // gives 50000. The frame rate must not be zero, since frame 0 would then give 0/0.
                const auto t = support::round_cast<std::int64_t>(frame / frame_rate * 1'000'000.0);
                const auto v = params.get_f64_at(m.param, ParamTime{frame, t});
                // A frame for which the host returns no value leaves a gap, not a zero.
                if (v) local.insert(m.type, t, *v / m.divisor);
            }
        } else {
            support::log_info(kTarget, "param: {} NOT keyframed", name(m.param));
            // A speed without keyframes is entered as 1.0 without asking the host for its value.
            if (m.param == ParamId::VideoSpeed) {
                local.insert(m.type, 0, 1.0);
                continue;
            }
            // A constant parameter becomes a single keyframe at time 0.
            const auto v = params.get_f64(m.param);
            if (v) local.insert(m.type, 0, *v / m.divisor);
        }
    }
    return local;
}

// Locks only the host store. The caller must already hold the parameters locks of the readers, as
// update_host_params does.
void store_host_params(BaseInstance& base, KeyframeStore values, bool use_project_keyframes) {
    std::unique_lock lock(base.host_keyframes->lock);
    base.host_keyframes->prefer_project_keyframes = use_project_keyframes;
    // Only the keyframes are exchanged, in constant time; the other members of the held store stay
    // in place.
    std::swap(base.host_keyframes->store.keyframes, values.keyframes);
    lock.unlock();
    // The old keyframes are freed here, outside the lock the render threads read under.
}

bool host_params_equal(const BaseInstance& base, const KeyframeStore& values, bool use_project_keyframes) {
    const auto same_points = [](const tarvelon_core::keyframes::KeyframeTimeline& a,
                                const tarvelon_core::keyframes::KeyframeTimeline& b) {
        // The form with both end iterators also returns false when the lengths differ. Values are
        // compared exactly, so a NaN counts as a change.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            return x.first == y.first && x.second.value == y.second.value && x.second.easing == y.second.easing;
        });
    };
    // Shared, so lookups by renders can go on during the comparison. It is released on return,
    // before update_host_params takes any parameters lock.
    std::shared_lock lock(base.host_keyframes->lock);
    const auto& held = base.host_keyframes->store.keyframes;
    return base.host_keyframes->prefer_project_keyframes == use_project_keyframes &&
           std::equal(held.begin(), held.end(), values.keyframes.begin(), values.keyframes.end(),
                      [&](const auto& x, const auto& y) { return x.first == y.first && same_points(x.second, y.second); });
}

bool update_host_params(BaseInstance& base, KeyframeStore values, bool use_project_keyframes) {
    if (host_params_equal(base, values, use_project_keyframes)) return false;
    // These strong references are declared before the locks: locals are destroyed in reverse
    // order, so each manager outlives the lock held on it.
    const std::vector<SharedManager> readers = host_store_readers(base);
    // Held until the function returns, so nobody who needs a parameters lock can get in between
    // the new values and the flags.
    auto changing = lock_parameters_of(readers);
    store_host_params(base, std::move(values), use_project_keyframes);
    // Any value may have changed: the smoothing level, with zoom and frame after it.
    for (const SharedManager& m : readers) flag_full_recompute(*m);
    return true;
}

void apply_params_to_manager(BaseInstance& base, HostParams& params, bool use_project_keyframes,
                             std::uint64_t frame_count, double frame_rate, std::uint64_t max_frames) {
    (void)update_host_params(base, read_host_params(base, params, frame_count, frame_rate, max_frames),
                             use_project_keyframes);
}

// Returns the live managers bound to the store plus those in `also`, each once and without nulls,
// as strong references the caller keeps while working on them.
std::vector<SharedManager> host_store_readers(BaseInstance& base, std::span<const SharedManager> also) {
    auto& readers = base.host_keyframes->readers;
    std::erase_if(readers, [](const std::weak_ptr<tarvelon_core::StabManager>& w) { return w.expired(); });
    std::vector<SharedManager> out;
    out.reserve(readers.size() + also.size());
    for (const auto& w : readers) {
        // The last owner may let go after the pruning above, so a null result is still possible
        // here.
        if (SharedManager m = w.lock()) out.push_back(std::move(m));
    }
    for (const SharedManager& m : also) {
        if (m) out.push_back(m);
    }
    // Ordering by owner puts duplicates side by side for unique, and gives callers with
    // overlapping sets the same locking order, which prevents two of them from waiting on each
    // other.
    std::sort(out.begin(), out.end(), std::owner_less<SharedManager>());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Expects a list as host_store_readers returns it: a null entry would be dereferenced, and a
// repeated one would request a lock this thread already holds. The locks do not keep the managers
// alive.
std::vector<std::unique_lock<support::TimedSharedMutex>> lock_parameters_of(std::span<const SharedManager> managers) {
    std::vector<std::unique_lock<support::TimedSharedMutex>> locks;
    locks.reserve(managers.size());
    for (const SharedManager& m : managers) locks.push_back(tarvelon_core::lock_parameters(*m));
    return locks;
}

// Both callers in this file hold the manager's parameters lock at this point.
void flag_full_recompute(const tarvelon_core::StabManager& manager) {
    tarvelon_core::mark_recompute_needed(manager);
    tarvelon_core::request_recompute(manager);
}

// Binding the same manager again changes nothing, because the reader list is searched first.
void bind_host_keyframes(BaseInstance& base, const SharedManager& manager) {
    auto& readers = base.host_keyframes->readers;
    const auto bound = [&](const std::weak_ptr<tarvelon_core::StabManager>& w) {
        // Two pointers share an owner when neither orders before the other. This works on expired
        // entries too and needs no temporary strong reference.
        return !w.owner_before(manager) && !manager.owner_before(w);
    };
    if (std::any_of(readers.begin(), readers.end(), bound)) return;
    std::erase_if(readers, [](const std::weak_ptr<tarvelon_core::StabManager>& w) { return w.expired(); });
    {
        const auto changing = tarvelon_core::lock_parameters(*manager);
        bool had_provider = false;
        {
            // The inner block ends this shared lock before install_keyframe_provider takes the
            // same lock exclusively; holding it longer would deadlock.
            std::shared_lock lock(manager->keyframes->lock);
            had_provider = manager->keyframes->value.provider != nullptr;
        }
        install_keyframe_provider(base.host_keyframes, *manager->keyframes);
        // Values of another store may differ from these: what the manager derived goes.
        if (had_provider) flag_full_recompute(*manager);
    }
    // Stored as a weak reference: the manager's provider owns the host store, so a strong one
    // would form a cycle that keeps both alive.
    readers.push_back(manager);
}

void install_keyframe_provider(const std::shared_ptr<HostKeyframes>& host,
                               tarvelon_core::Locked<KeyframeStore>& target) {
    // The provider captures the shared pointer, so the host store lives as long as any provider
    // that reads it, even after its BaseInstance is gone. It is built before the lock is taken, to
    // keep the locked section short.
    auto provider = std::make_shared<const KeyframeProvider>(
        [host](const KeyframeStore& asking, KeyframeType type, double time_ms) {
            return host_keyframe_value(*host, asking, type, time_ms);
        });
    // Declared outside the block so that the previous provider, and perhaps the last reference to
    // its host store, is released after unlocking.
    std::shared_ptr<const KeyframeProvider> old;
    {
        std::unique_lock lock(target.lock);
        old = std::exchange(target.value.provider, std::move(provider));
    }
}

std::optional<double> host_keyframe_value(const HostKeyframes& host, const KeyframeStore& asking, KeyframeType type,
                                          double time_ms) {
    // Covers the preference and the lookup together, so both come from the same update. `asking`
    // is read without a lock of its own here.
    std::shared_lock lock(host.lock);
    // An empty result leaves the answer to the asking store: with the preference set and project
    // keyframes for Fov, the host's Fov is not used, while types without project keyframes still
    // get the host's value.
    if (host.prefer_project_keyframes && has_own_keyframes(asking, type)) return std::nullopt;
    return host.store.keyframe_value(type, time_ms);
}

}  // namespace tarvelon_plugin_base
