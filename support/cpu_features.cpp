/*
 * Probes the processor on the first call to features() and keeps the answer in a function-local
 * static, whose initialisation is thread-safe. The override is cached the same way, so changing
 * the environment later has no effect.
 */
#include "support/cpu_features.h"

#include <cstdlib>
#include <cstring>

#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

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
#if defined(__clang__)
        // clang's builtin does not know "f16c"; g++'s reports it only where AVX is usable.
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // The CPUID bit tells only that the instructions exist, not that the system saves the AVX
        // registers, so AVX support is tested too.
        out.f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0 && __builtin_cpu_supports("avx");
#else
        out.f16c = __builtin_cpu_supports("f16c");
#endif
#endif
        return out;
    }();
    return f;
}

}  // namespace support::cpu
