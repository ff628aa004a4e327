// The samples of a binary log, taken from the messages as they are decoded: the messages
// are not kept, only the series they give.

#include "motion-meta/src/ardupilot/bin.h"
#include "motion-meta/src/ardupilot/sample_pvt.h"
#include "support/endian.h"
#include "support/log.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace motion_meta::ardupilot::bin {

namespace {

// The messages that give IMU samples; the gyroscope prefers them in this order, and so
// does the accelerometer with ACC in the place of GYR.
enum class Source { Vstb, Imu, GyrOrAcc, None };

// Where the columns the samples need lie in the bytes of messages of one layout, found
// once per layout; a column of another kind counts as missing.
struct Plan {
    std::shared_ptr<const MessageLayout> layout;  // held, so that its address names it
    Source source = Source::None;
    bool gyr = false;  // a GYR message: no accelerometer list
    bool acc = false;  // an ACC message: no gyroscope list
    std::optional<std::size_t> time;  // a U64: SampleUS when there is one, else TimeUS
    std::optional<std::array<std::size_t, 3>> accel;  // F32 columns
    std::optional<std::array<std::size_t, 3>> gyro;
    std::optional<std::array<std::size_t, 4>> quat;
    bool time_ms = false;  // an untimed message that has the old 32-bit TimeMS
};

template <std::size_t N>
std::optional<std::array<std::size_t, N>> f32_offsets(const MessageLayout& l, const std::array<std::string_view, N>& labels) {
    std::array<std::size_t, N> out{};
    for (std::size_t k = 0; k < N; ++k) {
        const auto i = l.find(labels[k]);
        if (!i || l.columns[*i].kind != FieldKind::F32) return std::nullopt;
        out[k] = l.columns[*i].offset;
    }
    return out;
}

Plan make_plan(const LogMessage& m) {
    Plan p;
    p.layout = m.layout();
    const MessageLayout& l = *p.layout;
    if (l.name == "VSTB") {
        p.source = Source::Vstb;
    } else if (l.name == "IMU") {
        p.source = Source::Imu;
    } else if (l.name == "GYR") {
        p.source = Source::GyrOrAcc;
        p.gyr = true;
    } else if (l.name == "ACC") {
        p.source = Source::GyrOrAcc;
        p.acc = true;
    }
    // A SampleUS of another type does not fall back to TimeUS.
    auto time = l.find("SampleUS");
    if (!time) time = l.find("TimeUS");
    if (time && l.columns[*time].kind == FieldKind::U64) p.time = l.columns[*time].offset;
    p.time_ms = l.find("TimeMS").has_value();
    p.accel = f32_offsets<3>(l, {"AccX", "AccY", "AccZ"});
    p.gyro = f32_offsets<3>(l, {"GyrX", "GyrY", "GyrZ"});
    p.quat = f32_offsets<4>(l, {"Q1", "Q2", "Q3", "Q4"});
    return p;
}

// Little-endian loads of columns that the plan found whole inside the message.
double f32_at(const std::uint8_t* p) noexcept { return static_cast<double>(support::load_le<float>(p)); }

template <std::size_t N>
std::array<double, N> floats(const std::uint8_t* bytes, const std::array<std::size_t, N>& at) {
    std::array<double, N> out{};
    for (std::size_t k = 0; k < N; ++k) out[k] = f32_at(bytes + at[k]);
    return out;
}

// One sensor's lists by source. Only the first non-empty one in source order is used, so
// once a source has given a sample the lists after it are dropped and take no more.
struct Sources {
    std::array<util::Series, 4> lists{};  // the last stays empty: no source yet
    std::size_t best = 3;

