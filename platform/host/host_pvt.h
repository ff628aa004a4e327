/*
 * Gives substance to the references that the module sees only as pointers. Host::Impl holds
 * objects released one by one in maps keyed by their own address, so a pointer from the module can
 * be looked up before it is dereferenced. Items, comps, layers, worlds and clips sit in deques,
 * where appending leaves existing elements at their address, and the raw links between records
 * rely on that. Suite acquisitions, locks and checkouts carry a scope id, so run_scope can tell
 * what a call left open. The made_in labels say where an object came from.
 */
#pragma once
// The host's private records: what stands behind each opaque reference the module holds,
// and the state the C suites reach through the active host.

#include "platform/host/host.h"

// Must come before cl.h, which reads it to choose the API version it declares; 120 means OpenCL
// 1.2.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform::adobe {

struct HandleObject {
    // Elements of max_align_t align the block for any ordinary type the module stores in it. The
    // vector's length counts elements, not bytes, so size keeps the byte count: where max_align_t
    // takes 16 bytes, a 20-byte handle needs two elements.
    std::vector<std::max_align_t> storage;
    std::uint64_t size = 0;
    std::int32_t lock_count = 0;
    std::string made_in;
    // Resizing storage can move this address, and for an empty vector it may be null.
    void* data() { return storage.data(); }
};

struct EffectRefObject {
    host::Instance* instance = nullptr;  // null: the effect as a whole
};

struct CompObject;
struct FootageObject;

// The comp and footage links do not own their targets, which point back through their own item
// field.
struct ItemObject {
    ItemType type = ItemType::None;
    std::int32_t width = 0, height = 0;
    Ratio pixel_aspect{1, 1};
    std::string path;
    CompObject* comp = nullptr;
    FootageObject* footage = nullptr;
};

struct FootageObject {
    ItemObject* item = nullptr;
};

struct LayerObject {
    ItemObject* source = nullptr;
    CompObject* parent = nullptr;
    // The default is 0 over 1 rather than 0 over 0, so turning an unset time into seconds does not
    // divide by zero.
    A_Time in_point{0, 1}, duration{0, 1};
    LayerFlags flags = 0;
    // Test this before calling it: an empty std::function throws std::bad_function_call.
    std::function<double(double)> remap;
    bool camera = false;
    std::string name;
    std::vector<std::pair<A_Time, ThreeDVal>> orientation;
    std::vector<std::pair<A_Time, double>> zoom;
};

struct CompObject {
    ItemObject* item = nullptr;
    std::vector<LayerObject*> layers;
};

struct StreamObject {
    LayerObject* layer = nullptr;
    LayerStream which = LayerStream::TimeRemap;
    std::string made_in;
};

struct AddKeyframesObject {
    StreamObject* stream = nullptr;
    // An entry with no value is a keyframe time that has not been given one yet.
    std::vector<std::pair<A_Time, std::optional<StreamValue2>>> pending;
    std::string made_in;
};

struct DrawbotObject {
    std::string kind;
    ColorRgba color{};
    float size = 0.0f;
    std::int32_t width = 0, height = 0;
    std::string made_in;
};

struct ContextObject {
    int unused = 0;
};
struct DrawObject {
    int unused = 0;
};

struct PPixObject {
    host::HostWorld* world = nullptr;
};

}  // namespace platform::adobe

namespace platform::host {

// The command a host call belongs to, per thread.
struct Scope {
    std::uint64_t id = 0;
    std::string label;
};
const Scope& current_scope();
std::string current_label();

struct Host::Impl {
    Host* host = nullptr;
    // Not recursive, so code that holds it must not call a function that locks it again. It is
    // mutable so that const members of Host can lock it too.
    mutable std::mutex mu;

    // checks
    std::function<void(const std::string&)> sink;
    std::vector<std::string> failures;
    std::vector<std::string> missing;

