#pragma once
// The processor features the dispatched fast paths choose by, read once. Setting
// TARVELON_CPU_BASELINE=1 in the environment before the first query reports none of
// them, so that the suites can run the baseline code on a machine that has them.

namespace support::cpu {

struct Features {
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
};

// The features of this processor, or none under the baseline override.
const Features& features() noexcept;

inline bool has_avx2() noexcept { return features().avx2; }
inline bool has_avx2_fma() noexcept { return features().avx2 && features().fma; }
inline bool has_avx2_f16c() noexcept { return features().avx2 && features().f16c; }

// Whether the baseline override is in force.
bool baseline_forced() noexcept;

}  // namespace support::cpu
