/*
 * Turns the samples of a frame-metadata track into timed gyroscope and accelerometer series. parse
 * hands walk_metadata_track a handler that decodes each sample, lets collect gather stamps, scales
 * and readings from its groups, and stores the resulting series back into that sample's tag map.
 * One State outlives the single samples: stamps accumulate in it and a scale holds until another
 * replaces it, so the result depends on samples arriving in track order. Once the walk has ended,
 * the last rate left in State becomes an extra sample at the front.
 */
#include "motion-meta/src/freefly/mod.h"

#include "motion-meta/src/gopro/klv.h"
#include "motion-meta/src/metadata_track.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/src/util/text_log.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string_view>
#include <variant>

namespace motion_meta::freefly {

namespace {

using support::unexpected;
using util::Series;

constexpr std::uint32_t kFrts = fourcc("FRTS");
constexpr std::uint32_t kImts = fourcc("IMTS");
constexpr std::uint32_t kCaac = fourcc("CAAC");
constexpr std::uint32_t kCagy = fourcc("CAGY");
constexpr std::uint32_t kAcgy = fourcc("ACGY");

using Scale = std::array<float, 3>;

// The state carried from sample to sample.
struct State {
    // Neither list is cleared between samples: the first frame stamp is the zero of the time axis
    // for the whole track, and the rate is measured over all stamps so far.
    std::vector<std::uint64_t> frames;  // microseconds
    std::vector<std::uint64_t> imu;     // microseconds
    Scale accl_scale;
    Scale gyro_scale;
    std::optional<double> frame_rate;
    bool has_frame_rate = false;

