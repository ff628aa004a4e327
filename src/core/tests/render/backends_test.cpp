/*
 * Checks how warp back ends are cached per thread, released, chosen for a frame's buffers and
 * reset when a device is picked. The ThreadCaches tests drive the caches directly with fake back
 * ends that report through a probe. The InitBackends tests install a factory whose constructors
 * count their calls and succeed, fail or throw on demand, then look at the counts, the log, the
 * caches and the stabilizer's recorded back end. Caches, factory, environment switches and device
 * list outlive a single test, so leftovers have to be cleared for the next one.
 */
#include "src/core/stabilization/render/backends.h"

#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvelon_core::stabilization {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A back end that counts what it is asked and where it is released.
struct Probe {
    // The counters are atomic because a back end can be destroyed on one thread while the test
    // polls them from another.
    std::atomic<int> undistorts{0};
    std::atomic<int> released{0};
    std::atomic<int> released_elsewhere{0};
    // Must be set before a back end using this probe is destroyed if released_elsewhere matters. A
    // default id matches no running thread, so the release would count as elsewhere.
    std::thread::id owner;
    std::size_t last_drawing = 0;
};

class FakeBackend : public gpu::WarpBackend {
public:
    // A null probe records nothing. With writes false, undistort reports that it wrote no frame
    // and gives a reason.
    FakeBackend(Probe* probe, bool writes = true) : probe_(probe), writes_(writes) {}
    ~FakeBackend() override {
        if (!probe_) return;
        // released_elsewhere goes up before released, so a test that waits for released can then
        // read released_elsewhere without missing a count. The increment of released is also the
        // last use of the probe.
        if (std::this_thread::get_id() != probe_->owner) probe_->released_elsewhere.fetch_add(1);
        probe_->released.fetch_add(1);
    }
    gpu::WarpOutcome undistort(const FrameBuffers&, const StabData&, std::span<const std::uint8_t> drawing) override {
        if (probe_) {
            probe_->undistorts.fetch_add(1);
            probe_->last_drawing = drawing.size();
        }
        return {writes_, writes_ ? "" : "device lost"};
    }

private:
    // Not owned: the probe has to outlive the back end, even when the release happens on another
    // thread.
    Probe* probe_;
    bool writes_;
};

std::unique_ptr<gpu::WarpBackend> fake(Probe* p = nullptr) { return std::make_unique<FakeBackend>(p); }

// The stride is four bytes per pixel, so the default width of 1920 gives 7680, the third number in
// the expected log lines.
BufferDesc desc(gpu::BufferHandle h, std::uint64_t w = 1920, std::uint64_t hgt = 1080) {
    BufferDesc d;
    d.size = {w, hgt, w * 4};
    d.handle = h;
    return d;
}

// A function-local static, so the memory behind a CpuBuffer stays valid for the whole run. Its 16
// bytes are far fewer than desc() claims, which works because FakeBackend ignores the buffers.
std::vector<std::uint8_t>& host_memory() {
    static std::vector<std::uint8_t> m(16);
    return m;
}
gpu::BufferHandle cpu() { return gpu::CpuBuffer{host_memory()}; }

