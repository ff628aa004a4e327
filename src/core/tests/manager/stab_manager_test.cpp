/*
 * Exercises the functions that change or read a StabManager, without rendering a frame. The tests
 * write settings, lens, keyframe or track values directly, call a function and look at what
 * reached the other parts, above all the stabilizer. set_output_size hands its result on through
 * apply_sizes, so its tests plant marks that apply_sizes wipes and check whether they are gone.
 * Two ways of updating the stabilizer differ: refresh_stabilizer keeps the current back end, while
 * apply_sizes drops it.
 */
#include "src/core/manager/stab_manager.h"

#include "src/core/stabilization/kernel_params.h"
#include "src/core/tests/manager/manager_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tarvelon_core {
namespace {

using Ranges = std::vector<std::pair<double, double>>;

// The marks apply_sizes leaves: the stabilizer's sizes and the lens's optimal_fov gone.
void mark(StabManager& m) {
    m.lens->value.optimal_fov = 0.5;
    m.stabilizer->stabilizer.input_size = {1, 1};
}
// Means something only after mark(): on a lens that never had an optimal_fov it would be true
// without apply_sizes having run.
bool sizes_applied(const StabManager& m) { return !m.lens->value.optimal_fov.has_value(); }

TEST(StabManager, Defaults) {
    StabManager m;
    EXPECT_EQ(smoothing_method_names(m), (std::vector<std::string>{"No smoothing", "Default", "Plain 3D", "Fixed camera"}));
    EXPECT_EQ(m.smoothing->set.current_index, 1u);
    EXPECT_FALSE(*m.smoothing_dirty || *m.zoom_dirty || *m.stabilizer_dirty);
    EXPECT_FALSE(m.camera_id->value.has_value());
    EXPECT_FALSE(m.lens_db->value.loaded());
    EXPECT_TRUE(m.input_file->value.video_url.empty());
    EXPECT_EQ(m.input_file->value.image_sequence_fps, 0.0);
    EXPECT_EQ(m.settings->value, stabilization::StabilizationSettings{});
    // The stabilizer starts on a track of its own, with a file record of its own.
    const auto& first = m.stabilizer->stabilizer.snapshot.gyro;
    // Pointers are compared, not contents: until a refresh, the stabilizer does not see the
    // samples in the manager's track.
    EXPECT_NE(first, m.gyro);
    EXPECT_NE(first->track.file_data, m.gyro->track.file_data);
    refresh_stabilizer(m);
    EXPECT_EQ(m.stabilizer->stabilizer.snapshot.gyro, m.gyro);
}

TEST(StabManager, SnapshotFromTheParts) {
    StabManager m;
    auto& s = m.settings->value;
    s.fps = 24.0;
    s.duration_ms = 1000.0;
    s.fps_scale = 2.0;
    s.video_size = {0, 1080};
    s.output_size = {1920, 0};
    s.fovs = {0.9, 0.8};
    s.frame_readout_direction = ReadoutDirection::LeftToRight;
    m.keyframes->value.keyframes[keyframes::KeyframeType::Fov][0] = {1, 2.0};

    stabilization::ParamsSnapshot p = make_params_snapshot(m);
    // The scale raises the rate and shortens the clip, 24 · 2 = 48 fps and 1000 / 2 = 500 ms, so
    // the number of frames stays the same. In the sizes, a 0 becomes 1 on its own side only.
    EXPECT_EQ(p.fps, 48.0);
    EXPECT_EQ(p.duration_ms, 500.0);
    EXPECT_EQ(p.video_size, (std::array<std::uint64_t, 2>{1, 1080}));
    EXPECT_EQ(p.output_size, (std::array<std::uint64_t, 2>{1920, 1}));
    EXPECT_EQ(p.fovs, s.fovs);
    EXPECT_EQ(p.frame_readout_direction, ReadoutDirection::LeftToRight);
    EXPECT_TRUE(p.keyframes.is_keyframed(keyframes::KeyframeType::Fov));
    EXPECT_EQ(p.gyro, m.gyro);
    EXPECT_EQ(p.zoom_border_inset, 2.0f);
    // A profile without model names: the fisheye model and no digital lens.
    EXPECT_EQ(p.distortion_model, stabilization::distortion_models::DistortionModel::OpencvFisheye);
    EXPECT_EQ(p.digital_lens, 11);
    EXPECT_FALSE(p.digital_lens_params.has_value());

    m.lens->value.distortion_model = "poly5";
    m.lens->value.digital_lens = "gopro_superview";
    m.lens->value.digital_lens_params = std::vector<double>{1.0};
    p = make_params_snapshot(m);
    EXPECT_EQ(p.distortion_model, stabilization::distortion_models::DistortionModel::Poly5);
    EXPECT_EQ(p.digital_lens, 7);
    EXPECT_EQ(p.digital_lens_params, (std::vector<double>{1.0}));
}

TEST(StabManager, RefreshReplacesTheSnapshotAndDropsFrameData) {
    StabManager m;
    m.settings->value.fov = 1.5;
    auto& st = m.stabilizer->stabilizer;
    // Frame data made before the refresh could still carry the old fov, so it has to go when the
    // snapshot is replaced.
    st.stab_data.insert(1000, stabilization::StabData{});
    st.current_backend = {stabilization::BackendKind::Cpu, 42};
    refresh_stabilizer(m);
    EXPECT_EQ(st.stab_data.size(), 0u);
    EXPECT_EQ(st.snapshot.fov, 1.5);
    EXPECT_EQ(st.current_backend.key, 42u) << "the back end stays";
}

TEST(StabManager, RequestRecomputeSetsAllThreeFlags) {
    StabManager m;
    request_recompute(m);
    EXPECT_TRUE(*m.smoothing_dirty && *m.zoom_dirty && *m.stabilizer_dirty);
}

TEST(StabManager, TrimRanges) {
    // The first range decides: if it covers the whole clip, the list is stored empty, even with
    // {0.2, 0.4} behind it. With the whole range in second place, the list is kept as given.
    const std::vector<std::pair<Ranges, Ranges>> cases{
        {{{0.0, 1.0}}, {}},
        {{{0.0, 1.0}, {0.2, 0.4}}, {}},
        {{{0.1, 1.0}}, {{0.1, 1.0}}},
        {{{0.2, 0.4}, {0.0, 1.0}}, {{0.2, 0.4}, {0.0, 1.0}}},
        {{}, {}},
    };
    for (const auto& [in, stored] : cases) {
        StabManager m;
        set_trim_ranges(m, in);
        EXPECT_EQ(m.settings->value.trim_ranges, stored);
        EXPECT_FALSE(*m.stabilizer_dirty);
    }
}

TEST(StabManager, OverlaySwitch) {
    StabManager m;
    set_overlay_enabled(*m.settings, true);
    EXPECT_TRUE(m.settings->value.fov_overview);
    set_overlay_enabled(*m.settings, false);
    EXPECT_FALSE(m.settings->value.fov_overview);
}

TEST(StabManager, OutputSizeFitsTheVideo) {
    struct Case {
        std::array<std::uint64_t, 2> video;
        double rotation;
        std::uint64_t w, h;
        std::array<std::uint64_t, 2> expected;
    };
    // The requested sides act as a ratio, scaled up or down to fit the rotated video. A quarter
    // turn swaps the video's sides, a half turn does not: 1080x1920 inside 1920x1080 is scaled by
    // 0.5625, and 607.5 becomes 608. In the last case 3:2 gives a height of 666.67, stored as 666,
    // so the expected sides are even.
    for (const Case& c : {Case{{3840, 2160}, 0.0, 1920, 1080, {3840, 2160}},
                          Case{{1920, 1080}, 90.0, 1080, 1920, {1080, 1920}},
                          Case{{1920, 1080}, -270.0, 1080, 1920, {1080, 1920}},
                          Case{{1920, 1080}, 180.0, 1080, 1920, {608, 1080}},
                          Case{{1000, 1000}, 0.0, 3, 2, {1000, 666}}}) {
        StabManager m;
        m.settings->value.video_size = c.video;
        m.settings->value.video_rotation = c.rotation;
        mark(m);
        set_output_size(m, c.w, c.h);
        EXPECT_EQ(m.settings->value.output_size, c.expected) << c.w << "x" << c.h << " at " << c.rotation;
        EXPECT_TRUE(sizes_applied(m));
        // The stabilizer gets the video size as stored, without the rotation; only the output size
        // takes the rotation into account.
        EXPECT_EQ(m.stabilizer->stabilizer.input_size, c.video);
        EXPECT_EQ(m.stabilizer->stabilizer.output_size, c.expected);
    }
}

TEST(StabManager, OutputSizeUnchangedOrZeroSkipsApplySizes) {
    StabManager m;
    m.settings->value.video_size = {3840, 2160};
    m.settings->value.output_size = {3840, 2160};
    for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{1920, 1080}, {0, 1080}, {1920, 0}}) {
        // 1920x1080 is fitted to 3840x2160, which is already stored, and a request with a zero
        // side is ignored. Neither may reach apply_sizes, so the marks must survive.
        mark(m);
        set_output_size(m, w, h);
        EXPECT_FALSE(sizes_applied(m)) << w << "x" << h;
        EXPECT_EQ(m.settings->value.output_size, (std::array<std::uint64_t, 2>{3840, 2160}));
    }
}

