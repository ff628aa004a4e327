// The MP4 reading path of the metadata readers over bytes in memory: the head-and-tail
// parse, the box reader straight from the stream, every track's information and sample
// table, and the metadata-track walk.
#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/util/isobmff.h"
#include "motion-meta/src/util/mp4.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace util = motion_meta::util;
    motion_meta::filesystem::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));

    auto parsed = util::parse_mp4(stream, size);
    auto direct = util::read_mp4(stream);
    for (const auto* file : {parsed ? &*parsed : nullptr, direct ? &*direct : nullptr}) {
        if (file == nullptr) continue;
        for (const auto& track : file->tracks) {
            (void)util::video_track_info(track);
            (void)motion_meta::track_frame_rate(track);
            if (auto table = util::SampleTable::make(track, file->input_size)) {
                auto cursor = table->cursor();
                while (cursor.next()) {
                }
            }
        }
    }
    (void)util::valid_mp4_length(std::span(data, size), size);

    std::size_t seen = 0;
    (void)stream.seek(motion_meta::filesystem::SeekFrom::Start, 0);
    auto walked = motion_meta::walk_metadata_track(
        stream, size, [](double) {}, motion_meta::make_cancel_flag(),
        [&](const motion_meta::SampleInfo&, std::span<const std::uint8_t> bytes, std::uint64_t,
            const std::optional<util::VideoTrackInfo>&) { seen += bytes.size(); });
    (void)walked;
    return 0;
}
