// `tarvelon-host render` on the built module, as `./run demo` runs it: its output is its
// status line alone while the row renders, and what the module wrote to stderr shows
// only when the row fails. A small clip written to disk here, rendered on the CPU row.

#include "demo/generator.h"
#include "demo/scene.h"
#include "platform/host/cli/render/frames.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr demo::ClipConfig kConfig{.width = 320, .height = 180, .frames = 6};

// The module's record for ParamsSetup, which carries no sequence data: logged at error
// level on every render.
constexpr std::string_view kParamsSetupLine =
    "Sequence data pointer got through EffectSequenceDataSuite is null in cmd: ParamsSetup!";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// The command with its stdout and stderr in files of their own.
Outcome run(const std::vector<std::string>& args, const fs::path& dir) {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Outcome r;
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

class RenderCommand : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string dir = (fs::temp_directory_path() / "tarvelon-render-command-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir_ = new fs::path(dir);
        const demo::Clip clip{kConfig};
        fs::create_directories(*dir_ / "frames");
        for (std::uint32_t i = 0; i < kConfig.frames; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%04u.png", i);
            ASSERT_TRUE(platform::host::render::write_png((*dir_ / "frames" / name).string(),
                                                          demo::render_frame_serial(clip, i)));
        }
        const auto text = demo::project_text(clip, "file://" + (*dir_ / "frames" / "0000.png").string());
        ASSERT_TRUE(text);
        std::ofstream(*dir_ / "clip.tarvelon", std::ios::binary) << *text;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete dir_;
    }

    // A case's folder, holding a copy of the clip's frames and project.
    static fs::path case_folder(const std::string& name) {
        const fs::path d = *dir_ / name;
        fs::create_directories(d);
        fs::copy(*dir_ / "frames", d / "frames");
        fs::copy_file(*dir_ / "clip.tarvelon", d / "clip.tarvelon");
        return d;
    }

    static inline fs::path* dir_ = nullptr;
};

// Every case renders the CPU row of its own folder; the damage names what the case does
// to that folder first. A failing render shows the module's records and then the reason;
// with --log the same records are in the log, below the row's heading.
TEST_F(RenderCommand, PrintsTheStatusLineAloneAndTheModulesRecordsOnlyOnFailure) {
    struct Case {
        std::string name;
        bool with_log;
        enum { None, MissingProject, DamagedFrame } damage;
        std::vector<std::string> shown;  // on stderr, in order; empty: nothing at all
        std::string reason;               // the last line of stderr
    };
    const std::vector<Case> cases{
        {"ok-log", true, Case::None, {}, ""},
        {"ok", false, Case::None, {}, ""},
        {"no-project-log", true, Case::MissingProject,
         {std::string(kParamsSetupLine), "EffectMain returned error: InvalidParms"},
         "render failed: frame 0: SmartPreRender: error"},
        {"damaged-frame", false, Case::DamagedFrame, {std::string(kParamsSetupLine)},
         "render failed: frame 3: cannot decode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = case_folder(c.name);
        if (c.damage == Case::MissingProject) fs::remove(d / "clip.tarvelon");
        if (c.damage == Case::DamagedFrame) fs::resize_file(d / "frames" / "0003.png", 200);
        std::vector<std::string> args{TARVELON_HOST_TOOL, "render", TARVELON_MODULE, "--row", "cpu",
                                      "--frames", (d / "frames").string(), "--count", std::to_string(kConfig.frames),
                                      "--fps", "30", "--project", (d / "clip.tarvelon").string(),
                                      "--out", (d / "out").string()};
        if (c.with_log) args.insert(args.end(), {"--log", (d / "render.log").string()});
        const Outcome r = run(args, d);
        if (c.shown.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out.starts_with("frames=6 ms_per_frame=")) << r.out;
            EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            std::size_t at = 0;
            for (const auto& line : c.shown) {
                at = r.err.find(line, at);
                ASSERT_NE(at, std::string::npos) << line << " in:\n" << r.err;
            }
            ASSERT_TRUE(r.err.ends_with("\n"));
            const auto last = r.err.rfind('\n', r.err.size() - 2);
            EXPECT_TRUE(r.err.substr(last == std::string::npos ? 0 : last + 1).starts_with(c.reason)) << r.err;
        }
        if (c.with_log) {
            const std::string log = read_file(d / "render.log");
            EXPECT_TRUE(log.starts_with("tarvelon-host render: CPU row\n")) << log;
            EXPECT_NE(log.find(kParamsSetupLine), std::string::npos) << log;
            // The log holds what was shown, the reason aside.
            for (const auto& line : c.shown) EXPECT_NE(log.find(line), std::string::npos) << line;
        }
    }
}

// A log named by two renders keeps both rows, each below its heading.
TEST_F(RenderCommand, RowsAppendToOneLog) {
    const fs::path d = case_folder("two-rows");
    const fs::path log = d / "render.log";
    for (int i = 0; i < 2; ++i) {
        const Outcome r = run({TARVELON_HOST_TOOL, "render", TARVELON_MODULE, "--row", "cpu", "--frames",
                           (d / "frames").string(), "--count", "2", "--fps", "30", "--project",
                           (d / "clip.tarvelon").string(), "--log", log.string()},
                          d);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    const std::string text = read_file(log);
    const auto first = text.find("tarvelon-host render: CPU row\n");
    const auto second = text.find("tarvelon-host render: CPU row\n", first + 1);
    ASSERT_EQ(first, 0u) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_NE(text.find(kParamsSetupLine, second), std::string::npos) << text;
}

}  // namespace