    bool takes(std::size_t source) {
        if (source > best) return false;
        if (source < best) {
            for (std::size_t k = source + 1; k < lists.size(); ++k) util::Series().swap(lists[k]);
            best = source;
        }
        return true;
    }
};

class Collector {
public:
    void add(const LogMessage& m) {
        if (m.size() == 0) return;
        const Plan& p = plan_for(m);
        if (p.source == Source::None) return;
        if (!p.time) {
            // Noted for the warning when nothing else gives a sample.
            if (!untimed_ && (p.accel || p.gyro || p.quat)) untimed_ = Untimed{p.layout->name, p.time_ms};
            return;
        }
        const std::uint8_t* bytes = m.bytes().data();
        const std::uint64_t raw = support::load_le<std::uint64_t>(bytes + *p.time);
        const auto source = static_cast<std::size_t>(p.source);
        // Most messages of a source that is not used add nothing: their time is not needed.
        const bool accel = !p.gyr && p.accel && accel_.takes(source);
        const bool gyro = !p.acc && p.gyro && gyro_.takes(source);
        if (accel || gyro) {
            const double t = static_cast<double>(raw) / 1000000.0;
            if (accel) {
                const auto a = floats(bytes, *p.accel);
                accel_.lists[source].push_back(TimeVector3<double>{t, a[0], a[1], a[2]});
            }
            if (gyro) {
                const auto g = floats(bytes, *p.gyro);
                gyro_.lists[source].push_back(TimeVector3<double>{t, g[0], g[1], g[2]});
            }
        }
        if (p.quat) {
            if (!first_quat_) first_quat_ = raw;
            // Milliseconds since the first quaternion, as a signed difference.
            const double qt = static_cast<double>(static_cast<std::int64_t>(raw - *first_quat_)) / 1000.0;
            const auto [q1, q2, q3, q4] = floats(bytes, *p.quat);
            // The attitude times the fixed turn (0.5, -0.5, -0.5, 0.5) into the camera's
            // axes, written out.
            quats_.push_back(TimeQuaternion{qt, Quaternion<double>{0.5 * (q1 + q2 + q3 - q4), 0.5 * (-q1 + q2 + q3 + q4),
                                                                   0.5 * (-q1 - q2 + q3 - q4), 0.5 * (q1 - q2 + q3 + q4)}});
        }
    }

    std::vector<SampleInfo> finish(const InputOptions& options) {
        if (gyro_.lists[gyro_.best].empty() && accel_.lists[accel_.best].empty() && quats_.empty()) {
            if (untimed_) {
                support::log_warn(pvt::kTarget, "No samples read: the {} messages have no 64-bit TimeUS or SampleUS field{}",
                                  untimed_->name, untimed_->time_ms ? ", only TimeMS" : "");
            } else {
                support::log_warn(pvt::kTarget, "No samples read: no VSTB, IMU, GYR or ACC messages with sensor data");
            }
        }
        return pvt::log_sample(std::move(gyro_.lists[gyro_.best]), std::move(accel_.lists[accel_.best]),
                               std::move(quats_), options);
    }

private:
    Plan& plan_for(const LogMessage& m) {
        Plan& p = plans_[m.typ()];
        if (p.layout != m.layout()) p = make_plan(m);
        return p;
    }

    std::array<Plan, 256> plans_{};
    Sources gyro_;   // VSTB, IMU, GYR
    Sources accel_;  // VSTB, IMU, ACC
    std::vector<TimeQuaternion> quats_;
    std::optional<std::uint64_t> first_quat_;
    struct Untimed {
        std::string name;
        bool time_ms = false;
    };
    std::optional<Untimed> untimed_;  // the first sensor message without a usable time
};

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> read_samples(filesystem::ReadSeek& stream, std::uint64_t size,
                                                                 const ProgressCallback& progress, CancelFlag cancel,
                                                                 const InputOptions& options) {
    Collector collector;
    auto r = read_messages(stream, size, progress, std::move(cancel),
                           [&collector](const LogMessage& m) { collector.add(m); });
    if (!r) return support::unexpected(std::move(r.error()));
    return collector.finish(options);
}

}  // namespace motion_meta::ardupilot::bin
