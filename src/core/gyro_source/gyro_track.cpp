#include "src/core/gyro_source/gyro_track.h"

#include "support/cast.h"
#include "support/log.h"

#include <Eigen/SVD>

#include <algorithm>

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace tarvelon_core::gyro_source {

namespace {

constexpr std::string_view kTarget = "tarvelon_core::gyro_source";

// A rate estimate from n samples over span seconds; anything but a positive finite
// rate (one instant, reversed or non-finite times) cannot be an estimate.
double rate_from(std::size_t count, double span_s) noexcept {
    const double n = static_cast<double>(count);
    const double rate = n / ((n + 1.0) / n * span_s);
    return std::isfinite(rate) && rate > 0.0 ? rate : 0.0;
}

struct LineFit {
    double slope = 0.0;      // milliseconds per microsecond
    double intercept = 0.0;  // milliseconds
    double squared_error = 0.0;
};

// Least squares v = slope * k + intercept through the SVD. The cut-off is absolute:
// with keys in microseconds the singular values are large, and only a truly
// rank-deficient system (all keys equal to zero) should lose a direction.
std::optional<LineFit> fit_line(const OffsetMap& points) {
    const auto m = static_cast<Eigen::Index>(points.size());
    if (m == 0) return std::nullopt;
    Eigen::MatrixXd a(m, 2);
    Eigen::VectorXd v(m);
    Eigen::Index row = 0;
    for (const auto& [key, value] : points) {
        a(row, 0) = static_cast<double>(key);
        a(row, 1) = 1.0;
        v(row) = value;
        ++row;
    }
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& sigma = svd.singularValues();
    const Eigen::VectorXd projected = svd.matrixU().transpose() * v;
    Eigen::Vector2d x = Eigen::Vector2d::Zero();
    for (Eigen::Index i = 0; i < sigma.size(); ++i) {
        if (sigma(i) > 1e-14) x += svd.matrixV().col(i) * (projected(i) / sigma(i));
    }
    const double e = (a * x - v).squaredNorm();
    if (!std::isfinite(x(0)) || !std::isfinite(x(1)) || !std::isfinite(e)) return std::nullopt;
    return LineFit{x(0), x(1), e};
}

// The pairwise search below is cubic in the offsets; beyond this many it would keep a
// project load busy for seconds.
constexpr std::size_t kRobustFitLimit = 128;

// The line that most offset points lie on within 5 ms, fitted by least squares to
// those points; a loose slope (|a| >= 0.1) is never a clock drift. Too many points for
// the search get the plain least-squares line, its own fallback.
std::optional<LineFit> robust_line(const OffsetMap& offsets) {
    if (offsets.size() > kRobustFitLimit) {
        support::log_warn(kTarget, "Fitting {} offsets by least squares: too many for the robust fit", offsets.size());
        return fit_line(offsets);
    }
    const std::vector<std::pair<std::int64_t, double>> points(offsets.begin(), offsets.end());
    std::optional<OffsetMap> best;
    std::optional<LineFit> best_line;
    double best_error = 1000.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = 0; j < points.size(); ++j) {
            if (i == j) continue;
            const auto [ki, vi] = points[i];
            const auto [kj, vj] = points[j];
            const double slope = (vj - vi) / detail::key_span(ki, kj);
            const double intercept = vi - static_cast<double>(ki) * slope;
            OffsetMap inliers;
            for (const auto& [k, v] : points) {
                if (std::abs(slope * static_cast<double>(k) + intercept - v) < 5.0) inliers.emplace_hint(inliers.end(), k, v);
            }
            const std::size_t best_count = best ? best->size() : 0;
            if (inliers.size() < best_count) continue;
            if (best && inliers.size() == best_count && inliers == *best) continue;
            const auto fit = fit_line(inliers);
            if (!fit) continue;
            if (!(std::abs(fit->slope) < 0.1)) continue;
            if (inliers.size() >= 3) {
                if (!(fit->squared_error < best_error)) continue;
                best_error = fit->squared_error;
            }
            best = std::move(inliers);
            best_line = fit;
        }
    }
    if (best_line) return best_line;
    return fit_line(offsets);
}

}  // namespace

GyroTrack GyroTrack::for_manager() {
    GyroTrack t;
    t.integration_method = 2;               // VQF
    t.horizon_lock_integration_method = 1;  // VQF
    return t;
}