    // These defaults apply until calibration finds a usable item, so readings that come before one
    // are still scaled.
    State() {
        // 8 g and 1000 deg/s (in rad/s) over 32767 counts, as single-precision numbers.
        accl_scale.fill(std::bit_cast<float>(std::uint32_t{0x39800100}));
        gyro_scale.fill(std::bit_cast<float>(std::uint32_t{0x3A0BA16F}));
    }
};

// Absent lets collect go on with the group, whereas Skip, an item of the right shape whose second
// field has another type, makes it drop the rest of that group.
enum class Timestamp { Absent, Taken, Skip };

// A complex item of one structure whose second field, a "J", is the timestamp.
Timestamp timestamp(const TagMap& tags, std::uint32_t key, std::vector<std::uint64_t>& into) {
    const auto* v = get_t<TagKind::Vec_Scalar>(tags, TagId::unknown(key));
    if (v == nullptr || v->size() != 2) return Timestamp::Absent;
    const auto* t = std::get_if<std::uint64_t>(&(*v)[1].value);
    if (t == nullptr) return Timestamp::Skip;
    into.push_back(*t);
    return Timestamp::Taken;
}

void calibration(const TagMap& tags, std::uint32_t key, Scale& scale) {
    const auto* v = get_t<TagKind::Vec_Vec_f32>(tags, TagId::unknown(key));
    // An item of another shape leaves the earlier scale in force; values after the third are
    // ignored.
    if (v == nullptr || v->size() != 1 || (*v)[0].size() < 3) return;
    std::copy_n((*v)[0].begin(), 3, scale.begin());
}

// Appends one entry to both series for each well-formed row, timed in seconds from the first frame
// stamp. The rows carry no usable time of their own here, so their times are counted back from the
// latest IMU stamp.
void readings(const std::vector<std::vector<Scalar>>& rows, State& s, const std::optional<util::VideoTrackInfo>& video,
              Series& gyro, Series& accl) {
    const double f0 = s.frames.empty() ? 0.0 : static_cast<double>(s.frames.front());
    const double fl = s.frames.empty() ? 0.0 : static_cast<double>(s.frames.back());
    const double n = static_cast<double>(s.frames.size());
    const double il = s.imu.empty() ? 0.0 : static_cast<double>(s.imu.back());
    const double base = (il - f0) / 1000000.0;
    // The video rate cancels out and in effect only decides whether the result is finite. Stamps 0
    // and 1000000 with n = 25 give a mean of 40 ms, and (1000 / 30) / 40 * 30 = 25, the same as
    // with 60 in place of 30. Without a video track fps is 0, and infinity times 0 gives NaN.
    const double fps = video ? video->fps : 0.0;
    // The span over the number of stamps, not of intervals.
    const double rate = ((1000.0 / fps) / (((fl - f0) / n) / 1000.0)) * fps;
    const double count = static_cast<double>(rows.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::vector<Scalar>& r = rows[j];
        // A row is one unsigned 32-bit value followed by six signed 16-bit ones, acceleration
        // first. A row that does not fit is skipped but still counts in j and count, so the times
        // of its neighbours do not shift.
        if (r.size() != 7 || !std::holds_alternative<std::uint32_t>(r[0].value)) continue;
        std::array<double, 6> v{};
        bool ok = true;
        for (std::size_t i = 0; i < 6 && ok; ++i) {
            const auto* x = std::get_if<std::int16_t>(&r[i + 1].value);
            ok = x != nullptr;
            if (ok) v[i] = static_cast<double>(*x);
        }
        if (!ok) continue;
        // Rows are taken as 1 ms apart, the last one 1 ms before the IMU stamp: with base 2.0 and
        // 10 rows, row 0 falls at 1.990 and row 9 at 1.999.
        const double t = base - (count - static_cast<double>(j)) / 1000.0;
        const auto& a = s.accl_scale;
        const auto& g = s.gyro_scale;
        // Acceleration changes sign on all three axes, rotation on none.
        accl.push_back({t, -v[0] * static_cast<double>(a[0]), -v[1] * static_cast<double>(a[1]),
                        -v[2] * static_cast<double>(a[2])});
        gyro.push_back({t, v[3] * static_cast<double>(g[0]), v[4] * static_cast<double>(g[1]),
                        v[5] * static_cast<double>(g[2])});
        // Set only by an accepted row, so a track without readings yields no frame-rate sample.
        // Later batches overwrite it with a rate over more stamps.
        s.frame_rate = rate;
        s.has_frame_rate = video.has_value();
    }
}

void collect(const GroupedTagMap& map, State& s, const std::optional<util::VideoTrackInfo>& video, Series& gyro,
             Series& accl) {
    for (const auto& [group, tags] : map) {
        // Stamps and scales are taken before the readings because readings uses them at once for
        // the rows of the same group.
        if (timestamp(tags, kFrts, s.frames) == Timestamp::Skip) continue;
        if (timestamp(tags, kImts, s.imu) == Timestamp::Skip) continue;
        calibration(tags, kCaac, s.accl_scale);
        calibration(tags, kCagy, s.gyro_scale);
        if (const auto* rows = get_t<TagKind::Vec_Vec_Scalar>(tags, TagId::unknown(kAcgy))) {
            readings(*rows, s, video, gyro, accl);
        }
    }
}

std::span<const std::uint8_t> payload(std::span<const std::uint8_t> sample) {
    const std::string_view text(reinterpret_cast<const char*>(sample.data()), sample.size());
    // The items start at the first "TYPE"; without one, 8 bytes are skipped. That subspan needs at
    // least 8 bytes, which the handler's minimum of 16 ensures.
    const std::size_t at = text.find("TYPE");
    return sample.subspan(at == std::string_view::npos ? 8 : at);
}

}  // namespace

std::optional<FreeflyReader> detect(std::span<const std::uint8_t> probe, std::string_view) {
    const std::string_view text(reinterpret_cast<const char*>(probe.data()), probe.size());
    if (text.find(kFrameMetadataKey) == std::string_view::npos) return std::nullopt;
    return FreeflyReader{};
}

support::Expected<std::vector<SampleInfo>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          InputOptions options) {
    // The first-sample-only option stops the walk through the flag, the caller's when
    // there is one.
    if (!cancel) cancel = make_cancel_flag();
    // cancel is moved into the walk below, so the handler needs its own handle to raise the flag.
    const CancelFlag flag = cancel;
    State state;
    std::vector<SampleInfo> out;
    const auto handler = [&](const SampleInfo& skeleton, std::span<const std::uint8_t> bytes, std::uint64_t,
                             const std::optional<util::VideoTrackInfo>& video) {
        // A sample that is too short or does not decode is passed over without an error, and State
        // stays as it was.
        if (bytes.size() < 16) return;
        auto decoded = gopro::parse_klv(payload(bytes), GroupId::Default, true, options);
        if (!decoded) return;
        GroupedTagMap map = std::move(*decoded);
        Series gyro, accl;
        collect(map, state, video, gyro, accl);
        using util::ImuSensor;
        // A sample without readings gets no data, unit or orientation tag, but is still returned
        // with its decoded items.
        if (!gyro.empty()) {
            insert_tag(map, util::imu_data_tag(ImuSensor::Gyroscope, std::move(gyro)), options);
            insert_tag(map, util::imu_unit_tag(ImuSensor::Gyroscope, util::kUnitRadPerSecond), options);
            insert_tag(map, util::imu_orientation_tag(ImuSensor::Gyroscope, "xYz"), options);
        }
        if (!accl.empty()) {
            insert_tag(map, util::imu_data_tag(ImuSensor::Accelerometer, std::move(accl)), options);
            insert_tag(map, util::imu_unit_tag(ImuSensor::Accelerometer, util::kUnitMetresPerSecond2), options);
            insert_tag(map, util::imu_orientation_tag(ImuSensor::Accelerometer, "xYz"), options);
        }
        SampleInfo s = skeleton;
        s.tag_map = std::move(map);
        out.push_back(std::move(s));
        if (options.first_sample_only) flag->store(true);
    };
    auto walked = walk_metadata_track(stream, size, progress, std::move(cancel), handler);
    if (!walked) return unexpected(std::move(walked.error()));

    // One stamp or none, or a video rate of 0, measures no rate.
    if (state.has_frame_rate && state.frame_rate && std::isfinite(*state.frame_rate)) {
        // The rate is rounded to a whole number, so 29.97 is reported as 30.
        GroupedTagMap map;
        insert_tag(map,
                   TagDescription{GroupId::Default, TagId::FrameRate, std::nullopt, "Frame rate",
                                  TagValue::ready<TagKind::f64>(std::round(*state.frame_rate),
                                                                &format_debug_value<double>)},
                   options);
        SampleInfo s;
        s.tag_map = std::move(map);
        out.insert(out.begin(), std::move(s));
    }
    return out;
}

}  // namespace motion_meta::freefly
