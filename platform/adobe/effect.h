#pragma once
// The compositing host's effect interface as this module and its test host use it: the
// registration and command entry points, the in-data and out-data records, parameters,
// worlds, the extra records of the commands that carry one, the basic suite and every
// suite the module acquires, with the calls it makes.
//
// Written from the behaviour the module needs, not copied from a vendor header. The
// records are plain C (standard layout, fixed-width fields) so that a module and a host
// built apart agree on them; constants carry the host's numbers. Where the host leaves a
// layout or an argument form open, the choice made here is noted at the declaration and
// both sides follow it.

#include <cstdint>

namespace platform::adobe {

using Err = std::int32_t;
using ParamIndex = std::int32_t;
using PixelFormat = std::uint32_t;  // four bytes in memory order spell the name

// ---------------------------------------------------------------------------------------
// Error codes.
inline constexpr Err kErrNone = 0;
inline constexpr Err kErrGeneric = 1;
inline constexpr Err kErrStruct = 2;
inline constexpr Err kErrParameter = 3;
inline constexpr Err kErrOutOfMemory = 4;
inline constexpr Err kErrWrongThread = 5;
inline constexpr Err kErrConstProjectModification = 6;
inline constexpr Err kErrReserved11 = 11;
inline constexpr Err kErrMissingSuite = 13;  // also the basic suite's answer for a missing suite
inline constexpr Err kErrInternalStructDamaged = 512;
inline constexpr Err kErrInvalidIndex = 513;
inline constexpr Err kErrUnrecognizedParameterType = 514;
inline constexpr Err kErrInvalidCallback = 515;
inline constexpr Err kErrBadCallbackParameter = 516;
inline constexpr Err kErrInterruptCancel = 517;
inline constexpr Err kErrCannotParseKeyframeText = 518;
inline constexpr Err kErrUnknown10007 = 10007;
inline constexpr Err kErrInvalidParms = static_cast<Err>(0x80000001u);
inline constexpr Err kErrStringNotFound = static_cast<Err>(0x800A0000u);
inline constexpr Err kErrStringBufferTooSmall = static_cast<Err>(0x800A0001u);

// ---------------------------------------------------------------------------------------
// Commands (the first argument of the command entry).
enum class Command : std::int32_t {
    About = 0,
    GlobalSetup = 1,
    GlobalSetdown = 3,
    ParamsSetup = 4,
    SequenceSetup = 5,
    SequenceResetup = 6,
    SequenceFlatten = 7,
    SequenceSetdown = 8,
    DoDialog = 9,
    FrameSetup = 10,
    Render = 11,
    FrameSetdown = 12,
    UserChangedParam = 13,
    UpdateParamsUi = 14,
    Event = 15,
    GetExternalDependencies = 16,
    CompletelyGeneral = 17,
    QueryDynamicFlags = 18,
    AudioRender = 19,
    AudioSetup = 20,
    AudioSetdown = 21,
    ArbitraryCallback = 22,
    SmartPreRender = 23,
    SmartRender = 24,
    GetFlattenedSequenceData = 28,
    TranslateParamsToPrefs = 29,
    SmartRenderGpu = 31,
    GpuDeviceSetup = 32,
    GpuDeviceSetdown = 33,
};

// Out-flags (out-data `out_flags`) and out-flags-2 (`out_flags2`).
inline constexpr std::int32_t kOutFlagNonParamVary = 1 << 2;
inline constexpr std::int32_t kOutFlagIDoDialog = 1 << 5;
inline constexpr std::int32_t kOutFlagIExpandBuffer = 1 << 9;
inline constexpr std::int32_t kOutFlagPixIndependent = 1 << 10;
inline constexpr std::int32_t kOutFlagCustomUi = 1 << 15;
inline constexpr std::int32_t kOutFlagForceRerender = 1 << 22;
inline constexpr std::int32_t kOutFlagDeepColorAware = 1 << 25;
inline constexpr std::int32_t kOutFlag2ParamGroupStartCollapsedFlag = 1 << 3;
inline constexpr std::int32_t kOutFlag2SupportsSmartRender = 1 << 10;
inline constexpr std::int32_t kOutFlag2FloatColorAware = 1 << 12;
inline constexpr std::int32_t kOutFlag2SupportsGetFlattenedSequenceData = 1 << 23;
inline constexpr std::int32_t kOutFlag2SupportsGpuRenderF32 = 1 << 25;
inline constexpr std::int32_t kOutFlag2SupportsThreadedRendering = 1 << 27;

// Application ids (in-data `appl_id`): four characters packed big-endian.
inline constexpr std::uint32_t four_cc(char a, char b, char c, char d) {
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}
inline constexpr std::uint32_t kApplAfterEffects = four_cc('F', 'X', 'T', 'C');
inline constexpr std::uint32_t kApplPremiere = four_cc('P', 'r', 'M', 'r');
inline constexpr std::uint32_t kEffectKind = four_cc('e', 'F', 'K', 'T');

// Pixel formats of worlds (the world suite's answer): the 32-bit value whose bytes in
// memory order spell the name.
inline constexpr PixelFormat pixel_format(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | (std::uint32_t(std::uint8_t(b)) << 8) |
           (std::uint32_t(std::uint8_t(c)) << 16) | (std::uint32_t(std::uint8_t(d)) << 24);
}
inline constexpr PixelFormat kPixelFormatArgb32 = pixel_format('a', 'r', 'g', 'b');
inline constexpr PixelFormat kPixelFormatArgb64 = pixel_format('a', 'e', '1', '6');
inline constexpr PixelFormat kPixelFormatArgb128 = pixel_format('a', 'e', '3', '2');
inline constexpr PixelFormat kPixelFormatGpuBgra128 = pixel_format('@', 'C', 'D', 'A');
inline constexpr PixelFormat kPixelFormatBgra32 = pixel_format('b', 'g', 'r', 'a');
inline constexpr PixelFormat kPixelFormatVuya32 = pixel_format('v', 'u', 'y', 'a');
inline constexpr PixelFormat kPixelFormatNtscDv25 = pixel_format('d', 'v', 'n', '2');
inline constexpr PixelFormat kPixelFormatPalDv25 = pixel_format('d', 'v', 'p', '2');
inline constexpr PixelFormat kPixelFormatReserved = pixel_format('@', 'C', 'D', 'a');
inline constexpr PixelFormat kPixelFormatInvalid = pixel_format('b', 'a', 'd', 'f');
inline constexpr PixelFormat kPixelFormatForceLongInt = 0xFFFFFFFFu;

// GPU frameworks (pre-render, render and device set-up inputs).
inline constexpr std::int32_t kGpuFrameworkNone = 0;
inline constexpr std::int32_t kGpuFrameworkOpenCl = 1;
inline constexpr std::int32_t kGpuFrameworkMetal = 2;
inline constexpr std::int32_t kGpuFrameworkCuda = 3;

// ---------------------------------------------------------------------------------------
// Basic records.

struct A_Time {
    std::int32_t value;
    std::uint32_t scale;  // value / scale seconds
};

struct Ratio {
    std::int32_t num;
    std::uint32_t den;
};

struct Rect {
    std::int32_t left, top, right, bottom;
};

// A host memory handle. Opaque: its bytes are reached through the handle suite's lock.
struct HandleObject;
using Handle = HandleObject*;

// The host's reference for one applied effect; opaque to the module.
struct EffectRefObject;
using EffectRef = EffectRefObject*;

// ---------------------------------------------------------------------------------------
// Worlds (frames).
inline constexpr std::int32_t kWorldFlagDeep = 1;               // 16 bits a channel
inline constexpr std::int32_t kWorldFlagFloat = 0x2000000;      // 32-bit float channels
inline constexpr std::int32_t kWorldFlagsReservedMask = 0xFFFFFC;

struct World {
    std::int32_t world_flags;
    std::int32_t pad;
    void* data;              // first row; row bytes may be negative
    std::int32_t rowbytes;
    std::int32_t width;
    std::int32_t height;
    Rect extent_hint;
    Ratio pix_aspect_ratio;
    std::int32_t origin_x;
    std::int32_t origin_y;
    void* host_ref;          // the host's own record of the world; the module leaves it alone
};

// ---------------------------------------------------------------------------------------
// Parameters.
enum class ParamType : std::int32_t {
    Layer = 0,
    Slider = 1,
    FixSlider = 2,
    Angle = 3,
    Checkbox = 4,
    Color = 5,
    Point = 6,
    Popup = 7,
    NoData = 9,
    FloatSlider = 10,
    ArbitraryData = 11,
    Path = 12,
    GroupStart = 13,
    GroupEnd = 14,
    Button = 15,
};

// Parameter flags (`flags`).
inline constexpr std::int32_t kParamFlagCannotTimeVary = 1 << 1;
inline constexpr std::int32_t kParamFlagStartCollapsed = 1 << 5;
inline constexpr std::int32_t kParamFlagSupervise = 1 << 6;
// User-interface flags (`ui_flags`).
inline constexpr std::int32_t kPuiControl = 1 << 1;
inline constexpr std::int32_t kPuiStdControlOnly = 1 << 2;
inline constexpr std::int32_t kPuiNoEcwUi = 1 << 3;
inline constexpr std::int32_t kPuiDisabled = 1 << 5;
inline constexpr std::int32_t kPuiDontEraseControl = 1 << 7;
// Change flags (`uu.change_flags`).
inline constexpr std::int32_t kChangeFlagChangedValue = 1;

struct FloatSliderDef {
    double value;
    float valid_min, valid_max;
    float slider_min, slider_max;
    float dephault;
    std::int16_t precision;
    std::int16_t display_flags;
};

struct CheckboxDef {
    std::int32_t value;
    std::int32_t dephault;
    const char* name;  // the text beside the box
};

struct PopupDef {
    std::int32_t value;  // 1-based
    std::int16_t num_choices;
    std::int16_t dephault;
    const char* names;   // choices joined by '|'
};

struct ButtonDef {
    std::int32_t value;
    const char* name;    // the text on the button; the module keeps it alive
};

struct ArbitraryDef {
    std::int16_t id;     // sent back with every arbitrary-data callback
    std::int16_t pad;
    Handle dephault;     // handed to the host at definition; the host owns it from then on
    Handle value;        // the current value, owned by the host
    void* refcon;
};

union ParamDefUnion {
    World ld;            // index 0: the input layer
    FloatSliderDef fs_d;
    CheckboxDef bd;
    PopupDef pd;
    ButtonDef button_d;
    ArbitraryDef arb_d;
};

struct ParamDef {
    struct {
        std::int32_t id;            // storage identifier kept in saved projects
        std::int32_t change_flags;
    } uu;
    std::int32_t ui_flags;
    std::int16_t ui_width;
    std::int16_t ui_height;
    ParamType param_type;
    char name[32];
    std::int32_t flags;
    std::int32_t pad;
    ParamDefUnion u;
};

// ---------------------------------------------------------------------------------------
// Custom user interface registration.
inline constexpr std::int32_t kCustomEventEffect = 4;

struct CustomUiInfo {
    std::int32_t events;
    std::int16_t comp_ui_width, comp_ui_height;
    std::int32_t comp_ui_alignment;
    std::int16_t layer_ui_width, layer_ui_height;
    std::int32_t layer_ui_alignment;
    std::int16_t preview_ui_width, preview_ui_height;
    std::int32_t preview_ui_alignment;
};

// ---------------------------------------------------------------------------------------
// In-data callbacks.
extern "C" {
typedef Err (*CheckoutParamFn)(EffectRef effect, ParamIndex index, std::int32_t what_time,
                               std::int32_t time_step, std::uint32_t time_scale, ParamDef* param);
typedef Err (*CheckinParamFn)(EffectRef effect, ParamDef* param);
// index -1 appends the parameter.
typedef Err (*AddParamFn)(EffectRef effect, ParamIndex index, ParamDef* def);
typedef Err (*RegisterUiFn)(EffectRef effect, CustomUiInfo* info);
// Rectangles may be null: the whole frame.
typedef Err (*CopyFn)(EffectRef effect, World* src, World* dst, Rect* src_r, Rect* dst_r);
}

struct InteractCallbacks {
    CheckoutParamFn checkout_param;
    CheckinParamFn checkin_param;
    AddParamFn add_param;
    RegisterUiFn register_ui;
};

struct UtilCallbacks {
    CopyFn copy;
};

struct BasicSuite;

struct InData {
    InteractCallbacks inter;
    UtilCallbacks* utils;
    EffectRef effect_ref;
    std::int32_t version_major, version_minor;
    std::uint32_t appl_id;
    std::int32_t num_params;
    std::int32_t current_time;
    std::int32_t time_step;
    std::int32_t total_time;
    std::uint32_t time_scale;
    std::int32_t width, height;  // the layer's size
    Rect extent_hint;
    Ratio downsample_x, downsample_y;
    Ratio pixel_aspect_ratio;
    std::int32_t in_flags;
    Handle global_data;
    Handle sequence_data;
    Handle frame_data;           // the module's own pointer from FrameSetup to FrameSetdown
    BasicSuite* pica_basic;
};

struct OutData {
    std::uint32_t my_version;
    char name[32];
    Handle global_data;
    std::int32_t num_params;
    Handle sequence_data;
    std::int32_t flat_sdata_size;
    Handle frame_data;
    std::int32_t width, height;
    std::int32_t origin_x, origin_y;
    std::int32_t out_flags;
    char return_msg[256];
    std::int32_t out_flags2;
};

// ---------------------------------------------------------------------------------------
// Extra records of the commands that carry one.

// ArbitraryCallback.
enum class ArbFunction : std::int32_t {
    New = 0,
    Dispose = 1,
    Copy = 2,
    FlatSize = 3,
    Flatten = 4,
    Unflatten = 5,
    Interpolate = 6,
    Compare = 7,
    PrintSize = 8,
    Print = 9,
    Scan = 10,
};
inline constexpr std::int32_t kArbCompareEqual = 0;
inline constexpr std::int32_t kArbCompareLess = 1;
inline constexpr std::int32_t kArbCompareMore = 2;

struct ArbParamsExtra {
    std::int16_t id;
    std::int16_t pad;
    void* refcon;
    ArbFunction which_function;
    union {
        struct { void* refcon; Handle* arb_ph; } new_func;
        struct { void* refcon; Handle arb_h; } dispose_func;
        struct { void* refcon; Handle src_arb_h; Handle* dst_arb_ph; } copy_func;
        struct { void* refcon; Handle arb_h; std::uint32_t* flat_data_size; } flat_size_func;
        struct { void* refcon; Handle arb_h; std::uint32_t buf_size; void* flat_data; } flatten_func;
        struct { void* refcon; std::uint32_t buf_size; const void* flat_data; Handle* arb_ph; } unflatten_func;
        struct {
            void* refcon;
            Handle left_arb_h;
            Handle right_arb_h;
            double t;
            Handle* interp_ph;
        } interp_func;
        struct { void* refcon; Handle a_arb_h; Handle b_arb_h; std::int32_t* compare; } compare_func;
        struct { void* refcon; Handle arb_h; std::uint32_t* print_size; } print_size_func;
        struct {
            void* refcon;
            std::uint32_t print_flags;  // 0: the full text
            Handle arb_h;
            std::uint32_t print_size;
            char* print_buffer;
        } print_func;
        struct { void* refcon; const char* buf; std::uint32_t bytes_to_scan; Handle* arb_ph; } scan_func;
    } u;
};

// UserChangedParam.
struct UserChangedParamExtra {
    ParamIndex param_index;
};

// Event.
struct ContextObject;
using ContextRef = ContextObject*;

enum class EventType : std::int32_t { None = 0, Click = 1, Drag = 2, Draw = 4 };
inline constexpr std::int32_t kWindowAreaControl = 2;  // the parameter's own control area
inline constexpr std::int32_t kEventOutFlagHandled = 1;

struct EffectWindowInfo {
    ParamIndex index;   // the parameter being drawn
    std::int32_t area;  // 0 to 2
    Rect current_frame;
};

struct EventExtra {
    ContextRef context;
    EventType e_type;
    EffectWindowInfo effect_win;
    std::int32_t evt_in_flags;
    std::int32_t evt_out_flags;
};

// SmartPreRender.
struct RenderRequest {
    Rect rect;
    std::int32_t field;
    std::int32_t channel_mask;
    std::int32_t preserve_rgb_of_zero_alpha;
};

struct CheckoutResult {
    Rect result_rect;
    Rect max_result_rect;
    Ratio par;
    std::int32_t solid;
    std::int32_t ref_width;
    std::int32_t ref_height;
};

struct PreRenderInput {
    RenderRequest output_request;
    std::int16_t bitdepth;
    std::int16_t pad;
    const void* gpu_data;
    std::int32_t what_gpu;       // a GPU framework
    std::uint32_t device_index;
};

inline constexpr std::int16_t kRenderOutputExtraPixels = 1;  // the result exceeds the input
inline constexpr std::int16_t kRenderOutputGpuRenderPossible = 2;

extern "C" typedef void (*DeletePreRenderDataFn)(void* pre_render_data);

struct PreRenderOutput {
    Rect result_rect;
    Rect max_result_rect;
    std::int32_t solid;
    std::int16_t flags;
    std::int16_t pad;
    void* pre_render_data;
    DeletePreRenderDataFn delete_pre_render_data_func;
};

extern "C" typedef Err (*CheckoutLayerFn)(EffectRef effect, ParamIndex index, std::int32_t checkout_id,
                                          const RenderRequest* req, std::int32_t what_time,
                                          std::int32_t time_step, std::uint32_t time_scale,
                                          CheckoutResult* result);

struct PreRenderCallbacks {
    CheckoutLayerFn checkout_layer;
};

struct PreRenderExtra {
    PreRenderInput* input;
    PreRenderOutput* output;
    PreRenderCallbacks* cb;
};

// SmartRender and SmartRenderGpu.
struct SmartRenderInput {
    RenderRequest output_request;
    std::int16_t bitdepth;
    std::int16_t pad;
    void* pre_render_data;
    const void* gpu_data;
    std::int32_t what_gpu;
    std::uint32_t device_index;
};

extern "C" {
typedef Err (*CheckoutLayerPixelsFn)(EffectRef effect, std::int32_t checkout_id, World** pixels);
typedef Err (*CheckinLayerPixelsFn)(EffectRef effect, std::int32_t checkout_id);
typedef Err (*CheckoutOutputFn)(EffectRef effect, World** output);
}

struct SmartRenderCallbacks {
    CheckoutLayerPixelsFn checkout_layer_pixels;
    CheckinLayerPixelsFn checkin_layer_pixels;
    CheckoutOutputFn checkout_output;
};

struct SmartRenderExtra {
    SmartRenderInput* input;
    SmartRenderCallbacks* cb;
};

// GpuDeviceSetup and GpuDeviceSetdown.
struct GpuDeviceSetupInput {
    std::int32_t what_gpu;
    std::uint32_t device_index;
};
struct GpuDeviceSetupOutput {
    void* gpu_data;
};
struct GpuDeviceSetupExtra {
    GpuDeviceSetupInput* input;
    GpuDeviceSetupOutput* output;
};

// ---------------------------------------------------------------------------------------
// Entry points.
extern "C" {
// The registration callback: effect name, match name, category, entry point name, kind,
// API version, reserved and support URL.
typedef Err (*RegisterEffectFn)(void* registration_data, const char* name, const char* match_name,
                                const char* category, const char* entry_point_name, std::uint32_t kind,
                                std::int32_t api_version_major, std::int32_t api_version_minor,
                                std::int32_t reserved, const char* support_url);
// PluginDataEntryFunction2.
typedef Err (*PluginDataEntryFn)(void* registration_data, RegisterEffectFn callback, BasicSuite* basic,
                                 const char* host_name, const char* host_version);
// EffectMain.
typedef Err (*EffectMainFn)(std::int32_t cmd, InData* in_data, OutData* out_data, ParamDef* params[],
                            World* output, void* extra);
}

inline constexpr const char* kRegistrationEntryName = "PluginDataEntryFunction2";
inline constexpr const char* kEffectMainName = "EffectMain";

// ---------------------------------------------------------------------------------------
// The basic suite: every other suite is acquired through it by (name, version).
extern "C" {
typedef Err (*AcquireSuiteFn)(const char* name, std::int32_t version, const void** suite);
typedef Err (*ReleaseSuiteFn)(const char* name, std::int32_t version);
}

struct BasicSuite {
    AcquireSuiteFn acquire_suite;
    ReleaseSuiteFn release_suite;
};

// "PF Handle Suite", version 1 (the version is ours to pick).
inline constexpr const char* kHandleSuite = "PF Handle Suite";
inline constexpr std::int32_t kHandleSuiteVersion = 1;
struct HandleSuite1 {
    Handle (*host_new_handle)(std::uint64_t size);          // null when it cannot be made
    void* (*host_lock_handle)(Handle h);                    // null when it cannot be locked
    void (*host_unlock_handle)(Handle h);
    void (*host_dispose_handle)(Handle h);
    std::uint64_t (*host_get_handle_size)(Handle h);
    Err (*host_resize_handle)(std::uint64_t new_size, Handle* h);  // fails while locked
};

// "PF Pixel Format Suite", version 1: the formats an effect supports (the editing host)
// and the format of a world.
inline constexpr const char* kPixelFormatSuite = "PF Pixel Format Suite";
inline constexpr std::int32_t kPixelFormatSuiteVersion = 1;
struct PixelFormatSuite1 {
    Err (*clear_supported_pixel_formats)(EffectRef effect);
    Err (*add_supported_pixel_format)(EffectRef effect, PixelFormat format);
    Err (*get_pixel_format)(World* world, PixelFormat* format);
};

// "PF World Suite", version 2.
inline constexpr const char* kWorldSuite = "PF World Suite";
inline constexpr std::int32_t kWorldSuiteVersion = 2;
struct WorldSuite2 {
    Err (*get_pixel_format)(const World* world, PixelFormat* format);
};

// "PF GPU Device Suite", version 1.
inline constexpr const char* kGpuDeviceSuite = "PF GPU Device Suite";
inline constexpr std::int32_t kGpuDeviceSuiteVersion = 1;
struct GpuDeviceInfo {
    std::int32_t device_framework;  // a GPU framework
    std::int32_t compatible;
    void* platform;
    void* device;
    void* context;
    void* command_queue;
    void* offscreen_opengl_context;
    void* offscreen_opengl_device;
};
struct GpuDeviceSuite1 {
    Err (*get_device_count)(EffectRef effect, std::uint32_t* count);
    Err (*get_device_info)(EffectRef effect, std::uint32_t device_index, GpuDeviceInfo* info);
    // The world's GPU memory: a cl_mem for OpenCL.
    Err (*get_gpu_world_data)(EffectRef effect, World* world, void** data);
};

// "PF Param Utils Suite", version 3.
inline constexpr const char* kParamUtilsSuite = "PF Param Utils Suite";
inline constexpr std::int32_t kParamUtilsSuiteVersion = 3;
struct ParamUtilsSuite3 {
    // The control is redrawn with `param`'s name, flags and user-interface flags.
    Err (*update_param_ui)(EffectRef effect, ParamIndex index, const ParamDef* param);
    Err (*get_keyframe_count)(EffectRef effect, ParamIndex index, std::int32_t* count);
};

// "PF Effect UI Suite", version 1.
inline constexpr const char* kEffectUiSuite = "PF Effect UI Suite";
inline constexpr std::int32_t kEffectUiSuiteVersion = 1;
struct EffectUiSuite1 {
    Err (*set_options_button_name)(EffectRef effect, const char* name);
};

// "PF Effect Sequence Data Suite", version 1.
inline constexpr const char* kEffectSequenceDataSuite = "PF Effect Sequence Data Suite";
inline constexpr std::int32_t kEffectSequenceDataSuiteVersion = 1;
struct EffectSequenceDataSuite1 {
    // The instance's sequence data, to be read in place; null when it has none.
    Err (*get_const_sequence_data)(EffectRef effect, Handle* data);
};

// "PF Effect Custom UI Suite", version 1.
struct DrawObject;
using DrawRef = DrawObject*;
inline constexpr const char* kEffectCustomUiSuite = "PF Effect Custom UI Suite";
inline constexpr std::int32_t kEffectCustomUiSuiteVersion = 1;
struct EffectCustomUiSuite1 {
    Err (*get_drawing_reference)(ContextRef context, DrawRef* ref);
};

// "PF AE App Suite", version 6.
inline constexpr const char* kAppSuite = "PF AE App Suite";
inline constexpr std::int32_t kAppSuiteVersion = 6;
struct AppColor {
    std::uint16_t red, green, blue;
};
struct AppSuite6 {
    Err (*get_bg_color)(AppColor* color);
};

// ---------------------------------------------------------------------------------------
// The project interface (AEGP).
using PluginId = std::int32_t;
struct ItemObject;
struct CompObject;
struct LayerObject;
struct FootageObject;
struct StreamObject;
struct AddKeyframesObject;
using ItemH = ItemObject*;
using CompH = CompObject*;
using LayerH = LayerObject*;
using FootageH = FootageObject*;
using StreamRefH = StreamObject*;
using AddKeyframesInfoH = AddKeyframesObject*;

enum class ItemType : std::int32_t { None = 0, Folder = 1, Comp = 2, Solid = 3, Footage = 4 };
enum class LTimeMode : std::int32_t { LayerTime = 0, CompTime = 1 };
using LayerFlags = std::int32_t;
inline constexpr LayerFlags kLayerFlagVideoActive = 0x1;
inline constexpr LayerFlags kLayerFlagFrameBlending = 0x10;
inline constexpr LayerFlags kLayerFlagTimeRemapping = 0x400;
enum class LayerStream : std::int32_t { TimeRemap = 7, Orientation = 10, Zoom = 11 };
enum class StreamType : std::int32_t { NoData = 0, ThreeDSpatial = 1, ThreeD = 2, TwoDSpatial = 3, TwoD = 4, OneD = 5 };

struct FloatPoint {
    double x, y;
};
struct ThreeDVal {
    double x, y, z;
};
struct StreamValue2 {
    StreamRefH stream;
    union {
        double one_d;
        ThreeDVal three_d;
    } val;
};

// "AEGP Utility Suite", version 6 (ours to pick).
inline constexpr const char* kUtilitySuite = "AEGP Utility Suite";
inline constexpr std::int32_t kUtilitySuiteVersion = 6;
struct UtilitySuite6 {
    Err (*register_with_aegp)(void* global_refcon, const char* plugin_name, PluginId* plugin_id);
};

// "AEGP PF Interface Suite", version 1.
inline constexpr const char* kPfInterfaceSuite = "AEGP PF Interface Suite";
inline constexpr std::int32_t kPfInterfaceSuiteVersion = 1;
struct PfInterfaceSuite1 {
    Err (*get_effect_layer)(EffectRef effect, LayerH* layer);
};

// "AEGP Layer Suite", version 13.
inline constexpr const char* kLayerSuite = "AEGP Layer Suite";
inline constexpr std::int32_t kLayerSuiteVersion = 13;
struct LayerSuite13 {
    Err (*get_layer_source_item)(LayerH layer, ItemH* item);
    Err (*get_layer_parent_comp)(LayerH layer, CompH* comp);
    Err (*get_layer_in_point)(LayerH layer, LTimeMode mode, A_Time* in_point);
    Err (*get_layer_duration)(LayerH layer, LTimeMode mode, A_Time* duration);
    Err (*get_comp_num_layers)(CompH comp, std::int32_t* count);
    Err (*get_comp_layer_by_index)(CompH comp, std::int32_t index, LayerH* layer);
    Err (*get_layer_flags)(LayerH layer, LayerFlags* flags);
    Err (*set_layer_flag)(LayerH layer, LayerFlags flag, std::int32_t value);
};

// "AEGP Item Suite", version 14.
inline constexpr const char* kItemSuite = "AEGP Item Suite";
inline constexpr std::int32_t kItemSuiteVersion = 14;
struct ItemSuite14 {
    Err (*get_item_type)(ItemH item, ItemType* type);
    Err (*get_item_dimensions)(ItemH item, std::int32_t* width, std::int32_t* height);
    Err (*get_item_pixel_aspect_ratio)(ItemH item, Ratio* ratio);
};

// "AEGP Comp Suite", version 25.
inline constexpr const char* kCompSuite = "AEGP Comp Suite";
inline constexpr std::int32_t kCompSuiteVersion = 25;
struct CompSuite25 {
    Err (*get_comp_from_item)(ItemH item, CompH* comp);
    Err (*get_item_from_comp)(CompH comp, ItemH* item);
    // The name is NUL-terminated UTF-16.
    Err (*create_camera_in_comp)(const std::uint16_t* name, FloatPoint center, CompH comp, LayerH* camera);
};

// "AEGP Footage Suite", version 11.
inline constexpr const char* kFootageSuite = "AEGP Footage Suite";
inline constexpr std::int32_t kFootageSuiteVersion = 11;
struct FootageSuite11 {
    Err (*get_main_footage_from_item)(ItemH item, FootageH* footage);
    // The path of a footage file comes back as a new handle of the handle suite holding
    // the path in UTF-8 with a terminating zero; the caller owns it and disposes it.
    Err (*get_footage_path)(FootageH footage, std::int32_t frame, std::int32_t file_index, Handle* path);
};

// "AEGP Stream Suite", version 11.
inline constexpr const char* kStreamSuite = "AEGP Stream Suite";
inline constexpr std::int32_t kStreamSuiteVersion = 11;
struct StreamSuite11 {
    Err (*get_new_layer_stream)(PluginId plugin, LayerH layer, LayerStream which, StreamRefH* stream);
    Err (*dispose_stream)(StreamRefH stream);
    Err (*get_stream_type)(StreamRefH stream, StreamType* type);
    Err (*get_new_stream_value)(PluginId plugin, StreamRefH stream, LTimeMode mode, const A_Time* time,
                                std::int32_t pre_expression, StreamValue2* value);
    Err (*dispose_stream_value)(StreamValue2* value);
};

// "AEGP Keyframe Suite", version 5 (the version is ours to pick).
inline constexpr const char* kKeyframeSuite = "AEGP Keyframe Suite";
inline constexpr std::int32_t kKeyframeSuiteVersion = 5;
struct KeyframeSuite5 {
    Err (*get_stream_num_kfs)(StreamRefH stream, std::int32_t* count);
    Err (*start_add_keyframes)(StreamRefH stream, AddKeyframesInfoH* info);
    Err (*add_keyframes)(AddKeyframesInfoH info, LTimeMode mode, const A_Time* time, std::int32_t* index);
    Err (*set_add_keyframe)(AddKeyframesInfoH info, std::int32_t index, const StreamValue2* value);
    Err (*end_add_keyframes)(std::int32_t add, AddKeyframesInfoH info);
};

// ---------------------------------------------------------------------------------------
// Drawbot, the effect panel's drawing interface.
struct DrawbotObject;
using SupplierRef = DrawbotObject*;
using SurfaceRef = DrawbotObject*;
using BrushRef = DrawbotObject*;
using FontRef = DrawbotObject*;
using ImageRef = DrawbotObject*;
using DrawbotObjectRef = DrawbotObject*;

struct ColorRgba {
    float red, green, blue, alpha;
};
struct RectF32 {
    float left, top, width, height;
};
struct PointF32 {
    float x, y;
};
inline constexpr std::int32_t kPixelLayout32BgraStraight = 6;
enum class TextAlignment : std::int32_t { Left = 0, Center = 1, Right = 2 };
enum class TextTruncation : std::int32_t { None = 0, End = 1, EndEllipsis = 2 };

inline constexpr const char* kDrawbotDrawSuite = "DRAWBOT Draw Suite";
inline constexpr const char* kDrawbotSupplierSuite = "DRAWBOT Supplier Suite";
inline constexpr const char* kDrawbotSurfaceSuite = "DRAWBOT Surface Suite";
inline constexpr const char* kDrawbotImageSuite = "DRAWBOT Image Suite";
inline constexpr std::int32_t kDrawbotSuiteVersion = 1;

struct DrawbotDrawSuite1 {
    Err (*get_supplier)(DrawRef ref, SupplierRef* supplier);
    Err (*get_surface)(DrawRef ref, SurfaceRef* surface);
};
struct DrawbotSupplierSuite1 {
    Err (*new_brush)(SupplierRef supplier, const ColorRgba* color, BrushRef* brush);
    Err (*get_default_font_size)(SupplierRef supplier, float* size);
    Err (*new_default_font)(SupplierRef supplier, float size, FontRef* font);
    // Pixels of `layout`; row_bytes may exceed width × 4.
    Err (*new_image_from_buffer)(SupplierRef supplier, std::int32_t width, std::int32_t height,
                                 std::int32_t row_bytes, std::int32_t layout, const void* data, ImageRef* image);
    // Every brush, font and image made is released once through this call.
    Err (*release_object)(DrawbotObjectRef object);
};
struct DrawbotSurfaceSuite1 {
    Err (*paint_rect)(SurfaceRef surface, const ColorRgba* color, const RectF32* rect);
    // The text is NUL-terminated UTF-16.
    Err (*draw_string)(SurfaceRef surface, BrushRef brush, FontRef font, const std::uint16_t* text,
                       const PointF32* origin, TextAlignment alignment, TextTruncation truncation,
                       float truncation_width);
    Err (*draw_image)(SurfaceRef surface, ImageRef image, const PointF32* origin, float alpha);
};
// Held for the life of each image; no call of it is needed.
struct DrawbotImageSuite1 {
    Err (*reserved)();
};

}  // namespace platform::adobe