TEST(StabManager, ApplySizes) {
    StabManager m;
    auto& st = m.stabilizer->stabilizer;
    // Any size 0: nothing changes.
    m.settings->value.video_size = {1920, 1080};
    m.settings->value.output_size = {1920, 0};
    mark(m);
    apply_sizes(m);
    EXPECT_FALSE(sizes_applied(m));
    EXPECT_EQ(st.input_size, (std::array<std::uint64_t, 2>{1, 1}));

    m.settings->value.output_size = {1280, 720};
    // Planted so that the reset shows: after new sizes, kind and key must both be back at their
    // empty values.
    st.current_backend = {stabilization::BackendKind::OpenCL, 7};
    st.stab_data.insert(0, stabilization::StabData{});
    apply_sizes(m);
    EXPECT_TRUE(sizes_applied(m));
    EXPECT_EQ(st.current_backend.kind, stabilization::BackendKind::None);
    EXPECT_EQ(st.current_backend.key, 0u);
    EXPECT_EQ(st.stab_data.size(), 0u);
    EXPECT_EQ(st.output_size, (std::array<std::uint64_t, 2>{1280, 720}));
    EXPECT_TRUE(st.canvas.data.empty()) << "no drawing flag, the canvas stays";

    // The flag has to be set before the call, since the canvas is made inside apply_sizes. Its
    // width comes from the video, 1920, and its output height from the output size, 720.
    st.base_flags = static_cast<std::uint32_t>(stabilization::kFlagDrawing);
    apply_sizes(m);
    EXPECT_EQ(st.canvas.width, 1920u);
    EXPECT_EQ(st.canvas.output_height, 720u);
    EXPECT_FALSE(st.canvas.data.empty());
}

