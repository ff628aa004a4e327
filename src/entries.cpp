// The module's exports. Each runs inside a containment boundary: nothing unwinds into a
// host, and a failure ends as error code 1 with its panic line in the log.

#include "src/dispatch.h"
#include "src/lib/logger.h"
#include "src/premiere/filter.h"
#include "support/contain.h"

#include <exception>
#include <new>

#define TARVELON_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tarvelon_adobe::Err;

constexpr Err kContainedFailure = 1;

// An exception carries no throw site, so the line names the containing entry.
template <class F>
Err contained(const char* file, int line, F&& f) noexcept {
    return support::contain<Err>("panic", kContainedFailure, [&]() -> Err {
        try {
            return f();
        } catch (const std::bad_alloc&) {
            tarvelon_adobe::log_contained_failure(file, line, "out of memory");
        } catch (const std::exception& e) {
            tarvelon_adobe::log_contained_failure(file, line, e.what());
        } catch (...) {
            tarvelon_adobe::log_contained_failure(file, line, "unknown exception");
        }
        return kContainedFailure;
    });
}

}  // namespace

TARVELON_EXPORT Err PluginDataEntryFunction2(void* registration_data, platform::adobe::RegisterEffectFn callback,
                                             platform::adobe::BasicSuite* basic, const char* host_name,
                                             const char* host_version) {
    return contained(__FILE__, __LINE__, [&] {
        return tarvelon_adobe::register_effect(registration_data, callback, basic, host_name, host_version);
    });
}

TARVELON_EXPORT Err EffectMain(std::int32_t cmd, platform::adobe::InData* in_data, platform::adobe::OutData* out_data,
                               platform::adobe::ParamDef* params[], platform::adobe::World* output, void* extra) {
    return contained(__FILE__, __LINE__,
                     [&] { return tarvelon_adobe::effect_main(cmd, in_data, out_data, params, output, extra); });
}

// The callbacks it hands out contain their own failures.
TARVELON_EXPORT platform::adobe::PrResult xGPUFilterEntry(std::uint32_t host_interface_version, std::int32_t* io_index,
                                                          std::int32_t is_startup, platform::adobe::PiSuites* suites,
                                                          platform::adobe::GpuFilter* out_filter,
                                                          platform::adobe::GpuFilterInfo* out_info) {
    return contained(__FILE__, __LINE__, [&] {
        return tarvelon_adobe::premiere::gpu_filter_entry(host_interface_version, io_index, is_startup, suites,
                                                          out_filter, out_info);
    });
}

// Ask the system to run the host on the discrete GPU.
TARVELON_EXPORT const std::int32_t NvOptimusEnablement = 1;
TARVELON_EXPORT const std::int32_t AmdPowerXpressRequestHighPerformance = 1;
