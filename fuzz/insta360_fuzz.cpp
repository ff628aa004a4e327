// Insta360 input on arbitrary bytes, two ways. Records: the first byte is the record id,
// the rest its payload, read once with a fresh reader and once as a raw-gyro file.
// Trailers: the bytes followed by the trailer marker, read as an .insv file through the
// detection chain, which must call it Insta360 whatever the reading gives. Every value's
// text is made, which parses the lazy ones.

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/insta360/record.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

void trailer(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kMarker = "8db42d694ccc418790edff439fe026bf";
    std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
    file.insert(file.end(), kMarker.begin(), kMarker.end());
    const std::uint64_t size = file.size();
    motion_meta::filesystem::MemoryStream stream(std::move(file));
    auto in = motion_meta::detect_and_parse(stream, size, "clip.insv", [](double) {}, nullptr,
                                            motion_meta::InputOptions{});
    tarvelon_fuzz::check(bytes.empty() || (in && in->kind() == motion_meta::FormatKind::Insta360),
                         "a file ending in the marker is not Insta360");
    if (!in || !in->samples) return;
    tarvelon_fuzz::check(in->samples->size() == 1, "an Insta360 read gives one sample");
    if ((*in->samples)[0].tag_map) touch(*(*in->samples)[0].tag_map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    records(std::span<const std::uint8_t>(data, size));
    trailer(std::span<const std::uint8_t>(data, size));
    return 0;
}
