// Replays a fuzz target's corpus outside libFuzzer, so that the ordinary and sanitizer
// builds run every target: each file of the folder given, and then every prefix of
// it, from the empty one up, goes to the target's entry. A failed check aborts.
//
// Usage: fuzz_replay <target> <corpus folder>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include <cstring>

#include "fuzz/replay_targets.h"

namespace {

// The input being replayed, for the report of a failed check.
const char* current_file = "";
std::size_t current_size = 0;

extern "C" void report_input(int signal) {
    char line[4200];
    const int n = std::snprintf(line, sizeof line, "failed on the first %zu bytes of %s\n", current_size, current_file);
    if (n > 0) (void)!::write(STDERR_FILENO, line, std::min(sizeof line - 1, static_cast<std::size_t>(n)));
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Each prefix gets a buffer of its own size, so that the sanitizers catch a read past
// its end.
void run(ReplayEntry entry, const std::vector<std::uint8_t>& bytes, std::size_t size) {
    auto copy = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size, 1));
    std::copy_n(bytes.begin(), size, copy.get());
    entry(copy.get(), size);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <target> <corpus folder>\n", argv[0]);
        return 2;
    }
    ReplayEntry entry = nullptr;
    for (std::size_t i = 0; i < kReplayTargetCount; ++i) {
        if (std::strcmp(kReplayTargets[i].name, argv[1]) == 0) entry = kReplayTargets[i].entry;
    }
    if (entry == nullptr) {
        std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
        return 2;
    }
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(argv[2], ec)) {
        if (item.is_regular_file()) files.push_back(item.path());
    }
    if (ec || files.empty()) {
        std::fprintf(stderr, "no corpus files in %s\n", argv[2]);
        return 2;
    }
    std::sort(files.begin(), files.end());
    std::signal(SIGABRT, report_input);
    std::signal(SIGSEGV, report_input);
    std::size_t inputs = 0;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in && !in.eof()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        current_file = path.c_str();
        for (std::size_t size = 0; size <= bytes.size(); ++size, ++inputs) {
            current_size = size;
            run(entry, bytes, size);
        }
    }
    std::printf("%zu files, %zu inputs replayed\n", files.size(), inputs);
    return 0;
}
