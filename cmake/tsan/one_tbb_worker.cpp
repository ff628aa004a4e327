// Linked into every test executable of the ThreadSanitizer build. Debian's oneTBB is not
// instrumented, so TSan cannot see how its workers hand tasks over and reports each
// hand-off as a race. With one worker every oneTBB task runs on the thread that started
// it, while the tests' own threads stay real threads and are checked as they are.

#include <oneapi/tbb/global_control.h>

namespace {

// Never destroyed: lifting the limit while the process exits starts workers that race
// with oneTBB's own shutdown.
const auto* const one_worker =
    new oneapi::tbb::global_control(oneapi::tbb::global_control::max_allowed_parallelism, 1);

}  // namespace
