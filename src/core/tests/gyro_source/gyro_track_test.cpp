/*
 * Fixes what a gyro track starts with, what a reset clears or keeps, how the IMU sample rate is
 * estimated, and how offsets are refitted when there are many. A track points to a shared file
 * record that carries its own lock, so several holders can use one record and a reset swaps the
 * pointer instead of emptying the record. The remaining tests cover that record: its defaults,
 * field order, deep copies, comparison and locking.
 */
#include "src/core/gyro_source/gyro_track.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvelon_core::gyro_source;
using motion_meta::IMUData;

// A plain track has 0 for both methods, a manager track 2 and 1.
TEST(GyroTrackInit, ManagerTrackDiffersFromPlainDefaultInTheTwoMethodsOnly) {
    const GyroTrack plain;
    const GyroTrack managed = GyroTrack::for_manager();
    EXPECT_EQ(plain.integration_method, 0u);
    EXPECT_EQ(plain.horizon_lock_integration_method, 0);
    EXPECT_EQ(managed.integration_method, 2u);
    EXPECT_EQ(managed.horizon_lock_integration_method, 1);
    // Both tracks go through the same checks, so a default that changes for only one of them fails
    // here.
    for (const GyroTrack* t : {&plain, &managed}) {
        EXPECT_EQ(t->lpf, 0.0);
        EXPECT_EQ(t->mf, 0);
        EXPECT_EQ(t->duration_ms, 0.0);
        EXPECT_FALSE(t->file_load_options.sample_index);
        EXPECT_FALSE(t->user_data);
        EXPECT_FALSE(t->use_gravity_vectors);
        EXPECT_FALSE(t->skip_offsets_refit);
        ASSERT_NE(t->file_data, nullptr);
        EXPECT_EQ(t->file_data->data, GyroFileData{});
    }
    EXPECT_NE(plain.file_data, managed.file_data);  // each track its own record
}

// Takes degrees and converts them to the radians that Eigen expects.
Eigen::Quaterniond about_z(double degrees) {
    return Eigen::Quaterniond(Eigen::AngleAxisd(degrees * 3.14159265358979323846 / 180, Eigen::Vector3d::UnitZ()));
}

TEST(ResetMotionData, ClearsDerivedStateAndKeepsSettings) {
    // Fields get values other than their defaults first; otherwise a check could not tell a
    // cleared or kept field from one never set.
    GyroTrack t = GyroTrack::for_manager();
    set_imu_rotation(t.imu_transforms, 1, 2, 3);
    set_acc_rotation(t.imu_transforms, 4, 5, 6);
    t.imu_transforms.gyro_bias = Vec3{0.1, 0.2, 0.3};
    t.imu_transforms.imu_orientation = "YxZ";
    t.lpf = 25.0;
    t.mf = 5;
    t.processed_imu = {IMUData{1.0, Vec3{1, 2, 3}, {}, {}}};
    t.file_url = "file:///clip.mp4";
    t.file_data->data.detected_source = "GoPro HERO9";
    t.duration_ms = 5000.0;
    t.integration_method = 4;
    t.quaternions = {{0, about_z(0)}, {1000, about_z(1)}};
    t.smoothed_quaternions = t.quaternions;
    t.offsets = {{0, 1.0}};
    t.fitted_offsets = {{0, 1.5}};
    t.corrected_offsets = {{1000, 1.0}};
    // Differs from the 1 of a manager track, so the check below also shows that the reset does not
    // restore that default.
    t.horizon_lock_integration_method = 0;
    t.use_gravity_vectors = true;
    t.skip_offsets_refit = true;
    t.file_load_options.sample_index = 2;

    // This second holder keeps the old record alive and lets the test compare pointers after the
    // reset.
    const SharedFileData old = t.file_data;
    reset_motion_data(t);

    // cleared
    EXPECT_TRUE(t.quaternions.empty());
    EXPECT_TRUE(t.smoothed_quaternions.empty());
    EXPECT_TRUE(t.processed_imu.empty());
    // Only the matrices go; the angles they came from are checked as kept further down. After a
    // reset the two are therefore no longer set together.
    EXPECT_FALSE(t.imu_transforms.imu_rotation);
    EXPECT_FALSE(t.imu_transforms.acc_rotation);
    EXPECT_EQ(t.lpf, 0.0);
    EXPECT_EQ(t.mf, 0);
    EXPECT_TRUE(t.offsets.empty());
    EXPECT_TRUE(t.corrected_offsets.empty());
    ASSERT_NE(t.file_data, nullptr);
    // The track must get a new record. Emptying the old one in place would take the data from its
    // other holders.
    EXPECT_NE(t.file_data, old);
    EXPECT_EQ(t.file_data->data, GyroFileData{});
    // another holder of the old record still sees it
    EXPECT_EQ(old->data.detected_source, "GoPro HERO9");
    // kept
    EXPECT_EQ(t.imu_transforms.imu_rotation_angles, (Vec3{1, 2, 3}));
    EXPECT_EQ(t.imu_transforms.acc_rotation_angles, (Vec3{4, 5, 6}));
    EXPECT_EQ(t.imu_transforms.gyro_bias, (Vec3{0.1, 0.2, 0.3}));
    EXPECT_EQ(t.imu_transforms.imu_orientation, "YxZ");
    // The fitted offsets survive although the offsets they belong to and the corrected ones are
    // cleared.
    EXPECT_EQ(t.fitted_offsets, (OffsetMap{{0, 1.5}}));
    EXPECT_EQ(t.integration_method, 4u);
    EXPECT_EQ(t.duration_ms, 5000.0);
    EXPECT_EQ(t.horizon_lock_integration_method, 0);
    EXPECT_TRUE(t.use_gravity_vectors);
    EXPECT_TRUE(t.skip_offsets_refit);
    EXPECT_EQ(t.file_url, "file:///clip.mp4");
    EXPECT_EQ(t.file_load_options.sample_index, 2u);
}