void reset_motion_data(GyroTrack& track) {
    track.quaternions.clear();
    track.smoothed_quaternions.clear();
    track.processed_imu.clear();
    track.imu_transforms.imu_rotation.reset();
    track.imu_transforms.acc_rotation.reset();
    track.lpf = 0.0;
    track.mf = 0;
    // Other holders of the old record keep it.
    track.file_data = new_shared_file_data();
    track.offsets.clear();
    track.corrected_offsets.clear();
    ++track.generation;
}

double imu_sample_rate(const GyroFileData& data) noexcept {
    if (data.raw_imu.size() > 2) {
        const double span_s = (data.raw_imu.back().timestamp_ms - data.raw_imu.front().timestamp_ms) / 1000.0;
        return rate_from(data.raw_imu.size(), span_s);
    }
    if (data.quaternions.size() > 2) {
        // Keys are cut to whole milliseconds before the span is taken.
        const std::int64_t first_ms = data.quaternions.begin()->first / 1000;
        const std::int64_t last_ms = data.quaternions.rbegin()->first / 1000;
        return rate_from(data.quaternions.size(), (static_cast<double>(last_ms - first_ms)) / 1000.0);
    }
    return 0.0;
}

Eigen::Quaterniond orientation_at(const GyroTrack& track, const QuaternionMap& map,
                                  double timestamp_ms) noexcept {
    if (map.size() < 2 || !(track.duration_ms > 0.0)) return Eigen::Quaterniond::Identity();
    const double offset_ms = offset_at(track.corrected_offsets, timestamp_ms);
    std::int64_t key = support::round_cast<std::int64_t>((timestamp_ms - offset_ms) * 1000.0);
    // No extrapolation: outside the samples the end orientations hold.
    key = std::clamp(key, map.begin()->first, map.rbegin()->first);

    return orientation_between(map.lower_bound(key), key);
}

double offset_at(const OffsetMap& offsets, double timestamp_ms) noexcept {
    if (offsets.empty()) return 0.0;
    if (offsets.size() == 1) return offsets.begin()->second;
    // Truncated, unlike the rounded key of orientation_at.
    const std::int64_t t = support::saturating_cast<std::int64_t>(timestamp_ms * 1000.0);
    const std::int64_t first = offsets.begin()->first;
    const std::int64_t last = offsets.rbegin()->first;
    const std::int64_t search = std::max(support::saturating_add<std::int64_t>(first, 1),
                                         std::min(t, support::saturating_sub<std::int64_t>(last, 1)));
    const auto next = offsets.lower_bound(search);
    if (next != offsets.end() && next->first == search) return next->second;
    // search lies strictly between the first and the last key here.
    const auto prev = std::prev(next);
    const auto [ka, va] = *prev;
    const auto [kb, vb] = *next;
    return va + (vb - va) * detail::key_span(ka, t) / detail::key_span(ka, kb);
}

void refit_offsets(GyroTrack& track) {
    if (track.skip_offsets_refit) return;
    ++track.generation;

    // Offsets come from project files: a non-finite one would poison the line and
    // every corrected key, so it takes no part.
    OffsetMap usable;
    for (const auto& [key, value] : track.offsets) {
        if (std::isfinite(value)) {
            usable.emplace_hint(usable.end(), key, value);
        } else {
            support::log_warn(kTarget, "Ignoring offset at {} us: not a finite number", key);
        }
    }

    track.fitted_offsets.clear();
    if (usable.size() < 2) {
        track.fitted_offsets = usable;
    } else if (const auto line = robust_line(usable)) {
        for (const auto& [key, value] : usable) {
            track.fitted_offsets.emplace_hint(track.fitted_offsets.end(), key,
                                              line->slope * static_cast<double>(key) + line->intercept);
        }
    }

    // Ascending order: of two entries landing on one key, the later key wins.
    track.corrected_offsets.clear();
    for (const auto& [key, value] : usable) {
        const std::int64_t corrected =
            support::saturating_add<std::int64_t>(key, support::round_cast<std::int64_t>(value * 1000.0));
        track.corrected_offsets.insert_or_assign(corrected, value);
    }
}

}  // namespace tarvelon_core::gyro_source
