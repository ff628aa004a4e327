/*
 * Pins down when a project counts as having motion data, and which decoded arrays the check passes
 * on. Small helpers build the gyro_source member from plain JSON, compact texts or an encoded
 * metadata record, and table rows feed the result to the code under test. The first test goes
 * through the text entry point, so it covers parsing failures too; the second parses first and
 * compares the arrays kept by the check with a separate full read.
 */
#include "src/core/manager/project/motion_data_check.h"

#include "src/core/file_metadata/file_metadata.h"
#include "src/core/tests/manager/compact_arrays_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvelon_core::project {
namespace {

using testing::CompactBytes;

// basE91 texts hold quotes and backslashes: written as JSON strings.
std::string quoted(const std::string& s) { return support::json::write(support::json::Value(s)); }

// Without samples the record still encodes and names its source, so the rows can tell a readable
// record with no motion from a broken one.
std::string record_text(bool with_samples) {
    gyro_source::GyroFileData data;
    data.detected_source = "Test";
    if (with_samples) data.raw_imu.push_back({1.0, motion_meta::Vec3{1, 2, 3}, {}, {}});
    return file_metadata::encode_file_metadata(data).value();
}

// The count goes first, then that many samples timed 0 to n - 1. With n = 0 the text is still a
// readable array of no samples, unlike the empty string used in some rows.
std::string compact_imu(std::uint64_t n) {
    CompactBytes b;
    b.u64(n);
    for (std::uint64_t i = 0; i < n; ++i) b.sample({static_cast<double>(i), {}, {}, {}});
    return quoted(b.text());
}

std::string compact_quaternions(std::uint64_t n) {
    CompactBytes b;
    b.u64(n);
    for (std::uint64_t i = 0; i < n; ++i) b.quaternion(static_cast<std::int64_t>(i), {0, 0, 0, 1});
    return quoted(b.text());
}

// The argument is spliced in as raw JSON, so a string value must arrive already quoted.
std::string doc(const std::string& gyro_source) { return R"({"gyro_source": )" + gyro_source + "}"; }

TEST(ProjectHasMotionData, Cases) {
    struct Case {
        const char* name;
        std::string text;
        bool want;
    };
    // The form of raw_imu decides how quaternions are looked at: an empty JSON array lets a JSON
    // quaternions object count, while an empty string does not. Compact quaternions count beside a
    // compact raw_imu of no samples, but not when raw_imu is absent. A metadata record that is
    // broken or has no samples leaves the decision to the arrays.
    const Case cases[] = {
        {"empty_text", "", false},
        {"not_json", "{\"gyro_source\":", false},
        {"array", "[1]", false},
        {"empty_object", "{}", false},
        {"empty_gyro_source", doc("{}"), false},
        {"gyro_source_string", doc("\"x\""), false},
        {"raw_imu_one_element_of_any_kind", doc(R"({"raw_imu": [true]})"), true},
        {"empty_raw_imu_and_quaternion_member", doc(R"({"raw_imu": [], "quaternions": {"x": 1}})"), true},
        {"empty_string_raw_imu_hides_json_quaternions", doc(R"({"raw_imu": "", "quaternions": {"1": [0,0,0,1]}})"),
         false},
        {"compact_quaternions_without_raw_imu", doc(R"({"quaternions": )" + compact_quaternions(2) + "}"), false},
        {"compact_empty_raw_imu_and_compact_quaternions",
         doc(R"({"raw_imu": )" + compact_imu(0) + R"(, "quaternions": )" + compact_quaternions(1) + "}"), true},
        {"compact_raw_imu", doc(R"({"raw_imu": )" + compact_imu(1) + "}"), true},
        {"compact_raw_imu_cut_short", doc(R"({"raw_imu": "not base91 zlib"})"), false},
        {"broken_file_metadata_then_arrays", doc(R"({"file_metadata": "abc", "raw_imu": [1]})"), true},
        {"file_metadata_with_samples", doc(R"({"file_metadata": )" + quoted(record_text(true)) + R"(, "raw_imu": []})"),
         true},
        {"file_metadata_without_samples_alone", doc(R"({"file_metadata": )" + quoted(record_text(false)) + "}"), false},
        {"file_metadata_without_samples_and_arrays",
         doc(R"({"file_metadata": )" + quoted(record_text(false)) + R"(, "quaternions": {"1": 0}})"), true},
        {"trailing_text", doc(R"({"raw_imu": [1]})") + " x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(project_has_motion_data(c.text), c.want) << c.name;
}

// The loader's check keeps the compact members it read, exactly as the sample-array
// reading would read them, so that none is inflated a second time; the plain check keeps
// nothing.
TEST(CheckMotionData, HandsOnTheCompactMembersItRead) {
    struct Case {
        const char* name;
        std::string gyro_source;
        bool want_motion;
        bool raw_imu_handed;
        bool quaternions_handed;
    };
    const std::string q = compact_quaternions(2);
    const Case cases[] = {
        {"samples", R"({"raw_imu": )" + compact_imu(3) + R"(, "quaternions": )" + q + "}", true, true, false},
        {"no_samples_then_quaternions", R"({"raw_imu": )" + compact_imu(0) + R"(, "quaternions": )" + q + "}", true,
         true, true},
        {"unreadable_samples", R"({"raw_imu": "not base91 zlib", "quaternions": )" + q + "}", true, true, true},
        {"nothing_readable", R"({"raw_imu": "", "quaternions": 5})", false, true, true},
        {"record_with_samples_first",
         R"({"file_metadata": )" + quoted(record_text(true)) + R"(, "raw_imu": )" + compact_imu(3) + "}", true, false,
         false},
        {"json_forms", R"({"raw_imu": [[1, null, null, null]]})", true, false, false},
    };
    for (const Case& c : cases) {
        const auto document = support::json::parse(doc(c.gyro_source)).value();
        const auto& gs = document["gyro_source"];
        // An independent read of the same member under the same size limit gives the arrays the
        // kept ones must match.
        const SampleArrays want = read_sample_arrays(gs, file_metadata::kMaxInflatedBytes);

        detail::MotionCheck kept = detail::check_motion_data(document, file_metadata::kMaxInflatedBytes, true);
        EXPECT_EQ(kept.has_motion, c.want_motion) << c.name;
        // A handed-on member means that it was read, not that it held anything: the
        // "nothing_readable" row expects both members set although no motion was found. A mismatch
        // here ends the whole test, so later rows do not run.
        ASSERT_EQ(kept.compact.raw_imu.has_value(), c.raw_imu_handed) << c.name;
        if (kept.compact.raw_imu) {
            EXPECT_EQ(*kept.compact.raw_imu, want.raw_imu) << c.name;
        }
        ASSERT_EQ(kept.compact.quaternions.has_value(), c.quaternions_handed) << c.name;
        if (kept.compact.quaternions) {
            // Only the number of quaternions is compared, whereas the samples above are compared
            // in full.
            EXPECT_EQ(kept.compact.quaternions->size(), want.quaternions.size()) << c.name;
        }

        const detail::MotionCheck plain = detail::check_motion_data(document);
        EXPECT_EQ(plain.has_motion, c.want_motion) << c.name;
        EXPECT_FALSE(plain.compact.raw_imu || plain.compact.quaternions) << c.name;
    }
}

}  // namespace
}  // namespace tarvelon_core::project
