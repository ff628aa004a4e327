/*
 * Derives a track's orientation map from a parsed motion file. apply_file_data installs the file
 * and corrects the clip duration, filter_and_integrate rebuilds the processed samples from the raw
 * ones, and integrate turns whichever samples are current into quaternions or takes over the
 * file's own. An empty processed_imu is the signal between the last two that the raw samples serve
 * unchanged. The duration has to be settled first, because sample rates for the filters are
 * computed from it. Each step takes the file data's read lock for itself, so a caller in this file
 * lets go of its own before passing on.
 */
#include "src/core/gyro_source/integration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "src/core/gyro_source/imu_transforms.h"
#include "support/large_pages.h"
#include "src/core/imu_integration/imu_integration.h"
#include "support/log.h"
#include "support/number_text.h"

namespace tarvelon_core::gyro_source {

namespace {

constexpr std::string_view log_target = "tarvelon_core::gyro_source";

namespace ii = imu_integration;
using Integrator = QuaternionMap (*)(std::span<const motion_meta::IMUData>, double);

// These numbers are not those of IntegrationMethod: 0 is the complementary filter here but None
// there, and plain gyro integration has no number here.
Integrator horizon_lock_integrator(std::int32_t method) {
    switch (method) {
    case 0: return &ii::integrate_complementary;
    case 2: return &ii::integrate_gyro_accel;
    case 3: return &ii::integrate_mahony;
    case 4: return &ii::integrate_madgwick;
    default: return &ii::integrate_vqf;  // 1, and every unknown number
    }
}

// First entry at or after each of a rising series of times, else the identity. Walks the
// map once instead of searching it per time.
class AtOrAfter {
public:
    // Keeps iterators into `m`, so the map must outlive this object and stay unchanged.
    explicit AtOrAfter(const QuaternionMap& m) : it_(m.begin()), end_(m.end()) {}
    // The iterator does not go back, so times must not fall from call to call. With keys 0, 10 and
    // 20, asking for 5 gives the entry at 10 and asking for 25 gives the identity; an empty map
    // gives the identity for every time.
    Eigen::Quaterniond operator()(std::int64_t ts) {
        while (it_ != end_ && it_->first < ts) ++it_;
        return it_ == end_ ? Eigen::Quaterniond::Identity() : it_->second;
    }

private:
    QuaternionMap::const_iterator it_, end_;
};

// Zero-phase low-pass of the four components, each pass normalising what it writes
// back while its states run on the values before normalisation.
void lowpass_quaternions(QuaternionMap& quats, const ii::BiquadCoefficients& c) {
    // Takes forward or reverse iterators. The filters are created inside, so the backward pass
    // starts with fresh state and reads what the forward pass wrote.
    auto pass = [&](auto first, auto last) {
        ii::Biquad f[4] = {ii::Biquad(c), ii::Biquad(c), ii::Biquad(c), ii::Biquad(c)};
        for (auto it = first; it != last; ++it) {
            Eigen::Quaterniond& q = it->second;
            Eigen::Quaterniond y(f[0].run(q.w()), f[1].run(q.x()), f[2].run(q.y()), f[3].run(q.z()));
            const double n = y.norm();
            // A zero or non-finite norm is left undivided, since dividing by it could only spread
            // NaN or infinity.
            if (n > 0.0 && std::isfinite(n)) y.coeffs() /= n;
            q = y;
        }
    };
    pass(quats.begin(), quats.end());
    pass(quats.rbegin(), quats.rend());
}

// (n + 1) / n x span: the time the samples cover, one period past the last.
double duration_estimate(std::size_t n, double first, double last) {
    const double nd = static_cast<double>(n);
    return (nd + 1.0) / nd * (last - first);
}

// Compares an IMU duration estimate with the clip's and adopts it when usable. An
// estimate that is not finite (timestamps far apart) is never adopted.
void check_duration(GyroTrack& track, double est) {
    // Differences up to 0.01 ms are ignored. A NaN estimate fails this comparison and passes
    // without a warning; an infinite one is logged but not adopted.
    if (std::abs(est - track.duration_ms) > 0.01) {
        support::log_warn(log_target, "IMU duration {} is different than video duration ({})",
                          support::plain_decimal(est), support::plain_decimal(track.duration_ms));
        if (est > 0.0 && std::isfinite(est)) track.duration_ms = est;
    }
}

// Decides whether the samples need a processed copy at all. A bias of three zeros counts as no
// bias, whereas an unusable axis order still counts as processing and gets its warning there.
bool any_processing(const GyroTrack& track) {
    const ImuTransforms& t = track.imu_transforms;
    return (t.imu_orientation && *t.imu_orientation != "XYZ") || t.imu_rotation || t.acc_rotation ||
           (t.gyro_bias && ((*t.gyro_bias)[0] != 0.0 || (*t.gyro_bias)[1] != 0.0 || (*t.gyro_bias)[2] != 0.0)) ||
           track.lpf > 0.0 || track.mf > 0;
}

// The sample filters, in as few walks over the records (over 100 bytes apiece) as the
// order of the steps allows: transforms and the forward low-pass in one walk, the backward
// low-pass and gathering the median's channels in a second, scattering in a third. Each
// channel sees the operations of the separate steps in the same order.
class SampleFilters {
public:
    using Vector = std::optional<motion_meta::Vec3> motion_meta::IMUData::*;
    // Index 0 is the gyroscope and 1 the accelerometer, here as in count_, the median buffers and
    // the biquad channels.
    static constexpr Vector vectors[2] = {&motion_meta::IMUData::gyro, &motion_meta::IMUData::accl};

