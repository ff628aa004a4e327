#include "src/core/stabilization/kernel_params.h"

namespace tarvelon_core::stabilization {

bool mesh_block_fits(std::span<const float> mesh) {
    if (mesh.empty()) return true;
    if (mesh.size() < kMeshHeaderSize || mesh.size() > kMeshBlockSize) return false;
    const float first = mesh[kMeshFocalPlaneIndex];
    if (first > 10.0f && mesh.size() < kMeshEnd) return false;
    // Element 0 is read as the flag computation reads it, fraction dropped; an index
    // outside the list marks no focal-plane block.
    if (first > 0.0f && first < static_cast<float>(mesh.size())) {
        const auto block = static_cast<std::size_t>(first);
        if (mesh[block] > 0.0f && focal_plane_rate_index(block, kMeshFocalPlaneBands) > mesh.size()) {
            return false;
        }
    }
    return true;
}

}  // namespace tarvelon_core::stabilization
