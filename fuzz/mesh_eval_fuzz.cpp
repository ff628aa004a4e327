// interpolate_mesh over any buffer: the input's bytes are reals, the first four the
// position and the extent, the rest the buffer (padded with zeros to the whole layout
// when the first byte is odd, so that the evaluation itself is reached). It must refuse
// what it cannot read and never read past the buffer.

#include "fuzz/fuzz_check.h"
#include "src/core/gyro_source/splines.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool muted = (tarvelon_fuzz::mute_log_output(), true);
    (void)muted;
    if (size < 1) return 0;
    const bool pad = (data[0] & 1) != 0;
    std::vector<double> reals((size - 1) / sizeof(double));
    if (!reals.empty()) std::memcpy(reals.data(), data + 1, reals.size() * sizeof(double));
    double head[4] = {0, 0, 0, 0};
    std::size_t used = 0;
    for (; used < 4 && used < reals.size(); ++used) head[used] = reals[used];
    std::vector<double> mesh(reals.begin() + static_cast<std::ptrdiff_t>(used), reals.end());
    if (pad && mesh.size() < tarvelon_core::gyro_source::kMeshLayoutEnd) {
        mesh.resize(tarvelon_core::gyro_source::kMeshLayoutEnd, 0.0);
    }
    const auto got = tarvelon_core::gyro_source::interpolate_mesh(mesh, head[0], head[1], head[2], head[3]);
    if (got) {
        tarvelon_fuzz::check(mesh.size() >= tarvelon_core::gyro_source::kMeshLayoutEnd, "a whole layout was read");
    }
    (void)tarvelon_core::gyro_source::bivariate_spline_interpolate(mesh, 1, head[0], head[1], head[2], head[3]);
    return 0;
}
