// The phone-app CSV readers on arbitrary bytes: the first byte picks the reader, the
// rest is the log, read through a memory stream with every tag's text. A log that reads
// gives one sample with the reader's tags.

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/phone_apps/gyro.h"
#include "motion-meta/src/phone_apps/km_recorder.h"
#include "motion-meta/src/phone_apps/sensor_logger.h"
#include "motion-meta/src/phone_apps/sensor_record.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    namespace apps = motion_meta::phone_apps;
    const std::vector<std::uint8_t> log(data + 1, data + size);
    motion_meta::filesystem::MemoryStream stream(log);
    support::Expected<std::vector<motion_meta::SampleInfo>, motion_meta::IoError> samples{
        std::vector<motion_meta::SampleInfo>{}};
    std::size_t want = 0;
    switch (data[0] % 4) {
    case 0:
        samples = apps::sensor_logger::parse(stream, {});
        want = 8;
        break;
    case 1:
        (void)apps::km_recorder::detect(log);
        samples = apps::km_recorder::parse(stream, log.size(), {});
        want = 6;
        break;
    case 2:
        samples = apps::gyro::parse(stream, {});
        want = 3;
        break;
    default:
        samples = apps::sensor_record::parse(stream, {});
        want = 8;
        break;
    }
    if (!samples) return 0;
    tarvelon_fuzz::check(samples->size() == 1 && samples->front().tag_map, "a log gives one sample with tags");
    std::size_t tags = 0;
    for (const auto& [group, map] : *samples->front().tag_map) {
        for (const auto& [id, tag] : map) {
            (void)tag.value.to_string();
            ++tags;
        }
    }
    tarvelon_fuzz::check(tags == want, "a log gives its reader's tags");
    return 0;
}
