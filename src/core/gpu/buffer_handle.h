#pragma once
// Where the pixels of one frame buffer live: host memory or one of the host's GPU
// resources. A handle borrows from the host for one render call and owns nothing;
// copying it copies the addresses. A back end that keeps a host object past the call
// takes its own reference on it.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace tarvelon_core::gpu {

// Host objects are opaque here: the engine only passes them back to the platform.
using HostObject = void*;

struct NoBuffer {
    bool operator==(const NoBuffer&) const = default;
};
struct CpuBuffer {
    std::span<std::uint8_t> buffer;  // rows one stride apart
};
struct OpenClBuffer {
    HostObject texture = nullptr;  // OpenCL memory object
    HostObject queue = nullptr;    // the host's command queue
    bool operator==(const OpenClBuffer&) const = default;
};
struct OpenGlBuffer {
    std::uint32_t texture = 0;     // texture name
    HostObject context = nullptr;  // the host's CGL context
    bool operator==(const OpenGlBuffer&) const = default;
};
struct MetalTexture {
    HostObject texture = nullptr;
    HostObject command_queue = nullptr;
    bool operator==(const MetalTexture&) const = default;
};
struct MetalBuffer {
    HostObject buffer = nullptr;  // rows one stride apart
    HostObject command_queue = nullptr;
    bool operator==(const MetalBuffer&) const = default;
};

// The alternatives' order is the handle's tag (0 to 5), which keys and hashes use.
using BufferHandle = std::variant<NoBuffer, CpuBuffer, OpenClBuffer, OpenGlBuffer, MetalTexture, MetalBuffer>;

enum class BufferKind : std::uint8_t { None, Cpu, OpenCL, OpenGL, Metal, MetalBuffer };

inline BufferKind kind(const BufferHandle& h) noexcept { return static_cast<BufferKind>(h.index()); }

// The buffers each GPU back end can take in: host memory and its own API's objects.
inline bool opencl_input(BufferKind k) noexcept {
    return k == BufferKind::Cpu || k == BufferKind::OpenCL || k == BufferKind::OpenGL;
}
inline bool wgpu_input(BufferKind k) noexcept {
    return k == BufferKind::Cpu || k == BufferKind::Metal || k == BufferKind::MetalBuffer;
}

namespace detail {
inline std::string host_object_text(HostObject p) {
    return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(p));
}
}  // namespace detail

// The log and error-message form, such as "OpenGL { texture: 7, context: 0x1f00 }".
// A Cpu handle lists every byte, so its text grows with the buffer.
inline std::string debug_text(const BufferHandle& h) {
    using detail::host_object_text;
    struct Visitor {
        std::string operator()(const NoBuffer&) const { return "None"; }
        std::string operator()(const CpuBuffer& b) const {
            return fmt::format("Cpu {{ buffer: [{}] }}", fmt::join(b.buffer, ", "));
        }
        std::string operator()(const OpenClBuffer& b) const {
            return fmt::format("OpenCL {{ texture: {}, queue: {} }}", host_object_text(b.texture),
                               host_object_text(b.queue));
        }
        std::string operator()(const OpenGlBuffer& b) const {
            return fmt::format("OpenGL {{ texture: {}, context: {} }}", b.texture, host_object_text(b.context));
        }
        std::string operator()(const MetalTexture& b) const {
            return fmt::format("Metal {{ texture: {}, command_queue: {} }}", host_object_text(b.texture),
                               host_object_text(b.command_queue));
        }
        std::string operator()(const MetalBuffer& b) const {
            return fmt::format("MetalBuffer {{ buffer: {}, command_queue: {} }}", host_object_text(b.buffer),
                               host_object_text(b.command_queue));
        }
    };
    return std::visit(Visitor{}, h);
}

}  // namespace tarvelon_core::gpu
