// DJI metadata samples on arbitrary bytes: the decode, then the clip metadata's JSON
// and its text, or the error's debug form. A decode is a pure function of the bytes,
// so a second decode must agree with the first.

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/dji/dji.h"
#include "motion-meta/src/dji/protobuf.h"
#include "motion-meta/src/tags_impl/value_format.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto meta = motion_meta::dji::decode_protobuf(bytes);
    auto again = motion_meta::dji::decode_protobuf(bytes);
    tarvelon_fuzz::check(meta.has_value() == again.has_value(), "two decodes of the same bytes disagree");
    if (!meta) {
        tarvelon_fuzz::check(meta.error() == again.error(), "two decodes fail differently");
        (void)meta.error().debug_text();
        return 0;
    }
    if (meta->clip_meta) {
        auto json = motion_meta::dji::meta_to_json(*meta->clip_meta);
        tarvelon_fuzz::check(json.has_value() && json->size() == 9, "the clip metadata JSON lacks its nine keys");
        (void)motion_meta::format_json(*json);
    }
    return 0;
}
