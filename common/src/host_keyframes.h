#pragma once
// The parameters and the host's keyframes as keyframes of the engine: copied into the
// instance's host store, which each manager's keyframe store asks first through a
// provider. Lock order: a manager store's provider mutex, then the host store (read).

#include "common/src/base_instance.h"
#include "common/src/host_params.h"
#include "src/core/keyframes/keyframes.h"
#include "support/timed_shared_mutex.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tarvelon_plugin_base {

// A keyframed parameter is sampled at no more frames than this (38 hours at 30 fps), so
// a corrupt frame count cannot exhaust memory or hang the host's thread.
inline constexpr std::uint64_t kMaxSampledFrames = std::uint64_t{1} << 22;

// The current values of the ten stabilization parameters, and each keyframed one's value
// at every frame (at most `max_frames`, with one warning). Host failures are dropped.
tarvelon_core::keyframes::KeyframeStore read_host_params(const BaseInstance& base, HostParams& params,
                                                         std::uint64_t frame_count, double frame_rate,
                                                         std::uint64_t max_frames = kMaxSampledFrames);

// Replaces the host store's content with `values` (from read_host_params) and its
// preference. Renders read the store live: the caller holds the parameters lock of every
// manager reading it (host_store_readers) and flags the recomputation the change needs.
void store_host_params(BaseInstance& base, tarvelon_core::keyframes::KeyframeStore values,
                       bool use_project_keyframes);

// Whether `values` and the preference are what the host store holds (keyframe ids aside).
bool host_params_equal(const BaseInstance& base, const tarvelon_core::keyframes::KeyframeStore& values,
                       bool use_project_keyframes);

// store_host_params when the content differs, with every manager reading the store held
// by its parameters lock and flagged for a full recomputation. True when it stored.
bool update_host_params(BaseInstance& base, tarvelon_core::keyframes::KeyframeStore values,
                        bool use_project_keyframes);

// read_host_params, then update_host_params. The caller holds the instance's write lock.
void apply_params_to_manager(BaseInstance& base, HostParams& params, bool use_project_keyframes,
                             std::uint64_t frame_count, double frame_rate,
                             std::uint64_t max_frames = kMaxSampledFrames);

// The live managers bound to the host store, with `also`: each once, ordered by address,
// the order in which every writer takes their parameters locks. The caller holds the
// instance's write lock.
std::vector<SharedManager> host_store_readers(BaseInstance& base, std::span<const SharedManager> also = {});

// The parameters lock of each manager, taken in the order given.
std::vector<std::unique_lock<support::TimedSharedMutex>> lock_parameters_of(std::span<const SharedManager> managers);

// A fresh change id and the smoothing, zoom and per-frame flags.
void flag_full_recompute(const tarvelon_core::StabManager& manager);

// Binds a manager's keyframe store to the instance's host store and counts it among the
// store's readers. A manager already bound is left alone; one that asked another store
// is switched under its parameters lock and flagged for a full recomputation. The caller
// holds the instance's write lock.
void bind_host_keyframes(BaseInstance& base, const SharedManager& manager);

// Binds a manager's keyframe store to the host store; a provider already there goes.
void install_keyframe_provider(const std::shared_ptr<HostKeyframes>& host,
                               tarvelon_core::Locked<tarvelon_core::keyframes::KeyframeStore>& target);

// The provider's answer: nothing where the asking store's own keyframes of `type` are to
// win, else the host store's value. Reads only the asking store's own keyframes, never
// its provider (which is the caller).
std::optional<double> host_keyframe_value(const HostKeyframes& host,
                                          const tarvelon_core::keyframes::KeyframeStore& asking,
                                          tarvelon_core::keyframes::KeyframeType type, double time_ms);

// Whether the store itself (not its provider) holds a keyframe of `type`.
bool has_own_keyframes(const tarvelon_core::keyframes::KeyframeStore& store,
                       tarvelon_core::keyframes::KeyframeType type);

}  // namespace tarvelon_plugin_base
