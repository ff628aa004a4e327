#pragma once
// The parameters and the host's keyframes as keyframes of the engine: copied into the
// instance's host store, which each manager's keyframe store asks first through a
// provider. Lock order: a manager store's provider mutex, then the host store (read).

#include "common/src/base_instance.h"
#include "common/src/host_params.h"
#include "src/core/keyframes/keyframes.h"

#include <cstdint>
#include <optional>

namespace tarvelon_plugin_base {

// A keyframed parameter is sampled at no more frames than this (38 hours at 30 fps), so
// a corrupt frame count cannot exhaust memory or hang the host's thread.
inline constexpr std::uint64_t kMaxSampledFrames = std::uint64_t{1} << 22;

// The current values of the ten stabilization parameters, and each keyframed one's value
// at every frame (at most `max_frames`, with one warning). Host failures are dropped.
tarvelon_core::keyframes::KeyframeStore read_host_params(const BaseInstance& base, HostParams& params,
                                                         std::uint64_t frame_count, double frame_rate,
                                                         std::uint64_t max_frames = kMaxSampledFrames);

// Replaces the host store's content with `values` (from read_host_params). Apart from
// the reading, so that a change can read the host without holding the managers.
void store_host_params(BaseInstance& base, tarvelon_core::keyframes::KeyframeStore values,
                       bool use_project_keyframes);

// read_host_params, then store_host_params. The caller holds the instance's write lock.
void apply_params_to_manager(BaseInstance& base, HostParams& params, bool use_project_keyframes,
                             std::uint64_t frame_count, double frame_rate,
                             std::uint64_t max_frames = kMaxSampledFrames);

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
