/*
 * Drives osascript as a child process to bring the desktop application forward, and searches the
 * disk for a project beside a video. open_desktop_app turns its path into arguments, with the path
 * escaped by hfs_path_literal, and run_and_wait then spawns the child, discards its output and
 * reaps it. find_project_file is independent of that and returns an empty optional both when
 * nothing matches and when the file system fails.
 */
#include "common/src/desktop_app.h"

#include "support/utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace tarvelon_plugin_base {

namespace {

constexpr std::string_view kProjectExtension = ".tarvelon";

// Reads until the child closes its end, so that it never blocks on a full pipe.
void drain(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) continue;
        // A signal can interrupt the read before any data arrives; that is not the end of the
        // output.
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

void run_and_wait(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    // Without arguments osascript takes its script from standard input; the empty input makes it
    // end instead of waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    // The child's original pipe ends are closed only after the write end was duplicated onto its
    // output streams.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);

    std::vector<char*> argv;
    // Two extra slots hold the program name and the terminating null pointer.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>("osascript"));
    // The pointers refer into `args`, which must stay unchanged until the spawn call returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "osascript", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end has to be closed by now, otherwise read would wait for an end of file
    // that cannot come.
    if (rc == 0) drain(out[0]);
    ::close(out[0]);
    if (rc != 0) return;
    int status = 0;
    // Reaps the child so that it does not remain a zombie; an interrupted wait is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// "/Users/a/b.mov" first becomes ":Users:a:b.mov" and then "Users:a:b.mov".
std::string hfs_path_literal(std::string_view path) {
    std::string hfs(path);
    for (char& c : hfs) {
        if (c == '/') c = ':';
    }
    const std::size_t first = hfs.find_first_not_of(':');
    // A path made only of separators has no other character to find and becomes empty.
    hfs.erase(0, first == std::string::npos ? hfs.size() : first);

    std::string out;
    out.reserve(hfs.size());
    for (const char c : hfs) {
        // Backslashes need escaping as well as quotes, or one at the end of the path would escape
        // the closing quote.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> osascript_arguments(std::optional<std::string_view> path) {
    if (!path) return {};
    if (path->empty()) return {"-e", "tell application \"Tarvelon\" to activate"};
    return {"-e", "tell application \"Tarvelon\" to open file \"" + hfs_path_literal(*path) + "\""};
}

void open_desktop_app(std::optional<std::string_view> path) {
    try {
        run_and_wait(osascript_arguments(path));
    } catch (...) {
        // Nothing of the child's failures is reported, an allocation failure included.
    }
}

std::optional<std::string> find_project_file(std::string_view video_path) {
    namespace fs = std::filesystem;
    try {
        const fs::path video{std::string(video_path)};
        fs::path candidate = video;
        candidate.replace_extension("tarvelon");
        std::error_code ec;
        // The error_code overload reports a fault as false, so the search goes on to the folder.
        if (!fs::exists(candidate, ec)) {
            const fs::path folder = video.parent_path();
            const std::string stem = video.stem().string();
            // A bare file name has no parent path, so no folder is scanned for it.
            if (!folder.empty()) {
                fs::directory_iterator it(folder, ec);
                for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                    const std::string name = support::utf8::lossy(it->path().filename().string());
                    // For clip.mp4 this accepts clip_v2.tarvelon; the first match in directory
                    // order ends the scan.
                    if (name.starts_with(stem) && name.ends_with(kProjectExtension)) {
                        candidate = folder / name;
                        break;
                    }
                }
            }
        }
        // Without a match the candidate is still the path tested first, so this check also covers
        // the case of nothing found.
        if (fs::exists(candidate, ec)) return support::utf8::lossy(candidate.string());
    } catch (...) {
        // A file-system fault means no project file was found.
    }
    return std::nullopt;
}

}  // namespace tarvelon_plugin_base
