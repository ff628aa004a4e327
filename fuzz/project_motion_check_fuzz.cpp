// The project motion-data check on any text: an answer, never a crash, and the same
// answer as the check over the parsed document that the loader uses.

#include "fuzz/fuzz_check.h"
#include "src/core/manager/project/motion_data_check.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelon_fuzz::mute_log_output();
    const std::string_view text = tarvelon_fuzz::text_of(data, size);
    const bool answer = tarvelon_core::project::project_has_motion_data(text);
    const auto document = support::json::parse(text);
    const bool shared = document && tarvelon_core::project::detail::check_motion_data(*document).has_motion;
    tarvelon_fuzz::check(answer == shared, "the check and the loader's check disagree");
    return 0;
}
