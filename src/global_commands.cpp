/*
 * Answers the host commands that concern the effect as a whole, chosen by the raw command number.
 * GlobalSetup installs the GPU back ends before it starts their contexts, then takes one of two
 * routes depending on the host application. GpuDeviceSetup later answers, for one device, whether
 * 32-bit float GPU rendering is offered. The manager cache arrives as a shared reference: in the
 * editing host, setup also publishes it for the GPU filter, and setdown empties it and withdraws
 * that reference.
 */
#include "src/global_commands.h"

#include "src/core/gpu/opencl/cl_binding.h"
#include "src/core/gpu/opencl/opencl_context.h"
#include "src/core/gpu/opencl/opencl_undistort.h"
#include "src/core/gpu/wgpu/webgpu.h"
#include "src/parameters/arb_string.h"
#include "support/fourcc.h"
#include "support/log.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace tarvelon_adobe {

namespace {

constexpr std::string_view kTarget = "tarvelon_adobe";
using tarvelon_plugin_base::ParamId;

// The host's pixel formats: four characters, the first in the lowest byte.
constexpr auto fourcc = support::fourcc<std::endian::little>;

// The groups hold 12, 7, 12 and 6 codes, 37 in all. A size larger than the list would still
// compile and leave zero entries, which global_setup would then register as formats. As an example
// of the byte order, "bgra" becomes 0x61726762.
constexpr std::array<adobe::PixelFormat, 37> kPremierePixelFormats{
    // 8-bit
    fourcc("bgra"), fourcc("vuya"), fourcc("VUYA"), fourcc("argb"), fourcc("bgrx"), fourcc("vuyx"), fourcc("vux7"),
    fourcc("xrgb"), fourcc("bgrp"), fourcc("vuyp"), fourcc("vup7"), fourcc("prgb"),
    // 16-bit
    fourcc("Bgra"), fourcc("Vuya"), fourcc("Argb"), fourcc("Bgrx"), fourcc("Xrgb"), fourcc("Bgrp"), fourcc("Prgb"),
    // 32-bit float
    fourcc("BGra"), fourcc("VUya"), fourcc("vUYa"), fourcc("ARgb"), fourcc("BGrx"), fourcc("VUyx"), fourcc("VUx7"),
    fourcc("XRgb"), fourcc("BGrp"), fourcc("VUyp"), fourcc("VUp7"), fourcc("PRgb"),
    // 32-bit float, linear
    fourcc("BGaL"), fourcc("BGpL"), fourcc("BGxL"), fourcc("ARgL"), fourcc("PRgL"), fourcc("XRgL")};

Err global_setup(adobe::InData* in, adobe::OutData* out, const std::shared_ptr<PluginGlobal>& shared) {
    // Without their back ends in the factory, a render of the host's OpenCL or Metal
    // buffers has no GPU warp to run, and the start-up no WebGPU context to try.
    static std::once_flag gpu_backends;
    // A second GlobalSetup in the same process must not install the back ends again, while
    // init_gpu_contexts below is called each time. A concurrent caller waits here until the
    // installation is complete, so it cannot reach the contexts too early.
    std::call_once(gpu_backends, [] {
        tarvelon_core::gpu::install_opencl_backend();
        tarvelon_core::gpu::install_wgpu_backend();
    });
    (void)tarvelon_core::gpu::init_gpu_contexts();
    if (in->appl_id == adobe::kApplPremiere) {
        set_shared_manager_cache(shared);
        Suite<adobe::PixelFormatSuite1> formats(adobe::kPixelFormatSuite, adobe::kPixelFormatSuiteVersion);
        if (!formats) return adobe::kErrMissingSuite;
        // The host's list is emptied first so that it ends up with just the formats of the table.
        // The first refusal ends the setup with the host's code.
        if (Err e = formats->clear_supported_pixel_formats(in->effect_ref)) return e;
        for (const adobe::PixelFormat f : kPremierePixelFormats) {
            if (Err e = formats->add_supported_pixel_format(in->effect_ref, f)) return e;
        }
        // Cleared here and set in the other branch, so the answer does not depend on what
        // out_flags2 held before.
        out->out_flags2 &= ~adobe::kOutFlag2SupportsGpuRenderF32;
    } else {
        out->out_flags2 |= adobe::kOutFlag2SupportsGpuRenderF32;
        Suite<adobe::UtilitySuite6> utility(adobe::kUtilitySuite, adobe::kUtilitySuiteVersion);
        // A host without the utility suite is accepted and the stored id stays as it was, but a
        // refused registration fails the whole GlobalSetup.
        if (utility) {
            adobe::PluginId id = 0;
            if (Err e = utility->register_with_aegp(nullptr, "Tarvelon", &id)) return e;
            AEGP_PLUGIN_ID.store(id, std::memory_order_release);
        }
    }
    Suite<adobe::EffectUiSuite1> ui(adobe::kEffectUiSuite, adobe::kEffectUiSuiteVersion);
    if (ui) (void)ui->set_options_button_name(in->effect_ref, "Open Tarvelon");  // best effort
    return adobe::kErrNone;
}

Err arbitrary_callback(void* extra) {
    auto* ex = static_cast<adobe::ArbParamsExtra*>(extra);
    // InstanceId alone decides the result: its error is logged and returned before the other
    // parameters are tried. The five below get the same extra block, each with its own id, and
    // their errors are dropped.
    if (Err e = parameters::arb_param_callback(ex, ParamId::InstanceId)) {
        support::log_info(kTarget, "arb callback error, which: {}", ex ? static_cast<int>(ex->which_function) : -1);
        return e;
    }
    for (const ParamId id : {ParamId::ProjectData, ParamId::EmbeddedLensProfile, ParamId::EmbeddedPreset,
                             ParamId::Status, ParamId::ProjectPath}) {
        (void)parameters::arb_param_callback(ex, id);
    }
    return adobe::kErrNone;
}

std::string_view framework_name(std::int32_t f) {
    switch (f) {
    case adobe::kGpuFrameworkNone: return "None";
    case adobe::kGpuFrameworkOpenCl: return "OpenCl";
    case adobe::kGpuFrameworkMetal: return "Metal";
    case adobe::kGpuFrameworkCuda: return "Cuda";
    default: return "";
    }
}

Err gpu_device_setup(adobe::InData* in, adobe::OutData* out, void* extra) {
    (void)list_gpu_devices();
    (void)tarvelon_core::gpu::init_gpu_contexts();
    auto* ex = static_cast<adobe::GpuDeviceSetupExtra*>(extra);
    if (!ex || !ex->input) return adobe::kErrBadCallbackParameter;
    const std::int32_t framework = ex->input->what_gpu;
    // Relies on None and Cuda being the lowest and highest known values; a framework numbered
    // beyond Cuda is refused here, before the device is queried.
    if (framework < adobe::kGpuFrameworkNone || framework > adobe::kGpuFrameworkCuda) {
        support::log_error(kTarget, "Unknown enum value GpuFramework: {}", framework);
        return adobe::kErrBadCallbackParameter;
    }
    Suite<adobe::GpuDeviceSuite1> devices(adobe::kGpuDeviceSuite, adobe::kGpuDeviceSuiteVersion);
    if (!devices) return adobe::kErrMissingSuite;
    adobe::GpuDeviceInfo info{};
    if (Err e = devices->get_device_info(in->effect_ref, ex->input->device_index, &info)) return e;
    support::log_info(kTarget,
                      "Device info: GpuDeviceInfo {{ device_framework: {}, compatible: {}, platform: {}, device: {}, "
                      "context: {}, command_queue: {} }}. GPU: {}",
                      info.device_framework, info.compatible, fmt::ptr(info.platform), fmt::ptr(info.device),
                      fmt::ptr(info.context), fmt::ptr(info.command_queue), framework_name(framework));
    // For None the flags stay as they came and the command still succeeds.
    if (framework != adobe::kGpuFrameworkNone) out->out_flags2 |= adobe::kOutFlag2SupportsGpuRenderF32;
    return adobe::kErrNone;
}

// Asks twice, first for the length and then for the bytes. The length counts the terminating zero:
// a device named "GPU" reports 4, and the loop below brings the string back to 3 characters. A
// failed query, a zero length or one above 4096 gives an empty text, so the listing loses a name
// but keeps the device's line.
std::string cl_text(cl_int (*get)(void*, cl_uint, std::size_t, void*, std::size_t*), void* object, cl_uint what) {
    std::size_t n = 0;
    if (get(object, what, 0, nullptr, &n) != CL_SUCCESS || n == 0 || n > 4096) return {};
    std::string s(n, '\0');
    if (get(object, what, n, s.data(), nullptr) != CL_SUCCESS) return {};
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Gives clGetPlatformInfo the void* signature that cl_text takes, as device_info does for
// clGetDeviceInfo. Calling through a cast function pointer of another type would be undefined.
cl_int platform_info(void* p, cl_uint what, std::size_t n, void* out, std::size_t* got) {
    return clGetPlatformInfo(static_cast<cl_platform_id>(p), what, n, out, got);
}
cl_int device_info(void* d, cl_uint what, std::size_t n, void* out, std::size_t* got) {
    return clGetDeviceInfo(static_cast<cl_device_id>(d), what, n, out, got);
}

}  // namespace

std::string about_text() {
    return "Tarvelon, version 1.0.0\nVideo stabilization from recorded camera motion.\n"
           "Copyright (c) the Tarvelon developers.";
}

std::vector<std::string> list_gpu_devices() {
    std::vector<std::string> out;
    cl_uint platforms = 0;
    if (clGetPlatformIDs(0, nullptr, &platforms) == CL_SUCCESS && platforms > 0) {
        // The second call is told the vector's size, not the reported number, so 70 platforms
        // yield 64 entries and nothing is written past the end. The devices below are capped the
        // same way.
        std::vector<cl_platform_id> ids(std::min<cl_uint>(platforms, 64));
        if (clGetPlatformIDs(static_cast<cl_uint>(ids.size()), ids.data(), nullptr) == CL_SUCCESS) {
            for (cl_platform_id p : ids) {
                const std::string pname = cl_text(platform_info, p, CL_PLATFORM_NAME);
                cl_uint devices = 0;
                // OpenCL reports a platform without devices as an error, so this skips the
                // platform and goes on with the next.
                if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices) != CL_SUCCESS || devices == 0) continue;
                std::vector<cl_device_id> dids(std::min<cl_uint>(devices, 64));
                if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, static_cast<cl_uint>(dids.size()), dids.data(), nullptr) != CL_SUCCESS) {
                    continue;
                }
                for (cl_device_id d : dids) {
                    out.push_back(fmt::format("[OpenCL] {} {}", pname, cl_text(device_info, d, CL_DEVICE_NAME)));
                }
            }
        }
    }
    for (auto& a : tarvelon_core::gpu::list_wgpu_adapters()) out.push_back(fmt::format("[wgpu] {}", a));
    return out;
}

Err handle_global_command(const CommandValue& cmd, adobe::InData* in, adobe::OutData* out,
                          const std::shared_ptr<PluginGlobal>& global) {
    switch (cmd.command()) {
    case adobe::Command::About: {
        const std::string text = about_text();
        // A text too long for return_msg is cut and still terminated.
        std::snprintf(out->return_msg, sizeof out->return_msg, "%s", text.c_str());
        return adobe::kErrNone;
    }
    case adobe::Command::GlobalSetup:
        return global_setup(in, out, global);
    case adobe::Command::GlobalSetdown: {
        {
            // The guard ends with its block, so this mutex is free again before
            // clear_shared_manager_cache takes its own.
            std::lock_guard lock(global->mutex);
            global->cache.clear();
        }
        // The editing host's filter must not keep a record that is being released.
        clear_shared_manager_cache(global);
        return adobe::kErrNone;
    }
    case adobe::Command::ArbitraryCallback:
        return arbitrary_callback(cmd.extra);
    case adobe::Command::GpuDeviceSetup:
        return gpu_device_setup(in, out, cmd.extra);
    default:
        return adobe::kErrNone;
    }
}

}  // namespace tarvelon_adobe
