/*
 * Pins the byte layout of the parameter record, the index arithmetic of the mesh block and the
 * length check on mesh lists. The record is copied into a plain byte array, so the offsets are
 * checked independently of field access. The mesh cases build lists with one helper that sets only
 * the values the length check depends on.
 */
#include "src/core/stabilization/kernel_params.h"

#include "src/core/stabilization/distortion_models/point_mappings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tarvelon_core::stabilization {
namespace {

// The lens models read the record in place.
static_assert(distortion_models::ModelParamsSource<KernelParams>);

// The layout itself is fixed by the static_asserts of the header; these check the bytes.
TEST(KernelParams, BytesAreLittleEndianAtTheirOffsets) {
    // Each field gets a distinct value, so a swapped or shifted field shows up. The width
    // 0x01020304 must start with its lowest byte, 0x04.
    KernelParams p;
    p.width = 0x01020304;
    p.ewa_coeffs_q[3] = 1.0f;
    p.reserved1 = 2.0f;
    p.plane_index = 7;
    unsigned char bytes[kKernelParamsSize];
    std::memcpy(bytes, &p, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    float last = 0.0f;
    std::memcpy(&last, bytes + 316, 4);
    EXPECT_EQ(last, 1.0f);
    float r1 = 0.0f;
    std::memcpy(&r1, bytes + 280, 4);
    EXPECT_EQ(r1, 2.0f);
    EXPECT_EQ(bytes[276], 7);
}

TEST(KernelParams, DefaultIsAllZeroBytes) {
    KernelParams p;
    unsigned char bytes[kKernelParamsSize];
    std::memcpy(bytes, &p, sizeof bytes);
    // Raw bytes also cover reserved fields, which a comparison field by field could overlook.
    for (unsigned char b : bytes) ASSERT_EQ(b, 0);
}

TEST(MeshLayout, Indices) {
    // Rows of one axis lie 288 / 8 = 36 values apart, and the second axis starts 9 · 36 = 324
    // after the first, at 495.
    EXPECT_EQ(mesh_coefficient_index(0, 0), 171u);
    EXPECT_EQ(mesh_coefficient_index(0, 8), 171u + 288u);
    EXPECT_EQ(mesh_coefficient_index(1, 0), 495u);
    EXPECT_EQ(mesh_coefficient_index(1, 8) + kMeshRowCoefficients, kMeshEnd);
    EXPECT_EQ(focal_plane_rate_index(819, 7) + 1, kMeshBlockSize - 1);
}

// Zero-filled list with the block's index in m[0] and optionally one value at that index. Block 0
// means no block value, since writing it would overwrite m[0]; an index past the end is ignored.
std::vector<float> mesh(std::size_t size, float first, std::size_t block = 0, float block_value = 0) {
    std::vector<float> m(size, 0.0f);
    if (!m.empty()) m[0] = first;
    if (block < m.size() && block != 0) m[block] = block_value;
    return m;
}

struct MeshCase {
    const char* name;
    std::vector<float> mesh;
    bool fits;
};

class MeshBlockFits : public ::testing::TestWithParam<MeshCase> {};

TEST_P(MeshBlockFits, Checks) { EXPECT_EQ(mesh_block_fits(GetParam().mesh), GetParam().fits); }

// Eight bands take 4 + 2 · 8 = 20 values from the block's index: 9 + 20 = 29 and 819 + 20 = 839
// just fit.
INSTANTIATE_TEST_SUITE_P(
    Mesh, MeshBlockFits,
    ::testing::Values(
        MeshCase{"empty", {}, true},
        MeshCase{"full_block", mesh(839, 819, 819, 8), true},
        MeshCase{"mesh_without_focal_plane", mesh(820, 819, 819, 0), true},
        MeshCase{"focal_plane_only", mesh(29, 9, 9, 8), true},
        MeshCase{"header_and_empty_block", mesh(10, 9, 9, 0), true},
        MeshCase{"short_header", mesh(8, 0), false},
        MeshCase{"longer_than_block", mesh(840, 819, 819, 8), false},
        MeshCase{"mesh_marked_but_short", mesh(500, 480, 480, 0), false},
        MeshCase{"bands_run_past_end", mesh(20, 9, 9, 8), false},
        MeshCase{"block_index_past_end_reads_nothing", mesh(9, 9.5f), true},
        MeshCase{"fraction_below_one_points_at_itself", mesh(19, 0.5f), false},
        MeshCase{"nan_marks_nothing", mesh(9, std::numeric_limits<float>::quiet_NaN()), true},
        MeshCase{"infinity_marks_a_mesh", mesh(29, std::numeric_limits<float>::infinity()), false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tarvelon_core::stabilization