TEST(ThreadCaches, LeastRecentlyUsedWithCapacityFifteen) {
    // Sixteen puts into fifteen places: the last one pushes out key 1. Each put still returns
    // null, because the return value reports a back end replaced under the same key, not one
    // evicted for space.
    for (std::uint32_t k = 1; k <= 16; ++k) EXPECT_EQ(cache_opencl_backend(k, fake()), nullptr);
    EXPECT_FALSE(opencl_cache_contains(1));
    for (std::uint32_t k = 2; k <= 16; ++k) EXPECT_TRUE(opencl_cache_contains(k)) << k;

    // contains() leaves the order alone: 2 is still the next to go.
    EXPECT_TRUE(opencl_cache_contains(2));
    cache_opencl_backend(17, fake());
    EXPECT_FALSE(opencl_cache_contains(2));

    // A run makes its back end the most recent: 4 goes instead of 3.
    Stabilizer st;
    FrameBuffers b{desc(cpu()), desc(cpu())};
    Probe probe;
    // Key 3 is already held, so this swaps in a probed back end without growing the cache, which
    // still holds 3 to 17.
    cache_opencl_backend(3, std::make_unique<FakeBackend>(&probe));
    auto r = run_cached_opencl(3, b, StabData{}, {}, st, RenderInfo{});
    // Two layers: the outer result says whether the key was cached, the inner optional whether the
    // back end wrote the frame. Both must hold before the value is read below.
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->backend, "OpenCL");
    EXPECT_EQ(probe.undistorts.load(), 1);
    cache_opencl_backend(18, fake());
    EXPECT_TRUE(opencl_cache_contains(3));
    EXPECT_FALSE(opencl_cache_contains(4));

    // A put under a present key hands back the earlier back end.
    Probe earlier;
    // This replaces the plain back end put under 18 above; the next put then returns the probed
    // one. Ownership passes to the caller, so its destructor runs at old.reset().
    cache_opencl_backend(18, std::make_unique<FakeBackend>(&earlier));
    auto old = cache_opencl_backend(18, fake());
    ASSERT_NE(old, nullptr);
    old.reset();
    EXPECT_EQ(earlier.released.load(), 1);
    clear_opencl_cache();
    EXPECT_FALSE(opencl_cache_has_entries());
}

// A missing key is an error, not an empty success. The error names the key text computed from the
// stabilizer and buffers, not the number 8 that was passed in.
TEST(ThreadCaches, MissingKeyAndOtherThreads) {
    Stabilizer st;
    FrameBuffers b{desc(cpu()), desc(cpu())};
    cache_webgpu_backend(7, fake());
    EXPECT_TRUE(webgpu_cache_has_entries());
    auto r = run_cached_webgpu(8, b, StabData{}, {}, st, RenderInfo{});
    ASSERT_FALSE(r);
    const auto* missing = r.error().get_if<CoreError::NoCachedWgpuInstance>();
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->key, cache_key_bytes(st, b));
    EXPECT_EQ(message(r.error()), "Failed to find cached wgpu in process_pixels. Key: " + missing->key);

    // Starts as true so that the check fails if the thread never writes it. The join makes the
    // write visible here.
    bool seen_elsewhere = true;
    std::thread([&] { seen_elsewhere = webgpu_cache_contains(7) || webgpu_cache_has_entries(); }).join();
    EXPECT_FALSE(seen_elsewhere);
    EXPECT_TRUE(webgpu_cache_contains(7));
    clear_webgpu_cache();
}

// The back end was found, so the outer result holds a value, but the inner optional is empty. The
// reason "device lost" goes to the log instead of into the returned error.
TEST(ThreadCaches, ABackEndThatDidNotWriteIsReported) {
    Stabilizer st;
    FrameBuffers b{desc(cpu()), desc(cpu())};
    support::LogCapture log;
    cache_opencl_backend(5, std::make_unique<FakeBackend>(nullptr, false));
    auto r = run_cached_opencl(5, b, StabData{}, {}, st, RenderInfo{});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_THAT(log.texts("tarvelon_core::stabilization", support::LogLevel::Error),
                ElementsAre("OpenCL error undistort: device lost"));
    clear_opencl_cache();
}

