/*
 * Turns formats, adapters and errors into text, gives texel sizes, and creates instances through a
 * replaceable maker. Format names come from tables whose order must follow the TextureFormat enum,
 * because lookups use the enum value as an index. The maker sits in one process-wide slot guarded
 * by a mutex: set_instance_maker fills it, and create_instance copies it out and falls back to an
 * instance without adapters.
 */
#include "platform/webgpu/webgpu.h"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <utility>

namespace platform::webgpu {

std::string_view backend_name(Backend b) noexcept {
    switch (b) {
    case Backend::Noop: return "Noop";
    case Backend::Vulkan: return "Vulkan";
    case Backend::Metal: return "Metal";
    case Backend::Dx12: return "Dx12";
    case Backend::Gl: return "Gl";
    case Backend::BrowserWebGpu: return "BrowserWebGpu";
    }
    return "Noop";  // unreachable
}

namespace {

// Must keep the order of the ASTC enumerators, which repeat these 14 sizes once per kind.
constexpr std::array<std::string_view, 14> kAstcBlocks{"4x4", "5x4", "5x5", "6x5", "6x6", "8x5", "8x6",
                                                       "8x8", "10x5", "10x6", "10x8", "10x10", "12x10", "12x12"};

// Names of the formats before the ASTC ones, in declaration order.
constexpr std::array<std::string_view, 70> kPlainNames{
    "r8unorm", "r8snorm", "r8uint", "r8sint", "rg8unorm", "rg8snorm", "rg8uint", "rg8sint",
    "rgba8unorm", "rgba8unorm-srgb", "rgba8snorm", "rgba8uint", "rgba8sint", "bgra8unorm", "bgra8unorm-srgb",
    "r16uint", "r16sint", "r16unorm", "r16snorm", "r16float", "rg16uint", "rg16sint", "rg16unorm", "rg16snorm",
    "rg16float", "rgba16uint", "rgba16sint", "rgba16unorm", "rgba16snorm", "rgba16float",
    "r32uint", "r32sint", "r32float", "rg32uint", "rg32sint", "rg32float", "rgba32uint", "rgba32sint",
    "rgba32float", "rgb9e5ufloat", "rgb10a2uint", "rgb10a2unorm", "rg11b10ufloat",
    "depth16unorm", "depth32float", "depth32float-stencil8",
    "bc1-rgba-unorm", "bc1-rgba-unorm-srgb", "bc2-rgba-unorm", "bc2-rgba-unorm-srgb", "bc3-rgba-unorm",
    "bc3-rgba-unorm-srgb", "bc4-r-unorm", "bc4-r-snorm", "bc5-rg-unorm", "bc5-rg-snorm", "bc6h-rgb-ufloat",
    "bc6h-rgb-float", "bc7-rgba-unorm", "bc7-rgba-unorm-srgb",
    "etc2-rgb8unorm", "etc2-rgb8unorm-srgb", "etc2-rgb8a1unorm", "etc2-rgb8a1unorm-srgb", "etc2-rgba8unorm",
    "etc2-rgba8unorm-srgb", "eac-r11unorm", "eac-r11snorm", "eac-rg11unorm", "eac-rg11snorm",
};
// Catches a format added before the ASTC ones without a matching change here. It checks the count
// only, so two swapped names would still compile.
static_assert(static_cast<int>(TextureFormat::Astc4x4Unorm) == kPlainNames.size());

// Follows the 70 plain and 42 ASTC formats, so "r64uint" answers value 112 and "nv12" 116.
constexpr std::array<std::string_view, 5> kTailNames{"r64uint", "stencil8", "depth24plus", "depth24plus-stencil8",
                                                     "nv12"};

class NoAdapterInstance final : public Instance {
public:
    std::shared_ptr<Adapter> request_adapter(PowerPreference, bool) override { return nullptr; }
    std::vector<std::shared_ptr<Adapter>> enumerate_adapters() override { return {}; }
};

// A function-local static is built on first use, so a maker can be installed even during another
// file's static initialisation.
std::mutex& maker_mutex() {
    static std::mutex m;
    return m;
}
// Hold maker_mutex for as long as the returned reference is in use.
InstanceMaker& maker_slot() {
    static InstanceMaker maker;
    return maker;
}

std::string_view device_type_name(DeviceType t) {
    switch (t) {
    case DeviceType::Other: return "Other";
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
    }
    return "Other";  // unreachable
}

}  // namespace

// Splits the enum value into plain, ASTC and tail ranges. Astc6x6Hdr is 102, so astc is 32: 32 %
// 14 = 4 picks "6x6", 32 / 14 = 2 picks "hdr", and the name is "astc-6x6-hdr". A value past the
// last table gives "unknown".
std::string format_name(TextureFormat f) {
    const auto i = static_cast<std::size_t>(f);
    if (i < kPlainNames.size()) return std::string(kPlainNames[i]);
    // Cannot wrap below zero, because smaller values have returned above.
    const std::size_t astc = i - kPlainNames.size();
    if (astc < 3 * kAstcBlocks.size()) {
        static constexpr std::array<std::string_view, 3> kKinds{"unorm", "unorm-srgb", "hdr"};
        return fmt::format("astc-{}-{}", kAstcBlocks[astc % kAstcBlocks.size()], kKinds[astc / kAstcBlocks.size()]);
    }
    const std::size_t tail = astc - 3 * kAstcBlocks.size();
    return tail < kTailNames.size() ? std::string(kTailNames[tail]) : std::string("unknown");
}

// Formats not listed answer 0, Rgba8UnormSrgb among them, so check for 0 before dividing by the
// result.
std::uint32_t bytes_per_texel(TextureFormat f) noexcept {
    switch (f) {
    case TextureFormat::Rgba8Unorm:
    case TextureFormat::Rgba8Uint:
    case TextureFormat::Bgra8Unorm: return 4;
    case TextureFormat::Rgba16Uint:
    case TextureFormat::Rgba16Float:
    case TextureFormat::Rgba16Unorm: return 8;
    case TextureFormat::Rgba32Float:
    case TextureFormat::Rgba32Uint: return 16;
    default: return 0;
    }
}

std::string debug_text(const AdapterInfo& i) {
    return fmt::format(
        "AdapterInfo {{ name: \"{}\", vendor: {}, device: {}, device_type: {}, driver: \"{}\", driver_info: \"{}\", "
        "backend: {} }}",
        i.name, i.vendor, i.device, device_type_name(i.device_type), i.driver, i.driver_info, backend_name(i.backend));
}

// RequestDeviceError compares by its text, so a change of spacing or punctuation here breaks
// equality with expected errors. Doubled braces print as single ones.
RequestDeviceError failed_limit_error(std::string_view name, std::uint64_t requested, std::uint64_t allowed) {
    return {fmt::format(
        "RequestDeviceError {{ inner: Core(LimitsExceeded(FailedLimit {{ name: \"{}\", requested: {}, allowed: {} }})) }}",
        name, requested, allowed)};
}

std::string debug_text(const DeviceError& e) {
    switch (e.kind) {
    case DeviceError::Kind::OutOfMemory: return "OutOfMemory { .. }";
    case DeviceError::Kind::Validation: return fmt::format("Validation {{ description: \"{}\" }}", e.description);
    case DeviceError::Kind::Internal: return fmt::format("Internal {{ description: \"{}\" }}", e.description);
    }
    return {};  // unreachable
}

// An empty maker brings back the default. Instances already created are not affected.
void set_instance_maker(InstanceMaker maker) {
    std::lock_guard lock(maker_mutex());
    maker_slot() = std::move(maker);
}

std::shared_ptr<Instance> create_instance() {
    InstanceMaker maker;
    {
        std::lock_guard lock(maker_mutex());
        // Copied so that the maker runs without the lock: it may then call set_instance_maker
        // itself without deadlock, and a replacement from another thread cannot destroy it while
        // it runs.
        maker = maker_slot();
    }
    // Calling an empty std::function would throw. A maker that returns null also falls through to
    // the default, so the caller never gets a null instance.
    if (maker) {
        if (auto made = maker()) return made;
    }
    return std::make_shared<NoAdapterInstance>();
}

}  // namespace platform::webgpu
