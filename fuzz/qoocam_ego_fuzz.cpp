// The QooCam EGO reader over bytes in memory, as both models: the box walk, the
// sections and every tag's text; a section read straight from the start too.
#include "fuzz/fuzz_check.h"
#include "motion-meta/src/kandao/qoocam_ego.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace qe = motion_meta::kandao::qoocam_ego;
    tarvelon_fuzz::mute_log_output();
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)qe::detect(bytes);
    for (const char* model : {"QooCam EGO", "QooCam 3 Ultra"}) {
        motion_meta::filesystem::MemoryStream stream(bytes);
        auto samples = qe::parse(qe::QooCamEgoReader{model}, stream, motion_meta::make_cancel_flag(), {});
        if (!samples) continue;
        tarvelon_fuzz::check(samples->size() == 1, "not exactly one sample");
        for (const auto& [group, tags] : *samples->front().tag_map) {
            for (const auto& [id, tag] : tags) (void)tag.value.to_string();
        }
    }
    motion_meta::filesystem::MemoryStream section(bytes);
    (void)qe::read_records(section);
    return 0;
}
