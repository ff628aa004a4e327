// The real module, loaded by the test host: registration, flags, commands, the
// parameter table, arbitrary-data callbacks, sequence data and the log file. Each test
// runs in a child process that loads the module afresh, so process-wide state (the
// parameter index map, the registry, the logger) starts empty every time.

#include "common/src/param_id.h"
#include "platform/host/host.h"
#include "src/core/settings/settings.h"
#include "support/murmur3.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace platform::host;
using namespace platform::adobe;
using tarvelon_plugin_base::ParamId;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ADD_FAILURE is used because a function that returns a value cannot contain ASSERT. On a load
// error the test is marked failed and gets an empty Module.
Module the_module() {
    auto m = load_module(TARVELON_ADOBE_MODULE);
    if (!m) ADD_FAILURE() << m.error();
    return m ? *m : Module{};
}

// Failures recorded in the child stay in the child's memory, so they are turned into exit value 1,
// which the parent sees as a false result. An ASSERT inside the body only leaves the body, and
// HasFailure still catches it. Changes the body makes to captured variables do not reach the
// parent either.
void in_fresh_module(const std::function<void()>& body) {
    EXPECT_TRUE(run_forked([&] {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    }));
}

struct Session {
    // Runs registration, global setup and parameter setup in that order. Tests that examine one of
    // these steps, or need to prepare something between them, pass false and make the calls
    // themselves.
    explicit Session(App app = App::AfterEffects, bool setup = true) : host(the_module(), app) {
        // Turns each complaint from the host's own checks into a test failure, so a test can fail
        // here without any expectation of its own being wrong.
        host.set_check_sink([](const std::string& t) { ADD_FAILURE() << "host check: " << t; });
        host.allow_no_arb_value(1);  // the logo's callbacks make no value
        if (setup) {
            EXPECT_EQ(host.register_effect(), kErrNone);
            EXPECT_EQ(host.global_setup(), kErrNone);
            EXPECT_EQ(host.params_setup(), kErrNone);
        }
    }
    Host host;
};

std::string log_path() { return tarvelon_core::settings::init_data_dir() + "/tarvelon-adobe.log"; }

// Reads the file anew on each call, so a test can look at the log again after further commands. A
// file that cannot be opened gives an empty string.
std::string log_text() {
    std::ifstream f(log_path());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A parameter's id is the 32-bit MurmurHash3 of its name's bytes followed by one 0xFF byte.
// Renaming a parameter therefore changes its id.
std::uint32_t storage_id(std::string_view name) {
    std::vector<std::uint8_t> b(name.begin(), name.end());
    b.push_back(0xFF);
    return support::murmur3_x86_32(b);
}

// Arbitrary data carries only the low 16 bits of the storage id: Logo's 0x028ca3be becomes 0xa3be.
std::uint16_t arb_id(ParamId id) { return static_cast<std::uint16_t>(storage_id(tarvelon_plugin_base::name(id)) & 0xFFFF); }

TEST(ModuleExports, ExactlyTheFiveEntries) {
    const std::string cmd = std::string("nm -D --defined-only ") + TARVELON_ADOBE_MODULE;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string addr, kind, name;
        in >> addr >> kind >> name;
        // nm prints address, kind and name. A line with fewer than three words leaves the name
        // empty and is passed over.
        if (!name.empty()) names.push_back(name);
    }
    pclose(p);
    // ElementsAre compares by position. The sort goes by byte value, so the lower-case
    // "xGPUFilterEntry" comes last.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("AmdPowerXpressRequestHighPerformance", "EffectMain", "NvOptimusEnablement",
                                   "PluginDataEntryFunction2", "xGPUFilterEntry"));
}

TEST(Registration, MissingTextsOrCallbackAnswer515WithoutCallingBack) {
    in_fresh_module([] {
        // Leaves out the setup steps, because registration itself is under test and must not have
        // happened yet.
        Session s(App::AfterEffects, false);
        EXPECT_EQ(s.host.register_effect(nullptr, "1.0"), kErrInvalidCallback);
        EXPECT_EQ(s.host.register_effect("Host", nullptr), kErrInvalidCallback);
        // The host keeps a registration only when the module calls back, so an empty one shows
        // that both refusals came before the callback.
        EXPECT_FALSE(s.host.registration().has_value());
        EXPECT_EQ(s.host.module().registration(nullptr, nullptr, s.host.basic_suite(), "Host", "1.0"), kErrInvalidCallback);
        // The bytes 0xff 0xfe are not valid UTF-8. Any error will do here, and the proper
        // registration after it must still succeed.
        EXPECT_NE(s.host.register_effect("\xff\xfe", "1.0"), kErrNone);
        ASSERT_EQ(s.host.register_effect(), kErrNone);
        const Registration& r = *s.host.registration();
        EXPECT_EQ(r.name, "Tarvelon");
        EXPECT_EQ(r.match_name, "Tarvelon");
        EXPECT_EQ(r.category, "Tarvelon");
        EXPECT_EQ(r.entry_point, "EffectMain");
        EXPECT_EQ(r.kind, four_cc('e', 'F', 'K', 'T'));
        EXPECT_EQ(r.major, 13);
        EXPECT_EQ(r.minor, 28);
        EXPECT_FALSE(r.support_url.empty());
    });
}

