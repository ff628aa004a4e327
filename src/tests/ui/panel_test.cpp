// The effect panel through the test host's Drawbot recorder, with the adapters built
// in-process so that a test can hold an instance's lock or fill its caches.

#include "src/ui/panel.h"

#include "src/dispatch.h"
#include "src/lib/registry.h"
#include "src/parameters/parameters.h"
#include "src/parameters/arb_string.h"
#include "platform/host/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spng.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

using namespace platform::host;
using namespace tarvelon_adobe;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace adobe = platform::adobe;

// Has the parameter types the host's Module entry expects and forwards them unchanged, so
// registration runs in this process and the tests can reach the same instances as the effect.
adobe::Err test_register(void* data, adobe::RegisterEffectFn cb, adobe::BasicSuite* basic, const char* name,
                         const char* version) {
    return register_effect(data, cb, basic, name, version);
}

// Each Panel is a fresh host with one applied instance. Its recorded draw calls start empty, so
// tests can compare whole call lists.
struct Panel {
    // The order matters: register, global setup, parameter setup, then apply, which gives the
    // instance the other helpers use. The checks are EXPECT because gtest's ASSERT macros return
    // from the function and cannot be used in a constructor.
    Panel() : host(Module{test_register, effect_main, nullptr, {}}, App::AfterEffects) {
        host.set_check_sink([](const std::string& t) { ADD_FAILURE() << "host check: " << t; });
        host.allow_no_arb_value(1);
        EXPECT_EQ(host.register_effect(), adobe::kErrNone);
        EXPECT_EQ(host.global_setup(), adobe::kErrNone);
        EXPECT_EQ(host.params_setup(), adobe::kErrNone);
        inst = &host.apply();
    }
    // The instance id is the first eight bytes of the sequence data in native byte order. Shorter
    // data gives 0. The copy avoids reading a 64-bit value through a possibly misaligned pointer.
    std::uint64_t id() const {
        std::uint64_t v = 0;
        const auto bytes = host.handle_bytes(inst->sequence_data);
        if (bytes.size() >= 8) std::memcpy(&v, bytes.data(), 8);
        return v;
    }
    // Puts a text in the instance's string cache as if it had been loaded, replacing an earlier
    // one for the same parameter. The instance lock is taken shared before the state lock is taken
    // exclusively. The handle is used without a null check, so the instance must be applied and
    // registered.
    void cache(ParamId p, std::string text) {
        auto handle = get_shared_instance(id());
        std::shared_lock l(handle->lock);
        std::unique_lock s(handle->value.state->lock);
        handle->value.state->value.string_cache.insert_or_assign(p, std::move(text));
    }
    // Writes the status parameter outside a host event, so the basic suite is put in scope by hand
    // first. The ASSERT leaves only this helper; the calling test goes on.
    void set_status(std::string_view text) {
        BasicSuiteScope scope(host.basic_suite());
        adobe::Handle h = host.arb_value(*inst, index(ParamId::Status));
        ASSERT_TRUE(parameters::write_arb_string(h, text).has_value());
    }
    static adobe::ParamIndex index(ParamId p) { return parameters::param_index(p)->index; }
    adobe::EventExtra draw_event(adobe::ParamIndex param, std::int32_t area = adobe::kWindowAreaControl) {
        adobe::EventExtra ev{};
        ev.e_type = adobe::EventType::Draw;
        ev.effect_win.index = param;
        ev.effect_win.area = area;
        // The panel tests derive their geometry from this frame: the x values 10 and 310 give a
        // width of 300, and the y values 5 and 65 place the text and logo vertically.
        ev.effect_win.current_frame = {10, 5, 310, 65};
        return ev;
    }
    std::vector<DrawCall> calls(const char* name) const {
        std::vector<DrawCall> out;
        for (const DrawCall& c : host.draw_calls()) {
            if (c.call == name) out.push_back(c);
        }
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const DrawCall& c : calls("draw_string")) out.push_back(c.text);
        return out;
    }

    Host host;
    Instance* inst = nullptr;
};

