// Reading a clip's metadata must not read its essence: an MXF file whose picture
// descriptor follows 1 GiB of essence (a sparse file) is read by seeking over it. This
// times read_video_metadata on that file beside a plain sequential read(2) of 1 MiB,
// which is already more than the walk reads.
#include "src/core/manager/loading.h"
#include "src/core/manager/video_metadata.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kEssenceBytes = std::uint64_t{1} << 30;
constexpr std::size_t kPlainBytes = std::size_t{1} << 20;

void put_be(Bytes& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

const Bytes kPartitionKey{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
const Bytes kEssenceKey{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
const Bytes kDescriptorKey{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};

// Items of the descriptor: DisplayWidth, DisplayHeight, ContainerDuration.
Bytes descriptor_set() {
    Bytes v;
    for (auto [tag, value, n] :
         {std::tuple{0x3209, 3840, 4}, std::tuple{0x3208, 2160, 4}, std::tuple{0x3002, 250, 8}}) {
        put_be(v, static_cast<std::uint64_t>(tag), 2);
        put_be(v, static_cast<std::uint64_t>(n), 2);
        put_be(v, static_cast<std::uint64_t>(value), n);
    }
    return v;
}

// A partition-like header, one essence packet of 1 GiB left as a hole, the descriptor.
class SparseMxf {
public:
    SparseMxf() {
        path_ = (std::filesystem::temp_directory_path() / ("tv_mxf_bench_" + std::to_string(::getpid()) + ".mxf"))
                    .string();
        Bytes head = kPartitionKey;
        head.push_back(40);
        head.resize(head.size() + 40, 0x11);
        head.insert(head.end(), kEssenceKey.begin(), kEssenceKey.end());
        head.push_back(0x88);
        put_be(head, kEssenceBytes, 8);
        Bytes tail = kDescriptorKey;
        const Bytes set = descriptor_set();
        tail.push_back(static_cast<std::uint8_t>(set.size()));
        tail.insert(tail.end(), set.begin(), set.end());

        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) std::abort();
        if (::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) std::abort();
        const auto at = static_cast<off_t>(head.size() + kEssenceBytes);
        if (::pwrite(fd, tail.data(), tail.size(), at) != static_cast<ssize_t>(tail.size())) std::abort();
        ::close(fd);
    }
    ~SparseMxf() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// 1 MiB of random bytes.
class PlainFile {
public:
    PlainFile() {
        path_ = (std::filesystem::temp_directory_path() / ("tv_plain_bench_" + std::to_string(::getpid()))).string();
        Bytes bytes(kPlainBytes);
        std::mt19937_64 rng(11);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        ::close(fd);
    }
    ~PlainFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The MXF local-set reader stands in here for the real one until it lands: the walk
// stops at the first descriptor it can read. Items: tag, length, big-endian value.
support::Expected<tarvelon_core::MxfLocalSet, motion_meta::IoError> read_set(std::span<const std::uint8_t> b) {
    tarvelon_core::MxfLocalSet out;
    std::size_t i = 0;
    while (i + 4 <= b.size()) {
        const auto tag = static_cast<std::uint16_t>(b[i] << 8 | b[i + 1]);
        const std::size_t len = static_cast<std::size_t>(b[i + 2] << 8 | b[i + 3]);
        i += 4;
        if (len > b.size() - i) {
            return support::unexpected(motion_meta::IoError(motion_meta::IoErrorKind::UnexpectedEof));
        }
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < len && k < 8; ++k) v = v << 8 | b[i + k];
        out[tag] = v;
        i += len;
    }
    return out;
}

void BM_ReadVideoMetadataSparseMxf(benchmark::State& state) {
    static const SparseMxf file;
    tarvelon_core::VideoLoadServices services = tarvelon_core::default_video_load_services();
    services.mxf_read_local_set = &read_set;
    for (auto _ : state) {
        auto r = tarvelon_core::read_video_metadata(file.path(), services);
        if (!r || r->width != 3840) state.SkipWithError("metadata not read");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ReadVideoMetadataSparseMxf)->Unit(benchmark::kMicrosecond);

// read(2) in 128 KiB steps (the walk's buffer size) through 1 MiB.
void BM_PlainSequentialRead1MiB(benchmark::State& state) {
    static const PlainFile file;
    Bytes buffer(std::size_t{128} << 10);
    for (auto _ : state) {
        const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (got != kPlainBytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPlainBytes));
}
BENCHMARK(BM_PlainSequentialRead1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