TEST(GlobalSetup, WritesTheWordsForEachHost) {
    for (App app : {App::AfterEffects, App::Premiere}) {
        in_fresh_module([app] {
            Session s(app, false);
            ASSERT_EQ(s.host.register_effect(), kErrNone);
            ASSERT_EQ(s.host.global_setup(), kErrNone);
            const OutData& out = s.host.last_out_data();
            EXPECT_EQ(out.my_version, 0x8000u);
            EXPECT_EQ(static_cast<std::uint32_t>(out.out_flags), 0x02008624u);
            // The two words differ only in bit 25, 0x02000000, the GPU render flag that the device
            // setup test also looks at: After Effects gets it here and Premiere does not.
            EXPECT_EQ(static_cast<std::uint32_t>(out.out_flags2), app == App::AfterEffects ? 0x0A801408u : 0x08801408u);
            EXPECT_EQ(s.host.options_button_name(), "Open Tarvelon");
            if (app == App::AfterEffects) {
                EXPECT_TRUE(s.host.aegp_plugin_id().has_value());
                EXPECT_TRUE(s.host.supported_pixel_formats().empty());
            } else {
                const auto f = s.host.supported_pixel_formats();
                // ASSERT, because the checks below index into the list up to its last entry at 36.
                ASSERT_EQ(f.size(), 37u);
                EXPECT_EQ(f.front(), pixel_format('b', 'g', 'r', 'a'));
                EXPECT_EQ(f[12], pixel_format('B', 'g', 'r', 'a'));
                EXPECT_EQ(f[19], pixel_format('B', 'G', 'r', 'a'));
                EXPECT_EQ(f.back(), pixel_format('X', 'R', 'g', 'L'));
            }
        });
    }
}

TEST(Dispatch, RejectsUnknownCommandNumbersAndAcceptsGpuDeviceSetdown) {
    in_fresh_module([] {
        Session s;
        Instance& inst = s.host.apply();
        for (int raw : {2, 25, 26, 27, 30, 34}) {
            EXPECT_NE(s.host.command(inst, static_cast<Command>(raw)), kErrNone) << raw;
        }
        EXPECT_EQ(s.host.command(inst, Command::GpuDeviceSetdown), kErrNone);
        const std::string log = log_text();
        for (int raw : {2, 25, 26, 27, 30, 34}) {
            // The newline is part of the match. Without it, "RawCommand: 2" would also be found in
            // the lines for 25, 26 and 27.
            EXPECT_THAT(log, HasSubstr("Unknown enum value RawCommand: " + std::to_string(raw) + "\n"));
        }
        EXPECT_THAT(log, HasSubstr("EffectMain returned error: Parameter"));
        // This line dates from the Session's own ParamsSetup, which runs before an instance with
        // sequence data exists.
        EXPECT_THAT(log, HasSubstr("Sequence data pointer got through EffectSequenceDataSuite is null in cmd: ParamsSetup!"));
        s.host.teardown();
        // Counted after teardown, so a handle still alive at this point was never released.
        EXPECT_EQ(s.host.live_handles(), 0u);
    });
}

struct Row {
    // The name is what storage_id hashes, so it has to match the parameter's name exactly.
    const char* name;
    ParamType kind;
};

