/*
 * Turns measured orientations into correction rotations and stores them on the gyro track. The
 * input passes through an optional additional rotation, an optional horizon lock and the chosen
 * smoothing method; the result is then compared with the untouched measured map, first for the
 * largest angles and then for the corrections themselves. Keyframed settings are looked up on the
 * calling thread before the parallel loops, which write one entry per index and so need no
 * locking. The recomputation clones the method under the set's lock, computes under the track's
 * read lock, and stores under its write lock only if the track's generation has not moved.
 */
#include "src/core/smoothing/smoothing_set.h"

#include "src/core/smoothing/bulk_memory.h"
#include "src/core/smoothing/default_algo.h"
#include "src/core/smoothing/fixed.h"
#include "src/core/smoothing/for_each_index_pvt.h"
#include "src/core/smoothing/no_smoothing.h"
#include "src/core/smoothing/plain.h"
#include "src/core/smoothing/quaternion_math_pvt.h"
#include "support/cast.h"
#include "support/log.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

namespace tarvelon_core::smoothing {
namespace {

constexpr std::string_view kTarget = "tarvelon_core::smoothing";
using keyframes::KeyframeType;
using detail::Quat;
using gyro_source::Vec3;

// (x, y) of the gravity vector at `ts`: clamped to the map's range, linear between
// neighbours; (0, 1) for an empty map.
std::array<double, 2> gravity_at(const std::map<std::int64_t, Vec3>& g, std::int64_t ts) {
    if (g.empty()) return {0.0, 1.0};
    ts = std::clamp(ts, g.begin()->first, g.rbegin()->first);
    // After the clamp this cannot be the end iterator. An exact hit returns below, and since the
    // first key is then excluded, `std::prev` has an entry to step to.
    auto next = g.lower_bound(ts);
    if (next->first == ts) return {next->second[0], next->second[1]};
    auto prev = std::prev(next);
    // Both differences are taken as doubles, so distant timestamps cannot overflow an integer
    // subtraction. With neighbours at 1000 and 2000, a `ts` of 1250 gives 0.25, a quarter of the
    // way to the later vector.
    const double f = (static_cast<double>(ts) - static_cast<double>(prev->first)) /
                     (static_cast<double>(next->first) - static_cast<double>(prev->first));
    return {prev->second[0] + (next->second[0] - prev->second[0]) * f,
            prev->second[1] + (next->second[1] - prev->second[1]) * f};
}

using Entry = QuaternionMap::value_type;

using detail::for_each_index;

// A quantity at every sample: a table when it can vary, else one value. Lookups run
// here, on the calling thread and in order (a host's keyframe provider is called one
// at a time anyway); only the math after them runs in parallel.
struct PerSample {
    std::vector<double> table;
    double plain = 0.0;
    double operator()(std::size_t i) const { return table.empty() ? plain : table[i]; }
};

// Keeps references to the map and the snapshot, so both must outlive it. The orientations may
// change between calls, but the keys may not, because the key times are computed once and reused
// for each keyframe type.
class KeyframeTables {
public:
    KeyframeTables(const QuaternionMap& w, const stabilization::ParamsSnapshot& in) : w_(w), in_(in) {}