// Spreads n timestamps evenly, both ends included: 3 samples from 0 to 1000 lie at 0, 500 and
// 1000. A single sample is handled apart because n - 1 would make the division 0 / 0. A last time
// before the first gives falling timestamps.
std::vector<IMUData> samples(std::size_t n, double first_ms, double last_ms) {
    std::vector<IMUData> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].timestamp_ms = n == 1 ? first_ms : first_ms + (last_ms - first_ms) * static_cast<double>(i) / static_cast<double>(n - 1);
    }
    return out;
}

// Keys are microseconds. The rotations are identities because the rate depends on the keys alone.
QuaternionMap quats(std::vector<std::int64_t> keys) {
    QuaternionMap m;
    for (auto k : keys) m[k] = Eigen::Quaterniond::Identity();
    return m;
}

struct RateCase {
    const char* name;
    std::vector<IMUData> raw;
    QuaternionMap quaternions;
    // Samples per second, with 0 meaning that no rate could be found.
    double want;
};

class ImuSampleRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ImuSampleRate, EstimatesFromSamplesThenQuaternions) {
    GyroFileData d;
    d.raw_imu = GetParam().raw;
    d.quaternions = GetParam().quaternions;
    EXPECT_DOUBLE_EQ(imu_sample_rate(d), GetParam().want);
}