    // Both arguments are held by reference or pointer and must outlive the filters.
    SampleFilters(std::vector<motion_meta::IMUData>& samples, const ImuTransforms& t) : samples_(samples), t_(t) {}

    // Transforms and the forward low-pass.
    void forward(const std::optional<ii::BiquadCoefficients>& lowpass) {
        std::optional<Biquads> f;
        if (lowpass) f.emplace(*lowpass);
        for (auto& s : samples_) {
            if (s.gyro) t_.apply(*s.gyro, false);
            if (s.accl) t_.apply(*s.accl, true);
            if (s.magn) t_.apply(*s.magn, false);
            if (f) f->run(s);
            count_[0] += s.gyro ? 1 : 0;
            count_[1] += s.accl ? 1 : 0;
        }
    }

    // The backward low-pass, then the forward-backward median of each channel.
    void backward(const std::optional<ii::BiquadCoefficients>& lowpass, std::size_t median_window) {
        const bool median = median_window > 0;
        if (!lowpass && !median) return;
        std::array<std::array<std::vector<double>, 3>, 2> bufs;
        if (median)
            for (int v = 0; v < 2; ++v)
                for (auto& b : bufs[v]) {
                    // Reserving first lets the advice reach the memory before resize() writes
                    // zeros to it.
                    b.reserve(count_[v]);
                    support::advise_large_pages(b.data(), count_[v] * sizeof(double));
                    b.resize(count_[v]);
                }
        std::optional<Biquads> f;
        if (lowpass) f.emplace(*lowpass);
        // Starts one past the last slot and is decremented before each write, so walking the
        // samples backwards still fills the buffers in forward order: three vectors go to slots 2,
        // 1, 0.
        std::array<std::size_t, 2> at = count_;
        for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
            if (f) f->run(*it);
            if (median)
                for (int v = 0; v < 2; ++v)
                    if (const auto& x = (*it).*vectors[v]) {
                        --at[v];
                        for (int k = 0; k < 3; ++k) bufs[v][k][at[v]] = (*x)[k];
                    }
        }
        // The low-pass wrote into the samples directly, so only median results have to be copied
        // back.
        if (!median) return;
        for (auto& vec : bufs)
            for (auto& buf : vec) {
                ii::median_filter(buf, median_window);
                std::reverse(buf.begin(), buf.end());  // the backward pass starts at the last sample
                ii::median_filter(buf, median_window);
                std::reverse(buf.begin(), buf.end());
            }
        // The same presence test as in the gathering walk keeps slots and samples aligned: a
        // record without the vector takes no slot in either.
        at = {0, 0};
        for (auto& s : samples_)
            for (int v = 0; v < 2; ++v)
                if (auto& x = s.*vectors[v]) {
                    for (int k = 0; k < 3; ++k) (*x)[k] = bufs[v][k][at[v]];
                    ++at[v];
                }
    }

private:
    // The gyroscope and accelerometer components as six channels; the magnetometer is not
    // filtered.
    struct Biquads {
        explicit Biquads(const ii::BiquadCoefficients& c) : f{ii::Biquad(c), ii::Biquad(c), ii::Biquad(c), ii::Biquad(c), ii::Biquad(c), ii::Biquad(c)} {}
        // Gyroscope components use channels 0 to 2 and accelerometer ones 3 to 5, so accelerometer
        // y is 3 * 1 + 1 = 4. A missing vector leaves its channels' state as it was.
        void run(motion_meta::IMUData& s) {
            for (int v = 0; v < 2; ++v)
                if (auto& x = s.*vectors[v])
                    for (int k = 0; k < 3; ++k) (*x)[k] = f[3 * v + k].run((*x)[k]);
        }
        ii::Biquad f[6];
    };

