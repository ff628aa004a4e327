/*
 * Renders a clip through a loaded effect module inside a simulated host and hands each finished
 * frame to a sink. render_clip prepares the environment and the open panel's answer, loads the
 * module and picks a path by row. The compositing path renders on CPU or OpenCL worlds, while the
 * editing path sets up the same instance first and then drives the GPU filter with it. Both stop
 * at the first error, with the step and often the frame in its text, and time only the render
 * calls. Host teardown and removal of the answer file come after either path.
 */
#include "platform/host/cli/render/render.h"

#include "platform/host/host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace platform::host::render {

namespace {

using support::unexpected;

// Turns a host result code into an Expected, with zero as success, so the different result types
// share one error path: step("Browse", 4) fails with "Browse: error 4".
support::Expected<void, std::string> step(const std::string& name, std::int64_t code) {
    if (code == 0) return {};
    return unexpected(name + ": error " + std::to_string(code));
}

// The host index of the parameter of `type` whose name reads `label` (a button's label
// is its own text, the record's name being empty).
std::optional<adobe::ParamIndex> param_index(const Host& host, adobe::ParamType type, std::string_view label) {
    for (const ParamDefinition& p : host.params()) {
        const std::string_view name = type == adobe::ParamType::Button ? std::string_view(p.button_label) : p.def.name;
        if (p.def.param_type == type && name == label) return p.index;
    }
    return std::nullopt;
}

// The open panel answers from a file (one path per line, platform/apple/dialogs.h).
support::Expected<std::string, std::string> dialog_answers(const std::string& project_path) {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvelon-render-answers.XXXXXX";
    // mkstemp replaces the six X characters in place, so path holds the real name afterwards. The
    // caller removes the file.
    const int fd = mkstemp(path.data());
    if (fd < 0) return unexpected(std::string("cannot create the open panel's answers"));
    const std::string line = project_path + "\n";
    // A short write counts as a failure too, since a truncated path would name another file.
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!ok) return unexpected(std::string("cannot write the open panel's answers"));
    return path;
}

