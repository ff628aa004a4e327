// Loading a clip reads whole files through the file-access layer, and project files
// carry their binary data as basE91 text of a zlib stream. These compare the layer's
// read with a plain read(2) loop over the same file, and the compact-text decoding with
// zlib's inflate alone.
#include "src/core/filesystem/filesystem.h"
#include "src/core/settings/settings.h"
#include "support/base91.h"
#include "support/log.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kFileBytes = std::size_t{64} << 20;

// One 64 MiB file of random bytes in the temporary folder, removed at exit.
class BigFile {
public:
    BigFile() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tv_read_bench_XXXXXX").string();
        const int fd = ::mkstemp(tmpl.data());
        if (fd < 0) std::abort();
        path_ = tmpl;
        std::vector<std::uint8_t> block(1 << 20);
        std::mt19937_64 rng(7);
        for (std::size_t done = 0; done < kFileBytes; done += block.size()) {
            for (auto& b : block) b = static_cast<std::uint8_t>(rng());
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
        }
        ::close(fd);
    }
    ~BigFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const BigFile& big_file() {
    static const BigFile file;
    return file;
}

void BM_FilesystemRead(benchmark::State& state) {
    const std::string url = "file://" + big_file().path();
    for (auto _ : state) {
        auto bytes = tarvelon_core::filesystem::read(url);
        if (!bytes || bytes->size() != kFileBytes) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_FilesystemRead)->Unit(benchmark::kMillisecond);

// The plain loop: a buffer of the file's size, filled by read(2) until the end.
void BM_PlainReadLoop(benchmark::State& state) {
    const std::string& path = big_file().path();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        const auto size = static_cast<std::size_t>(st.st_size);
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.get() + got, size - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (got != kFileBytes) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond);

// Motion samples as text, compressed at level 9 as project files hold them.
struct Compact {
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> zlib;
    std::string text;
};

const Compact& compact() {
    static const Compact c = [] {
        Compact out;
        std::mt19937 rng(3);
        std::string csv;
        for (int i = 0; csv.size() < (std::size_t{8} << 20); ++i) {
            csv += std::to_string(i * 5) + "," + std::to_string(static_cast<int>(rng() % 20000) - 10000) + "," +
                   std::to_string(static_cast<int>(rng() % 2000)) + ",0.00" + std::to_string(rng() % 100) + "\n";
        }
        out.plain.assign(csv.begin(), csv.end());
        uLongf size = compressBound(static_cast<uLong>(out.plain.size()));
        out.zlib.resize(size);
        compress2(out.zlib.data(), &size, out.plain.data(), static_cast<uLong>(out.plain.size()), 9);
        out.zlib.resize(size);
        out.text = support::base91::encode(out.zlib);
        return out;
    }();
    return c;
}

void BM_InflateBase91(benchmark::State& state) {
    const Compact& c = compact();
    for (auto _ : state) {
        auto bytes = tarvelon_core::settings::inflate_base91(c.text);
        if (!bytes || bytes->size() != c.plain.size()) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.plain.size()));
}
BENCHMARK(BM_InflateBase91)->Unit(benchmark::kMillisecond);

// zlib alone: the same stream into a buffer of the known size, in one call.
void BM_ZlibInflateOnly(benchmark::State& state) {
    const Compact& c = compact();
    std::vector<std::uint8_t> out(c.plain.size());
    for (auto _ : state) {
        uLongf size = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &size, c.zlib.data(), static_cast<uLong>(c.zlib.size())) != Z_OK) {
            state.SkipWithError("inflate failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.plain.size()));
}
BENCHMARK(BM_ZlibInflateOnly)->Unit(benchmark::kMillisecond);

void BM_Base91DecodeOnly(benchmark::State& state) {
    const Compact& c = compact();
    for (auto _ : state) {
        auto bytes = support::base91::decode(c.text);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_Base91DecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