    std::vector<motion_meta::IMUData>& samples_;
    PreparedImuTransforms t_;
    std::array<std::size_t, 2> count_{0, 0};  // gyroscope and accelerometer vectors
};

}  // namespace

// `c` is the running correction: each entry's target is the one that would turn f into the
// integrated orientation combined with the image orientation, and c moves toward it by a fraction
// before being applied to f. Missing integrated or image entries count as the identity.
QuaternionMap integrate_with_file_orientation(double duration_ms, std::int32_t horizon_lock_method,
                                              const QuaternionMap& file_quaternions,
                                              const QuaternionMap& image_orientations,
                                              std::span<const motion_meta::IMUData> samples) {
    const QuaternionMap integrated = horizon_lock_integrator(horizon_lock_method)(samples, duration_ms);
    QuaternionMap out;
    // Compiled in only when the map type offers reserve().
    if constexpr (requires { out.reserve(file_quaternions.size()); }) out.reserve(file_quaternions.size());
    Eigen::Quaterniond c = Eigen::Quaterniond::Identity();
    double s = 1.0;  // the first entry takes the correction whole
    AtOrAfter integrated_at(integrated), image_at(image_orientations);  // the file's keys rise
    for (const auto& [ts, f] : file_quaternions) {
        Eigen::Quaterniond q = integrated_at(ts) * image_at(ts) * f.inverse();
        // q and -q are the same rotation; the sign nearer to c is taken so that the blend goes the
        // short way round.
        if (c.coeffs().dot(q.coeffs()) < 0.0) q.coeffs() = -q.coeffs();
        c = c.slerp(s, q);
        // Against a steady target, 200 entries leave 0.995^200, about 37 %, of the initial
        // difference. The pull is per entry, so its speed in time depends on the file's rate.
        s = 0.005;
        out.emplace_hint(out.end(), ts, c * f);
    }
    return out;
}

void integrate(GyroTrack& track) {
    // Tested before the generation counter moves, so a refused call leaves the track as it was.
    if (track.integration_method > 6) {
        support::log_error(log_target, "Unknown integrator");
        return;
    }
    ++track.generation;
    // Held to the end of the function, because `samples` and `data` may point into the file's
    // record.
    const FileDataReadLock file(track);
    const GyroFileData& data = file.data();
    const std::span<const motion_meta::IMUData> samples =
        track.processed_imu.empty() ? std::span<const motion_meta::IMUData>(data.raw_imu) : track.processed_imu;
    const double duration = track.duration_ms;

    // The six sample-based methods return here. Only None goes on to the low-pass and rotation
    // below, which act on quaternions instead of samples.
    switch (static_cast<IntegrationMethod>(track.integration_method)) {
    case IntegrationMethod::Complementary: track.quaternions = ii::integrate_complementary(samples, duration); return;
    case IntegrationMethod::Vqf: track.quaternions = ii::integrate_vqf(samples, duration); return;
    case IntegrationMethod::SimpleGyro: track.quaternions = ii::integrate_simple_gyro(samples, duration); return;
    case IntegrationMethod::SimpleGyroAccel: track.quaternions = ii::integrate_gyro_accel(samples, duration); return;
    case IntegrationMethod::Mahony: track.quaternions = ii::integrate_mahony(samples, duration); return;
    case IntegrationMethod::Madgwick: track.quaternions = ii::integrate_madgwick(samples, duration); return;
    case IntegrationMethod::None: break;
    }

    const bool gopro = data.detected_source && data.detected_source->starts_with("GoPro");
    // The correction is used when the file has quaternions but its gravity vectors are absent or
    // switched off; otherwise the file's orientation is copied as it stands.
    if (gopro && !data.quaternions.empty() && !(data.gravity_vectors && track.use_gravity_vectors)) {
        support::log_info(log_target, "No gravity vectors - using accelerometer");
        static const QuaternionMap none;
        const QuaternionMap& image = data.image_orientations ? *data.image_orientations : none;
        track.quaternions = integrate_with_file_orientation(duration, track.horizon_lock_integration_method,
                                                            data.quaternions, image, samples);
    } else {
        track.quaternions = data.quaternions;
    }

    if (track.lpf > 0.0 && !track.quaternions.empty() && duration > 0.0) {
        // 600 entries over 10000 ms make a rate of 60 Hz. If the filter cannot be designed for it,
        // the orientations stay unfiltered.
        const double fs = static_cast<double>(track.quaternions.size()) / (duration / 1000.0);
        const auto c = ii::butterworth_lowpass(track.lpf, fs);
        if (c)
            lowpass_quaternions(track.quaternions, *c);
        else
            support::log_error(log_target, "Filter error {}", ii::name(c.error()));
    }

    if (track.imu_transforms.imu_rotation) {
        const Eigen::Quaterniond r(*track.imu_transforms.imu_rotation);
        for (auto& [ts, q] : track.quaternions) q = r * q;
    }
}