TEST(ThreadCaches, ThreadEndReleasesOpenClHereAndWebGpuElsewhere) {
    Probe cl;
    Probe wgpu;
    std::mutex m;
    std::condition_variable cv;
    // Plain bool guarded by m: it is set under the lock and read in the wait predicate under the
    // lock.
    bool release = false;
    // A back end whose release blocks until the test lets it go: the ending thread must
    // not wait for it.
    struct Blocking : FakeBackend {
        Blocking(Probe* p, std::mutex& m, std::condition_variable& cv, bool& go) : FakeBackend(p), m_(m), cv_(cv), go_(go) {}
        // Runs before the FakeBackend destructor, so released cannot rise while this waits. The
        // predicate also covers a notification sent before the wait began, and the lock is dropped
        // before the base destructor counts.
        ~Blocking() override {
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return go_; });
        }
        std::mutex& m_;
        std::condition_variable& cv_;
        bool& go_;
    };
    std::thread renderer([&] {
        // Set on the rendering thread itself before a back end exists, so a release is compared
        // with the thread that filled the caches.
        cl.owner = wgpu.owner = std::this_thread::get_id();
        cache_opencl_backend(1, std::make_unique<FakeBackend>(&cl));
        for (std::uint32_t k = 1; k <= 5; ++k) cache_webgpu_backend(k, std::make_unique<Blocking>(&wgpu, m, cv, release));
    });
    renderer.join();  // returns although no WebGPU back end could be released yet
    EXPECT_EQ(cl.released.load(), 1);
    EXPECT_EQ(cl.released_elsewhere.load(), 0);
    EXPECT_EQ(wgpu.released.load(), 0);
    {
        // The flag changes under the mutex; otherwise a waiter could test it, miss the
        // notification and sleep on.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Waits at most 2000 times 5 ms, ten seconds, and stops early once all five are counted. It
    // also keeps the probe, mutex and condition variable alive while destructors on another thread
    // still use them.
    for (int i = 0; i < 2000 && wgpu.released.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(wgpu.released.load(), 5);
    EXPECT_EQ(wgpu.released_elsewhere.load(), 5);
}

// After the drop this thread's WebGPU cache has room for one entry: putting 3 pushes out 2. A
// later test that needs several WebGPU entries at once should therefore fill them on a thread of
// its own.
TEST(ThreadCaches, DropCacheOnThreadLeavesAnEmptySlot) {
    Probe p;
    p.owner = std::this_thread::get_id();
    cache_webgpu_backend(1, std::make_unique<FakeBackend>(&p));
    drop_cache_on_thread();
    EXPECT_FALSE(webgpu_cache_has_entries());
    // The release happens on another thread, so its count may arrive after drop_cache_on_thread()
    // has returned.
    for (int i = 0; i < 2000 && p.released.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(p.released_elsewhere.load(), 1);
    // The slot keeps working (with room for one) for the rest of the thread.
    cache_webgpu_backend(2, fake());
    cache_webgpu_backend(3, fake());
    EXPECT_FALSE(webgpu_cache_contains(2));
    EXPECT_TRUE(webgpu_cache_contains(3));
    clear_webgpu_cache();
}

TEST(BackendTexts, PerPixelType) {
    // The _sat conversions clamp to the integer range, so 300 becomes 255 in a uchar instead of
    // wrapping. OpenCL has saturation for integer targets only, hence none for half4 and float4.
    // The third text is float4 for each pixel type.
    EXPECT_EQ(opencl_type_texts(PixelType::U8x4), (OpenClTypeTexts{"uchar4", "convert_uchar4_sat", "float4", "convert_float4"}));
    EXPECT_EQ(opencl_type_texts(PixelType::U16x4), (OpenClTypeTexts{"ushort4", "convert_ushort4_sat", "float4", "convert_float4"}));
    EXPECT_EQ(opencl_type_texts(PixelType::F16x4), (OpenClTypeTexts{"half4", "convert_half4", "float4", "convert_half4_to_float4"}));
    EXPECT_EQ(opencl_type_texts(PixelType::F32x4), (OpenClTypeTexts{"float4", "convert_float4", "float4", "convert_float4"}));
    // A Unorm texture reads as floats from 0 to 1, so byte 255 arrives as 1.0 and the scalar is
    // f32. The 16-bit integer format hands over raw integers and needs u32. The last flag is true
    // for U8x4 alone.
    EXPECT_EQ(wgpu_pixel_desc(PixelType::U8x4), (WgpuPixelDesc{"f32", WgpuTextureFormat::Rgba8Unorm, true}));
    EXPECT_EQ(wgpu_pixel_desc(PixelType::U16x4), (WgpuPixelDesc{"u32", WgpuTextureFormat::Rgba16Uint, false}));
    EXPECT_EQ(wgpu_pixel_desc(PixelType::F16x4), (WgpuPixelDesc{"f32", WgpuTextureFormat::Rgba16Float, false}));
    EXPECT_EQ(wgpu_pixel_desc(PixelType::F32x4), (WgpuPixelDesc{"f32", WgpuTextureFormat::Rgba32Float, false}));
}

// What a fake constructor does.
enum class Make { Succeed, Fail, Throw, ThrowText };

// Each test gets a new object, so counters start at zero and the log starts empty. Calling
// install() again changes the outcomes but leaves the counters as they are.
class InitBackends : public ::testing::Test {
protected:
    void SetUp() override {
        // Switches set in the environment of the test run would otherwise disable a kind and
        // change the expected call counts.
        unsetenv("NO_OPENCL");
        unsetenv("NO_WGPU");
        install(Make::Succeed, Make::Succeed);
    }
    void TearDown() override {
        // The installed constructors capture this fixture, so the factory has to be replaced
        // before the fixture is destroyed.
        set_backend_factory({});
        clear_opencl_cache();
        clear_webgpu_cache();
        unsetenv("NO_OPENCL");
        unsetenv("NO_WGPU");
    }

    // Fail returns an error whose text, such as "OpenCL refused", ends the logged line. Throw
    // raises an int, which carries no message and is logged as "Any { .. }", while ThrowText is
    // logged with its what() text.
    static BackendResult outcome(Make m, std::string_view what) {
        switch (m) {
        case Make::Succeed: return std::unique_ptr<gpu::WarpBackend>(std::make_unique<FakeBackend>(nullptr));
        case Make::Fail: return support::unexpected(BackendInitError{BackendInitError::Kind::Backend, std::string(what) + " refused"});
        case Make::Throw: throw 42;
        case Make::ThrowText: throw std::runtime_error("boom");
        }
        // Reached only for a value outside the enum; it gives every path a return value.
        return support::unexpected(BackendInitError{});
    }

    void install(Make cl, Make wgpu) {
        BackendFactory f;
        // The outcome is captured by value because the parameters of install() are gone when the
        // constructor is called.
        f.opencl = [this, cl](const KernelParams& kp, const OpenClTypeTexts& texts, std::uint8_t, std::uint8_t,
                              const FrameBuffers&, std::size_t) {
            // Counted before outcome() runs, so a constructor that throws is counted too.
            ++opencl_calls;
            last_texts = texts;
            last_height = kp.height;
            return outcome(cl, "OpenCL");
        };
        f.wgpu = [this, wgpu](const KernelParams&, const WgpuPixelDesc& desc, std::uint8_t, std::uint8_t,
                              const FrameBuffers&, std::size_t) {
            ++wgpu_calls;
            last_desc = desc;
            return outcome(wgpu, "wgpu");
        };
        set_backend_factory(std::move(f));
    }

    // The stored sizes equal the defaults of desc(), so no size mismatch adds rect bits to the
    // flags in the cache key.
    Stabilizer stabilizer(bool cache) {
        Stabilizer st;
        st.cache_backends = cache;
        st.input_size = {1920, 1080};
        st.output_size = {1920, 1080};
        return st;
    }

    std::vector<std::string> lines(support::LogLevel level) const {
        return log.texts("tarvelon_core::stabilization", level);
    }

    int opencl_calls = 0;
    int wgpu_calls = 0;
    OpenClTypeTexts last_texts;
    WgpuPixelDesc last_desc;
    std::int32_t last_height = 0;
    support::LogCapture log;
};

TEST_F(InitBackends, OpenClFirstForHostMemory) {
    Stabilizer st = stabilizer(true);
    const FrameBuffers b{desc(cpu()), desc(cpu())};
    // An entry under an unrelated key shows that the whole WebGPU cache is emptied, not just a
    // matching key.
    cache_webgpu_backend(99, fake());
    init_backends(PixelType::U16x4, st, 0, b);
    EXPECT_EQ(opencl_calls, 1);
    EXPECT_EQ(wgpu_calls, 0);
    EXPECT_EQ(last_texts, opencl_type_texts(PixelType::U16x4));
    EXPECT_EQ(last_height, 1080);
    EXPECT_EQ(st.current_backend.kind, BackendKind::OpenCL);
    // The recorded key is also the key the back end is cached under, so later runs can find it.
    EXPECT_EQ(st.current_backend.key, cache_key(st, b));
    EXPECT_TRUE(opencl_cache_contains(st.current_backend.key));
    EXPECT_FALSE(webgpu_cache_has_entries()) << "a success empties the other kind's cache";
    EXPECT_THAT(lines(support::LogLevel::Info),
                ElementsAre("Initialized OpenCL for (1920, 1080, 7680) -> (1920, 1080, 7680), key: " + cache_key_bytes(st, b)));

    // The same configuration again: nothing is built.
    init_backends(PixelType::U16x4, st, 1000, b);
    EXPECT_EQ(opencl_calls, 1);
}

TEST_F(InitBackends, FailuresFallThroughToWebGpu) {
    struct Case {
        Make cl;
        std::string line;
    };
    for (const Case& c : {Case{Make::Fail, "OpenCL error init_backends: OpenCL refused"},
                          Case{Make::Throw, "Failed to initialize OpenCL Any { .. }"},
                          Case{Make::ThrowText, "Failed to initialize OpenCL boom"}}) {
        // The log survives from round to round and the checks below compare complete lists of
        // lines.
        log.clear();
        install(c.cl, Make::Succeed);
        // A new stabilizer each round: a recorded key from the round before would keep
        // init_backends from trying again.
        Stabilizer st = stabilizer(true);
        const FrameBuffers b{desc(cpu()), desc(cpu())};
        cache_opencl_backend(99, fake());
        init_backends(PixelType::U8x4, st, 0, b);
        EXPECT_THAT(lines(support::LogLevel::Error), ElementsAre(c.line));
        EXPECT_FALSE(opencl_cache_has_entries()) << "a failure empties its own kind's cache";
        EXPECT_EQ(st.current_backend.kind, BackendKind::Wgpu) << c.line;
        EXPECT_EQ(last_desc, wgpu_pixel_desc(PixelType::U8x4));
        // The WebGPU line has " | key: " where the OpenCL line has ", key: ". The key text itself
        // is left unchecked here.
        EXPECT_THAT(lines(support::LogLevel::Info), ElementsAre(StartsWith("Initialized wgpu for (1920, 1080, 7680) -> (1920, 1080, 7680) | key: ")));
        // The rounds share one key, so a WebGPU back end left behind would carry over into the
        // next round.
        clear_webgpu_cache();
    }
}

// Both kinds are tried in order, OpenCL then WebGPU, and each failure logs one line. The CPU warp
// is then recorded with the key like a built back end.
TEST_F(InitBackends, NothingBuiltRecordsTheCpuWarp) {
    install(Make::Fail, Make::Throw);
    Stabilizer st = stabilizer(true);
    const FrameBuffers b{desc(cpu()), desc(cpu())};
    init_backends(PixelType::F32x4, st, 0, b);
    EXPECT_THAT(lines(support::LogLevel::Error),
                ElementsAre("OpenCL error init_backends: OpenCL refused", "Failed to initialize wgpu Any { .. }"));
    EXPECT_EQ(st.current_backend.kind, BackendKind::Cpu);
    EXPECT_EQ(st.current_backend.key, cache_key(st, b));
    // The key is recorded: the next frames neither try nor log again.
    init_backends(PixelType::F32x4, st, 1000, b);
    // Two in total is one attempt per kind, both from the first call.
    EXPECT_EQ(opencl_calls + wgpu_calls, 2);
    EXPECT_EQ(lines(support::LogLevel::Error).size(), 2u);
}

TEST_F(InitBackends, ByInputKindAndSwitches) {
    struct Case {
        const char* what;
        gpu::BufferHandle input;
        const char* no_opencl;
        const char* no_wgpu;
        int opencl, wgpu;
        BackendKind kind;
    };
    const gpu::BufferHandle metal = gpu::MetalTexture{};
    const gpu::BufferHandle gl = gpu::OpenGlBuffer{};
    const gpu::BufferHandle cl = gpu::OpenClBuffer{};
    // Host memory and OpenGL try OpenCL first; Metal goes straight to WebGPU. An OpenCL buffer
    // does not fall back to WebGPU when OpenCL is switched off, and a missing buffer tries neither
    // kind, so both end at the CPU warp.
    for (const Case& c : {
             Case{"host memory", cpu(), nullptr, nullptr, 1, 0, BackendKind::OpenCL},
             Case{"empty NO_OPENCL counts as unset", cpu(), "", nullptr, 1, 0, BackendKind::OpenCL},
             Case{"NO_OPENCL", cpu(), "1", nullptr, 0, 1, BackendKind::Wgpu},
             Case{"NO_OPENCL that is not UTF-8 counts as unset", cpu(), "\xff", nullptr, 1, 0, BackendKind::OpenCL},
             Case{"NO_OPENCL with an OpenCL buffer", cl, "yes", nullptr, 0, 0, BackendKind::Cpu},
             Case{"OpenGL", gl, nullptr, nullptr, 1, 0, BackendKind::OpenCL},
             Case{"Metal", metal, nullptr, nullptr, 0, 1, BackendKind::Wgpu},
             Case{"Metal without WebGPU", metal, nullptr, "1", 0, 0, BackendKind::Cpu},
             Case{"no buffer", gpu::BufferHandle{}, nullptr, nullptr, 0, 0, BackendKind::Cpu},
         }) {
        opencl_calls = wgpu_calls = 0;
        // Null in the table means the variable is absent, which differs from the empty string that
        // is really set. The final 1 overwrites the value of an earlier round.
        c.no_opencl ? setenv("NO_OPENCL", c.no_opencl, 1) : unsetenv("NO_OPENCL");
        c.no_wgpu ? setenv("NO_WGPU", c.no_wgpu, 1) : unsetenv("NO_WGPU");
        Stabilizer st = stabilizer(true);
        init_backends(PixelType::U8x4, st, 0, FrameBuffers{desc(c.input), desc(cpu())});
        EXPECT_EQ(opencl_calls, c.opencl) << c.what;
        EXPECT_EQ(wgpu_calls, c.wgpu) << c.what;
        EXPECT_EQ(st.current_backend.kind, c.kind) << c.what;
        // Several rounds use the same host memory description and so the same key. A cached back
        // end left over would be reused, and the expected count of 1 would come out as 0.
        clear_opencl_cache();
        clear_webgpu_cache();
    }
}

// With cache_backends false the built back end goes into the stabilizer's own slot and the OpenCL
// cache stays empty.
TEST_F(InitBackends, OwnSlotsWithoutThreadCaches) {
    Stabilizer st = stabilizer(false);
    const FrameBuffers b{desc(cpu()), desc(cpu())};
    cache_webgpu_backend(99, fake());
    init_backends(PixelType::U8x4, st, 0, b);
    EXPECT_NE(st.opencl_backend, nullptr);
    EXPECT_FALSE(opencl_cache_has_entries());
    EXPECT_FALSE(webgpu_cache_has_entries()) << "emptied whatever cache_backends says";

    // A key that this thread's OpenCL cache already holds: the own slot goes, nothing is built.
    Stabilizer cached = stabilizer(true);
    cached.opencl_backend = fake();
    // The key text has no part for cache_backends or for the own slots, so filling the slot first
    // does not change the key.
    cache_opencl_backend(cache_key(cached, b), fake());
    opencl_calls = 0;
    init_backends(PixelType::U8x4, cached, 0, b);
    EXPECT_EQ(opencl_calls, 0);
    EXPECT_EQ(cached.opencl_backend, nullptr);
    EXPECT_EQ(cached.current_backend.kind, BackendKind::OpenCL);
}

// An empty factory is not a failure: nothing is tried and no error is logged, unlike constructors
// that refuse.
TEST_F(InitBackends, NoFactoryMeansTheCpuWarp) {
    set_backend_factory({});
    Stabilizer st = stabilizer(true);
    init_backends(PixelType::U8x4, st, 0, FrameBuffers{desc(cpu()), desc(cpu())});
    EXPECT_EQ(st.current_backend.kind, BackendKind::Cpu);
    EXPECT_TRUE(lines(support::LogLevel::Error).empty());
}

}  // namespace
}  // namespace tarvelon_core::stabilization