// Also requires full opacity. The checks are non-fatal, so one wrong channel does not hide the
// others.
void expect_color(const adobe::ColorRgba& c, float r, float g, float b, const char* what) {
    EXPECT_FLOAT_EQ(c.red, r) << what;
    EXPECT_FLOAT_EQ(c.green, g) << what;
    EXPECT_FLOAT_EQ(c.blue, b) << what;
    EXPECT_FLOAT_EQ(c.alpha, 1.0f) << what;
}

TEST(EffectPanel, StatusColourAndInfoLines) {
    struct Case {
        const char* status;
        const char* preset;
        float r, g, b;
        std::vector<std::string> lines;
    };
    // The status is matched exactly: "OK " with a trailing space is drawn red, not green. An empty
    // preset adds no line, while "Fast" adds a fourth.
    const Case cases[] = {
        {"OK", "", 0.22f, 0.86f, 0.10f, {"OK", "Project: shot.tarvelon", "Lens: Wide"}},
        {"Calculating...", "", 0.92f, 0.57f, 0.08f, {"Calculating...", "Project: shot.tarvelon", "Lens: Wide"}},
        {"OK ", "Fast", 0.95f, 0.15f, 0.15f, {"OK ", "Project: shot.tarvelon", "Lens: Wide", "Preset: Fast"}},
        {"Project not loaded", "", 0.95f, 0.15f, 0.15f, {"Project not loaded", "Project: shot.tarvelon", "Lens: Wide"}},
    };
    for (const Case& c : cases) {
        // A new panel per case keeps the draw calls and cached texts of one case out of the next.
        Panel p;
        p.cache(ParamId::LoadedProject, "shot.tarvelon");
        p.cache(ParamId::LoadedLens, "Wide");
        p.cache(ParamId::LoadedPreset, c.preset);
        p.set_status(c.status);
        adobe::EventExtra ev = p.draw_event(Panel::index(ParamId::Status));
        EXPECT_EQ(p.host.event(*p.inst, ev), adobe::kErrNone);
        EXPECT_EQ(ev.evt_out_flags, adobe::kEventOutFlagHandled);
        EXPECT_EQ(p.texts(), c.lines) << c.status;
        const auto strings = p.calls("draw_string");
        ASSERT_FALSE(strings.empty());
        expect_color(strings[0].color, c.r, c.g, c.b, c.status);
        for (std::size_t i = 1; i < strings.size(); ++i) expect_color(strings[i].color, 0.8f, 0.8f, 0.8f, "info");
        EXPECT_FLOAT_EQ(strings[0].point.x, 10.0f);
        // The first line sits 10 below the frame's top (5 + 10 = 15) and the next one 15 further
        // down, at 30.
        EXPECT_FLOAT_EQ(strings[0].point.y, 15.0f);
        EXPECT_FLOAT_EQ(strings[1].point.y, 30.0f);
        EXPECT_FLOAT_EQ(strings[0].value, 12.0f * 0.9f) << "font size";
        const auto fill = p.calls("paint_rect");
        ASSERT_EQ(fill.size(), 1u);
        EXPECT_FLOAT_EQ(fill[0].rect.width, 300.0f);
        // One more than 65 - 5 = 60: the fill covers the bottom edge too, whereas the width is the
        // plain difference of 300.
        EXPECT_FLOAT_EQ(fill[0].rect.height, 61.0f);
    }
}

// Nothing is cached and no status is written, so dashes stand in for the missing texts and the
// preset line is left out.
TEST(EffectPanel, EmptyStatusShowsTheCachedTextInGrey) {
    Panel p;
    adobe::EventExtra ev = p.draw_event(Panel::index(ParamId::Status));
    EXPECT_EQ(p.host.event(*p.inst, ev), adobe::kErrNone);
    EXPECT_THAT(p.texts(), ElementsAre("---", "Project: ---", "Lens: ---"));
    expect_color(p.calls("draw_string").at(0).color, 0.8f, 0.8f, 0.8f, "---");
}