TEST(StabManager, InputStretchAppliesOnce) {
    StabManager m;
    m.settings->value.video_size = {1440, 1080};
    m.lens->value.input_horizontal_stretch = 1.0;
    // 0.005 is too small to count as a stretch, and 1.0 changes nothing, so size and lens both
    // stay. Applied, it would leave a height of 1080 · 0.005, about 5.
    m.lens->value.input_vertical_stretch = 0.005;
    apply_input_stretch(m, true);
    EXPECT_EQ(m.settings->value.video_size, (std::array<std::uint64_t, 2>{1440, 1080}));
    EXPECT_EQ(m.lens->value.input_vertical_stretch, 0.005) << "nothing to apply, nothing changed";

    // 1440 · 1.3333 = 1919.95, rounded to 1920. Resetting the stretch to 1.0 keeps the second call
    // from applying it again, which would widen the video to about 2560.
    m.lens->value.input_horizontal_stretch = 1.3333;
    m.lens->value.input_vertical_stretch = 1.0;
    apply_input_stretch(m, true);
    EXPECT_EQ(m.settings->value.video_size, (std::array<std::uint64_t, 2>{1920, 1080}));
    EXPECT_EQ(m.lens->value.input_horizontal_stretch, 1.0);
    EXPECT_EQ(m.lens->value.input_vertical_stretch, 1.0);
    apply_input_stretch(m, true);
    EXPECT_EQ(m.settings->value.video_size, (std::array<std::uint64_t, 2>{1920, 1080}));

    // Without scaling the size stays, and the stretch is still used up.
    StabManager n;
    n.settings->value.video_size = {1440, 1080};
    n.lens->value.input_horizontal_stretch = 1.3333;
    apply_input_stretch(n, false);
    EXPECT_EQ(n.settings->value.video_size, (std::array<std::uint64_t, 2>{1440, 1080}));
    EXPECT_EQ(n.lens->value.input_horizontal_stretch, 1.0);
}

