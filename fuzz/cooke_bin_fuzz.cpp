// The Cooke /i lens-data decoder over any bytes: the packet walk, and the lens-data
// record read from the first byte.
#include "motion-meta/src/cooke/bin.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)motion_meta::cooke::bin::parse(bytes);
    support::ByteCursor cursor(bytes);
    (void)motion_meta::cooke::bin::read_record(cursor);
    return 0;
}