// The negated test sends NaN to 0 along with zero and negatives, and the upper bound keeps the
// cast in range. Between them the value is rounded: 0.5 becomes 127.5 and then 128.
std::uint8_t to_8bit(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// RGB into an 8-bit argb world (bytes A, R, G, B), and back.
void fill_argb(HostWorld& w, const RgbFrame& f) {
    auto* base = static_cast<std::uint8_t*>(w.world.data);
    for (std::uint32_t y = 0; y < f.height; ++y) {
        // Rows are rowbytes apart, which may be more than 4 * width, while the source has no
        // padding. The casts widen the products before they can wrap in 32 bits.
        std::uint8_t* row = base + static_cast<std::ptrdiff_t>(y) * w.world.rowbytes;
        const std::uint8_t* src = f.rgb.data() + static_cast<std::size_t>(y) * f.width * 3;
        for (std::uint32_t x = 0; x < f.width; ++x) {
            // An RGB pixel 200, 10, 30 is stored as 255, 200, 10, 30: opaque alpha first, then the
            // three colour bytes in their own order.
            row[4 * x] = 255;
            std::memcpy(row + 4 * x + 1, src + 3 * x, 3);
        }
    }
}

// Drops the alpha byte without dividing by it, so the colours come back as stored. The result is
// packed, whatever the world's rowbytes.
RgbFrame read_argb(const HostWorld& w) {
    RgbFrame f{static_cast<std::uint32_t>(w.world.width), static_cast<std::uint32_t>(w.world.height), {}};
    f.rgb.resize(static_cast<std::size_t>(f.width) * f.height * 3);
    const auto* base = static_cast<const std::uint8_t*>(w.world.data);
    for (std::uint32_t y = 0; y < f.height; ++y) {
        const std::uint8_t* row = base + static_cast<std::ptrdiff_t>(y) * w.world.rowbytes;
        for (std::uint32_t x = 0; x < f.width; ++x)
            std::memcpy(f.rgb.data() + (static_cast<std::size_t>(y) * f.width + x) * 3, row + 4 * x + 1, 3);
    }
    return f;
}

// RGB as the GPU frames' float BGRA, and back through 8 bits.
std::vector<std::byte> to_bgra_float(const RgbFrame& f) {
    // Four floats per pixel in the order B, G, R, A. An RGB pixel 255, 0, 51 becomes 0.2, 0, 1, 1.
    std::vector<float> px(static_cast<std::size_t>(f.width) * f.height * 4);
    for (std::size_t i = 0, n = static_cast<std::size_t>(f.width) * f.height; i < n; ++i) {
        px[4 * i + 0] = f.rgb[3 * i + 2] / 255.0f;
        px[4 * i + 1] = f.rgb[3 * i + 1] / 255.0f;
        px[4 * i + 2] = f.rgb[3 * i + 0] / 255.0f;
        px[4 * i + 3] = 1.0f;
    }
    std::vector<std::byte> bytes(px.size() * sizeof(float));
    std::memcpy(bytes.data(), px.data(), bytes.size());
    return bytes;
}

RgbFrame from_bgra_float(const std::vector<std::byte>& bytes, std::uint32_t width, std::uint32_t height) {
    RgbFrame f{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // A pixel takes 16 bytes, four floats. The smaller count keeps the reads inside a short
    // buffer, and pixels without data stay black.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(width) * height, bytes.size() / 16);
    for (std::size_t i = 0; i < n; ++i) {
        float p[4];
        // Copied out instead of read through a cast pointer, which would break the aliasing rules.
        std::memcpy(p, bytes.data() + 16 * i, sizeof p);
        f.rgb[3 * i + 0] = to_8bit(p[2]);
        f.rgb[3 * i + 1] = to_8bit(p[1]);
        f.rgb[3 * i + 2] = to_8bit(p[0]);
    }
    return f;
}

// Adds up the wall time of the calls passed to time(), on the steady clock so that changes to the
// system time do not matter. The callable must return a value, which is passed on.
class Timer {
public:
    template <class F>
    auto time(F&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = f();
        total_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return r;
    }
    double total_ms() const { return total_; }

private:
    double total_ = 0.0;
};

// The composition of one layer whose footage is the clip.
adobe::LayerH footage_layer(Host& host, const ClipSource& clip) {
    // The layer's times are frame counts over clip.fps, the same scale that set_time uses during
    // the compositing render.
    const auto w = static_cast<std::int32_t>(clip.width), h = static_cast<std::int32_t>(clip.height);
    const adobe::ItemH footage = host.add_footage(clip.footage_path, w, h, {1, 1});
    const adobe::CompH comp = host.add_comp(w, h);
    return host.add_layer(comp, footage, {0, clip.fps}, {static_cast<std::int32_t>(clip.frames), clip.fps});
}

// The effect's global set-up, the instance, the output size and the project from "Browse".
support::Expected<Instance*, std::string> set_up(Host& host, const ClipSource& clip, adobe::LayerH layer,
                                                 HostWorld* input) {
    // The order matters: the parameters looked up below are searched in host.params() after
    // ParamsSetup has run, and the instance is applied only once they are found.
    if (auto r = step("registration", host.register_effect()); !r) return unexpected(r.error());
    if (auto r = step("GlobalSetup", host.global_setup()); !r) return unexpected(r.error());
    if (auto r = step("ParamsSetup", host.params_setup()); !r) return unexpected(r.error());
    const auto browse = param_index(host, adobe::ParamType::Button, "Browse");
    const auto width = param_index(host, adobe::ParamType::FloatSlider, "Width");
    const auto height = param_index(host, adobe::ParamType::FloatSlider, "Height");
    if (!browse || !width || !height) return unexpected(std::string("ParamsSetup: no Browse, Width or Height parameter"));
    // The logo draws itself and has no value.
    for (const ParamDefinition& p : host.params())
        if (p.def.param_type == adobe::ParamType::ArbitraryData && p.def.name[0] == '\0') host.allow_no_arb_value(p.index);
    // The input world may be null, as the editing path passes it. The returned pointer refers to
    // an instance the host holds, so it must not outlive the host.
    Instance& inst = host.apply(layer, input);
    host.set_value(inst, *width, clip.width);
    host.set_value(inst, *height, clip.height);
    // Pressing Browse comes last, after the output size is set; the open panel it leads to is
    // answered from the file that render_clip has prepared.
    if (auto r = step("Browse", host.user_changed_param(inst, *browse)); !r) return unexpected(r.error());
    return &inst;
}

support::Expected<RenderSummary, std::string> render_compositing(Host& host, Row row, const ClipSource& clip,
                                                                 const FrameSink& sink) {
    const bool gpu = row == Row::OpenCl;
    const auto w = static_cast<std::int32_t>(clip.width), h = static_cast<std::int32_t>(clip.height);
    HostWorld* input = nullptr;
    HostWorld* output = nullptr;
    // Worlds are made before set_up because the input is handed to apply. GPU worlds can fail and
    // come back as null, whereas make_world returns a reference. The host keeps them, so nothing
    // is freed here.
    if (gpu) {
        input = host.make_gpu_world(w, h);
        output = host.make_gpu_world(w, h);
        if (!input || !output) return unexpected(std::string("OpenCL worlds: cannot be made"));
    } else {
        input = &host.make_world(w, h, Depth::Bits8);
        output = &host.make_world(w, h, Depth::Bits8);
    }
    auto inst = set_up(host, clip, footage_layer(host, clip), input);
    if (!inst) return unexpected(inst.error());
    // Needs the effect already registered and set up, so it follows set_up. An early return leaves
    // the clean-up to the teardown in render_clip.
    if (gpu) {
        if (auto r = step("GPU device set-up", host.gpu_device_setup(adobe::kGpuFrameworkOpenCl)); !r)
            return unexpected(r.error());
    }
    Timer timer;
    for (std::uint32_t i = 0; i < clip.frames; ++i) {
        const std::string at = "frame " + std::to_string(i) + ": ";
        auto frame = clip.frame(i);
        if (!frame) return unexpected(at + frame.error());
        if (gpu) {
            if (!host.write_gpu_world(*input, to_bgra_float(*frame))) return unexpected(at + "cannot fill the OpenCL world");
        } else {
            fill_argb(*input, *frame);
        }
        // Frame i is at i / fps seconds and lasts one unit: with 25 fps, frame 50 is at two
        // seconds.
        host.set_time(static_cast<std::int32_t>(i), 1, clip.fps);
        // A GPU frame is timed until its kernels have run, not only queued.
        const RenderResult r = timer.time([&] {
            RenderResult result =
                host.render_frame(**inst, *input, *output, gpu, gpu ? adobe::kGpuFrameworkOpenCl : adobe::kGpuFrameworkNone);
            // A failed finish turns a successful render into a generic error, but an error the
            // render already reported is kept because it says more.
            if (gpu && !host.finish_gpu_queue() && result.render == adobe::kErrNone) result.render = adobe::kErrGeneric;
            return result;
        });
        // Pre-render is checked first, so its failure is the one reported when both codes are set.
        if (auto e = step(at + "SmartPreRender", r.pre_render); !e) return unexpected(e.error());
        if (auto e = step(at + (gpu ? "SmartRenderGpu" : "SmartRender"), r.render); !e) return unexpected(e.error());
        RgbFrame out;
        if (gpu) {
            auto bytes = host.read_gpu_world(*output);
            if (!bytes) return unexpected(at + "cannot read the OpenCL world");
            out = from_bgra_float(*bytes, clip.width, clip.height);
        } else {
            out = read_argb(*output);
        }
        // The sink gets frames in index order, outside the timed part, and its error ends the
        // render.
        if (auto s = sink(i, out); !s) return unexpected(at + s.error());
    }
    // The mean time per frame: 4 frames in 100 ms give 25. A clip with no frames gives 0 instead
    // of dividing by zero.
    return RenderSummary{clip.frames, clip.frames ? timer.total_ms() / clip.frames : 0.0, std::nullopt};
}

support::Expected<RenderSummary, std::string> render_editing(Host& host, const ClipSource& clip, const FrameSink& sink) {
    // The same set-up as in the compositing host: the instance finds its footage there,
    // and its flattened data carries it to the filter.
    auto inst = set_up(host, clip, footage_layer(host, clip), nullptr);
    if (!inst) return unexpected(inst.error());
    PremiereClip& pclip = host.add_premiere_clip(**inst);
    host.set_opaque_from(pclip, **inst);
    // One value serves the declared stream rate, the frame times and the render parameters, so
    // they cannot disagree.
    const adobe::PrTime ticks_per_frame = kTicksPerSecond / clip.fps;
    pclip.media_props[adobe::kPropMediaInstanceString] = clip.footage_path;
    // Media properties are text, so the numbers are passed as strings; the pixel aspect ratio
    // below is 1 to 1.
    pclip.media_props[adobe::kPropStreamFrameRate] = std::to_string(ticks_per_frame);
    pclip.media_props[adobe::kPropStreamPixelAspectRatioNum] = "1";
    pclip.media_props[adobe::kPropStreamPixelAspectRatioDen] = "1";
    if (auto r = step("GPU filter start-up", host.gpu_filter_startup()); !r) return unexpected(r.error());
    adobe::PrResult created = adobe::kPrSuccess;
    // The result code in created decides success; the filter pointer is used only after that
    // check.
    adobe::GpuFilterInstance* filter = host.gpu_create_instance(pclip, &created);
    if (auto r = step("GPU filter instance", created); !r) return unexpected(r.error());
    const auto w = static_cast<std::int32_t>(clip.width), h = static_cast<std::int32_t>(clip.height);
    HostWorld* input = host.make_gpu_world(w, h, adobe::kPrPixelFormatGpuBgra4444_32f);
    HostWorld* output = host.make_gpu_world(w, h, adobe::kPrPixelFormatGpuBgra4444_32f);
    if (!input || !output) return unexpected(std::string("OpenCL frames: cannot be made"));
    Timer timer;
    for (std::uint32_t i = 0; i < clip.frames; ++i) {
        const std::string at = "frame " + std::to_string(i) + ": ";
        auto frame = clip.frame(i);
        if (!frame) return unexpected(at + frame.error());
        if (!host.write_gpu_world(*input, to_bgra_float(*frame))) return unexpected(at + "cannot fill the OpenCL frame");
        adobe::GpuFilterRenderParams params{};
        // Computed from the index, not accumulated: frame 3 is at 3 * ticks_per_frame. The cast
        // widens i before the product.
        params.clip_time = static_cast<adobe::PrTime>(i) * ticks_per_frame;
        params.sequence_time = params.clip_time;
        params.render_width = clip.width;
        params.render_height = clip.height;
        params.render_ticks_per_frame = ticks_per_frame;
        const adobe::PrResult r = timer.time([&] {
            const adobe::PrResult result = host.gpu_render(filter, params, *input, *output);
            // Same rule as in the compositing path: a failed finish becomes an error only when the
            // render itself had succeeded.
            return host.finish_gpu_queue() ? result : (result == adobe::kPrSuccess ? adobe::kPrErrorFail : result);
        });
        if (auto e = step(at + "gpu_render", r); !e) return unexpected(e.error());
        auto bytes = host.read_gpu_world(*output);
        if (!bytes) return unexpected(at + "cannot read the OpenCL frame");
        if (auto s = sink(i, from_bgra_float(*bytes, clip.width, clip.height)); !s) return unexpected(at + s.error());
    }
    // Reached only when all frames succeeded, and a failure here still fails the whole render.
    if (auto r = step("GPU filter disposal", host.gpu_dispose_instance(filter)); !r) return unexpected(r.error());
    return RenderSummary{clip.frames, clip.frames ? timer.total_ms() / clip.frames : 0.0, std::nullopt};
}

}  // namespace

// Names are matched exactly, case included; others give nothing, which leaves the error message to
// the caller.
std::optional<Row> row_from_name(std::string_view name) {
    if (name == "cpu") return Row::Cpu;
    if (name == "opencl") return Row::OpenCl;
    if (name == "premiere-gpu") return Row::PremiereGpu;
    return std::nullopt;
}

std::string_view row_label(Row row) {
    switch (row) {
    case Row::Cpu: return "CPU";
    case Row::OpenCl: return "OpenCL";
    case Row::PremiereGpu: return "Premiere GPU";
    }
    // Reached only for a value outside the enumerators, as each of them returns above.
    return "?";
}

support::Expected<RenderSummary, std::string> render_clip(const std::string& module_path, Row row,
                                                          const ClipSource& clip, const FrameSink& sink) {
    // Checked before anything is created: fps is a divisor later and an empty frame function would
    // throw when called. A frame count of zero is allowed.
    if (clip.width == 0 || clip.height == 0 || clip.fps == 0 || !clip.frame)
        return unexpected(std::string("clip: no size, rate or frames"));
    auto answers = dialog_answers(clip.project_path);
    if (!answers) return unexpected(answers.error());
    // The environment is set before the module is loaded, so the values are in place for its
    // start-up and its dialogs. It belongs to the whole process and stays set after the return, so
    // calls must not overlap with other users of it.
    setenv("TARVELON_DIALOG_ANSWERS", answers->c_str(), 1);
    setenv("NO_WGPU", "1", 1);
    if (row == Row::Cpu) {
        setenv("NO_OPENCL", "1", 1);
    } else {
        // An earlier CPU call in the same process would have left this set.
        unsetenv("NO_OPENCL");
        setenv("TARVELON_OPENCL_CPU", "1", 1);  // PoCL's only device is a CPU
    }
    auto module = load_module(module_path, row == Row::PremiereGpu);
    if (!module) {
        // The answer file is already on disk, so this early return has to remove it itself.
        std::remove(answers->c_str());
        return unexpected("loading the module: " + module.error());
    }
    support::Expected<RenderSummary, std::string> result = RenderSummary{};
    {
        // The inner scope destroys the host before the answer file is removed and while the module
        // it refers to is still loaded.
        Host host(*module, row == Row::PremiereGpu ? App::Premiere : App::AfterEffects);
        if (row != Row::Cpu && !host.gpu_available()) {
            // A missing GPU is a successful result with zero frames and a note, so callers can
            // tell a skip from a failure.
            result = RenderSummary{0, 0.0, "skipped: " + host.gpu_unavailable_reason()};
        } else {
            result = row == Row::PremiereGpu ? render_editing(host, clip, sink) : render_compositing(host, row, clip, sink);
        }
        // Runs after success, error and skip alike, and before the failures are read, so those
        // recorded during teardown count too.
        host.teardown();
        // Failed host checks turn a success into an error, showing the first one. An earlier
        // render error is kept, since it is nearer the cause.
        if (result && !host.failures().empty()) result = unexpected("host checks: " + host.failures().front());
    }
    std::remove(answers->c_str());
    return result;
}

}  // namespace platform::host::render
