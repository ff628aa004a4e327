#pragma once
// A test host for the effect module: it loads the module (or takes the entry points of an
// in-process build), serves its suites, keeps the host's side of every record (handles,
// parameters with keyframes, arbitrary-data values, sequence data, a composition, worlds
// on the CPU and on PoCL, the editing host's nodes), drives its commands, and checks what a
// real host would punish: a suite or a handle lock left at the end of a command, a
// checked-out parameter not checked in, a handle, text, node or drawing object never
// released by teardown.
//
// One Host is active per process: the suites are plain C functions and reach it through
// a process-wide pointer. Host state is guarded by one mutex that is never held while the
// module runs, so render commands may come from several threads at once.

#include "platform/adobe/effect.h"
#include "platform/adobe/gpu_filter.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

namespace adobe = platform::adobe;

enum class App { AfterEffects, Premiere };

// The entry points of one module build.
struct Module {
    adobe::PluginDataEntryFn registration = nullptr;
    adobe::EffectMainFn effect_main = nullptr;
    adobe::GpuFilterEntryFn gpu_filter_entry = nullptr;
    std::shared_ptr<void> library;  // the dlopen handle, closed with the last copy
};

// dlopen()s a shared module and resolves its exports; a missing export is an error that
// names it ("<path>: missing export EffectMain"). The GPU filter entry is required only
// when asked for.
support::Expected<Module, std::string> load_module(const std::string& path, bool need_gpu_filter = false);

// Runs f in a child process, so that it meets a fresh module state; true when the child
// ended with status 0. The child's output goes to the parent's streams.
bool run_forked(const std::function<int()>& f);

// One value of a time-varying parameter.
struct Keyframe {
    double time_s;
    double value;
};

// A parameter as ParamsSetup defined it: the record the module handed over, with its
// texts kept here.
struct ParamDefinition {
    adobe::ParamIndex index = 0;
    adobe::ParamDef def{};
    std::string checkbox_label;
    std::string popup_names;
    std::string button_label;
};

std::string_view param_type_name(adobe::ParamType type);

enum class Depth { Bits8, Bits16, Float32 };

// A world the host made; its record is what the module receives.
struct HostWorld {
    adobe::World world{};
    adobe::PixelFormat format = 0;         // what the world suite answers
    adobe::PrPixelFormat pr_format = 0;    // what the PPix suite answers
    std::int32_t bytes_per_pixel = 4;
    std::vector<std::byte> storage;
    void* gpu_mem = nullptr;               // cl_mem of a GPU world
    std::size_t gpu_bytes = 0;
};

// The bytes of a world from its lowest address (row bytes may be negative).
std::span<std::byte> pixel_bytes(HostWorld& w);

// A recorded Drawbot call.
struct DrawCall {
    std::string call;
    adobe::ColorRgba color{};
    adobe::RectF32 rect{};
    adobe::PointF32 point{};
    std::string text;
    float value = 0.0f;
    std::int32_t width = 0, height = 0, row_bytes = 0, layout = 0;
    std::vector<std::uint8_t> pixels;  // the bytes an image was made from
};

struct Instance;

// The editing host's nodes of one clip carrying the effect.
struct PremiereClip {
    adobe::NodeId effect_node = 0, clip_node = 0, media_node = 0;
    Instance* instance = nullptr;  // whose parameters the effect node answers
    std::map<std::string, std::string> effect_props, clip_props, media_props;
    std::function<adobe::PrTime(adobe::PrTime)> time_transform;  // identity when empty
    adobe::PrTime clip_end = 0;    // the transform stops here, as a host's does
};

inline constexpr adobe::PrTime kTicksPerSecond = 254016000000;

// What the host keeps of one applied effect.
struct Instance {
    std::unique_ptr<adobe::EffectRefObject> ref;
    adobe::LayerH layer = nullptr;
    HostWorld* input = nullptr;
    adobe::Handle sequence_data = nullptr;
    adobe::Handle frame_data = nullptr;
    struct Value {
        double value = 0.0;
        std::vector<Keyframe> keyframes;
        adobe::Handle arb = nullptr;
        std::string name;        // after update_param_ui
        std::int32_t ui_flags = 0, flags = 0;
        std::string button_label;
    };
    std::vector<Value> values;   // by host index; 0 is the input layer
    bool removed = false;
};

// An instance as a saved project holds it.
struct SavedInstance {
    std::vector<std::uint8_t> sequence_data;  // the flat copy
    std::vector<std::vector<std::uint8_t>> arb_flat;  // by index; empty for others
    std::vector<Instance::Value> values;      // numbers and keyframes
    adobe::LayerH layer = nullptr;
};

struct RenderResult {
    adobe::Err pre_render = 0;
    adobe::Err render = 0;
    adobe::PreRenderOutput output{};
};

struct Registration {
    std::string name, match_name, category, entry_point, support_url;
    std::uint32_t kind = 0;
    std::int32_t major = 0, minor = 0;
};