namespace tarvelon_core::stabilization {
namespace {

TEST_F(InitBackends, SetDevice) {
    // Negative: this thread's caches emptied, another thread's kept, the CPU warp recorded.
    Stabilizer st = stabilizer(true);
    const FrameBuffers b{desc(cpu()), desc(cpu())};
    cache_webgpu_backend(1, fake());
    cache_opencl_backend(2, fake());
    bool other_kept = false;
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m. 1 means the other thread has filled its cache, 2 means set_device has
    // returned.
    int stage = 0;
    std::thread other([&] {
        cache_webgpu_backend(3, fake());
        std::unique_lock l(m);
        stage = 1;
        cv.notify_all();
        // The thread has to stay alive across set_device, because its cache would go with it.
        // Waiting gives up the mutex, so the main thread can move the stage on.
        cv.wait(l, [&] { return stage == 2; });
        other_kept = webgpu_cache_contains(3);
    });
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return stage == 1; });
    }
    st.opencl_backend = fake();
    set_device(st, -1, b);
    {
        std::lock_guard l(m);
        stage = 2;
    }
    cv.notify_all();
    other.join();
    EXPECT_TRUE(other_kept);
    EXPECT_FALSE(webgpu_cache_has_entries());
    EXPECT_FALSE(opencl_cache_has_entries());
    EXPECT_EQ(st.current_backend.kind, BackendKind::Cpu);
    // The same pair of kind and key that init_backends records when nothing could be built.
    EXPECT_EQ(st.current_backend.key, cache_key(st, b));
    EXPECT_EQ(st.opencl_backend, nullptr);

    // Index 0 on the empty list: reset, silently.
    st.webgpu_backend = fake();
    set_device(st, 0, b);
    EXPECT_EQ(st.current_backend.kind, BackendKind::None);
    EXPECT_EQ(st.webgpu_backend, nullptr);
    EXPECT_FALSE(st.preferred_backend);
    EXPECT_TRUE(lines(support::LogLevel::Error).empty());

    // A "[wgpu]" entry: its position among the WebGPU entries, and the preference.
    BackendFactory f = *backend_factory();
    std::optional<std::size_t> chosen;
    // Accepts position 0 and refuses the rest, which gives one success and one failure below. An
    // empty chosen would show that the call never came.
    f.select_wgpu_adapter = [&](std::size_t w) {
        chosen = w;
        return w == 0;
    };
    set_backend_factory(f);
    {
        // The list is shared and has its own lock; the scope releases it before set_device looks
        // an entry up.
        std::unique_lock l(device_descriptions().lock);
        device_descriptions().entries = {"[OpenCL] PoCL cpu", "[wgpu] A (Metal)", "[wgpu] B (Metal)"};
    }
    // List index 1 is the first "[wgpu]" entry, so the adapter position is 0: the OpenCL entry
    // ahead of it is not counted. Index 2 likewise becomes position 1.
    set_device(st, 1, b);
    EXPECT_EQ(chosen, 0u);
    EXPECT_EQ(st.preferred_backend, std::optional<std::string>("wgpu"));
    // The refused choice also drops the preference that the previous call had set.
    set_device(st, 2, b);
    EXPECT_EQ(chosen, 1u);
    EXPECT_FALSE(st.preferred_backend);
    EXPECT_THAT(lines(support::LogLevel::Error), ElementsAre("Failed to set wgpu device [wgpu] B (Metal)"));
    {
        // The list outlives the test, and index 0 above counts on finding it empty.
        std::unique_lock l(device_descriptions().lock);
        device_descriptions().entries.clear();
    }
}

}  // namespace
}  // namespace tarvelon_core::stabilization