    // Without a provider and without keyframes of `type` every lookup gives nothing.
    PerSample values(KeyframeType type, double plain) {
        const auto& kf = in_.keyframes;
        if (!kf.provider && !kf.is_keyframed(type)) return {{}, plain};
        const auto& e = w_.entries();
        // Filled at the first quantity that needs a table; later calls find the sizes equal and
        // skip the conversion.
        if (key_times_.size() != e.size()) {
            key_times_.resize(e.size());
            for (std::size_t i = 0; i < e.size(); ++i) key_times_[i] = detail::keyframe_time_ms(in_, e[i].first);
        }
        PerSample p{std::vector<double>(e.size()), plain};
        for (std::size_t i = 0; i < e.size(); ++i) p.table[i] = kf.keyframe_value(type, key_times_[i]).value_or(plain);
        return p;
    }

private:
    const QuaternionMap& w_;
    const stabilization::ParamsSnapshot& in_;
    std::vector<double> key_times_;
};

bool rotation_keyframed(const stabilization::ParamsSnapshot& in) {
    const auto& kf = in.keyframes;
    return kf.is_keyframed(KeyframeType::AdditionalRotationX) || kf.is_keyframed(KeyframeType::AdditionalRotationY) ||
           kf.is_keyframed(KeyframeType::AdditionalRotationZ);
}

// Multiplying by the identity changes nothing, so the rotation is skipped then.
bool adds_rotation(const stabilization::ParamsSnapshot& in) {
    const auto& [cx, cy, cz] = in.additional_rotation;
    return rotation_keyframed(in) || cx != 0.0 || cy != 0.0 || cz != 0.0;
}

// The x angle turns about the y axis and the y angle about the x axis.
Quat additional_rotation(double ax, double ay, double az) {
    // The rightmost factor acts first: the turn about x, then y, then z. Quaternion products do
    // not commute, so the order is part of what the three angles mean.
    return detail::qz(az * detail::kDegToRad) * detail::qy(ax * detail::kDegToRad) * detail::qx(ay * detail::kDegToRad);
}

void add_rotation(QuaternionMap& w, const stabilization::ParamsSnapshot& in) {
    const auto& [cx, cy, cz] = in.additional_rotation;
    const std::size_t n = w.size();
    // The entries are addressed by index through a raw pointer so that the parallel loops can
    // split them. For an empty map the count is 0 and the pointer is never read.
    Entry* e = std::to_address(w.begin());
    if (!rotation_keyframed(in)) {
        // Constant angles need only one quaternion for the whole clip. Multiplying it on the right
        // turns each sample about its own axes rather than the world's.
        const Quat r = additional_rotation(cx, cy, cz);
        for_each_index(0, n, [&](std::size_t i) { e[i].second = e[i].second * r; });
        return;
    }
    KeyframeTables tables(w, in);
    const PerSample ax = tables.values(KeyframeType::AdditionalRotationX, cx);
    const PerSample ay = tables.values(KeyframeType::AdditionalRotationY, cy);
    const PerSample az = tables.values(KeyframeType::AdditionalRotationZ, cz);
    for_each_index(0, n, [&](std::size_t i) { e[i].second = e[i].second * additional_rotation(ax(i), ay(i), az(i)); });
}

// Keyframes on the amount activate the lock even when the switch is off.
bool locks_horizon(const HorizonLock& horizon, const stabilization::ParamsSnapshot& in) {
    return horizon.enabled || in.keyframes.is_keyframed(KeyframeType::LockHorizonAmount);
}

void lock_horizon(QuaternionMap& w, const QuaternionMap& measured, const gyro_source::GyroTrack& track,
                  const gyro_source::GyroFileData& file, const HorizonLock& horizon, const stabilization::ParamsSnapshot& in) {
    const bool gravity = track.use_gravity_vectors && file.gravity_vectors && !file.gravity_vectors->empty();
    // This quaternion cycles the axes: x goes to y, y to z and z to x. As the rightmost factor
    // below, it brings the z axis onto the x axis that yaw and pitch then aim.
    const Quat k_const(0.5, 0.5, 0.5, 0.5);
    KeyframeTables tables(w, in);
    const PerSample vr = tables.values(KeyframeType::VideoRotation, in.video_rotation);
    const PerSample lr = tables.values(KeyframeType::LockHorizonRoll, horizon.roll);
    const PerSample am = tables.values(KeyframeType::LockHorizonAmount, horizon.amount);
    const auto& me = measured.entries();
    Entry* e = std::to_address(w.begin());
    for_each_index(0, w.size(), [&](std::size_t i) {
        const std::int64_t ts = e[i].first;
        Quat& q = e[i].second;
        const double roll = (vr(i) + lr(i)) * detail::kDegToRad;
        Quat locked;
        if (gravity) {
            const auto g = gravity_at(*file.gravity_vectors, ts);
            // `w` started as a copy of `measured`, so the same position normally holds ts.
            const Quat* o = &q;
            if (i < me.size() && me[i].first == ts) {
                o = &me[i].second;
            } else if (auto it = measured.find(ts); it != measured.end()) {
                o = &it->second;
            }
            // The measured x axis as seen from the current orientation. It has to come from
            // `measured`, because `w` may already contain the additional rotation.
            const Eigen::Vector3d u = detail::matrix_of(q).transpose() * detail::matrix_of(*o) * Eigen::Vector3d::UnitX();
            // Takes out the roll that `q` has gained over the measured orientation, then adds the
            // gravity tilt and the wanted roll. If `q` is the measured orientation turned by 10
            // degrees about z, the first arctangent is 10 degrees and cancels that turn. With no
            // such turn and gravity (0, 1), theta is just `roll`.
            const double theta = roll - std::atan2(-u.y(), u.x()) + std::atan2(g[0], g[1]);
            locked = q * detail::qz(theta);
        } else {
            // The z axis is the direction to preserve. Yaw and pitch are read from it and rebuilt
            // with the wanted roll, so only the turn about that axis changes.
            const Eigen::Vector3d v = detail::matrix_of(q).col(2);
            const double yaw = std::atan2(v.y(), v.x());
            // Rounding can put a unit vector's component just past ±1.
            const double pitch = std::asin(std::clamp(-v.z(), -1.0, 1.0));
            locked = detail::qz(yaw) * detail::qy(pitch) * detail::qx(roll) * k_const;
        }
        // The amount is a percentage of the way to the locked orientation: 100 gives a factor of 0
        // and the full lock, 75 gives 0.25, and 0 leaves `q` as it was.
        q = detail::slerp_shortest(locked, q, 1.0 - am(i) / 100.0);
    });
}

// Running per-axis maxima of absolute angles. Zero is the neutral start, so a chunk that counts no
// samples does not affect the joined result.
struct Maxima {
    std::array<double, 3> v{0.0, 0.0, 0.0};
    void add(const Quat& r) {
        const auto e = detail::small_euler_angles(r);  // corrections are mostly small
        for (int i = 0; i < 3; ++i) {
            if (std::abs(e[i]) > v[i]) v[i] = std::abs(e[i]);  // NaN leaves it unchanged
        }
    }
    void join(const Maxima& o) {
        for (int i = 0; i < 3; ++i) v[i] = std::max(v[i], o.v[i]);
    }
};

std::array<double, 3> max_correction(const QuaternionMap& s, const QuaternionMap& measured, const stabilization::ParamsSnapshot& in) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& [start, end] : in.trim_ranges) {
        // Fractions of the duration become microseconds, the unit of the map's keys: 0.25 of 8000
        // ms is 2000000.
        ranges.emplace_back(support::saturating_cast<std::int64_t>(start * in.duration_ms * 1000.0),
                            support::saturating_cast<std::int64_t>(end * in.duration_ms * 1000.0));
    }
    // Both ends of a range are inclusive, and without ranges the whole clip counts.
    auto counted = [&](std::int64_t ts) {
        if (ranges.empty()) return true;
        for (const auto& [a, b] : ranges) {
            if (ts >= a && ts <= b) return true;
        }
        return false;
    };
    // The smoothed map normally has the measured map's keys, position by position; a
    // key elsewhere is looked up, a missing one compares with the identity.
    const auto& se = s.entries();
    const auto& me = measured.entries();
    static const Quat kIdentity = Quat::Identity();
    // Each chunk starts from zero maxima and chunks are joined by maximum, so the way the work is
    // split does not alter the result.
    const Maxima m = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, se.size(), 4096), Maxima{},
        [&](const auto& r, Maxima acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const std::int64_t ts = se[i].first;
                if (!counted(ts)) continue;
                const Quat* o = &kIdentity;
                if (i < me.size() && me[i].first == ts) {
                    o = &me[i].second;
                } else if (auto it = measured.find(ts); it != measured.end()) {
                    o = &it->second;
                }
                // The same product that later becomes the stored correction, so the reported
                // angles describe the rotations actually applied.
                acc.add(se[i].second.conjugate() * *o);
            }
            return acc;
        },
        [](Maxima a, const Maxima& b) {
            a.join(b);
            return a;
        });
    return {m.v[0] * detail::kRadToDeg, m.v[1] * detail::kRadToDeg, m.v[2] * detail::kRadToDeg};
}

