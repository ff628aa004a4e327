// The warp benchmarks' camera: row transforms of a camera rolled and pitched a little
// more on every row, through a lens of focal length f centred on the frame, zoomed in by
// 10 % so that most of the output sees the input.
#pragma once

#include "src/core/stabilization/kernel_params.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace bench {

inline std::vector<float> rolling_rows(int w, int h, float f) {
    using tarvelon_core::stabilization::kRowTransformSize;
    std::vector<float> m(static_cast<std::size_t>(h) * kRowTransformSize, 0.0f);
    const double cx = w / 2.0, cy = h / 2.0, fo = f * 1.1;
    for (int r = 0; r < h; ++r) {
        const double a = 0.03 + 2e-5 * r;
        const double pitch = 0.01 + 1e-5 * r;
        const double ca = std::cos(a), sa = std::sin(a), cp = std::cos(pitch), sp = std::sin(pitch);
        // R = Rx(pitch) · Rz(a), then · K⁻¹ of the output.
        const double rz[3][3] = {{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}};
        const double rx[3][3] = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
        const double kinv[3][3] = {{1 / fo, 0, -cx / fo}, {0, 1 / fo, -cy / fo}, {0, 0, 1}};
        double t[3][3] = {}, u[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) t[i][j] += rx[i][k] * rz[k][j];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) u[i][j] += t[i][k] * kinv[k][j];
        float* e = m.data() + static_cast<std::size_t>(r) * kRowTransformSize;
        for (int i = 0; i < 9; ++i) e[i] = static_cast<float>(u[i / 3][i % 3]);
    }
    return m;
}

}  // namespace bench