// Host index by host index, from 1 (the input layer is 0).
const std::vector<Row>& after_effects_table() {
    // 43 rows, which with the input layer make the 44 parameters expected for After Effects. A new
    // parameter needs its row at the right place, since both type and id are compared by position.
    static const std::vector<Row> t{
        {"Logo", ParamType::ArbitraryData}, {"InstanceId", ParamType::ArbitraryData},
        {"ProjectPath", ParamType::ArbitraryData}, {"ProjectData", ParamType::ArbitraryData},
        {"EmbeddedLensProfile", ParamType::ArbitraryData}, {"EmbeddedPreset", ParamType::ArbitraryData},
        {"ProjectGroup", ParamType::GroupStart}, {"Status", ParamType::ArbitraryData}, {"Browse", ParamType::Button},
        {"LoadLens", ParamType::Button}, {"OpenTarvelon", ParamType::Button}, {"ReloadProject", ParamType::Button},
        {"OpenRecentProject", ParamType::Button}, {"ProjectGroupEnd", ParamType::GroupEnd},
        {"AdjustGroup", ParamType::GroupStart}, {"Smoothness", ParamType::FloatSlider},
        {"ZoomLimit", ParamType::FloatSlider}, {"LensCorrectionStrength", ParamType::FloatSlider},
        {"HorizonLockAmount", ParamType::FloatSlider}, {"HorizonLockRoll", ParamType::FloatSlider},
        {"AdditionalPitch", ParamType::FloatSlider}, {"AdditionalYaw", ParamType::FloatSlider},
        {"Rotation", ParamType::FloatSlider}, {"InputRotation", ParamType::FloatSlider}, {"Fov", ParamType::FloatSlider},
        {"DisableStretch", ParamType::Checkbox}, {"IntegrationMethod", ParamType::Popup},
        {"AdjustGroupEnd", ParamType::GroupEnd}, {"KeyframesGroup", ParamType::GroupStart},
        {"UseTarvelonsKeyframes", ParamType::Checkbox}, {"StabilizationSpeedRamp", ParamType::Checkbox},
        {"RecalculateKeyframes", ParamType::Button}, {"CreateCamera", ParamType::Button},
        {"KeyframesGroupEnd", ParamType::GroupEnd}, {"OutputSizeGroup", ParamType::GroupStart},
        {"OutputWidth", ParamType::FloatSlider}, {"OutputHeight", ParamType::FloatSlider},
        {"OutputSizeToTimeline", ParamType::Button}, {"OutputSizeSwap", ParamType::Button},
        {"Interpolation", ParamType::Popup}, {"OutputSizeGroupEnd", ParamType::GroupEnd},
        {"ToggleOverview", ParamType::Checkbox}, {"IncludeProjectData", ParamType::Checkbox},
    };
    return t;
}

TEST(ParamsSetup, DefinesTheTableOfEachHostIndexByIndex) {
    for (App app : {App::AfterEffects, App::Premiere}) {
        in_fresh_module([app] {
            Session s(app);
            std::vector<Row> want = after_effects_table();
            if (app == App::Premiere) {
                // Premiere has no CreateCamera, row 33, so each later parameter moves down by one
                // and the total is 43. The details checked by number further down stay at 29 or
                // below and thus hold for both hosts.
                want.erase(std::find_if(want.begin(), want.end(), [](const Row& r) { return std::string(r.name) == "CreateCamera"; }));
            }
            const auto& params = s.host.params();
            // ASSERT, because the loop indexes the host's list by the rows of the expected one.
            ASSERT_EQ(params.size(), want.size() + 1);
            EXPECT_EQ(s.host.last_out_data().num_params, app == App::AfterEffects ? 44 : 43);
            for (std::size_t i = 0; i < want.size(); ++i) {
                const ParamDef& d = params[i + 1].def;
                EXPECT_EQ(d.param_type, want[i].kind) << i + 1;
                EXPECT_EQ(static_cast<std::uint32_t>(d.uu.id), storage_id(want[i].name)) << want[i].name;
                if (d.param_type == ParamType::ArbitraryData) {
                    // The id is read back through an unsigned 16-bit cast, so that a value with
                    // its top bit set, such as Logo's 0xa3be, compares as a positive number.
                    EXPECT_EQ(static_cast<std::uint16_t>(d.u.arb_d.id), storage_id(want[i].name) & 0xFFFF) << want[i].name;
                }
            }
            // Written out as numbers, these ids stay fixed even if the hash were changed in the
            // test and the module together; the loop above would not notice that.
            EXPECT_EQ(static_cast<std::uint32_t>(params[1].def.uu.id), 0x028ca3beu);
            EXPECT_EQ(static_cast<std::uint32_t>(params[14].def.uu.id), 0x751ef73fu);
            EXPECT_EQ(static_cast<std::uint32_t>(params.back().def.uu.id), 0x24a918adu);
            // Details the host shows.
            EXPECT_STREQ(params[16].def.name, "Smoothness");
            EXPECT_EQ(params[16].def.u.fs_d.precision, 1);
            EXPECT_EQ(params[25].def.u.fs_d.valid_min, 0.1f);
            EXPECT_EQ(params[25].def.u.fs_d.valid_max, 3.0f);
            EXPECT_EQ(params[27].popup_names, "None|Complementary|VQF|Simple gyro|Simple gyro + accel|Mahony|Madgwick");
            // Popup values count from 1, so 3 selects "VQF".
            EXPECT_EQ(params[27].def.u.pd.value, 3);
            EXPECT_EQ(params[7].def.flags, 0);                           // ProjectGroup open
            EXPECT_EQ(params[29].def.flags, kParamFlagStartCollapsed);   // KeyframesGroup closed
            EXPECT_EQ(params[11].button_label, "Open Tarvelon");
            EXPECT_EQ(params[2].def.ui_flags, kPuiNoEcwUi);
            EXPECT_EQ(params[8].def.ui_flags, kPuiControl | kPuiDontEraseControl);
            ASSERT_TRUE(s.host.custom_ui().has_value());
            EXPECT_EQ(s.host.custom_ui()->events, kCustomEventEffect);
            // A second ParamsSetup defines again; the process map stays the first.
            s.host.teardown();
        });
    }
}