TEST(EffectPanel, OtherAreasAndEventsDrawNothing) {
    Panel p;
    for (std::int32_t area : {0, 1}) {
        adobe::EventExtra ev = p.draw_event(Panel::index(ParamId::Status), area);
        EXPECT_EQ(p.host.event(*p.inst, ev), adobe::kErrNone);
        EXPECT_EQ(ev.evt_out_flags, adobe::kEventOutFlagHandled) << area;
    }
    adobe::EventExtra click = p.draw_event(Panel::index(ParamId::Status));
    click.e_type = adobe::EventType::Click;
    EXPECT_EQ(p.host.event(*p.inst, click), adobe::kErrNone);
    // A click is left unhandled, unlike a draw in another area, which is reported as handled
    // though nothing is painted.
    EXPECT_EQ(click.evt_out_flags, 0);
    EXPECT_TRUE(p.host.draw_calls().empty());
}

// The background is read once per process: a child loading the module afresh sees
// the host's colour, or the default without the application suite.
TEST(EffectPanel, BackgroundFromTheHostOrTheDefault) {
    for (bool app_suite : {true, false}) {
        // Failures recorded in the child do not reach this process's gtest, so the body reports
        // through its return value: 0 for success, 1 for a failed check, 2 or 3 for failed setup.
        EXPECT_TRUE(run_forked([&] {
            auto m = load_module(TARVELON_ADOBE_MODULE);
            if (!m) return 2;
            Host host(*m, App::AfterEffects);
            host.set_check_sink([](const std::string& t) { ADD_FAILURE() << "host check: " << t; });
            host.allow_no_arb_value(1);
            if (host.register_effect() || host.global_setup() || host.params_setup()) return 3;
            Instance& inst = host.apply();
            // Must come before the first draw, since the colour is read once. Channels are 16-bit:
            // 65535 becomes 1.0 and 32768 becomes about 0.50001.
            host.set_background_color({65535, 0, 32768});
            if (!app_suite) host.remove_suite(adobe::kAppSuite, adobe::kAppSuiteVersion);
            adobe::EventExtra ev{};
            ev.e_type = adobe::EventType::Draw;
            ev.effect_win = {1, adobe::kWindowAreaControl, {0, 0, 250, 59}};  // the logo
            EXPECT_EQ(host.event(inst, ev), adobe::kErrNone);
            std::vector<DrawCall> fill;
            for (const DrawCall& c : host.draw_calls()) {
                if (c.call == "paint_rect") fill.push_back(c);
            }
            EXPECT_EQ(fill.size(), 1u);
            // A plain return, because ASSERT cannot be used in a lambda that returns int; it also
            // guards the fill[0] accesses below.
            if (fill.empty()) return 1;
            if (app_suite) {
                expect_color(fill[0].color, 1.0f, 0.0f, 32768.0f / 65535.0f, "host");
            } else {
                expect_color(fill[0].color, 0.14999619f, 0.14999619f, 0.14999619f, "default");
            }
            return ::testing::Test::HasFailure() ? 1 : 0;
        })) << app_suite;
    }
}