// The rate is n / ((n + 1) / n * seconds), so 3 samples over 1 s give 3 / (4 / 3) = 2.25. Three
// entries are the minimum: two samples fall back to the quaternions, and two of each give 0.
// Quaternion keys are cut to milliseconds first, so 1999 counts as 1 and 2000000 as 2000, a span
// of 1.999 s. A zero or negative span gives 0.
INSTANTIATE_TEST_SUITE_P(Gyro, ImuSampleRate, ::testing::Values(
    RateCase{"samples_1001_over_10s", samples(1001, 500.0, 10500.0), {}, 1001.0 / (1002.0 / 1001.0 * 10.0)},
    RateCase{"samples_win_over_quaternions", samples(3, 0.0, 1000.0), quats({0, 1000, 2000, 3000}), 3.0 / (4.0 / 3.0)},
    RateCase{"quaternions_when_two_samples", samples(2, 0.0, 1.0), quats({0, 500000, 1000000}), 3.0 / (4.0 / 3.0)},
    RateCase{"quaternion_keys_cut_to_milliseconds", {}, quats({1999, 500000, 2000000}), 3.0 / (4.0 / 3.0 * 1.999)},
    RateCase{"two_samples_two_quaternions", samples(2, 0.0, 1.0), quats({0, 1000}), 0.0},
    RateCase{"empty", {}, {}, 0.0},
    RateCase{"one_instant_is_no_rate", samples(5, 7.0, 7.0), {}, 0.0},
    RateCase{"reversed_times_are_no_rate", samples(5, 100.0, 0.0), {}, 0.0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(GyroFileData, DefaultRecord) {
    const GyroFileData d;
    EXPECT_FALSE(d.imu_orientation);
    EXPECT_TRUE(d.raw_imu.empty());
    EXPECT_TRUE(d.quaternions.empty());
    EXPECT_FALSE(d.gravity_vectors);
    EXPECT_FALSE(d.image_orientations);
    EXPECT_FALSE(d.detected_source);
    EXPECT_FALSE(d.frame_readout_time);
    // Not optional, unlike its neighbours: a record with no known direction reads as top to
    // bottom.
    EXPECT_EQ(d.frame_readout_direction, tarvelon_core::ReadoutDirection::TopToBottom);
    EXPECT_FALSE(d.frame_rate);
    EXPECT_FALSE(d.camera_identifier);
    EXPECT_FALSE(d.lens_profile);
    EXPECT_TRUE(d.lens_positions.empty());
    EXPECT_TRUE(d.lens_params.empty());
    EXPECT_FALSE(d.digital_zoom);
    EXPECT_FALSE(d.has_accurate_timestamps);
    // JSON null, not an empty object, so code that looks up keys has to expect null.
    EXPECT_TRUE(d.additional_data.is_null());
    EXPECT_TRUE(d.per_frame_time_offsets.empty());
    EXPECT_TRUE(d.camera_stab_data.empty());
    EXPECT_TRUE(d.mesh_correction.empty());
}

TEST(GyroFileData, FieldListIsTheStoredOrder) {
    std::vector<std::string> names;
    // Only the names are collected. ElementsAre compares order as well as content, so a field
    // added to the list or moved within it has to be changed here too.
    for_each_file_data_field([&](std::string_view name, auto) { names.emplace_back(name); });
    EXPECT_THAT(names, ::testing::ElementsAre(
        "imu_orientation", "raw_imu", "quaternions", "gravity_vectors", "image_orientations",
        "detected_source", "frame_readout_time", "frame_readout_direction", "frame_rate",
        "camera_identifier", "lens_profile", "lens_positions", "lens_params", "digital_zoom",
        "has_accurate_timestamps", "additional_data", "per_frame_time_offsets", "camera_stab_data",
        "mesh_correction"));
}

// Fills optionals, maps, JSON and nested vectors, so that a copy which shares any of these parts
// can be noticed. Each call builds an equal record, which a later test relies on.
GyroFileData full_record() {
    GyroFileData d;
    d.imu_orientation = "YxZ";
    d.raw_imu = {IMUData{1.0, Vec3{1, 2, 3}, Vec3{0, 0, 9.8}, {}}};
    d.quaternions = {{1000, about_z(10)}};
    d.gravity_vectors = std::map<std::int64_t, Vec3>{{1000, Vec3{0, 0, 1}}};
    d.image_orientations = QuaternionMap{{1000, about_z(90)}};
    tarvelon_core::CameraIdentifier id;
    id.brand = "Sony";
    id.fps = 25000;
    d.camera_identifier = id;
    d.lens_profile = support::json::Value{{"calibrated_by", "me"}};
    d.lens_params[0].distortion_coefficients = {0.1, 0.2};
    d.additional_data = support::json::Value{{"usable_logs", {"a", "b"}}};
    CameraStabData stab;
    stab.offset = 3;
    stab.ibis_spline.points = {{0.0, Vec3{1, 2, 3}}};
    d.camera_stab_data.push_back(stab);
    d.mesh_correction.push_back({{1.0, 2.0}, {1.0f, 2.0f}});
    return d;
}

TEST(GyroFileData, CopiesAreDeepAndCompareFieldByField) {
    const GyroFileData original = full_record();
    GyroFileData copy = original;
    EXPECT_EQ(copy, original);

    // Both changes are made deep inside the copy, in a JSON array and in a spline point, where a
    // shallow copy would also alter the original.
    copy.additional_data["usable_logs"][0] = "changed";
    copy.camera_stab_data[0].ibis_spline.points[0].value[0] = 9;
    EXPECT_EQ(original.additional_data["usable_logs"][0], "a");
    EXPECT_EQ(original.camera_stab_data[0].ibis_spline.points[0].value[0], 1);
    EXPECT_FALSE(copy == original);

    // One quaternion coefficient apart is a different record.
    GyroFileData rotated = original;
    rotated.image_orientations->begin()->second = about_z(91);
    EXPECT_FALSE(rotated == original);
}

TEST(TrackReadLock, HoldsTheTrackAndItsRecordForReadingWhileItLives) {
    SharedGyroTrack shared;
    const SharedFileData record = shared.track.file_data;
    // Tries the lock from another thread, since calling try_lock on a shared_mutex that the same
    // thread already holds is undefined. The join comes before got is read, and the thread that
    // took the lock releases it.
    auto writer_gets = [](std::shared_mutex& m) {
        bool got = false;
        std::thread([&] {
            got = m.try_lock();
            if (got) m.unlock();
        }).join();
        return got;
    };
    {
        // Lives only until the end of the block; its destructor has to release both locks before
        // the writers below.
        const TrackReadLock locked(shared);
        // Address comparison: the accessors refer to the shared objects themselves, not to copies.
        EXPECT_EQ(&locked.track(), &shared.track);
        EXPECT_EQ(&locked.file(), &record->data);
        EXPECT_FALSE(writer_gets(shared.lock));
        EXPECT_FALSE(writer_gets(record->lock));
    }
    // Both released: a writer takes them (and would wait here otherwise).
    const std::unique_lock track_lock(shared.lock);
    const std::unique_lock record_lock(record->lock);
}

TEST(GyroFileData, SharedRecordCopiesUnderItsLock) {
    const SharedFileData shared = new_shared_file_data();
    shared->data = full_record();
    GyroFileData copy = copy_file_data(*shared);
    EXPECT_EQ(copy, full_record());
    // Clearing the copy must leave the shared record with its one sample.
    copy.raw_imu.clear();
    EXPECT_EQ(shared->data.raw_imu.size(), 1u);
}

}  // namespace

namespace {

// Above 128 offsets the pairwise search would take seconds: the least-squares line
// through all of them is fitted instead, with one warning, and every offset is kept.
TEST(RefitOffsets, ManyOffsetsFitByLeastSquaresOnce) {
    GyroTrack t;
    // One offset per second, keyed in microseconds: 10 for even indices and 10.5 for odd ones.
    for (std::int64_t i = 0; i < 200; ++i) t.offsets[i * 1'000'000] = 10.0 + 0.5 * static_cast<double>(i % 2);
    support::LogCapture logs;
    refit_offsets(t);
    // ElementsAre with a single entry also demands that nothing else was warned about.
    EXPECT_THAT(logs.texts("tarvelon_core::gyro_source", support::LogLevel::Warn),
                ::testing::ElementsAre("Fitting 200 offsets by least squares: too many for the robust fit"));
    ASSERT_EQ(t.fitted_offsets.size(), 200u);
    ASSERT_EQ(t.corrected_offsets.size(), 200u);
    // Alternating 10 and 10.5: the least-squares line runs through their mean.
    EXPECT_NEAR(t.fitted_offsets.begin()->second, 10.25, 0.01);
    EXPECT_NEAR(t.fitted_offsets.rbegin()->second, 10.25, 0.01);
    // Index 199 is odd, so its offset is 10.5. It is looked up in milliseconds at its own time
    // plus that offset, and the given value comes back, not the 10.25 of the fitted line.
    EXPECT_DOUBLE_EQ(offset_at(t.corrected_offsets, 199'000.0 + 10.5), 10.5);
}

}  // namespace
