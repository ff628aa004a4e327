// The Blackbox reader on arbitrary bytes: the first byte picks the binary log (even) or
// the CSV export (odd), the rest is the file on a memory stream, read with the default
// options and with the IMU-only flag, every tag's text made. The IMU-only reading gives
// the same gyroscope and accelerometer series and no other values; a cut input gives an
// error or no more samples. (Not fewer values: a cut may turn a rejected "4000" into a
// kept "400", or the export's last names row into a row passed over.)

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/blackbox/mod.h"
#include "motion-meta/src/filesystem/stream.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

namespace mm = motion_meta;
using Samples = std::vector<mm::SampleInfo>;

// The elements of a list value; 0 for any other value.
std::size_t elements(const mm::TagDescription& tag) {
    return std::visit(
        [](const auto& cell) -> std::size_t {
            if constexpr (requires { cell.get(); }) {
                using V = std::decay_t<decltype(**cell.get())>;
                if constexpr (requires(const V& v) { v.begin(); v.size(); } && !std::is_same_v<V, std::string> &&
                              !std::is_same_v<V, mm::Json>) {
                    if (auto v = cell.get()) return (*v)->size();
                }
            }
            return 0;
        },
        tag.value.storage());
}

std::size_t elements(const mm::SampleInfo& s) {
    std::size_t n = 0;
    if (!s.tag_map) return n;
    for (const auto& [group, tags] : *s.tag_map) {
        for (const auto& [id, tag] : tags) n += elements(tag);
    }
    return n;
}

const mm::TagDescription* imu_data(const mm::SampleInfo& s, const mm::GroupId& group) {
    if (!s.tag_map) return nullptr;
    const mm::TagMap* m = mm::grouped_tag_map_get(*s.tag_map, group);
    return m ? mm::tag_map_get(*m, mm::TagId::Data) : nullptr;
}

void check_imu_only(const Samples& all, const Samples& imu) {
    tarvelon_fuzz::check(all.size() == imu.size(), "the IMU-only flag changed the samples");
    for (std::size_t i = 0; i < all.size(); ++i) {
        const mm::SampleInfo& a = all[i];
        const mm::SampleInfo& b = imu[i];
        tarvelon_fuzz::check(a.sample_index == b.sample_index && a.timestamp_ms == b.timestamp_ms &&
                                 a.duration_ms == b.duration_ms && a.tag_map.has_value() == b.tag_map.has_value(),
                             "the IMU-only flag changed a sample's place or time");
        std::size_t kept = 0;
        for (const mm::GroupId& g : {mm::GroupId::Gyroscope, mm::GroupId::Accelerometer}) {
            const mm::TagDescription* x = imu_data(a, g);
            const mm::TagDescription* y = imu_data(b, g);
            tarvelon_fuzz::check((x == nullptr) == (y == nullptr), "the IMU-only flag changed the IMU tags");
            if (x == nullptr) continue;
            tarvelon_fuzz::check(x->value.to_string() == y->value.to_string(), "the IMU-only flag changed an IMU series");
            kept += elements(*y);
        }
        tarvelon_fuzz::check(elements(b) == kept, "the IMU-only flag kept other values");
    }
}

support::Expected<Samples, mm::IoError> parse(bool csv, std::span<const std::uint8_t> file, bool imu_only) {
    mm::filesystem::MemoryStream stream(std::vector<std::uint8_t>(file.begin(), file.end()));
    mm::InputOptions options;
    options.engine_read = imu_only;
    return mm::blackbox::parse(mm::blackbox::BlackboxReader{std::nullopt, csv}, stream, mm::make_cancel_flag(),
                               std::move(options));
}

tarvelon_fuzz::Outcome read_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return std::nullopt;
    const bool csv = data[0] % 2 == 1;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    (void)mm::blackbox::detect(file);
    auto all = parse(csv, file, false);
    auto imu = parse(csv, file, true);
    tarvelon_fuzz::check(all.has_value() == imu.has_value(), "the IMU-only flag changed success");
    if (!all) return std::nullopt;
    for (const mm::SampleInfo& s : *all) {
        if (!s.tag_map) continue;
        for (const auto& [group, tags] : *s.tag_map) {
            for (const auto& [id, tag] : tags) (void)tag.value.to_string();
        }
    }
    if (csv) tarvelon_fuzz::check(all->size() == 1 && all->front().tag_map, "an export gives one sample with tags");
    check_imu_only(*all, *imu);
    return all->size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    const tarvelon_fuzz::Outcome whole = read_input(data, size);
    tarvelon_fuzz::check_cuts(data, size, whole, read_input);
    return 0;
}