// ---- arbitrary-data callbacks through the module

struct Arb {
    // A reference, so an Arb must not outlive the Session whose host it uses.
    Host& host;
    ParamId id;

    // Fills in just the id and the function number. The caller sets the union member that belongs
    // to that function; starting from a fresh value keeps nothing of an earlier call.
    ArbParamsExtra extra(ArbFunction f) const {
        ArbParamsExtra ex{};
        ex.id = static_cast<std::int16_t>(arb_id(id));
        ex.which_function = f;
        return ex;
    }
    // Hands the bytes over exactly as given, so it serves for malformed forms too. The handle
    // stays null if the callback stores none; otherwise the caller has to dispose of it.
    Handle from_flat(std::vector<std::uint8_t> flat, Err* err = nullptr) const {
        Handle h = nullptr;
        ArbParamsExtra ex = extra(ArbFunction::Unflatten);
        ex.u.unflatten_func.buf_size = static_cast<std::uint32_t>(flat.size());
        ex.u.unflatten_func.flat_data = flat.data();
        ex.u.unflatten_func.arb_ph = &h;
        const Err e = host.arbitrary(ex);
        if (err) *err = e;
        return h;
    }
    // Builds the flat form, an 8-byte little-endian length followed by the text: "abc" becomes 3,
    // seven zero bytes and the three letters.
    Handle of(std::string_view text) const {
        std::vector<std::uint8_t> flat(8, 0);
        const std::uint64_t n = text.size();
        std::memcpy(flat.data(), &n, 8);
        flat.insert(flat.end(), text.begin(), text.end());
        return from_flat(flat);
    }
    // Takes two callbacks: FlatSize first tells how large the buffer must be, then Flatten fills a
    // buffer of exactly that size.
    std::vector<std::uint8_t> flat(Handle h) const {
        std::uint32_t size = 0;
        ArbParamsExtra ex = extra(ArbFunction::FlatSize);
        ex.u.flat_size_func.arb_h = h;
        ex.u.flat_size_func.flat_data_size = &size;
        EXPECT_EQ(host.arbitrary(ex), kErrNone);
        std::vector<std::uint8_t> out(size);
        ex = extra(ArbFunction::Flatten);
        ex.u.flatten_func.arb_h = h;
        ex.u.flatten_func.buf_size = size;
        ex.u.flatten_func.flat_data = out.data();
        EXPECT_EQ(host.arbitrary(ex), kErrNone);
        return out;
    }
    void dispose(Handle h) const {
        ArbParamsExtra ex = extra(ArbFunction::Dispose);
        ex.u.dispose_func.arb_h = h;
        EXPECT_EQ(host.arbitrary(ex), kErrNone);
    }
    std::int32_t compare(Handle a, Handle b) const {
        std::int32_t c = -1;
        ArbParamsExtra ex = extra(ArbFunction::Compare);
        ex.u.compare_func.a_arb_h = a;
        ex.u.compare_func.b_arb_h = b;
        ex.u.compare_func.compare = &c;
        EXPECT_EQ(host.arbitrary(ex), kErrNone);
        return c;
    }
    std::pair<Err, std::string> scan(const std::string& text) const {
        Handle h = nullptr;
        ArbParamsExtra ex = extra(ArbFunction::Scan);
        ex.u.scan_func.buf = text.c_str();
        // The count includes the terminating zero byte.
        ex.u.scan_func.bytes_to_scan = static_cast<std::uint32_t>(text.size() + 1);
        ex.u.scan_func.arb_ph = &h;
        const Err e = host.arbitrary(ex);
        // A refused text normally leaves no handle, so there is nothing to flatten or dispose of.
        // Otherwise the 8-byte length is cut off and the handle released, so callers own nothing.
        if (!h) return {e, ""};
        const auto f = flat(h);
        dispose(h);
        return {e, std::string(f.begin() + 8, f.end())};
    }
};