TEST(EffectPanel, LogoCentredInBlueGreenRedOrder) {
    Panel p;
    adobe::EventExtra ev = p.draw_event(Panel::index(ParamId::Logo));
    EXPECT_EQ(p.host.event(*p.inst, ev), adobe::kErrNone);
    const auto drawn = p.calls("draw_image");
    ASSERT_EQ(drawn.size(), 1u);
    // Centred across the frame: 10 + (300 - 250) / 2 = 35.
    EXPECT_FLOAT_EQ(drawn[0].point.x, 35.0f);
    EXPECT_FLOAT_EQ(drawn[0].point.y, 5.0f);
    EXPECT_FLOAT_EQ(drawn[0].value, 1.0f);
    const auto made = p.calls("new_image_from_buffer");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].width, 250);
    EXPECT_EQ(made[0].height, 60);
    // 250 pixels of 4 bytes each, with no padding between rows.
    EXPECT_EQ(made[0].row_bytes, 1000);
    EXPECT_EQ(made[0].layout, adobe::kPixelLayout32BgraStraight);
    EXPECT_TRUE(p.texts().empty());

    // The embedded PNG read here as RGBA: the host gets red and blue exchanged.
    const auto png = ui::logo_png();
    spng_ctx* ctx = spng_ctx_new(0);
    ASSERT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
    std::vector<std::uint8_t> rgba(250 * 60 * 4);
    ASSERT_EQ(spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0), 0);
    spng_ctx_free(ctx);
    ASSERT_EQ(made[0].pixels.size(), rgba.size());
    // Without a pixel whose red and blue differ, the comparison below would pass even if the
    // channels were never exchanged.
    bool red_and_blue_differ = false;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        ASSERT_EQ(made[0].pixels[i], rgba[i + 2]) << i;
        ASSERT_EQ(made[0].pixels[i + 1], rgba[i + 1]) << i;
        ASSERT_EQ(made[0].pixels[i + 2], rgba[i]) << i;
        ASSERT_EQ(made[0].pixels[i + 3], rgba[i + 3]) << i;
        red_and_blue_differ |= rgba[i] != rgba[i + 2];
    }
    EXPECT_TRUE(red_and_blue_differ) << "the picture shows the exchange";
}

TEST(EffectPanel, AMissingDrawSuiteEndsWith13AndAFailingCallWithItsCode) {
    Panel p;
    p.host.fail_call("new_default_font", adobe::kErrOutOfMemory);
    adobe::EventExtra ev = p.draw_event(Panel::index(ParamId::Status));
    EXPECT_EQ(p.host.event(*p.inst, ev), adobe::kErrOutOfMemory);
    EXPECT_EQ(ev.evt_out_flags, 0);
    // Otherwise the font failure would still be armed, and the second draw could not show the
    // missing suite's own error.
    p.host.clear_call_failures();
    p.host.remove_suite(adobe::kDrawbotDrawSuite, adobe::kDrawbotSuiteVersion);
    EXPECT_EQ(p.host.event(*p.inst, ev), adobe::kErrMissingSuite);
}

// A render holding the instance for a long load: the draw gives up on the cached texts
// after its bounded wait instead of stalling the interface thread.
TEST(EffectPanel, ABusyInstanceShowsDashesAfterTheWait) {
    Panel p;
    p.cache(ParamId::LoadedProject, "shot.tarvelon");
    p.set_status("OK");
    auto handle = get_shared_instance(p.id());
    ASSERT_NE(handle, nullptr);
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    // Plays the render: it keeps the instance locked exclusively until the draw has been timed.
    // Waiting on the condition variable releases only m, not the instance lock. The 10 second
    // limit ends the thread even if the draw blocks on it, so such a draw fails the time check
    // instead of hanging the test.
    std::thread holder([&] {
        std::unique_lock w(handle->lock);
        std::unique_lock l(m);
        held = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(10), [&] { return done; });
    });
    {
        std::unique_lock l(m);
        // The draw must not start before the instance is really locked; the predicate also covers
        // a notification sent before this wait begins.
        cv.wait(l, [&] { return held; });
    }
    adobe::EventExtra ev = p.draw_event(Panel::index(ParamId::Status));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.host.event(*p.inst, ev), adobe::kErrNone);
    const auto waited = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard l(m);
        done = true;
    }
    cv.notify_all();
    // Joined before the checks, as destroying a joinable thread ends the process and the holder
    // uses locals of this test by reference.
    holder.join();
    // The status still shows, but the project is a dash although its text was cached: the draw
    // could not get at the cache.
    EXPECT_THAT(p.texts(), ElementsAre("OK", "Project: ---", "Lens: ---"));
    // The lower bound shows the draw did wait for the lock; the upper one lies well under the
    // holder's 10 seconds, so the draw must have given up by itself.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::seconds(5)) << "did not wait for the holder";
}

}  // namespace
