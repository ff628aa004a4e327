// The ArduPilot reader over bytes in memory, both kinds on every input: detection, the
// DataFlash decoder with every message's fields, the binary path (which must agree with
// the decoder on success) and the text path, every tag's text read.

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/ardupilot/bin.h"
#include "motion-meta/src/ardupilot/mod.h"
#include "motion-meta/src/filesystem/stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

namespace ap = motion_meta::ardupilot;

// Makes the text of each tag and counts the tags over all groups; want is the exact total the
// caller expects for its kind of log.
void read_tags(const std::vector<motion_meta::SampleInfo>& samples, std::size_t want) {
    // Comes first because the loop below dereferences front() and its tag_map.
    tarvelon_fuzz::check(samples.size() == 1 && samples.front().tag_map, "a log gives one sample with tags");
    std::size_t tags = 0;
    for (const auto& [group, map] : *samples.front().tag_map) {
        for (const auto& [id, tag] : map) {
            (void)tag.value.to_string();
            ++tags;
        }
    }
    tarvelon_fuzz::check(tags == want, "the log's tags");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)ap::detect(bytes);

    motion_meta::filesystem::MemoryStream stream(bytes);
    // A failure here is a valid outcome for arbitrary bytes; the result is kept as the reference
    // for the binary path in the loop below.
    auto messages = ap::bin::parse(stream, bytes.size(), [](double) {}, motion_meta::make_cancel_flag());
    if (messages) {
        for (const ap::bin::LogMessage& m : *messages) {
            tarvelon_fuzz::check(m.typ() != 128, "FMT messages are not handed out");
            tarvelon_fuzz::check(m.size() <= 16, "at most 16 columns");
            const auto fields = m.fields();
            // Starts at 1 to compare each label with the one before it, so a message with no field
            // or one field passes. The strict comparison rejects duplicates too.
            for (std::size_t i = 1; i < fields.size(); ++i) {
                tarvelon_fuzz::check(fields[i - 1].first < fields[i].first, "labels ascending and unique");
            }
        }
    }

    for (const char* kind : {".bin", ".log"}) {
        // A new stream for each kind, so the second reading does not depend on where the first one
        // stopped.
        motion_meta::filesystem::MemoryStream s(bytes);
        auto samples = ap::parse(ap::ArduPilotReader{kind}, s, bytes.size(), [](double) {},
                                 motion_meta::make_cancel_flag(), {});
        // kind[1] is the letter after the dot, 'b' for ".bin" and 'l' for ".log". The text path
        // has no decoder result to be compared with.
        if (kind[1] == 'b') tarvelon_fuzz::check(samples.has_value() == messages.has_value(), "binary path as the decoder");
        if (samples) read_tags(*samples, kind[1] == 'b' ? 7 : 6);
    }
    return 0;
}
