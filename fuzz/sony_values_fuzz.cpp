// RTMD item values on any bytes: the first two bytes choose the tag (big-endian, so
// every row and every unknown tag is reachable), the rest is the value. Its texts run
// the row's parse and format functions.

#include "motion-meta/src/sony/rtmd_tags.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool muted = (tarvelon_fuzz::mute_log_output(), true);
    (void)muted;
    if (size < 2) return 0;
    const auto tag = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
    const std::span<const std::uint8_t> value(data + 2, size - 2);
    const auto d = motion_meta::sony::rtmd_tag_info(tag, value);
    tarvelon_fuzz::check(d.value.raw_bytes().size() == value.size(), "the value keeps all its bytes");
    (void)d.value.to_string();
    (void)d.value.debug_text();
    return 0;
}