class Host {
public:
    explicit Host(Module module, App app = App::AfterEffects);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host* active();
    App app() const { return app_; }
    const Module& module() const { return module_; }

    // ---- checks
    // Every failed check goes to the sink (a test's failure) and is kept.
    void set_check_sink(std::function<void(const std::string&)> sink);
    std::vector<std::string> failures() const;
    void check_failed(std::string text);
    // Suite requests that were answered "missing", as "name version".
    std::vector<std::string> missing_suites() const;

    // ---- suites
    void add_suite(std::string name, std::int32_t version, const void* suite);
    void remove_suite(const std::string& name, std::int32_t version);
    adobe::BasicSuite* basic_suite();
    // A call named here answers `err` (or throws, to test the module's containment).
    void fail_call(std::string call, adobe::Err err);
    void throw_in_call(std::string call);
    void clear_call_failures();

    // ---- registration and global commands
    adobe::Err register_effect(const char* host_name = "Test Host", const char* host_version = "1.0");
    const std::optional<Registration>& registration() const { return registration_; }
    adobe::Err global_setup();
    adobe::Err params_setup();
    adobe::Err global_setdown();
    const adobe::OutData& last_out_data() const { return last_out_; }
    const std::vector<ParamDefinition>& params() const { return params_; }
    std::optional<adobe::CustomUiInfo> custom_ui() const;
    std::string options_button_name() const;
    std::vector<adobe::PixelFormat> supported_pixel_formats() const;
    std::optional<adobe::PluginId> aegp_plugin_id() const;
    void set_out_flags2_before_device_setup(std::int32_t flags) { out_flags2_ = flags; }
    adobe::Err gpu_device_setup(std::int32_t what_gpu, std::uint32_t device_index = 0);

    // ---- time
    void set_time(std::int32_t current, std::int32_t step, std::uint32_t scale);
    void set_downsample(adobe::Ratio x, adobe::Ratio y);

    // ---- instances
    // Applies the effect (SequenceSetup) to a layer of the composition, or to none.
    Instance& apply(adobe::LayerH layer = nullptr, HostWorld* input = nullptr);
    // A command for one instance; `extra` is the command's extra record. With params the
    // command carries the parameter list at the current time, and values the module
    // marks changed are kept.
    adobe::Err command(Instance& inst, adobe::Command cmd, void* extra = nullptr, bool with_params = false,
                       HostWorld* output = nullptr);
    adobe::Err user_changed_param(Instance& inst, adobe::ParamIndex index);
    adobe::Err event(Instance& inst, adobe::EventExtra& event);
    // SmartPreRender, SmartRender (or SmartRenderGpu) and the release of the pre-render data.
    // `between` runs after a successful pre-render, before the render: what a host does
    // meanwhile on its interface thread.
    RenderResult render_frame(Instance& inst, HostWorld& input, HostWorld& output, bool gpu = false,
                              std::int32_t what_gpu = adobe::kGpuFrameworkNone,
                              const std::function<void()>& between = {});
    // The saved form through SequenceFlatten (or GetFlattenedSequenceData), and a reopen
    // through SequenceResetup.
    SavedInstance save(Instance& inst, bool get_flattened = false);
    Instance& reopen(const SavedInstance& saved);
    void remove(Instance& inst);  // SequenceSetdown and the disposal of its values

    // Parameter values as the host holds them.
    void set_value(Instance& inst, adobe::ParamIndex index, double value);
    void set_keyframes(Instance& inst, adobe::ParamIndex index, std::vector<Keyframe> keyframes);
    double value_at(const Instance& inst, adobe::ParamIndex index, double time_s) const;
    adobe::Handle arb_value(const Instance& inst, adobe::ParamIndex index) const;
    const Instance::Value& value(const Instance& inst, adobe::ParamIndex index) const;
    // The flat form of an arbitrary-data value, through the module's callbacks.
    std::vector<std::uint8_t> flat_value(adobe::ParamIndex index, adobe::Handle value);
    // A parameter whose arbitrary-data callbacks make no value (the module draws it
    // itself): no value is not a failure there.
    void allow_no_arb_value(adobe::ParamIndex index) { arb_without_value_.insert(index); }
    // One arbitrary-data callback as the host makes it (ArbitraryCallback).
    adobe::Err arbitrary(adobe::ArbParamsExtra& extra) { return arb_call(extra); }

    // ---- handles
    adobe::Handle new_handle(std::span<const std::uint8_t> bytes, std::string made_in = "host");
    std::vector<std::uint8_t> handle_bytes(adobe::Handle h) const;
    bool handle_alive(adobe::Handle h) const;
    std::int32_t lock_count(adobe::Handle h) const;
    std::size_t live_handles() const;

