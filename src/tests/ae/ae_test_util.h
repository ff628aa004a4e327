#pragma once
// What an instance of the test host holds on our side: the registry entry its sequence
// data names, and that entry's state.

#include "platform/host/host.h"
#include "src/lib/host.h"
#include "src/lib/registry.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tarvelon_adobe::host_test {

inline InstanceHandle instance_of(platform::host::Host& host, const platform::host::Instance& inst) {
    BasicSuiteScope scope(host.basic_suite());
    auto bytes = handle_contents(inst.sequence_data);
    if (!bytes || bytes->size() < 8) return nullptr;
    std::uint64_t id = 0;
    std::memcpy(&id, bytes->data(), 8);
    return get_shared_instance(id);
}

inline std::shared_ptr<LockedState> state_of(platform::host::Host& host, const platform::host::Instance& inst) {
    InstanceHandle si = instance_of(host, inst);
    if (!si) return nullptr;
    std::shared_lock l(si->lock);
    return si->value.state;
}

}  // namespace tarvelon_adobe::host_test
