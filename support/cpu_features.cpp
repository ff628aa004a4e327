#include "support/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace support::cpu {

bool baseline_forced() noexcept {
    static const bool forced = [] {
        const char* v = std::getenv("TARVELON_CPU_BASELINE");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return forced;
}

const Features& features() noexcept {
    static const Features f = [] {
        Features out;
        if (baseline_forced()) return out;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        out.avx2 = __builtin_cpu_supports("avx2");
        out.fma = __builtin_cpu_supports("fma");
        out.f16c = __builtin_cpu_supports("f16c");
#endif
        return out;
    }();
    return f;
}

}  // namespace support::cpu
