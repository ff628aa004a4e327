// Unflattening an effect instance's sequence data on any bytes: the answer is always a
// registered id, and a block that decodes flattens again to no more than it held. The
// registry is emptied after each input.

#include "fuzz/fuzz_check.h"
#include "src/lib/registry.h"
#include "src/lib/sequence_data.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

using tarvelon_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool muted = (tarvelon_fuzz::mute_log_output(), true);
    (void)muted;
    const std::span<const std::uint8_t> body(data, size);
    const std::uint64_t id = tarvelon_adobe::unflatten_instance(body);
    check(tarvelon_adobe::get_shared_instance(id) != nullptr, "the answer is not a registered id");
    std::uint64_t head = 0;
    if (size >= 8) std::memcpy(&head, data, 8);
    if (size >= 8 && id == head) {
        // Decoded: the same fields flatten to no more than the block, plus the base
        // state's 72 bytes when the block had none and unflattening made it, and the
        // up to 20 digits of the random instance id it gives an instance without one.
        auto flat = tarvelon_adobe::flatten_instance(id);
        check(flat.has_value(), "a decoded instance does not flatten");
        check(flat->second.size() <= size + 72 + 20, "flattening grew past the block");
    }
    tarvelon_adobe::clear_instances();
    return 0;
}