TEST(ArbitraryData, FlatTextCompareAndPrintForms) {
    in_fresh_module([] {
        Session s;
        // InstanceId: the one string parameter whose failures the command reports.
        const Arb arb{s.host, ParamId::InstanceId};
        Handle empty = arb.of("");
        EXPECT_EQ(arb.flat(empty), std::vector<std::uint8_t>(8, 0));
        Handle abc = arb.of("abc");
        EXPECT_EQ(arb.flat(abc), (std::vector<std::uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}));

        std::uint32_t size = 0;
        ArbParamsExtra ex = arb.extra(ArbFunction::PrintSize);
        ex.u.print_size_func.arb_h = abc;
        ex.u.print_size_func.print_size = &size;
        EXPECT_EQ(s.host.arbitrary(ex), kErrNone);
        // {"val":"abc"} has 13 characters, and the terminating zero makes 14.
        EXPECT_EQ(size, 14u);
        // A buffer of 14 just fits. One byte less, or a print flag of 1 even with ample room,
        // writes nothing and still answers without error; the zeroed buffer then reads as an empty
        // string.
        for (auto [flags, buf_size, want] : {std::tuple{0u, 14u, std::string("{\"val\":\"abc\"}")},
                                             std::tuple{0u, 13u, std::string()}, std::tuple{1u, 64u, std::string()}}) {
            std::vector<char> buf(64, '\0');
            ex = arb.extra(ArbFunction::Print);
            ex.u.print_func.arb_h = abc;
            ex.u.print_func.print_flags = flags;
            ex.u.print_func.print_size = buf_size;
            ex.u.print_func.print_buffer = buf.data();
            EXPECT_EQ(s.host.arbitrary(ex), kErrNone);
            EXPECT_EQ(std::string(buf.data()), want);
        }

        Handle ab = arb.of("ab");
        Handle b = arb.of("b");
        // "ab" is a prefix of "abc" and so comes first, while the shorter "b" comes after it: the
        // order goes by bytes, not by length.
        EXPECT_EQ(arb.compare(ab, abc), kArbCompareLess);
        EXPECT_EQ(arb.compare(b, abc), kArbCompareMore);
        EXPECT_EQ(arb.compare(abc, abc), kArbCompareEqual);

        // Interpolation keeps the left value.
        Handle out = nullptr;
        ex = arb.extra(ArbFunction::Interpolate);
        ex.u.interp_func.left_arb_h = ab;
        ex.u.interp_func.right_arb_h = b;
        // At 0.75 the right value is the nearer one, so a choice by distance would be noticed.
        ex.u.interp_func.t = 0.75;
        ex.u.interp_func.interp_ph = &out;
        EXPECT_EQ(s.host.arbitrary(ex), kErrNone);
        EXPECT_EQ(arb.flat(out), arb.flat(ab));

        // Other members beside "val" are ignored, and a one-element array is accepted as well,
        // with blanks around it.
        EXPECT_EQ(arb.scan("{\"val\":\"x\",\"other\":1}"), std::make_pair(kErrNone, std::string("x")));
        EXPECT_EQ(arb.scan(" [\"x\"] "), std::make_pair(kErrNone, std::string("x")));
        // Refused in turn: a missing value, a repeated one, an array of two, and text after the
        // closing brace.
        EXPECT_EQ(arb.scan("{}").first, kErrInternalStructDamaged);
        EXPECT_EQ(arb.scan("{\"val\":\"a\",\"val\":\"b\"}").first, kErrInternalStructDamaged);
        EXPECT_EQ(arb.scan("[\"a\",\"b\"]").first, kErrInternalStructDamaged);
        EXPECT_EQ(arb.scan("{\"val\":\"a\"} x").first, kErrInternalStructDamaged);

        // A malformed flat form stores nothing.
        Err err = kErrNone;
        // The length claims 5 bytes and only one follows. The next two forms hold a byte that is
        // not UTF-8, and too few bytes for the length itself.
        EXPECT_EQ(arb.from_flat({5, 0, 0, 0, 0, 0, 0, 0, 'a'}, &err), nullptr);
        EXPECT_EQ(err, kErrInternalStructDamaged);
        EXPECT_EQ(arb.from_flat({1, 0, 0, 0, 0, 0, 0, 0, 0xff}, &err), nullptr);
        EXPECT_EQ(arb.from_flat({1, 0, 0}, &err), nullptr);

        // The interpolated value is disposed of next to the left one, so it has to be a handle of
        // its own.
        for (Handle h : {empty, abc, ab, b, out}) arb.dispose(h);
    });
}

