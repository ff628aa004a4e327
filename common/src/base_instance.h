#pragma once
// The plug-in base's state of one effect instance, the caches of built managers and the
// key a manager is cached under.
//
// A BaseInstance is guarded by its instance's write lock (the host adapters' registry);
// only `host_keyframes`' store is shared beyond it, behind its own lock. The shared cache is
// guarded by its own mutex, held only around single cache operations.

#include "src/core/keyframes/keyframes.h"
#include "src/core/manager/stab_manager.h"
#include "support/lru.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_plugin_base {

using SharedManager = std::shared_ptr<tarvelon_core::StabManager>;

inline constexpr std::size_t kInstanceCacheCapacity = 20;
inline constexpr std::size_t kSharedCacheCapacity = 8;

// Key to manager, least recently used out first. Eviction drops the cache's reference
// only. Not thread-safe: its owner's lock guards it.
class ManagerCache {
public:
    explicit ManagerCache(std::size_t capacity) : cache_(capacity) {}
    // A copied LRU index would point into the source's list.
    ManagerCache(const ManagerCache&) = delete;
    ManagerCache& operator=(const ManagerCache&) = delete;
    ManagerCache(ManagerCache&&) noexcept = default;
    ManagerCache& operator=(ManagerCache&&) noexcept = default;

    // The manager of `key`, now the most recently used; null when absent.
    SharedManager lookup(const std::string& key) {
        const SharedManager* m = cache_.get(key);
        return m != nullptr ? *m : nullptr;
    }
    // Leaves the order as it is.
    bool contains(const std::string& key) const { return cache_.contains(key); }
    // Replaces an equal key; a full cache drops its least recently used entry.
    void insert(std::string key, SharedManager manager) { (void)cache_.put(std::move(key), std::move(manager)); }
    void remove(const std::string& key) { (void)cache_.pop(key); }
    void clear() { cache_.clear(); }
    std::size_t size() const noexcept { return cache_.size(); }
    std::size_t capacity() const noexcept { return cache_.capacity(); }
    // (key, manager) from the most to the least recently used.
    auto begin() const { return cache_.begin(); }
    auto end() const { return cache_.end(); }

private:
    support::LruCache<std::string, SharedManager> cache_;
};

// The cache shared by every instance of the loaded plug-in; the one that is searched.
struct SharedManagerCache {
    std::mutex mutex;  // guards `cache`
    ManagerCache cache{kSharedCacheCapacity};
};

// The parameters' values and host keyframes, timed in microseconds, which every manager
// of the instance asks first through its provider. Renders read it live, so it changes
// only while every manager reading it is held by its parameters lock and flagged for
// the recomputation the change needs (host_keyframes.h).
struct HostKeyframes {
    mutable std::shared_mutex lock;  // guards `store` and `prefer_project_keyframes`
    tarvelon_core::keyframes::KeyframeStore store;
    // Where the asking store has keyframes of its own (from a project), they win.
    bool prefer_project_keyframes = false;
    // The managers bound to this store, cached or not: a render may still hold one that
    // the caches dropped. Guarded, like the base state, by the instance's write lock.
    std::vector<std::weak_ptr<tarvelon_core::StabManager>> readers;
};

struct BaseInstance {
    // Carried by the flattened sequence data, in this order.
    bool first_load = true;
    std::uint64_t video_width = 0;
    std::uint64_t video_height = 0;
    std::uint64_t output_width = 0;
    std::uint64_t output_height = 0;
    std::uint64_t timeline_width = 0;
    std::uint64_t timeline_height = 0;
    std::uint64_t frame_count = 0;
    double fps = 0.0;
    bool has_motion_data = false;
    bool own_id = false;  // new_base_instance drew the instance key
    bool cache_keyframes_every_frame = true;
    bool flip_overlay_y = false;
    bool scale_video_by_stretch = false;
    bool read_video_rotation = true;
    bool reserved_flag = false;
    // In memory only.
    ManagerCache managers{kInstanceCacheCapacity};
    // Every member of the store initialises itself: its block needs no zero fill.
    std::shared_ptr<HostKeyframes> host_keyframes = std::make_shared_for_overwrite<HostKeyframes>();
};

// The fresh state of an instance. An empty key gets a random decimal number (and the
// state `own_id`); a given key is left alone.
BaseInstance new_base_instance(std::string& key);

// ProjectPath, "true"/"false" for DisableStretch and InstanceId, with no separator.
std::string manager_key(std::string_view project_path, bool disable_stretch, std::string_view instance_id);

}  // namespace tarvelon_plugin_base
