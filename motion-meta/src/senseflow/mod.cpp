/*
 * Recognises a SenseFlow log from its first bytes and passes the whole reading on to
 * binary::parse, keeping no state between the two calls.
 */
#include "motion-meta/src/senseflow/mod.h"

#include "motion-meta/src/senseflow/binary.h"

#include <cstring>

namespace motion_meta::senseflow {

std::optional<SenseFlowReader> detect(std::span<const std::uint8_t> probe) {
    constexpr std::string_view kBrand = "SenseFlow";
    // The comparison at offset 3 reads bytes 3 to 11, which this check covers.
    if (probe.size() < 13) return std::nullopt;
    for (std::size_t at = 0; at <= 3; ++at) {
        if (std::memcmp(probe.data() + at, kBrand.data(), kBrand.size()) == 0) return SenseFlowReader{};
    }
    return std::nullopt;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, InputOptions options,
                                                          CancelFlag) {
    return binary::parse(stream, options);
}

}  // namespace motion_meta::senseflow