TEST(ArbitraryData, ACallbackForAnotherIdTouchesNothingAndOnlyInstanceIdFailuresCount) {
    in_fresh_module([] {
        Session s;
        const std::size_t before = s.host.live_handles();
        // The zeroed union holds null handles and pointers, so a callback that went on despite the
        // unknown id would have nothing to work with.
        for (int f = 0; f <= 11; ++f) {
            ArbParamsExtra ex{};
            ex.id = 0x1234;  // no parameter of ours
            ex.which_function = static_cast<ArbFunction>(f);
            EXPECT_EQ(s.host.arbitrary(ex), kErrNone) << f;
        }
        EXPECT_EQ(s.host.live_handles(), before);

        Err err = kErrNone;
        EXPECT_EQ((Arb{s.host, ParamId::InstanceId}.from_flat({9}, &err)), nullptr);
        // One byte is too short for the length. InstanceId reports this as an error, while the
        // same bytes for ProjectData below give a null handle and no error, overwriting the code
        // stored here.
        EXPECT_EQ(err, kErrInternalStructDamaged);
        EXPECT_THAT(log_text(), HasSubstr("arb callback error, which: 5"));
        EXPECT_EQ((Arb{s.host, ParamId::ProjectData}.from_flat({9}, &err)), nullptr);
        EXPECT_EQ(err, kErrNone);
        // The logo's callbacks reach no handler.
        ArbParamsExtra ex{};
        ex.id = static_cast<std::int16_t>(arb_id(ParamId::Logo));
        ex.which_function = ArbFunction::New;
        Handle h = nullptr;
        ex.u.new_func.arb_ph = &h;
        EXPECT_EQ(s.host.arbitrary(ex), kErrNone);
        EXPECT_EQ(h, nullptr);
    });
}

// ---- sequence data

std::size_t fresh_body_size(const std::vector<std::uint8_t>& flat) {
    // The instance key's length sits after the header, the id, the version byte and the
    // empty media path.
    std::uint64_t key = 0;
    // Skips the 2 header bytes, the id (8), the version byte and the media length (8), so the
    // key's length is read at offset 19.
    std::memcpy(&key, flat.data() + 2 + 8 + 1 + 8, 8);
    return 65 + key + 48 + 15 + 1 + 72;
}

TEST(SequenceData, FlattenKeepsOrReleasesTheHandleAndResetupRestores) {
    in_fresh_module([] {
        Session s;
        Instance& inst = s.host.apply();
        const auto id = s.host.handle_bytes(inst.sequence_data);
        // While an instance is live its handle holds nothing but the 8-byte id; the state itself
        // stays in the module's registry.
        ASSERT_EQ(id.size(), 8u);

        const Handle unflat = inst.sequence_data;
        // Passing true asks for a copy and leaves the live handle in place. The plain save further
        // down releases it, so this one has to come first.
        const SavedInstance copy = s.host.save(inst, true);
        EXPECT_TRUE(s.host.handle_alive(unflat));
        ASSERT_GE(copy.sequence_data.size(), 2u + 8u);
        // Two header bytes, 1 and 0, precede the block, and the id follows at offset 2.
        EXPECT_EQ(copy.sequence_data[0], 1);
        EXPECT_EQ(copy.sequence_data[1], 0);
        EXPECT_EQ(copy.sequence_data.size() - 2, fresh_body_size(copy.sequence_data));
        EXPECT_TRUE(std::equal(id.begin(), id.end(), copy.sequence_data.begin() + 2));

        const SavedInstance saved = s.host.save(inst);
        EXPECT_FALSE(s.host.handle_alive(unflat));
        EXPECT_EQ(saved.sequence_data, copy.sequence_data);

        // Back in the same process: the same instance.
        Instance& again = s.host.reopen(saved);
        EXPECT_EQ(s.host.handle_bytes(again.sequence_data), id);

        // An empty handle makes a new instance; a 1-byte one leaves the host's data alone.
        SavedInstance none = saved;
        none.sequence_data.clear();
        Instance& fresh = s.host.reopen(none);
        EXPECT_EQ(s.host.handle_bytes(fresh.sequence_data).size(), 8u);
        // The new handle must carry a different id, which shows that the earlier instance was not
        // picked up again.
        EXPECT_NE(s.host.handle_bytes(fresh.sequence_data), id);
        SavedInstance one = saved;
        one.sequence_data = {1};
        Instance& bare = s.host.reopen(one);
        EXPECT_EQ(s.host.handle_bytes(bare.sequence_data), std::vector<std::uint8_t>{1});
        s.host.teardown();
        EXPECT_EQ(s.host.live_handles(), 0u);
    });
}

