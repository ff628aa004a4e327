#pragma once
// The editing host's GPU video filter interface: the filter entry, the table of five
// callbacks, the filter instance and render parameters, frames (PPix) and the seven
// suites the filter acquires, with the calls it makes. Plain C records, written from the
// behaviour the module needs; the host's own numbers for formats and errors.

#include <cstdint>

#include "platform/adobe/effect.h"

namespace platform::adobe {

using PrTime = std::int64_t;  // ticks
using PrResult = std::int32_t;
using PrPixelFormat = std::uint32_t;
using PrMemoryPtr = char*;
using NodeId = std::int32_t;

inline constexpr PrResult kPrSuccess = 0;
inline constexpr PrResult kPrErrorFail = static_cast<PrResult>(0x80000000u);
inline constexpr PrResult kPrErrorUnsupported = 5;  // also "not handled here" of a callback
inline constexpr PrResult kPrErrorSuiteNotFound = static_cast<PrResult>(0x80000002u);
inline constexpr PrResult kPrErrorInvalidParms = static_cast<PrResult>(0x80000001u);
inline constexpr PrResult kPrErrorNoKeyframeAfterInTime = static_cast<PrResult>(0x800B0000u);
inline constexpr PrResult kPrErrorPropertyNotFound = static_cast<PrResult>(0x800B0001u);

inline constexpr PrPixelFormat kPrPixelFormatGpuBgra4444_32f = 0x41444340u;
inline constexpr PrPixelFormat kPrPixelFormatGpuBgra4444_16f = 0x61444340u;
inline constexpr PrPixelFormat kPrPixelFormatBgra4444_8u = pixel_format('b', 'g', 'r', 'a');

inline constexpr std::uint32_t kGpuFilterInterfaceVersion = 2;

struct PPixObject;
using PPixHand = PPixObject*;

struct PrRect {
    std::int16_t top, left, bottom, right;
};

// How every filter call reaches the basic suite.
struct PrUtilFuncs {
    BasicSuite* (*get_basic_suite)();
};
struct PiSuites {
    std::int32_t version;
    PrUtilFuncs* util_funcs;
};

struct GpuFilterInstance {
    PiSuites* pi_suites;
    std::uint32_t device_index;
    std::int32_t pad;
    NodeId node_id;              // the effect node
    std::int32_t pad2;
    void* private_data;          // the filter's own record, from create to dispose
    std::int32_t out_is_realtime;
};

struct GpuFilterRenderParams {
    PrTime clip_time;            // first field
    PrTime sequence_time;
    std::uint32_t render_width;
    std::uint32_t render_height;
    PrTime render_ticks_per_frame;
};

struct GpuFilterFrameDependency {
    std::int32_t kind;
    std::int32_t pad;
    PrTime time;
};

extern "C" {
typedef PrResult (*GpuCreateInstanceFn)(GpuFilterInstance* instance);
typedef PrResult (*GpuDisposeInstanceFn)(GpuFilterInstance* instance);
typedef PrResult (*GpuFrameDependenciesFn)(GpuFilterInstance* instance, const GpuFilterRenderParams* params,
                                           std::int32_t* query_index, GpuFilterFrameDependency* dependency);
typedef PrResult (*GpuPrecomputeFn)(GpuFilterInstance* instance, const GpuFilterRenderParams* params,
                                    std::int32_t index, PPixHand frame);
typedef PrResult (*GpuRenderFn)(GpuFilterInstance* instance, const GpuFilterRenderParams* params,
                                const PPixHand* frames, std::uint64_t frame_count, PPixHand* out_frame);
}

struct GpuFilter {
    GpuCreateInstanceFn create_instance;
    GpuDisposeInstanceFn dispose_instance;
    GpuFrameDependenciesFn get_frame_dependencies;
    GpuPrecomputeFn precompute;
    GpuRenderFn render;
};

struct GpuFilterInfo {
    std::uint32_t out_interface_version;
    const char* out_match_name;  // a static text of the module
};

extern "C" typedef PrResult (*GpuFilterEntryFn)(std::uint32_t host_interface_version, std::int32_t* io_index,
                                                std::int32_t is_startup, PiSuites* suites, GpuFilter* out_filter,
                                                GpuFilterInfo* out_info);
inline constexpr const char* kGpuFilterEntryName = "xGPUFilterEntry";

// "MediaCore GPU Device Suite", version 2. The device information is the effect
// interface's record.
inline constexpr const char* kPrGpuDeviceSuite = "MediaCore GPU Device Suite";
inline constexpr std::int32_t kPrGpuDeviceSuiteVersion = 2;
struct PrGpuDeviceSuite2 {
    PrResult (*get_device_info)(std::uint32_t suite_version, std::uint32_t device_index, GpuDeviceInfo* info);
    // The frame's GPU memory: a cl_mem for OpenCL.
    PrResult (*get_gpu_ppix_data)(PPixHand frame, void** data);
};

// "MediaCore GPU Image Processing Suite", version 1: held, not called.
inline constexpr const char* kPrGpuImageProcessingSuite = "MediaCore GPU Image Processing Suite";
inline constexpr std::int32_t kPrGpuImageProcessingSuiteVersion = 1;
struct PrGpuImageProcessingSuite1 {
    PrResult (*reserved)();
};

// "Premiere Memory Manager Suite", version 4.
inline constexpr const char* kPrMemoryManagerSuite = "Premiere Memory Manager Suite";
inline constexpr std::int32_t kPrMemoryManagerSuiteVersion = 4;
struct PrMemoryManagerSuite4 {
    PrMemoryPtr (*new_ptr)(std::uint32_t size);
    void (*dispose_ptr)(PrMemoryPtr ptr);
    std::uint32_t (*get_ptr_size)(PrMemoryPtr ptr);
};

// "Premiere PPix Suite", version 1.
inline constexpr const char* kPrPPixSuite = "Premiere PPix Suite";
inline constexpr std::int32_t kPrPPixSuiteVersion = 1;
struct PrPPixSuite1 {
    PrResult (*get_pixel_format)(PPixHand frame, PrPixelFormat* format);
    PrResult (*get_bounds)(PPixHand frame, PrRect* bounds);
    PrResult (*get_row_bytes)(PPixHand frame, std::int32_t* row_bytes);
};

// "Premiere PPix 2 Suite", version 3: held, not called.
inline constexpr const char* kPrPPix2Suite = "Premiere PPix 2 Suite";
inline constexpr std::int32_t kPrPPix2SuiteVersion = 3;
struct PrPPix2Suite3 {
    PrResult (*get_size)(PPixHand frame, std::uint64_t* size);
};

// Parameter values of the video segment suite.
enum class PrParamType : std::int32_t {
    Int8 = 1,
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    Float32 = 5,
    Float64 = 6,
    Bool = 7,
    Point = 8,
    Guid = 9,
    MemoryPtr = 10,
};
struct PrParam {
    PrParamType type;
    std::int32_t pad;
    union {
        std::int8_t i8;
        std::int16_t i16;
        std::int32_t i32;
        std::int64_t i64;
        float f32;
        double f64;
        std::int32_t b;
        struct { double x, y; } point;
        std::uint8_t guid[16];
        PrMemoryPtr memory;  // released through the memory manager suite
    } value;
};

// "MediaCore Video Segment Suite", version 9. Node property answers are NUL-terminated
// UTF-8 texts made by the memory manager suite; the caller disposes each one.
inline constexpr const char* kPrVideoSegmentSuite = "MediaCore Video Segment Suite";
inline constexpr std::int32_t kPrVideoSegmentSuiteVersion = 9;
struct PrVideoSegmentSuite9 {
    PrResult (*get_node_property)(NodeId node, const char* key, PrMemoryPtr* value);
    // The first keyframe after `time`; kPrErrorNoKeyframeAfterInTime when none.
    PrResult (*get_next_keyframe_time)(NodeId node, std::int32_t param_index, PrTime time, PrTime* keyframe_time,
                                       std::int32_t* interpolation);
    PrResult (*get_param)(NodeId node, std::int32_t param_index, PrTime time, PrParam* value);
    PrResult (*transform_node_time)(NodeId node, PrTime time, PrTime* out_time);
    PrResult (*acquire_operator_owner_node_id)(NodeId node, NodeId* owner);
    PrResult (*acquire_input_node_id)(NodeId node, std::int32_t input_index, NodeId* input);
    // Every node acquired above is released once.
    PrResult (*release_video_node)(NodeId node);
};

// "Premiere Time Suite", version 1.
inline constexpr const char* kPrTimeSuite = "Premiere Time Suite";
inline constexpr std::int32_t kPrTimeSuiteVersion = 1;
struct PrTimeSuite1 {
    PrResult (*get_ticks_per_second)(PrTime* ticks);
};

// Node properties the filter reads.
inline constexpr const char* kPropFilterOpaqueData = "EffectNode::FilterOpaqueData";
inline constexpr const char* kPropMediaInstanceString = "MediaNode::MediaInstanceString";
inline constexpr const char* kPropStreamFrameRate = "MediaNode::StreamFrameRate";
inline constexpr const char* kPropStreamPixelAspectRatioNum = "MediaNode::StreamPixelAspectRatioNum";
inline constexpr const char* kPropStreamPixelAspectRatioDen = "MediaNode::StreamPixelAspectRatioDen";
inline constexpr const char* kPropTimeRemapping = "ClipNode::TimeRemapping";

}  // namespace platform::adobe
