#pragma once
// The process-wide registry of effect instances, keyed by a random 64-bit id that the
// host's sequence data carries, and each instance's state.
//
// Lock order: a SharedInstance's lock before its InstanceState's lock; the registry's
// lock is always innermost and held only for the map operation itself.

#include "common/src/base_instance.h"
#include "common/src/param_id.h"
#include "support/flat_map.h"
#include "support/timed_shared_mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvelon_adobe {

using tarvelon_plugin_base::ParamId;

// Host-side facts and the value caches of one instance. Fields in the order the
// flattened sequence data writes them.
struct InstanceState {
    std::uint8_t state_version = 1;
    std::string media_path;
    std::string instance_id;  // the instance key; drawn apart from the registry id
    std::pair<std::uint64_t, std::uint64_t> timeline_frame_size{0, 0};
    double fps = 0.0;
    std::uint64_t stream_frame_rate = 0;
    // At most one entry per ParamId: small sorted vectors, decoded without a node each.
    support::FlatMap<ParamId, double> float_cache;
    support::FlatMap<ParamId, bool> bool_cache;
    support::FlatMap<ParamId, std::string> string_cache;
    support::FlatMap<ParamId, std::int32_t> popup_cache;  // zero-based choices
    std::set<ParamId> keyframed_params;
    std::vector<double> speed_list;
    std::uint64_t time_remap_hash = 0;

    // Status "---" cached, a fresh random instance key.
    static InstanceState make_new();
};

struct LockedState {
    mutable std::shared_mutex lock;  // guards `value`
    InstanceState value;
};

struct SharedInstance {
    std::shared_ptr<LockedState> state;
    std::optional<tarvelon_plugin_base::BaseInstance> tarvelon;  // absent only inside unflattening
};

// Timed, so that the effect panel can give up on a busy instance instead of stalling
// the host's interface thread.
struct LockedInstance {
    mutable support::TimedSharedMutex lock;  // guards `value`
    SharedInstance value;
    // The host's live unflattened sequence-data handles that name this entry. Two mean a
    // duplicated effect restored from the original's flat copy: the first change of
    // either moves it onto an entry of its own (copy on write). Reopening a flattened
    // instance is one handle again.
    std::atomic<std::int32_t> handles{0};
};
using InstanceHandle = std::shared_ptr<LockedInstance>;

struct InstanceMap {
    std::shared_mutex lock;  // guards `map`
    std::unordered_map<std::uint64_t, InstanceHandle> map;
};

// Created on first use and never destroyed: host threads may still call in while the
// module unloads.
InstanceMap& instance_map();

std::uint64_t new_shared_instance();
InstanceHandle get_shared_instance(std::uint64_t id);
// Drops the entry of `id`, if any; holders of its handle keep it until they let go.
void remove_shared_instance(std::uint64_t id);
// The caller holds the registry's write lock; answers the handle it replaced.
InstanceHandle register_instance(InstanceMap& registry, std::uint64_t id, InstanceHandle instance);
// A handle naming `id` was handed to the host, or disposed of.
void attach_handle(std::uint64_t id);
void detach_handle(std::uint64_t id);
void detach_handle(LockedInstance& instance);

// Releases every instance (the global data's release).
void clear_instances();

}  // namespace tarvelon_adobe