TEST(SequenceData, RoundTripIntoAFreshProcess) {
    // The two children share no memory, so the bytes travel through a file. The name is made
    // before the first fork, so both children see the same one, and the process id keeps
    // concurrent runs apart.
    const std::string file = ::testing::TempDir() + "tarvelon_flat_" + std::to_string(getpid());
    in_fresh_module([&] {
        Session s;
        Instance& inst = s.host.apply();
        const SavedInstance saved = s.host.save(inst);
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written out before the child ends.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(saved.sequence_data.data()),
                                                    static_cast<std::streamsize>(saved.sequence_data.size()));
    });
    in_fresh_module([&] {
        std::ifstream f(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 10u);
        Session s;
        Instance& other = s.host.apply();
        SavedInstance saved = s.host.save(other);  // parameter values of a fresh instance
        saved.sequence_data = bytes;
        Instance& inst = s.host.reopen(saved);
        // This process has never registered the id, so it can only come from bytes 2 to 9 of the
        // saved data.
        EXPECT_EQ(s.host.handle_bytes(inst.sequence_data), std::vector<std::uint8_t>(bytes.begin() + 2, bytes.begin() + 10));
        // Saving again must reproduce each byte, which shows that decoding lost nothing the block
        // carries.
        EXPECT_EQ(s.host.save(inst, true).sequence_data, bytes);
    });
    std::remove(file.c_str());
}

TEST(GlobalSetdown, ReleasesEveryInstanceWithItsLines) {
    in_fresh_module([] {
        Session s;
        Instance& inst = s.host.apply();
        s.host.apply();
        // Two instances exist at this point and neither was deleted by the host, so the module
        // itself has to let go of them.
        EXPECT_EQ(s.host.global_setdown(), kErrNone);
        const std::string log = log_text();
        const auto dropping = log.find("dropping plugin: 0x");
        const auto dropped = log.find("dropped plugin: 0x");
        EXPECT_NE(dropping, std::string::npos);
        EXPECT_NE(dropped, std::string::npos);
        // Compares the first line of each kind: the release is announced before it is reported as
        // done.
        EXPECT_LT(dropping, dropped);
        // The registry is empty: the old id flattens to nothing.
        ASSERT_EQ(s.host.global_setup(), kErrNone);
        // The instance still holds its old id, but no entry answers to it any more, so the command
        // fails instead of flattening something new.
        EXPECT_EQ(s.host.command(inst, Command::GetFlattenedSequenceData), kErrInternalStructDamaged);
        EXPECT_THAT(log_text(), HasSubstr("Instance not found in static map"));
    });
}

TEST(GpuDeviceSetup, SetsBit25ForAFrameworkAndRejectsAnUnknownOne) {
    in_fresh_module([] {
        Session s;
        // Clearing the word first means that a bit seen afterwards was set by this command and not
        // left over from global setup.
        s.host.set_out_flags2_before_device_setup(0);
        EXPECT_EQ(s.host.gpu_device_setup(kGpuFrameworkNone), kErrNone);
        EXPECT_EQ(s.host.last_out_data().out_flags2, 0);
        for (std::int32_t f : {kGpuFrameworkOpenCl, kGpuFrameworkMetal}) {
            s.host.set_out_flags2_before_device_setup(0);
            EXPECT_EQ(s.host.gpu_device_setup(f), kErrNone);
            EXPECT_EQ(s.host.last_out_data().out_flags2, kOutFlag2SupportsGpuRenderF32);
        }
        s.host.set_out_flags2_before_device_setup(0);
        // 4 names no known framework: the command fails and the cleared word stays 0.
        EXPECT_NE(s.host.gpu_device_setup(4), kErrNone);
        EXPECT_EQ(s.host.last_out_data().out_flags2, 0);
        EXPECT_THAT(log_text(), HasSubstr("Unknown enum value GpuFramework: 4"));
        EXPECT_THAT(log_text(), HasSubstr("Device info: "));
    });
}