// Deep copy through each method's own clone. Elements are dereferenced without a check, so none
// may be null.
std::vector<std::unique_ptr<SmoothingMethod>> clone_all(const std::vector<std::unique_ptr<SmoothingMethod>>& m) {
    std::vector<std::unique_ptr<SmoothingMethod>> out;
    out.reserve(m.size());
    for (const auto& method : m) out.push_back(method->clone_boxed());
    return out;
}

}  // namespace

// The position in this list is what `current_index` refers to; reordering it would change which
// method a given index selects.
SmoothingSet::SmoothingSet() {
    methods.push_back(std::make_unique<NoSmoothing>());
    methods.push_back(std::make_unique<DefaultSmoothing>());
    methods.push_back(std::make_unique<Plain3d>());
    methods.push_back(std::make_unique<FixedCamera>());
}

SmoothingSet::SmoothingSet(const SmoothingSet& other)
    : methods(clone_all(other.methods)),
      current_index(other.current_index),
      horizon_lock_amount(other.horizon_lock_amount),
      horizon_lock_roll(other.horizon_lock_roll),
      horizon_lock_enabled(other.horizon_lock_enabled) {}

SmoothingSet& SmoothingSet::operator=(const SmoothingSet& other) {
    // The copy is completed before anything here is replaced, so an exception while cloning leaves
    // this set unchanged. The temporary then selects the move assignment, which keeps this from
    // calling itself.
    if (this != &other) *this = SmoothingSet(other);
    return *this;
}