TEST(StabManager, FpsScale) {
    struct Case {
        double clip_fps, rate;
        std::optional<double> scale;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Only the first case gives a scale, 25 / 24, which shortens the track from 10'000 to 9600 ms.
    // A difference of 0.0005 counts as no change. A rate that is zero, negative or not finite, or
    // a clip fps of 0, clears the scale, so that no duration is divided by it.
    for (const Case& c : {Case{24.0, 25.0, 25.0 / 24.0}, Case{24.0, 24.0005, std::nullopt},
                          Case{24.0, 0.0, std::nullopt}, Case{24.0, -25.0, std::nullopt},
                          Case{24.0, nan, std::nullopt}, Case{24.0, inf, std::nullopt},
                          Case{0.0, 25.0, std::nullopt}}) {
        StabManager m;
        m.settings->value.fps = c.clip_fps;
        m.settings->value.duration_ms = 10'000.0;
        // An earlier scale, there to show that the cases without a scale clear it instead of
        // keeping it.
        m.settings->value.fps_scale = 3.0;
        const std::uint64_t generation = m.gyro->track.generation;
        set_fps_scale(m, c.rate);
        EXPECT_EQ(m.settings->value.fps_scale, c.scale) << c.clip_fps << " " << c.rate;
        EXPECT_EQ(m.keyframes->value.fps_scale, c.scale);
        EXPECT_DOUBLE_EQ(m.gyro->track.duration_ms, c.scale ? 10'000.0 / *c.scale : 10'000.0);
        EXPECT_GT(m.gyro->track.generation, generation) << "the track's duration changed";
        EXPECT_TRUE(std::isfinite(make_params_snapshot(m).duration_ms));
    }
}

TEST(StabManager, RefilterGyroIntegratesTheFileSamples) {
    StabManager m;
    auto& track = m.gyro->track;
    track.duration_ms = 1000.0;
    auto& imu = track.file_data->data.raw_imu;
    // 101 samples, 10 ms apart, cover the full 0 to 1000 ms with a steady turn about one axis.
    // They go straight into the file data, so integrating them is left to refilter_gyro.
    for (int i = 0; i <= 100; ++i) {
        motion_meta::IMUData sample;
        sample.timestamp_ms = i * 10.0;
        sample.gyro = {{0.0, 10.0, 0.0}};
        imu.push_back(sample);
    }
    const std::uint64_t generation = track.generation;
    refilter_gyro(m);
    EXPECT_FALSE(track.quaternions.empty());
    EXPECT_GT(track.generation, generation);
}

}  // namespace
}  // namespace tarvelon_core