    // suites
    std::map<std::pair<std::string, std::int32_t>, const void*> suites;
    struct Acquisition {
        std::string name;
        std::int32_t version;
        std::string made_in;
        std::uint64_t scope;
    };
    // A vector rather than a set, so the same suite acquired twice makes two entries, and each
    // needs its own release.
    std::vector<Acquisition> acquisitions;
    std::map<std::string, adobe::Err> failing;
    std::set<std::string> throwing;
    adobe::BasicSuite basic{};

    // handles
    std::map<adobe::HandleObject*, std::unique_ptr<adobe::HandleObject>> handles;
    struct Lock {
        adobe::HandleObject* handle;
        std::uint64_t scope;
        std::string made_in;
    };
    std::vector<Lock> locks;
    struct Checkout {
        adobe::ParamIndex index;
        const adobe::ParamDef* def;
        std::uint64_t scope;
        std::string made_in;
    };
    std::vector<Checkout> checkouts;
    std::vector<std::pair<adobe::Handle, adobe::ParamIndex>> defaults;  // arbitrary defaults

    // effect-wide records
    adobe::EffectRefObject global_ref;
    std::optional<adobe::CustomUiInfo> custom_ui;
    std::string options_button;
    std::vector<adobe::PixelFormat> pixel_formats;
    std::optional<adobe::PluginId> plugin_id;
    std::vector<std::uint8_t> flat_copy;

    // project
    std::deque<adobe::ItemObject> items;
    std::deque<adobe::FootageObject> footage;
    std::deque<adobe::CompObject> comps;
    std::deque<adobe::LayerObject> layers;
    std::map<adobe::StreamObject*, std::unique_ptr<adobe::StreamObject>> streams;
    std::map<adobe::AddKeyframesObject*, std::unique_ptr<adobe::AddKeyframesObject>> adds;

    // drawing
    std::vector<DrawCall> draw_calls;
    std::map<adobe::DrawbotObject*, std::unique_ptr<adobe::DrawbotObject>> draw_objects;
    adobe::ContextObject context;
    adobe::DrawObject draw;
    adobe::DrawbotObject supplier, surface;
    adobe::AppColor background{0x2666, 0x2666, 0x2666};

    // worlds
    std::deque<HostWorld> worlds;
    // Each entry points at a HostWorld that it does not own, so the world has to outlive it.
    std::deque<adobe::PPixObject> ppix;

    // OpenCL
    bool gpu_tried = false;
    std::string gpu_reason;
    cl_platform_id cl_platform = nullptr;
    cl_device_id cl_device = nullptr;
    cl_context cl_ctx = nullptr;
    cl_command_queue cl_queue = nullptr;

    // the editing host
    std::deque<PremiereClip> clips;
    // Starts above 0, the value that the ids of a PremiereClip hold before they are assigned.
    adobe::NodeId next_node = 100;
    struct Text {
        std::unique_ptr<char[]> bytes;
        std::uint32_t size;
        std::string made_in;
    };
    // Keyed by the address of the character buffer, which stays the same when its unique_ptr is
    // moved into the map.
    std::map<char*, Text> texts;
    // A node acquired twice has two entries. Erasing by key would drop both, so a single release
    // must erase one iterator.
    std::multimap<adobe::NodeId, std::string> acquired_nodes;
    std::deque<adobe::GpuFilterInstance> filter_instances;
    adobe::PrUtilFuncs util_funcs{};
    adobe::PiSuites pi_suites{};

    // Answers the injected failure of `call`, 0 without one; throws when asked to.
    adobe::Err injected(const std::string& call);
    void fail(std::string text);  // mu held
    PremiereClip* clip_of(adobe::NodeId node);
};

// Runs f as one host call labelled `label`; at its end, suites acquired (when
// `suites_balance`), handles locked and parameters checked out within it must be gone.
void run_scope(Host::Impl& impl, const std::string& label, bool suites_balance, const std::function<void()>& f);

void install_project_suites(Host::Impl& impl);
void install_premiere_suites(Host::Impl& impl);
void report_project_leaks(Host::Impl& impl);
void report_premiere_leaks(Host::Impl& impl);
void release_gpu(Host::Impl& impl);
std::string utf16_to_utf8(const std::uint16_t* text);

}  // namespace platform::host