TEST(About, WritesOnlyTheReturnMessage) {
    in_fresh_module([] {
        Session s;
        Instance& inst = s.host.apply();
        EXPECT_EQ(s.host.command(inst, Command::About), kErrNone);
        EXPECT_THAT(std::string(s.host.last_out_data().return_msg), HasSubstr("Tarvelon"));
    });
}

TEST(Containment, AThrowingHostCallEndsAsCode1WithThePanicLine) {
    in_fresh_module([] {
        Session s(App::AfterEffects, false);
        ASSERT_EQ(s.host.register_effect(), kErrNone);
        ASSERT_EQ(s.host.global_setup(), kErrNone);
        // Set after global setup, so that the exception is thrown in the middle of ParamsSetup. It
        // must not leave the module; the host sees code 1 instead.
        s.host.throw_in_call("add_param");
        EXPECT_EQ(s.host.params_setup(), 1);
        s.host.clear_call_failures();
        const std::string log = log_text();
        EXPECT_THAT(log, HasSubstr("panicked at 'host call add_param throws as the test asked': "));
        EXPECT_THAT(log, HasSubstr("src/entries.cpp:"));
        EXPECT_THAT(log, HasSubstr(" error panic: thread '"));
    });
}

TEST(LogFile, OpensInTheDataFolderWithOwnerOnlyMode) {
    in_fresh_module([] {
        Session s;
        s.host.apply();
        struct stat st{};
        // lstat does not follow links, so a link at this path would fail the regular-file check
        // below.
        ASSERT_EQ(::lstat(log_path().c_str(), &st), 0) << log_path();
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_THAT(log_text(), HasSubstr(" error tarvelon_adobe: Sequence data pointer"));
    });
}

// A link planted at the log's name in the data folder is refused: the log goes to
// TMPDIR. With TMPDIR unusable too, commands still work, and the next command on the
// thread tries again (and finds the data folder usable once the link is gone).
TEST(LogFile, FallsBackToTmpdirAndRetriesWhenNeitherOpens) {
    // The parent makes the folder, and the children inherit its path. The process id in the name
    // keeps runs apart.
    const std::string tmp = ::testing::TempDir() + "tarvelon_log_" + std::to_string(getpid());
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    // Nothing exists at this path, so a log opened through the link would create it, and the check
    // inside the child would see that.
    const std::string target = tmp + "/elsewhere";
    const std::string tmp_log = tmp + "/tarvelon-adobe.log";
    for (bool tmpdir_usable : {true, false}) {
        // symlink fails when something already has the name, so an earlier log has to go first.
        std::remove(log_path().c_str());
        std::remove(tmp_log.c_str());
        ASSERT_EQ(::symlink(target.c_str(), log_path().c_str()), 0);
        in_fresh_module([&] {
            // Set in the child before the Session loads the module, so that the module meets it
            // from its first command.
            setenv("TMPDIR", tmpdir_usable ? tmp.c_str() : "/nonexistent/tarvelon", 1);
            Session s;
            Instance& inst = s.host.apply();
            struct stat st{};
            EXPECT_EQ(::stat(target.c_str(), &st), -1);  // nothing written through the link
            if (tmpdir_usable) {
                std::ifstream f(tmp_log);
                std::stringstream text;
                text << f.rdbuf();
                EXPECT_THAT(text.str(), HasSubstr("Sequence data pointer got through"));
            } else {
                // With both places unusable there is no log at all, yet the Session and apply
                // above have already succeeded.
                EXPECT_EQ(::stat(tmp_log.c_str(), &st), -1);
                std::remove(log_path().c_str());  // the link goes; the next command opens the log
                // This command succeeds and gives the log its chance to open. The unknown number
                // 26 then leaves a line that can be looked for in the data folder.
                EXPECT_EQ(s.host.command(inst, Command::GpuDeviceSetdown), kErrNone);
                EXPECT_NE(s.host.command(inst, static_cast<Command>(26)), kErrNone);
                EXPECT_THAT(log_text(), HasSubstr("Unknown enum value RawCommand: 26"));
            }
            unsetenv("TMPDIR");
        });
        // Removes the link, or the log that took its place, so that neither the next round nor
        // another test finds it there.
        std::remove(log_path().c_str());
    }
    // The folder must be empty before rmdir can remove it.
    std::remove(tmp_log.c_str());
    ::rmdir(tmp.c_str());
}

}  // namespace
