// The samples of a binary log, taken from the messages as they are decoded: the messages
// are not kept, only the series they give.

#include "motion-meta/src/ardupilot/bin.h"
#include "motion-meta/src/ardupilot/sample_pvt.h"

#include <array>

namespace motion_meta::ardupilot::bin {

namespace {

// The messages that give IMU samples; the gyroscope prefers them in this order, and so
// does the accelerometer with ACC in the place of GYR.
enum class Source { Vstb, Imu, GyrOrAcc, None };

// Where the columns the samples need lie in messages of one layout, found once per layout.
struct Plan {
    std::shared_ptr<const MessageLayout> layout;  // held, so that its address names it
    Source source = Source::None;
    bool gyr = false;  // a GYR message: no accelerometer list
    bool acc = false;  // an ACC message: no gyroscope list
    std::optional<std::size_t> time;
    std::array<std::optional<std::size_t>, 3> accel{};
    std::array<std::optional<std::size_t>, 3> gyro{};
    std::array<std::optional<std::size_t>, 4> quat{};
};

Plan make_plan(const LogMessage& m) {
    Plan p;
    p.layout = m.layout();
    const std::string& name = m.name();
    if (name == "VSTB") {
        p.source = Source::Vstb;
    } else if (name == "IMU") {
        p.source = Source::Imu;
    } else if (name == "GYR") {
        p.source = Source::GyrOrAcc;
        p.gyr = true;
    } else if (name == "ACC") {
        p.source = Source::GyrOrAcc;
        p.acc = true;
    }
    p.time = m.find("SampleUS");
    if (!p.time) p.time = m.find("TimeUS");
    p.accel = {m.find("AccX"), m.find("AccY"), m.find("AccZ")};
    p.gyro = {m.find("GyrX"), m.find("GyrY"), m.find("GyrZ")};
    p.quat = {m.find("Q1"), m.find("Q2"), m.find("Q3"), m.find("Q4")};
    return p;
}

template <std::size_t N>
std::optional<std::array<double, N>> floats(const LogMessage& m, const std::array<std::optional<std::size_t>, N>& at) {
    std::array<double, N> out{};
    for (std::size_t k = 0; k < N; ++k) {
        if (!at[k]) return std::nullopt;
        const auto v = m.get<float>(*at[k]);
        if (!v) return std::nullopt;
        out[k] = *v;
    }
    return out;
}

class Collector {
public:
    void add(const LogMessage& m) {
        if (m.size() == 0) return;
        Plan& p = plan_for(m);
        if (!p.time) return;
        // A SampleUS of another type does not fall back to TimeUS.
        const auto raw = m.get<std::uint64_t>(*p.time);
        if (!raw || p.source == Source::None) return;
        const double t = static_cast<double>(*raw) / 1000000.0;
        const auto source = static_cast<std::size_t>(p.source);
        if (!p.gyr) {
            if (auto a = floats(m, p.accel)) accel_[source].push_back(TimeVector3<double>{t, (*a)[0], (*a)[1], (*a)[2]});
        }
        if (!p.acc) {
            if (auto g = floats(m, p.gyro)) gyro_[source].push_back(TimeVector3<double>{t, (*g)[0], (*g)[1], (*g)[2]});
        }
        if (auto q = floats(m, p.quat)) {
            if (!first_quat_) first_quat_ = *raw;
            // Milliseconds since the first quaternion, as a signed difference.
            const double qt = static_cast<double>(static_cast<std::int64_t>(*raw - *first_quat_)) / 1000.0;
            const double q1 = (*q)[0], q2 = (*q)[1], q3 = (*q)[2], q4 = (*q)[3];
            // The attitude times the fixed turn (0.5, -0.5, -0.5, 0.5) into the camera's
            // axes, written out.
            quats_.push_back(TimeQuaternion{qt, Quaternion<double>{0.5 * (q1 + q2 + q3 - q4), 0.5 * (-q1 + q2 + q3 + q4),
                                                                   0.5 * (-q1 - q2 + q3 - q4), 0.5 * (q1 - q2 + q3 + q4)}});
        }
    }

    std::vector<SampleInfo> finish(const InputOptions& options) {
        return pvt::log_sample(first_filled(gyro_), first_filled(accel_), std::move(quats_), options);
    }

private:
    Plan& plan_for(const LogMessage& m) {
        Plan& p = plans_[m.typ()];
        if (p.layout != m.layout()) p = make_plan(m);
        return p;
    }

    static util::Series first_filled(std::array<util::Series, 3>& lists) {
        for (util::Series& s : lists) {
            if (!s.empty()) return std::move(s);
        }
        return {};
    }

    std::array<Plan, 256> plans_{};
    std::array<util::Series, 3> gyro_{};   // VSTB, IMU, GYR
    std::array<util::Series, 3> accel_{};  // VSTB, IMU, ACC
    std::vector<TimeQuaternion> quats_;
    std::optional<std::uint64_t> first_quat_;
};

}  // namespace

support::Expected<std::vector<SampleInfo>, IoError> read_samples(filesystem::ReadSeek& stream, std::uint64_t size,
                                                                 const ProgressCallback& progress, CancelFlag cancel,
                                                                 const InputOptions& options) {
    Collector collector;
    auto r = read_messages(stream, size, progress, std::move(cancel),
                           [&collector](LogMessage&& m) { collector.add(m); });
    if (!r) return support::unexpected(std::move(r.error()));
    return collector.finish(options);
}

}  // namespace motion_meta::ardupilot::bin
