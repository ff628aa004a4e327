#include "src/lib/registry.h"

#include "support/wyrand.h"

#include <mutex>

namespace tarvelon_adobe {

InstanceState InstanceState::make_new() {
    InstanceState s;
    s.instance_id = std::to_string(support::random_u64());
    s.string_cache.emplace(ParamId::Status, "---");
    return s;
}

InstanceMap& instance_map() {
    static InstanceMap* registry = new InstanceMap();
    return *registry;
}

std::uint64_t new_shared_instance() {
    const std::uint64_t id = support::random_u64();
    auto state = std::make_shared<LockedState>();
    state->value = InstanceState::make_new();
    auto instance = std::make_shared<LockedInstance>();
    instance->value.state = state;
    instance->value.tarvelon = tarvelon_plugin_base::new_base_instance(state->value.instance_id);
    InstanceHandle replaced;
    {
        InstanceMap& registry = instance_map();
        std::unique_lock lock(registry.lock);
        replaced = register_instance(registry, id, std::move(instance));
    }
    return id;  // `replaced` is released outside the registry's lock
}

InstanceHandle get_shared_instance(std::uint64_t id) {
    InstanceMap& registry = instance_map();
    std::shared_lock lock(registry.lock);
    const auto it = registry.map.find(id);
    return it == registry.map.end() ? nullptr : it->second;
}

void remove_shared_instance(std::uint64_t id) {
    InstanceHandle removed;  // released outside the registry's lock
    InstanceMap& registry = instance_map();
    std::unique_lock lock(registry.lock);
    if (const auto it = registry.map.find(id); it != registry.map.end()) {
        removed = std::move(it->second);
        registry.map.erase(it);
    }
}

InstanceHandle register_instance(InstanceMap& registry, std::uint64_t id, InstanceHandle instance) {
    auto [it, inserted] = registry.map.try_emplace(id);
    if (inserted) {
        it->second = std::move(instance);  // moved, not copied: no count traffic
        return nullptr;
    }
    InstanceHandle old = std::move(it->second);
    it->second = std::move(instance);
    return old;
}

void attach_handle(std::uint64_t id) {
    if (InstanceHandle h = get_shared_instance(id)) h->handles.fetch_add(1);
}

void detach_handle(std::uint64_t id) {
    if (InstanceHandle h = get_shared_instance(id)) detach_handle(*h);
}

void detach_handle(LockedInstance& instance) {
    // Never below 0: a host may dispose of a handle it did not get from a set-up here.
    std::int32_t n = instance.handles.load();
    while (n > 0 && !instance.handles.compare_exchange_weak(n, n - 1)) {
    }
}

void clear_instances() {
    std::unordered_map<std::uint64_t, InstanceHandle> released;
    {
        InstanceMap& registry = instance_map();
        std::unique_lock lock(registry.lock);
        released.swap(registry.map);
    }
}

}  // namespace tarvelon_adobe