void apply_file_data(GyroTrack& track, GyroFileData file) {
    // NaN and infinity are refused with the non-positive values: neither is a duration.
    if (!(track.duration_ms > 0.0) || !std::isfinite(track.duration_ms)) {
        support::log_error(log_target, "Invalid duration_ms {}", support::plain_decimal(track.duration_ms));
        return;
    }
    reset_motion_data(track);
    // Has to be read before `file` is moved from, and set after the reset.
    track.imu_transforms.imu_orientation = file.imu_orientation;
    track.file_data = new_shared_file_data();
    track.file_data->data = std::move(file);  // not shared yet: no lock needed

    bool has_raw = false;
    {
        const FileDataReadLock record(track);
        const GyroFileData& data = record.data();
        if (!data.quaternions.empty()) {
            track.quaternions = data.quaternions;
            // Selects the file's own orientation, so that an integrate() following below does not
            // replace it with a sample-based one.
            track.integration_method = static_cast<std::uint32_t>(IntegrationMethod::None);
            // Keys are in microseconds; the division by 1000 brings the estimate to the
            // milliseconds of duration_ms.
            const double est = duration_estimate(data.quaternions.size(),
                                                 static_cast<double>(data.quaternions.begin()->first),
                                                 static_cast<double>(data.quaternions.rbegin()->first)) /
                               1000.0;
            check_duration(track, est);
        }
        if (!data.raw_imu.empty()) {
            has_raw = true;
            // Runs second, so where both sources differ from the clip, the raw samples' estimate
            // has the last word.
            check_duration(track, duration_estimate(data.raw_imu.size(), data.raw_imu.front().timestamp_ms,
                                                    data.raw_imu.back().timestamp_ms));
        }
    }
    // The read lock is released by now, as both functions take it again. A file with quaternions
    // alone is finished already.
    if (has_raw)
        filter_and_integrate(track);
    else if (track.quaternions.empty())
        integrate(track);
}

void filter_and_integrate(GyroTrack& track) {
    // Counted here as well as in integrate(), since processed_imu changes even when the method is
    // then refused.
    ++track.generation;
    {
        const FileDataReadLock file(track);
        const std::vector<motion_meta::IMUData>& raw = file.data().raw_imu;
        if (!any_processing(track)) {
            track.processed_imu.clear();
        } else {
            // Clearing first spares reserve() from moving old records; assign() then fills the
            // memory that was just advised.
            track.processed_imu.clear();
            track.processed_imu.reserve(raw.size());
            support::advise_large_pages(track.processed_imu.data(), raw.size() * sizeof(motion_meta::IMUData));
            track.processed_imu.assign(raw.begin(), raw.end());
            const double duration = track.duration_ms;
            std::optional<ii::BiquadCoefficients> lowpass;
            std::optional<ii::FilterError> lowpass_error;
            if (track.lpf > 0.0 && !raw.empty() && duration > 0.0) {
                // 2000 samples over 10000 ms give 200 Hz.
                const double fs = static_cast<double>(raw.size()) / (duration / 1000.0);
                const auto c = ii::butterworth_lowpass(track.lpf, fs);
                if (c)
                    lowpass = *c;
                else
                    lowpass_error = c.error();
            }
            // A window of 0 tells backward() to leave the median out.
            const std::size_t median_window =
                track.mf > 0 && !raw.empty() && duration > 0.0 ? static_cast<std::size_t>(track.mf) : 0;
            SampleFilters filters(track.processed_imu, track.imu_transforms);
            filters.forward(lowpass);
            if (lowpass_error)  // after the transforms' own warnings, as the steps ran
                support::log_error(log_target, "Filter error {}", ii::name(*lowpass_error));
            filters.backward(lowpass, median_window);
        }
    }
    integrate(track);
}

}  // namespace tarvelon_core::gyro_source