    // ---- composition
    adobe::ItemH add_footage(std::string path, std::int32_t width, std::int32_t height, adobe::Ratio pixel_aspect);
    adobe::ItemH add_solid(std::int32_t width, std::int32_t height);
    adobe::CompH add_comp(std::int32_t width, std::int32_t height);
    adobe::ItemH comp_item(adobe::CompH comp) const;
    adobe::LayerH add_layer(adobe::CompH comp, adobe::ItemH source, adobe::A_Time in_point, adobe::A_Time duration,
                            adobe::LayerFlags flags = adobe::kLayerFlagVideoActive);
    // The layer's time remapping as a function of layer seconds; sets the layer's flag.
    void set_time_remap(adobe::LayerH layer, std::function<double(double)> remap);
    void set_layer_flags(adobe::LayerH layer, adobe::LayerFlags flags);
    struct Camera {
        std::string name;
        adobe::LayerFlags flags = 0;
        std::vector<std::pair<adobe::A_Time, adobe::ThreeDVal>> orientation;
        std::vector<std::pair<adobe::A_Time, double>> zoom;
    };
    std::vector<Camera> cameras(adobe::CompH comp) const;

    // ---- drawing
    void set_background_color(adobe::AppColor color);
    std::vector<DrawCall> draw_calls() const;
    void clear_draw_calls();
    adobe::ContextRef draw_context();

    // ---- worlds
    HostWorld& make_world(std::int32_t width, std::int32_t height, Depth depth, bool negative_rowbytes = false);
    HostWorld& make_world_of_format(std::int32_t width, std::int32_t height, adobe::PixelFormat format,
                                    std::int32_t bytes_per_pixel);
    // GPU worlds live on the first OpenCL platform (PoCL here), framework 1.
    bool gpu_available();
    std::string gpu_unavailable_reason();
    HostWorld* make_gpu_world(std::int32_t width, std::int32_t height,
                              adobe::PrPixelFormat pr_format = adobe::kPrPixelFormatGpuBgra4444_32f);
    bool write_gpu_world(HostWorld& w, std::span<const std::byte> bytes);
    std::optional<std::vector<std::byte>> read_gpu_world(HostWorld& w);
    // Waits until every command on the host's OpenCL queue has run (an effect's kernels
    // on GPU worlds are only queued by its render call).
    bool finish_gpu_queue();
    adobe::GpuDeviceInfo gpu_device_info();

    // ---- the editing host
    PremiereClip& add_premiere_clip(Instance& inst);
    // Sets the effect node's opaque data from the instance's flat sequence data.
    void set_opaque_from(PremiereClip& clip, Instance& inst);
    adobe::PPixHand ppix(HostWorld& w);
    // Registers the GPU filter through its entry (startup) and creates an instance.
    adobe::PrResult gpu_filter_startup();
    const adobe::GpuFilter& gpu_filter() const { return gpu_filter_; }
    const adobe::GpuFilterInfo& gpu_filter_info() const { return gpu_filter_info_; }
    adobe::GpuFilterInstance* gpu_create_instance(PremiereClip& clip, adobe::PrResult* result = nullptr);
    adobe::PrResult gpu_render(adobe::GpuFilterInstance* inst, const adobe::GpuFilterRenderParams& params,
                               HostWorld& input, HostWorld& output);
    adobe::PrResult gpu_dispose_instance(adobe::GpuFilterInstance* inst);
    adobe::PrTime clip_transform(const PremiereClip& clip, adobe::PrTime t) const;

    // ---- teardown: instances removed, defaults disposed, GlobalSetdown, then every
    // handle, text, node or drawing object still alive is reported with the command that
    // made it. Run by the destructor when not run before.
    void teardown();

    // Internals the C suites reach.
    struct Impl;
    Impl& impl() { return *impl_; }
    std::vector<ParamDefinition>& params_mut() { return params_; }
    // The record of parameter `index` at `time_s` (the host's mutex held).
    void fill_param(const Instance& inst, adobe::ParamIndex index, double time_s, adobe::ParamDef& out) const;

private:
    adobe::Err run_effect_main(const char* label, adobe::Command cmd, adobe::InData& in, adobe::OutData& out,
                               adobe::ParamDef** params, adobe::World* output, void* extra);
    adobe::InData make_in_data(Instance* inst);
    adobe::Err arb_call(adobe::ArbParamsExtra& extra);
    adobe::Handle arb_new_value(adobe::ParamIndex index);

    Module module_;
    App app_;
    std::unique_ptr<Impl> impl_;
    std::optional<Registration> registration_;
    std::vector<ParamDefinition> params_;
    std::deque<Instance> instances_;
    adobe::Handle global_data_ = nullptr;
    adobe::OutData last_out_{};
    std::int32_t out_flags2_ = 0;
    std::int32_t current_time_ = 0, time_step_ = 4;
    std::uint32_t time_scale_ = 100;
    adobe::Ratio downsample_x_{1, 1}, downsample_y_{1, 1};
    adobe::GpuFilter gpu_filter_{};
    adobe::GpuFilterInfo gpu_filter_info_{};
    bool torn_down_ = false;
    std::set<adobe::ParamIndex> arb_without_value_;
};

// The parameter table `describe` prints: index, kind, name and storage id in hex.
std::string describe_params(const std::vector<ParamDefinition>& params);

}  // namespace platform::host
