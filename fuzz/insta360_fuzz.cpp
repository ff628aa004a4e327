// Insta360 trailer records on arbitrary bytes: the first byte is the record id, the
// rest its payload, read once with a fresh reader and once as a raw-gyro file, then
// every value's text (which parses the lazy ones).

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/insta360/record.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

void touch(const motion_meta::GroupedTagMap& map) {
    for (const auto& [group, tags] : map) {
        for (const auto& [id, tag] : tags) (void)tag.value.to_string();
    }
}

void records(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::uint8_t id = bytes[0];
    const auto payload = bytes.subspan(1);
    for (bool raw : {false, true}) {
        motion_meta::insta360::Insta360Reader reader;
        reader.is_raw_gyro = raw;
        if (raw) reader.gyro_range = 0.0;
        motion_meta::insta360::RecordIndex index;
        auto map = motion_meta::insta360::parse_record(reader, id, 0, payload, id == 0 ? &index : nullptr,
                                                       motion_meta::InputOptions{});
        if (map) touch(*map);
        tarvelon_fuzz::check(id == 0 || index.empty(), "only the record index fills the index");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    records(std::span<const std::uint8_t>(data, size));
    return 0;
}