const SmoothingMethod& SmoothingSet::current() const {
    if (current_index < methods.size() && methods[current_index]) return *methods[current_index];
    // Static, so the returned reference stays valid after the call.
    static const NoSmoothing kKeep;
    support::log_warn(kTarget, "Smoothing method {} does not exist; orientations are kept", current_index);
    return kKeep;
}

// Gives null for an index past the list, where `current` falls back to a substitute; callers have
// to check.
SmoothingMethod* SmoothingSet::current_mut() {
    return current_index < methods.size() ? methods[current_index].get() : nullptr;
}

void SmoothingSet::set_horizon_from_project(double amount, double roll) {
    horizon_lock_amount = amount;
    horizon_lock_roll = roll;
    // Both values are stored even when this turns the lock off, so an amount of 0 keeps the roll
    // that came with it.
    horizon_lock_enabled = amount > 1e-6;
}

SmoothingResult compute_smoothed_quaternions(const gyro_source::GyroTrack& track, const SmoothingMethod& method,
                                             const HorizonLock& horizon, const stabilization::ParamsSnapshot& in) {
    const QuaternionMap& measured = track.quaternions;
    QuaternionMap s;
    {
        // Held through the smoothing call, since the horizon lock reads the gravity vectors from
        // the file data.
        const gyro_source::FileDataReadLock file(track);
        const bool rotate = adds_rotation(in), lock = locks_horizon(horizon, in);
        if (rotate || lock) {
            // The track's map is shared and is also the reference for the corrections, so changes
            // go into a copy.
            QuaternionMap w = detail::copy_map(measured);
            // The rotation comes first so that the lock levels the already rotated orientation; in
            // the other order the rotation would tilt the horizon again.
            if (rotate) add_rotation(w, in);
            if (lock) lock_horizon(w, measured, track, file.data(), horizon, in);
            s = method.smooth(w, track.duration_ms, in);
        } else {
            s = method.smooth(measured, track.duration_ms, in);  // nothing to change: no copy
        }
    }
    SmoothingResult result;
    // Has to run before the loop below, which overwrites the smoothed orientations in `s` with
    // corrections.
    result.max_angles = max_correction(s, measured, in);
    // Paired by position: every method keeps the timestamps of its input.
    const auto& me = measured.entries();
    Entry* c = std::to_address(s.begin());
    for_each_index(0, std::min(s.size(), me.size()),
                   [&](std::size_t i) { c[i].second = c[i].second.conjugate() * me[i].second; });
    result.corrections = std::move(s);
    return result;
}

// Takes the snapshot by value because the field-of-view list is written into it. The generation
// returned by that step is the one both later checks compare against.
bool recompute_smoothing(const SharedSmoothingSet& set, stabilization::ParamsSnapshot snapshot) {
    const std::uint64_t generation = stabilization::compute_frame_fovs(snapshot);
    gyro_source::SharedGyroTrack& track = *snapshot.gyro;
    // The run is long: it works on a copy of the method, so the set's writers do not wait.
    std::unique_ptr<SmoothingMethod> method;
    HorizonLock horizon;
    {
        // This scope ends before the track is locked, so the two locks are not held together here.
        std::shared_lock set_lock(set.lock);
        method = set.set.current().clone_boxed();
        horizon = set.set.horizon();
    }
    SmoothingResult result;
    {
        std::shared_lock track_lock(track.lock);
        // An early exit that avoids a long run whose result would be discarded anyway.
        if (track.track.generation != generation) return false;
        result = compute_smoothed_quaternions(track.track, *method, horizon, snapshot);
    }
    // The read lock cannot be turned into the write lock in place: a reload may have come
    // in between, and its clip must not get this clip's corrections.
    std::unique_lock track_lock(track.lock);
    if (track.track.generation != generation) return false;
    track.track.smoothing_max_angles = result.max_angles;
    track.track.smoothed_quaternions = std::move(result.corrections);
    return true;
}

}  // namespace tarvelon_core::smoothing
