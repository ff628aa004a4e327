/*
 * Runs the lens warp as an OpenCL kernel over one frame at a time. create specialises and builds
 * the program, fits the buffers to one configuration and binds the arguments that do not change;
 * undistort then checks each frame against those fixed sizes, uploads its data, runs the kernel
 * and delivers the output. The kernel works on linear buffers, so GL textures are copied in and
 * out, while host memory and most OpenCL memory are used in place. create holds the write lock of
 * the shared context while it builds; a frame uses the back end's own references and takes no such
 * lock.
 */
#include "src/core/gpu/opencl/opencl_undistort.h"

#include "src/core/gpu/opencl/device_selection.h"
#include "src/core/gpu/opencl/warp_program.h"
#include "src/core/stabilization/frame_transform.h"
#include "src/core/stabilization/warp/cpu_undistort.h"
#include "support/cast.h"
#include "support/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>

namespace tarvelon_core::gpu {
namespace {

using stabilization::BufferDesc;
using stabilization::FrameBuffers;
using stabilization::KernelParams;
using stabilization::StabData;

constexpr std::string_view kTarget = "tarvelon_core::gpu::opencl";

template <class T>
using Result = support::Expected<T, OpenClError>;

OpenClError own_failure(std::string text) { return OpenClError{CL_INVALID_VALUE, std::move(text)}; }

// The pixel size the program's pixel type has; 0 for a type it does not know.
std::int32_t type_size(std::string_view data_type) noexcept {
    if (data_type == "uchar4") return 4;
    if (data_type == "ushort4" || data_type == "half4") return 8;
    if (data_type == "float4") return 16;
    return 0;
}

// stride x height of a description, when it fits in memory sizes.
std::optional<std::size_t> described_length(const BufferDesc& d) {
    // `size` holds width, height and stride in that order: {1920, 1080, 7680} gives 7680 x 1080 =
    // 8294400 bytes. The division comes first because the product itself could wrap and then look
    // small enough.
    const std::uint64_t stride = d.size[2];
    const std::uint64_t height = d.size[1];
    if (height != 0 && stride > std::numeric_limits<std::size_t>::max() / height) return std::nullopt;
    return static_cast<std::size_t>(stride * height);
}

// Whether every pixel of the record's source rectangle lies inside `length` bytes at
// the record's stride, each row within one stride: the rule the CPU warp's input frame
// applies. An empty rectangle reads nothing.
bool source_fits(const KernelParams& p, std::int64_t pixel_bytes, std::uint64_t length) {
    const std::int64_t x = p.source_rect[0];
    const std::int64_t y = p.source_rect[1];
    const std::int64_t w = p.source_rect[2];
    const std::int64_t h = p.source_rect[3];
    if (w <= 0 || h <= 0) return true;
    const std::int64_t stride = p.stride;
    const std::int64_t row_end = (x + w) * pixel_bytes;
    if (x < 0 || y < 0 || row_end > stride) return false;
    // The last row needs only its pixels, not a full stride. For 1920x1080 at 4 bytes and a stride
    // of 8192 that is 1079 x 8192 + 7680 = 8846848 bytes, 512 less than 1080 full strides. The
    // 64-bit sums keep large rectangles from wrapping.
    return std::cmp_less_equal((y + h - 1) * stride + row_end, length);
}

// The bytes the kernel may write: every work-item's pixel at the record's output stride.
std::optional<std::uint64_t> output_extent(const KernelParams& p, std::size_t width, std::size_t height,
                                           std::int64_t pixel_bytes) {
    if (p.output_stride < 0) return std::nullopt;
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const auto stride = static_cast<std::uint64_t>(p.output_stride);
    // Full strides are demanded, and more if a row is longer than its stride. Width 100 at 4
    // bytes, stride 256 and 4 rows give 1024 against 768 + 400 = 1168, so 1168 counts; at stride
    // 512 it is 2048 against 1936. The height must be at least 1 for `h - 1`, which create ensures
    // for the sizes it stores.
    const std::uint64_t rows = h * stride;
    const std::uint64_t last = (h - 1) * stride + w * static_cast<std::uint64_t>(pixel_bytes);
    return std::max(rows, last);
}

// One past the largest overlay cell the kernel reads for this record: input taps lie in
// the source rectangle, output pixels in the output frame.
std::uint64_t drawing_extent(const KernelParams& p) {
    // Held at 1 or more, since it divides below. For 3840x2160 frames at scale 3 a row has 1280
    // cells, and the last pixel (3839, 2159) lies in column 1279 of row 719, giving 719 x 1280 +
    // 1279 + 1 = 921600.
    const std::int64_t scale = std::max<std::int64_t>(support::saturating_cast<std::int64_t>(p.canvas_scale), 1);
    const std::int64_t cw = std::max(p.width, p.output_width) / scale;
    std::int64_t col = std::max<std::int64_t>(p.output_width, 1) - 1;
    std::int64_t row = std::max<std::int64_t>(p.output_height, 1) - 1;
    if (p.source_rect[2] > 0 && p.source_rect[3] > 0) {
        col = std::max<std::int64_t>(col, std::int64_t{p.source_rect[0]} + p.source_rect[2] - 1);
        row = std::max<std::int64_t>(row, std::int64_t{p.source_rect[1]} + p.source_rect[3] - 1);
    }
    return static_cast<std::uint64_t>((row / scale) * std::max<std::int64_t>(cw, 0) + col / scale + 1);
}

Result<std::size_t> image_bytes(const cl::Image2D& image, std::int32_t pixel_bytes) {
    std::size_t w = 0;
    std::size_t h = 0;
    cl_int err = image.getImageInfo(CL_IMAGE_WIDTH, &w);
    if (err == CL_SUCCESS) err = image.getImageInfo(CL_IMAGE_HEIGHT, &h);
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clGetImageInfo", err));
    return w * h * static_cast<std::size_t>(std::max(pixel_bytes, 0));
}

// Used for frames that are skipped: the caller logs here and returns a default outcome, whereas
// the other failures carry their text in the outcome.
void log_mismatch(std::string_view what, std::uint64_t buffer, std::uint64_t given) {
    support::log_error(kTarget, "Buffer size mismatch {}! {} vs {}", what, buffer, given);
}

WarpOutcome failed(const OpenClError& e) { return WarpOutcome{false, describe(e)}; }
WarpOutcome failed(std::string_view what, cl_int err) { return failed(cl_failure(what, err)); }

}  // namespace

// Prepares one side of the warp. The caller must hold the shared context's write lock, because a
// host queue replaces the device and context inside `locked` as well as `queue`. Host memory gets
// no OpenCL object here, only a length that each later frame has to match.
Result<ClEndpoint> make_cl_buffer(const BufferDesc& desc, bool is_input, OpenClContext& locked,
                                  cl::CommandQueue& queue, GlSharing& gl) {
    ClEndpoint e;
    e.kind = kind(desc.handle);
    // HOST_NO_ACCESS fits because these buffers are filled and read only by commands on the
    // device, never mapped or written from the host. An output buffer is also READ_WRITE since it
    // is the source of the copy into the GL image.
    const cl_mem_flags device_flags = CL_MEM_HOST_NO_ACCESS | (is_input ? CL_MEM_READ_ONLY : CL_MEM_READ_WRITE);
    switch (e.kind) {
    case BufferKind::Cpu:
        e.length = std::get<CpuBuffer>(desc.handle).buffer.size();
        return e;
    case BufferKind::OpenCL: {
        const auto& h = std::get<OpenClBuffer>(desc.handle);
        if (h.queue != nullptr) {
            // The host's queue, with a reference of ours; its device and context become
            // the process's, so that the host's memory objects can be bound.
            cl::CommandQueue host(static_cast<cl_command_queue>(h.queue), true);
            cl_int err = CL_SUCCESS;
            cl::Device device = host.getInfo<CL_QUEUE_DEVICE>(&err);
            if (err != CL_SUCCESS) return support::unexpected(cl_failure("clGetCommandQueueInfo", err));
            cl::Context context = host.getInfo<CL_QUEUE_CONTEXT>(&err);
            if (err != CL_SUCCESS) return support::unexpected(cl_failure("clGetCommandQueueInfo", err));
            // Replaced only after both queries have succeeded, so a failure cannot leave the
            // device of one queue beside the context of another.
            locked.device = std::move(device);
            locked.context = std::move(context);
            queue = std::move(host);
        }
        const auto length = described_length(desc);
        if (!length) return support::unexpected(own_failure("buffer description too large"));
        e.length = *length;
        // Only a copied input needs memory of its own; everything else is bound in place.
        if (is_input && desc.texture_copy) {
            cl_int err = CL_SUCCESS;
            e.buffer = cl::Buffer(locked.context, device_flags, e.length, nullptr, &err);
            if (err != CL_SUCCESS) return support::unexpected(cl_failure("clCreateBuffer", err));
        }
        return e;
    }
    case BufferKind::OpenGL: {
        const auto& h = std::get<OpenGlBuffer>(desc.handle);
        // The image is a view of the texture itself; the linear buffer made further down is what
        // the kernel sees. Each frame copies between the two, and both have to belong to the same
        // context.
        auto image = gl.image_from_texture(locked.context, is_input ? CL_MEM_READ_ONLY : CL_MEM_WRITE_ONLY, h.texture);
        if (!image) return support::unexpected(std::move(image).error());
        e.image = std::move(*image);
        e.texture = h.texture;
        const auto length = described_length(desc);
        if (!length) return support::unexpected(own_failure("buffer description too large"));
        e.length = *length;
        cl_int err = CL_SUCCESS;
        e.buffer = cl::Buffer(locked.context, device_flags, e.length, nullptr, &err);
        if (err != CL_SUCCESS) return support::unexpected(cl_failure("clCreateBuffer", err));
        return e;
    }
    case BufferKind::None:
    case BufferKind::Metal:
    case BufferKind::MetalBuffer: break;
    }
    return support::unexpected(own_failure("Unsupported buffer " + debug_text(desc.handle)));
}

Result<std::unique_ptr<OpenClUndistort>> OpenClUndistort::create(const KernelParams& p,
                                                                 const stabilization::OpenClTypeTexts& types,
                                                                 std::uint8_t distortion_model,
                                                                 std::uint8_t digital_lens,
                                                                 const FrameBuffers& buffers,
                                                                 std::size_t canvas_length) {
    if (p.height < 4 || p.output_height < 4 || p.stride < 1) {
        return support::unexpected(own_failure(fmt::format(
            "frame too small for OpenCL: height {}, output height {} (at least 4), stride {} (at least 1)", p.height,
            p.output_height, p.stride)));
    }
    const std::uint64_t out_w = buffers.output.size[0];
    const std::uint64_t out_h = buffers.output.size[1];
    constexpr auto kMaxSide = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // A zero side would leave the kernel without work-items and make the `h - 1` in output_extent
    // wrap.
    if (out_w == 0 || out_h == 0 || out_w > kMaxSide || out_h > kMaxSide) {
        return support::unexpected(own_failure(fmt::format("output of {} x {} pixels", out_w, out_h)));
    }
    // The compiled program steps by its pixel type while the size checks here count in
    // bytes_per_pixel, so the two must agree: "ushort4" has 8 bytes and is refused with a record
    // that says 4.
    if (type_size(types.data_type) == 0 || type_size(types.data_type) != p.bytes_per_pixel) {
        return support::unexpected(own_failure(
            fmt::format("{} bytes per pixel do not match the pixel type {}", p.bytes_per_pixel, types.data_type)));
    }
    // Flags, interpolation and lens models become part of the program text, so they are fixed for
    // the life of this back end.
    const auto text = specialise_program(
        warp_program_template(),
        ProgramConfig{p.flags, p.bytes_per_pixel, p.interpolation, types, distortion_model, digital_lens});
    if (!text) {
        return support::unexpected(
            own_failure(fmt::format("no lens functions for model {} and digital lens {}", distortion_model, digital_lens)));
    }

    SharedOpenClContext& shared = opencl_context();
    const std::uint32_t key = opencl_context_key(buffers);
    bool current = false;
    {
        // The read lock ends with this block, before init_opencl_context takes the write lock on
        // the same mutex. Holding it across that call would deadlock, as a shared_mutex cannot be
        // upgraded.
        std::shared_lock lock(shared.lock);
        current = shared.value && shared.value->key == key;
    }
    if (!current) {
        if (auto made = init_opencl_context(&buffers); !made) return support::unexpected(std::move(made).error());
    }

    // Taken for writing although the slot was just filled, because make_cl_buffer may put a host
    // queue's device and context into it. It is held to the end of create.
    std::unique_lock lock(shared.lock);
    if (!shared.value) return support::unexpected(own_failure("no OpenCL context"));
    OpenClContext& ctx = *shared.value;

    std::unique_ptr<OpenClUndistort> b(new OpenClUndistort());
    b->gl_ = gl_sharing();
    b->flags_ = p.flags;
    b->bytes_per_pixel_ = p.bytes_per_pixel;
    cl_int err = CL_SUCCESS;
    // No properties means an in-order queue. The frame code relies on that order: its copies, the
    // kernel and the copy back are queued one after another without events. A host queue in the
    // buffers replaces this one.
    b->queue_ = cl::CommandQueue(ctx.context, ctx.device, 0, &err);
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clCreateCommandQueue", err));

    // Input first, then output. If both bring a queue, the output's is the one that stays.
    auto source = make_cl_buffer(buffers.input, true, ctx, b->queue_, *b->gl_);
    if (!source) return support::unexpected(std::move(source).error());
    auto destination = make_cl_buffer(buffers.output, false, ctx, b->queue_, *b->gl_);
    if (!destination) return support::unexpected(std::move(destination).error());
    b->source_ = std::move(*source);
    b->destination_ = std::move(*destination);
    // Copied only after both endpoints are made, since either may have swapped the context.
    // Program, kernel and the remaining buffers must be created in the one the final queue belongs
    // to.
    b->context_ = ctx.context;
    b->device_ = ctx.device;

    // The false defers the build to the next call, where its status can be checked and the build
    // log attached to the error.
    b->program_ = cl::Program(b->context_, *text, false, &err);
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clCreateProgramWithSource", err));
    err = b->program_.build(std::vector<cl::Device>{b->device_}, nullptr);
    if (err != CL_SUCCESS) {
        cl_int log_err = CL_SUCCESS;
        const std::string log = b->program_.getBuildInfo<CL_PROGRAM_BUILD_LOG>(b->device_, &log_err);
        OpenClError e = cl_failure("clBuildProgram", err);
        e.text += "\n" + (log_err == CL_SUCCESS ? log : std::string("(no build log)"));
        return support::unexpected(std::move(e));
    }

    // One row transform per sensor line (column under horizontal readout); the frame
    // computation never makes more than kMaxRowTransforms.
    const bool horizontal = (p.flags & stabilization::kFlagHorizontalShutter) != 0;
    // A record with height 1080 gets room for 1080 rows, or for its width in rows under horizontal
    // readout, within 1 and kMaxRowTransforms. warp skips a frame that brings more rows than this,
    // so the capacity is a hard limit for the back end's life.
    const std::int64_t lines = std::clamp<std::int64_t>(horizontal ? p.width : p.height, 1,
                                                        static_cast<std::int64_t>(stabilization::kMaxRowTransforms));
    b->matrices_capacity_ = static_cast<std::size_t>(lines) * stabilization::kRowTransformSize;
    // OpenCL refuses a buffer of zero bytes, and an empty canvas has length 0. A canvas that holds
    // cells is a multiple of 16 long, so its length passes unchanged and matches the span that
    // take_upload returns.
    b->drawing_length_ = std::max<std::size_t>(canvas_length, 4);
    constexpr cl_mem_flags kUpload = CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY;
    b->params_buffer_ = cl::Buffer(b->context_, kUpload, stabilization::kKernelParamsSize, nullptr, &err);
    // Each creation runs only if the one before it succeeded, so `err` still holds the first
    // failure when it is checked once below.
    if (err == CL_SUCCESS) b->drawing_buffer_ = cl::Buffer(b->context_, kUpload, b->drawing_length_, nullptr, &err);
    if (err == CL_SUCCESS) {
        b->matrices_buffer_ = cl::Buffer(b->context_, kUpload, b->matrices_capacity_ * sizeof(float), nullptr, &err);
    }
    if (err == CL_SUCCESS) {
        b->mesh_buffer_ =
            cl::Buffer(b->context_, kUpload, stabilization::kMeshBlockSize * sizeof(float), nullptr, &err);
    }
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clCreateBuffer", err));

    b->kernel_ = cl::Kernel(b->program_, "undistort_image", &err);
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clCreateKernel", err));
    b->global_width_ = static_cast<std::size_t>(out_w);
    b->global_height_ = static_cast<std::size_t>(out_h);
    b->global_ = cl::NDRange(b->global_width_, b->global_height_);
    // Host memory and in-place host OpenCL memory are bound per frame.
    if (b->source_.buffer()) err = b->kernel_.setArg(0, b->source_.buffer);
    if (err == CL_SUCCESS && b->destination_.buffer()) err = b->kernel_.setArg(1, b->destination_.buffer);
    if (err == CL_SUCCESS) err = b->kernel_.setArg(2, b->params_buffer_);
    if (err == CL_SUCCESS) err = b->kernel_.setArg(3, b->matrices_buffer_);
    if (err == CL_SUCCESS) err = b->kernel_.setArg(4, b->drawing_buffer_);
    if (err == CL_SUCCESS) err = b->kernel_.setArg(5, b->mesh_buffer_);
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clSetKernelArg", err));

    // No cells and no mesh until a frame brings them: the program reads both unchecked.
    const cl_uchar zero = 0;
    // A zero cell has colour index 0 and draws nothing. The one-byte pattern suits any canvas
    // length, because the filled size has to be a multiple of the pattern's size.
    err = b->queue_.enqueueFillBuffer(b->drawing_buffer_, zero, 0, b->drawing_length_);
    if (err == CL_SUCCESS) {
        err = b->queue_.enqueueFillBuffer(b->mesh_buffer_, 0.0f, 0, stabilization::kMeshBlockSize * sizeof(float));
    }
    if (err == CL_SUCCESS) err = b->queue_.finish();
    if (err != CL_SUCCESS) return support::unexpected(cl_failure("clEnqueueFillBuffer", err));
    return b;
}

// Turns exceptions into outcomes around warp, which does the work. The sizes fixed by create still
// apply: a frame of another size or kind needs a new back end.
WarpOutcome OpenClUndistort::undistort(const FrameBuffers& buffers, const StabData& data,
                                       std::span<const std::uint8_t> drawing) {
    // Only the texts can throw (out of memory); the render path gets an outcome.
    try {
        return warp(buffers, data, drawing);
    } catch (const std::exception& e) {
        return WarpOutcome{false, e.what()};
    } catch (...) {
        return WarpOutcome{false, "unknown failure"};
    }
}

WarpOutcome OpenClUndistort::warp(const FrameBuffers& buffers, const StabData& data,
                                  std::span<const std::uint8_t> drawing) {
    const KernelParams& p = data.kernel_params;
    const BufferKind in_kind = kind(buffers.input.handle);
    if (in_kind == BufferKind::Metal || in_kind == BufferKind::MetalBuffer) {
        return WarpOutcome{false, "Unsupported input buffer " + debug_text(buffers.input.handle)};
    }
    // The kinds decided which buffers and images exist and which arguments were bound in create;
    // another kind would find an empty image or an unset argument.
    if (in_kind != source_.kind || kind(buffers.output.handle) != destination_.kind) {
        return WarpOutcome{false, "the buffers are not of the kinds the OpenCL back end was made for"};
    }

    // Every check before any upload, so that a skipped frame changes nothing.
    const std::size_t rows = data.matrices.size() / stabilization::kRowTransformSize;
    const std::size_t need = rows * stabilization::kRowTransformSize;
    if (matrices_capacity_ < need) {
        log_mismatch("matrices", matrices_capacity_, need);
        return {};
    }
    // The kernel takes its row count from the record. With a count above the rows uploaded now, it
    // would go on into rows left by an earlier frame, or past the buffer.
    if (p.matrix_count > 0 && static_cast<std::size_t>(p.matrix_count) > rows) {
        log_mismatch("matrices", need, static_cast<std::uint64_t>(p.matrix_count) * stabilization::kRowTransformSize);
        return {};
    }
    for (const ClEndpoint* e : {&source_, &destination_}) {
        if (!e->image) continue;
        auto bytes = image_bytes(*e->image, p.bytes_per_pixel);
        if (!bytes) return failed(bytes.error());
        // Image copies write tightly packed rows, so the described stride must not contain
        // padding. A 1920x1080 image at 4 bytes has 8294400 bytes; a described stride of 7936
        // makes 8570880, and the frame is skipped.
        if (*bytes != e->length) {
            log_mismatch(e == &source_ ? "image_src" : "image_dst", e->length, *bytes);
            return {};
        }
    }
    // An empty span is normal and means the device keeps the cells it has. Anything else must
    // replace the whole buffer, since a partial write would leave old marks behind it.
    if (!drawing.empty() && drawing.size() != drawing_length_) {
        log_mismatch("drawing_buffer", drawing_length_, drawing.size());
        return {};
    }
    // Uses the flags the program was built with, not those of this record, because they decide
    // whether the compiled kernel reads the overlay.
    if ((flags_ & stabilization::kFlagDrawing) != 0 && p.width >= 1 && drawing_extent(p) > drawing_length_) {
        log_mismatch("drawing_buffer", drawing_length_, drawing_extent(p));
        return {};
    }
    if (data.mesh_data.size() > stabilization::kMeshBlockSize) {
        log_mismatch("buf_mesh_data", stabilization::kMeshBlockSize, data.mesh_data.size());
        return {};
    }

    // The input: its bytes, and how long they are.
    std::uint64_t source_length = source_.length;
    cl_mem host_input = nullptr;
    std::span<std::uint8_t> host_in;
    if (in_kind == BufferKind::Cpu) {
        // Must be exactly the size seen by create; a larger buffer is skipped as well as a smaller
        // one.
        host_in = std::get<CpuBuffer>(buffers.input.handle).buffer;
        if (host_in.size() != source_.length) {
            log_mismatch("input", source_.length, host_in.size());
            return {};
        }
    } else if (in_kind == BufferKind::OpenCL) {
        // For this kind `texture` holds the host's memory object. It is only borrowed: no
        // reference is taken, so the host has to keep it alive while the frame's commands run.
        host_input = static_cast<cl_mem>(std::get<OpenClBuffer>(buffers.input.handle).texture);
        std::size_t size = 0;
        if (const cl_int err = clGetMemObjectInfo(host_input, CL_MEM_SIZE, sizeof size, &size, nullptr);
            err != CL_SUCCESS) {
            return failed("clGetMemObjectInfo", err);
        }
        if (buffers.input.texture_copy) {
            // A copy needs at least the described length, and the bounds check then uses that
            // length, because the kernel reads the copy. Input bound in place is checked against
            // the memory object's real size instead.
            if (size < source_.length) {
                return WarpOutcome{false, fmt::format("input memory of {} bytes is smaller than the {} to copy", size,
                                                      source_.length)};
            }
        } else {
            source_length = size;
        }
    }
    if (!source_fits(p, bytes_per_pixel_, source_length)) {
        return WarpOutcome{false, std::string(stabilization::cpu_undistort::message(
                                      stabilization::cpu_undistort::WarpError::InputTooSmall))};
    }

    // The output: the kernel writes every work-item's pixel at the record's stride.
    std::uint64_t output_length = destination_.length;
    cl_mem host_output = nullptr;
    std::span<std::uint8_t> host_out;
    if (destination_.kind == BufferKind::Cpu) {
        host_out = std::get<CpuBuffer>(buffers.output.handle).buffer;
        if (host_out.size() != destination_.length) {
            log_mismatch("output", destination_.length, host_out.size());
            return {};
        }
    } else if (destination_.kind == BufferKind::OpenCL) {
        host_output = static_cast<cl_mem>(std::get<OpenClBuffer>(buffers.output.handle).texture);
        std::size_t size = 0;
        if (const cl_int err = clGetMemObjectInfo(host_output, CL_MEM_SIZE, sizeof size, &size, nullptr);
            err != CL_SUCCESS) {
            return failed("clGetMemObjectInfo", err);
        }
        // The size of the real memory object replaces the described one, as the kernel writes
        // straight into it.
        output_length = size;
    }
    const auto extent = output_extent(p, global_width_, global_height_, bytes_per_pixel_);
    if (!extent || *extent > output_length) {
        return WarpOutcome{false, fmt::format("output memory of {} bytes does not hold {} rows at stride {}",
                                              output_length, global_height_, p.output_stride)};
    }

    cl_int err = CL_SUCCESS;
    if (!drawing.empty()) {
        // The blocking write is done with the caller's bytes when it returns, so the canvas may be
        // drawn on or cleared right afterwards. The mesh, parameter and matrix uploads block for
        // the same reason.
        err = queue_.enqueueWriteBuffer(drawing_buffer_, CL_TRUE, 0, drawing.size(), drawing.data());
        if (err != CL_SUCCESS) return failed("clEnqueueWriteBuffer", err);
    }
    if (!data.mesh_data.empty()) {
        // A shorter mesh overwrites only the front of the block, and an empty one leaves the whole
        // block as the last mesh set it.
        err = queue_.enqueueWriteBuffer(mesh_buffer_, CL_TRUE, 0, data.mesh_data.size() * sizeof(float),
                                        data.mesh_data.data());
        if (err != CL_SUCCESS) return failed("clEnqueueWriteBuffer", err);
    }

    // Declared outside the switch because a kernel argument does not keep its memory object alive;
    // the wrapper has to exist until the kernel has been queued.
    cl::Buffer input_wrap;
    switch (in_kind) {
    case BufferKind::Cpu:
        // No bytes are copied by this call: the buffer uses the host's memory as its storage, so
        // that memory must stay valid and unchanged until the queue has finished with it.
        input_wrap = cl::Buffer(context_, CL_MEM_USE_HOST_PTR | CL_MEM_READ_ONLY, host_in.size(), host_in.data(), &err);
        if (err != CL_SUCCESS) return failed("clCreateBuffer", err);
        err = kernel_.setArg(0, input_wrap);
        if (err != CL_SUCCESS) return failed("clSetKernelArg", err);
        break;
    case BufferKind::OpenCL:
        if (buffers.input.texture_copy) {
            // The plain C call takes the host's handle as it is. A cl::Buffer built from it would
            // release a reference on destruction that this code does not own. The copy does not
            // block; queue order places it before the kernel.
            err = clEnqueueCopyBuffer(queue_(), host_input, source_.buffer(), 0, 0, source_.length, 0, nullptr,
                                      nullptr);
            if (err != CL_SUCCESS) return failed("clEnqueueCopyBuffer", err);
        } else {
            err = clSetKernelArg(kernel_(), 0, sizeof host_input, &host_input);
            if (err != CL_SUCCESS) return failed("clSetKernelArg", err);
        }
        break;
    case BufferKind::OpenGL: {
        const std::uint32_t texture = std::get<OpenGlBuffer>(buffers.input.handle).texture;
        // The image is kept between frames and made anew only when the host passes another texture
        // name, as with a swap chain that alternates between textures.
        if (texture != source_.texture) {
            auto image = gl_->image_from_texture(context_, CL_MEM_READ_ONLY, texture);
            if (!image) return failed(image.error());
            source_.image = std::move(*image);
            source_.texture = texture;
        }
        if (err = gl_->acquire(queue_, *source_.image); err != CL_SUCCESS) return failed("clEnqueueAcquireGLObjects", err);
        std::size_t w = 0;
        std::size_t h = 0;
        source_.image->getImageInfo(CL_IMAGE_WIDTH, &w);
        source_.image->getImageInfo(CL_IMAGE_HEIGHT, &h);
        // The status is held back until the image has been released, so that a failed copy does
        // not leave the texture in OpenCL's hands.
        const cl_int copied = queue_.enqueueCopyImageToBuffer(*source_.image, source_.buffer, {0, 0, 0}, {w, h, 1}, 0);
        if (err = gl_->release(queue_, *source_.image); err != CL_SUCCESS) return failed("clEnqueueReleaseGLObjects", err);
        if (copied != CL_SUCCESS) return failed("clEnqueueCopyImageToBuffer", copied);
        break;
    }
    case BufferKind::None:
    case BufferKind::Metal:
    case BufferKind::MetalBuffer: break;  // refused above
    }

    cl::Buffer output_wrap;
    // A GL output needs nothing here, because its linear buffer was bound in create and `err` is
    // still CL_SUCCESS.
    if (destination_.kind == BufferKind::Cpu) {
        output_wrap =
            cl::Buffer(context_, CL_MEM_USE_HOST_PTR | CL_MEM_WRITE_ONLY, host_out.size(), host_out.data(), &err);
        if (err != CL_SUCCESS) return failed("clCreateBuffer", err);
        err = kernel_.setArg(1, output_wrap);
    } else if (destination_.kind == BufferKind::OpenCL) {
        // The kernel writes the host's memory directly, whatever texture_copy says.
        err = clSetKernelArg(kernel_(), 1, sizeof host_output, &host_output);
    }
    if (err != CL_SUCCESS) return failed("clSetKernelArg", err);

    // The parameters change with each frame, so they are written every time. Matrices are written
    // only if there is at least one whole row; otherwise the buffer keeps its earlier rows.
    err = queue_.enqueueWriteBuffer(params_buffer_, CL_TRUE, 0, sizeof(KernelParams), &p);
    if (err == CL_SUCCESS && need > 0) {
        err = queue_.enqueueWriteBuffer(matrices_buffer_, CL_TRUE, 0, need * sizeof(float), data.matrices.data());
    }
    if (err != CL_SUCCESS) return failed("clEnqueueWriteBuffer", err);
    // One work-item per output pixel, with the output size from create and the group size left to
    // the driver.
    err = queue_.enqueueNDRangeKernel(kernel_, cl::NullRange, global_, cl::NullRange);
    if (err != CL_SUCCESS) return failed("clEnqueueNDRangeKernel", err);

    if (destination_.kind == BufferKind::Cpu) {
        // The map makes the kernel's writes visible in the host's bytes.
        void* mapped = queue_.enqueueMapBuffer(output_wrap, CL_TRUE, CL_MAP_READ, 0, host_out.size(), nullptr,
                                               nullptr, &err);
        if (err != CL_SUCCESS) return failed("clEnqueueMapBuffer", err);
        // Unmapping is a queued command too, so finish has to follow before the host may use its
        // bytes again. That finish also covers a host input, which is why the wait at the end
        // leaves out this case.
        err = queue_.enqueueUnmapMemObject(output_wrap, mapped);
        if (err == CL_SUCCESS) err = queue_.finish();
        if (err != CL_SUCCESS) return failed("clEnqueueUnmapMemObject", err);
    } else if (destination_.kind == BufferKind::OpenGL) {
        const std::uint32_t texture = std::get<OpenGlBuffer>(buffers.output.handle).texture;
        // The same per-texture reuse as for the input, but in the other direction: the kernel has
        // filled the linear buffer, and the copy below moves it into the texture.
        if (texture != destination_.texture) {
            auto image = gl_->image_from_texture(context_, CL_MEM_WRITE_ONLY, texture);
            if (!image) return failed(image.error());
            destination_.image = std::move(*image);
            destination_.texture = texture;
        }
        if (err = gl_->acquire(queue_, *destination_.image); err != CL_SUCCESS) {
            return failed("clEnqueueAcquireGLObjects", err);
        }
        std::size_t w = 0;
        std::size_t h = 0;
        destination_.image->getImageInfo(CL_IMAGE_WIDTH, &w);
        destination_.image->getImageInfo(CL_IMAGE_HEIGHT, &h);
        const cl_int copied =
            queue_.enqueueCopyBufferToImage(destination_.buffer, *destination_.image, 0, {0, 0, 0}, {w, h, 1});
        if (err = gl_->release(queue_, *destination_.image); err != CL_SUCCESS) {
            return failed("clEnqueueReleaseGLObjects", err);
        }
        if (copied != CL_SUCCESS) return failed("clEnqueueCopyBufferToImage", copied);
    }
    if (in_kind == BufferKind::Cpu && destination_.kind != BufferKind::Cpu) {
        // The kernel reads the host's input bytes: done before they go back to the host.
        if (err = queue_.finish(); err != CL_SUCCESS) return failed("clFinish", err);
    }
    return WarpOutcome{true, {}};
}

// Adds the OpenCL entries to a copy of the current factory and puts the copy back, so entries set
// by others, such as the WebGPU start, are kept. A later failure to create a back end reaches the
// caller as a BackendInitError of kind Backend with the OpenCL text.
void install_opencl_backend() {
    stabilization::BackendFactory factory = *stabilization::backend_factory();
    factory.opencl = [](const KernelParams& params, const stabilization::OpenClTypeTexts& types, std::uint8_t model,
                        std::uint8_t digital_lens, const FrameBuffers& buffers,
                        std::size_t canvas_length) -> stabilization::BackendResult {
        auto made = OpenClUndistort::create(params, types, model, digital_lens, buffers, canvas_length);
        if (!made) {
            return support::unexpected(stabilization::BackendInitError{stabilization::BackendInitError::Kind::Backend,
                                                                       describe(made.error())});
        }
        return std::unique_ptr<WarpBackend>(std::move(*made));
    };
    factory.select_opencl_device = select_opencl_device;
    stabilization::set_backend_factory(std::move(factory));
}

}  // namespace tarvelon_core::gpu
