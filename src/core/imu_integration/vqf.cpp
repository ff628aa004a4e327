#include "src/core/imu_integration/vqf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <numbers>
#include <optional>
#include <type_traits>
#include <vector>

#include "support/large_pages.h"
#include "src/core/imu_integration/math_pvt.h"
#include "src/core/imu_integration/quaternion_math.h"
#include "support/log.h"
#include "support/cpu_features.h"
#include "support/expected.h"

namespace tarvelon_core::imu_integration {

namespace vqf {

namespace {

using Mat3 = Matrix3<double>;

// The helpers run several times per sample in each pass; keep them inline.
#define VQF_INLINE [[gnu::always_inline]] inline
constexpr double rho = deg_to_rad;

// Parameters of the method. The magnetometer ones are not listed: no magnetometer sample
// ever reaches this filter, so its heading stage never runs.
constexpr double tau_acc = 40.0;
constexpr double bias_sigma_init = 0.5;     // deg/s
constexpr double bias_forgetting_time = 100.0;
constexpr double bias_clip = 2.0;           // deg/s
constexpr double bias_sigma_motion = 0.1;   // deg/s
constexpr double bias_vertical_forgetting_factor = 0.0001;
constexpr double bias_sigma_rest = 0.03;    // deg/s
constexpr double rest_min_t = 1.5;
constexpr double rest_filter_tau = 0.5;
constexpr double rest_th_gyr = 2.0;         // deg/s
constexpr double rest_th_acc = 0.5;         // m/s^2

// ---- the method's own steps; formulas in the order the method states them ----
//
// Over lanes (quaternion_math.h): one run of the filter on a double, the forward and the
// backward pass side by side on a pair.

// Cofactor inverse; a (near) singular matrix gives the zero matrix.
template <class T>
VQF_INLINE Matrix3<T> inverse(const Matrix3<T>& m) {
    const T a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const T A = e * i - f * h, B = f * g - d * i, C = d * h - e * g;
    const T D = c * h - b * i, E = a * i - c * g, F = b * g - a * h;
    const T G = b * f - c * e, H = c * d - a * f, I = a * e - b * d;
    const T det = a * A + b * B + c * C;
    const auto singular = both(det >= -epsilon, det <= epsilon);
    const T r = 1.0 / det;
    const T zero = T{} * 0.0;
    return {pick(singular, zero, A * r), pick(singular, zero, D * r), pick(singular, zero, G * r),
            pick(singular, zero, B * r), pick(singular, zero, E * r), pick(singular, zero, H * r),
            pick(singular, zero, C * r), pick(singular, zero, F * r), pick(singular, zero, I * r)};
}

// std::clamp(c, -lim, lim), NaN passing through.
template <class T>
VQF_INLINE void clip(Vector3<T>& v, double lim) {
    for (T& c : v) c = pick(c < -lim, T{} - lim, pick(lim < c, T{} + lim, c));
}

// One gyroscope step, q <- q (x) exp(g ts / 2), exact in the angle, in two halves: the step
// rotation, which does not depend on q, and applying it. A lane with no rotation keeps q.
template <class T>
VQF_INLINE auto step_rotation(const Vector3<T>& g, double ts, Quaternion<T>& r) {
    const T n = root(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    const auto moving = n > epsilon;
    if (none(moving)) return moving;
    const T angle = n * ts;
    T c, s;
    sine_cosine(angle / 2.0, s, c);
    s = s / n;
    r = {c, s * g[0], s * g[1], s * g[2]};
    return moving;
}

template <class T, class M>
VQF_INLINE void apply_step(Quaternion<T>& q, const Quaternion<T>& step, M moving) {
    Quaternion<T> r = mul(q, step);
    normalize_unless_tiny(r);
    q = {pick(moving, r.w, q.w), pick(moving, r.x, q.x), pick(moving, r.y, q.y), pick(moving, r.z, q.z)};
}

template <class T>
VQF_INLINE void gyro_step(Quaternion<T>& q, const Vector3<T>& g, double ts) {
    Quaternion<T> step;
    const auto moving = step_rotation(g, ts, step);
    if (!none(moving)) apply_step(q, step, moving);
}

// Shortest rotation taking the unit vector e onto +z.
template <class T>
VQF_INLINE Quaternion<T> inclination_step(const Vector3<T>& e) {
    const T cw = root((e[2] + 1.0) / 2.0);
    const auto ok = cw > 1e-6;
    const T zero = T{} * 0.0;
    return {pick(ok, cw, zero), pick(ok, 0.5 * e[1] / cw, zero + 1.0), pick(ok, -0.5 * e[0] / cw, zero), zero};
}

// N-channel low-pass that outputs the running mean until count * ts reaches tau, then
// filters on from the steady state of that mean. One pass, used after the filter passes.
template <std::size_t N>
class Lowpass {
public:
    Lowpass(const LowpassCoefficients& c, double tau, double ts) : c_(c), tau_(tau), ts_(ts) {}
    std::array<double, N> run(const std::array<double, N>& x) {
        std::array<double, N> y;
        if (startup_) {
            count_ += 1.0;
            for (std::size_t j = 0; j < N; ++j) {
                sum_[j] += x[j];
                y[j] = sum_[j] / count_;
            }
            if (count_ * ts_ >= tau_) {
                set_steady(y);
                startup_ = false;
            }
            return y;
        }
        for (std::size_t j = 0; j < N; ++j) y[j] = step(j, x[j]);
        return y;
    }
    void set_steady(const std::array<double, N>& x0) {
        for (std::size_t j = 0; j < N; ++j) {
            s1_[j] = x0[j] * (1 - c_.b0);
            s2_[j] = x0[j] * (c_.b2 - c_.a2);
        }
        startup_ = false;
    }
    double step(std::size_t j, double x) {
        const double y = c_.b0 * x + s1_[j];
        s1_[j] = c_.b1 * x - c_.a1 * y + s2_[j];
        s2_[j] = c_.b2 * x - c_.a2 * y;
        return y;
    }

private:
    LowpassCoefficients c_;
    double tau_, ts_;
    bool startup_ = true;
    double count_ = 0.0;
    std::array<double, N> sum_{};
    std::array<double, N> s1_{}, s2_{};
};

// The same low-pass over lanes (a double, or a pair for the passes side by side); its
// state lives in the filter's lane state.
template <class T, std::size_t N>
struct LaneLowpassState {
    Mask<T> startup;
    T count;
    std::array<T, N> sum, s1, s2;
    void reset() {
        startup = every_lane<T>();
        count = T{};
        sum.fill(T{});
        s1.fill(T{});
        s2.fill(T{});
    }
};

struct LaneLowpass {
    LowpassCoefficients c;
    double tau, ts;

    template <class T, std::size_t N>
    std::array<T, N> run(LaneLowpassState<T, N>& st, const std::array<T, N>& x) const {
        std::array<T, N> y;
        if (none(st.startup)) {
            for (std::size_t j = 0; j < N; ++j) y[j] = step(st, j, x[j]);
            return y;
        }
        // A lane still averaging ignores its filter states: they are set when it leaves.
        st.count = pick(st.startup, st.count + 1.0, st.count);
        for (std::size_t j = 0; j < N; ++j) {
            st.sum[j] = pick(st.startup, st.sum[j] + x[j], st.sum[j]);
            const T mean = st.sum[j] / st.count;
            const T filtered = step(st, j, x[j]);
            y[j] = pick(st.startup, mean, filtered);
        }
        const Mask<T> leaving = both(st.startup, st.count * ts >= tau);
        if (!none(leaving)) {
            for (std::size_t j = 0; j < N; ++j) {
                st.s1[j] = pick(leaving, y[j] * (1 - c.b0), st.s1[j]);
                st.s2[j] = pick(leaving, y[j] * (c.b2 - c.a2), st.s2[j]);
            }
            st.startup = both(st.startup, invert(leaving));
        }
        return y;
    }

    template <class T, std::size_t N>
    T step(LaneLowpassState<T, N>& st, std::size_t j, T x) const {
        const T y = c.b0 * x + st.s1[j];
        st.s1[j] = c.b1 * x - c.a1 * y + st.s2[j];
        st.s2[j] = c.b2 * x - c.a2 * y;
        return y;
    }
};

// Everything the real-time filter changes, as lanes only, so that one lane of a pair can be
// restored from a copy when only the other had a measurement.
template <class T>
struct LaneState {
    Quaternion<T> qg, qa;
    Mask<T> rest;
    Vector3<T> bias;
    Matrix3<T> p;
    T t_rest;
    Vector3<T> gbar;
    LaneLowpassState<T, 3> lp_rg, lp_ra, lp_a;
    LaneLowpassState<T, 9> lp_r;
    LaneLowpassState<T, 2> lp_rb;
};

// Takes lane `lane` of every member from `from`, one member at a time.
VQF_INLINE void take_lane(D2& to, const D2& from, int lane) { to[lane] = from[lane]; }
VQF_INLINE void take_lane(M2& to, const M2& from, int lane) { to[lane] = from[lane]; }
VQF_INLINE void take_lane(Quaternion<D2>& to, const Quaternion<D2>& from, int lane) {
    take_lane(to.w, from.w, lane);
    take_lane(to.x, from.x, lane);
    take_lane(to.y, from.y, lane);
    take_lane(to.z, from.z, lane);
}
template <class T, std::size_t N>
VQF_INLINE void take_lane(std::array<T, N>& to, const std::array<T, N>& from, int lane) {
    for (std::size_t j = 0; j < N; ++j) take_lane(to[j], from[j], lane);
}
template <std::size_t N>
VQF_INLINE void take_lane(LaneLowpassState<D2, N>& to, const LaneLowpassState<D2, N>& from, int lane) {
    static_assert(sizeof(LaneLowpassState<D2, N>) == sizeof(M2) + sizeof(D2) * (1 + 3 * N));
    take_lane(to.startup, from.startup, lane);
    take_lane(to.count, from.count, lane);
    take_lane(to.sum, from.sum, lane);
    take_lane(to.s1, from.s1, lane);
    take_lane(to.s2, from.s2, lane);
}
// A member added to the state without its line below fails here.
static_assert(sizeof(Quaternion<D2>) == 4 * sizeof(D2));
static_assert(sizeof(LaneState<D2>) == sizeof(Quaternion<D2>) * 2 + sizeof(M2) + sizeof(Vector3<D2>) * 2 +
                                           sizeof(Matrix3<D2>) + sizeof(D2) + sizeof(LaneLowpassState<D2, 3>) * 3 +
                                           sizeof(LaneLowpassState<D2, 9>) + sizeof(LaneLowpassState<D2, 2>));

void restore_lane(LaneState<D2>& to, const LaneState<D2>& from, int lane) {
    take_lane(to.qg, from.qg, lane);
    take_lane(to.qa, from.qa, lane);
    take_lane(to.rest, from.rest, lane);
    take_lane(to.bias, from.bias, lane);
    take_lane(to.p, from.p, lane);
    take_lane(to.t_rest, from.t_rest, lane);
    take_lane(to.gbar, from.gbar, lane);
    take_lane(to.lp_rg, from.lp_rg, lane);
    take_lane(to.lp_ra, from.lp_ra, lane);
    take_lane(to.lp_a, from.lp_a, lane);
    take_lane(to.lp_r, from.lp_r, lane);
    take_lane(to.lp_rb, from.lp_rb, lane);
}

// The real-time filter, without its magnetometer stage, on one lane (T = double) or on two
// at once (T = D2).
template <class T>
class RealTime {
public:
    explicit RealTime(double ts)
        : ts_(ts),
          lp_rest_{lowpass_coefficients(rest_filter_tau, ts), rest_filter_tau, ts},
          lp_acc_{lowpass_coefficients(tau_acc, ts), tau_acc, ts} {
        // Covariances in (0.01 deg/s)^2: evaluate 100 * sigma first, then square.
        p0_ = std::pow(100.0 * bias_sigma_init, 2);
        v_ = std::pow(0.1 * 100.0, 2) * ts / bias_forgetting_time;
        const double pm = std::pow(100.0 * bias_sigma_motion, 2);
        w_motion_ = pm * pm / v_ + pm;
        w_vertical_ = w_motion_ / std::max(bias_vertical_forgetting_factor, 1e-10);
        const double pr = std::pow(100.0 * bias_sigma_rest, 2);
        w_rest_ = pr * pr / v_ + pr;
        clip_ = bias_clip * rho;
        const T zero{}, one = zero + 1.0, p0 = zero + p0_;
        s_.qg = {one, zero, zero, zero};
        s_.qa = {one, zero, zero, zero};
        s_.rest = invert(every_lane<T>());
        s_.bias = {zero, zero, zero};
        s_.p = {p0, zero, zero, zero, p0, zero, zero, zero, p0};
        s_.t_rest = zero;
        s_.gbar = {zero, zero, zero};
        s_.lp_rg.reset();
        s_.lp_ra.reset();
        s_.lp_a.reset();
        s_.lp_r.reset();
        s_.lp_rb.reset();
    }

    // One sample; `has_acc` tells whether it holds an accelerometer measurement.
    void update(const Vector3<T>& w, const Vector3<T>& a, bool has_acc)
        requires std::is_same_v<T, double>
    {
        update_gyr(w);
        if (has_acc) update_acc(a);
    }

    // One sample per lane; `has_acc` tells which lanes hold an accelerometer measurement.
    void update(const Vector3<T>& w, const Vector3<T>& a, bool has_acc0, bool has_acc1)
        requires std::is_same_v<T, D2>
    {
        update_gyr(w);
        if (has_acc0 && has_acc1) {
            update_acc(a);
        } else if (has_acc0 || has_acc1) {
            const LaneState<T> before = s_;
            update_acc(a);
            restore_lane(s_, before, has_acc0 ? 1 : 0);
        }
    }

    Vec3 bias(int lane) const {
        return {lane_of(s_.bias[0], lane), lane_of(s_.bias[1], lane), lane_of(s_.bias[2], lane)};
    }
    Mat3 covariance(int lane) const {
        Mat3 m;
        for (int j = 0; j < 9; ++j) m[j] = lane_of(s_.p[j], lane);
        return m;
    }
    bool rest(int lane) const { return lane_of(s_.rest, lane); }
    const Vector3<T>& bias_lanes() const { return s_.bias; }
    const Matrix3<T>& covariance_lanes() const { return s_.p; }

private:
    void update_gyr(const Vector3<T>& w) {
        LaneState<T>& s = s_;
        s.gbar = lp_rest_.run(s.lp_rg, w);
        const Vector3<T>& gb = s.gbar;
        const T dg = (w[0] - gb[0]) * (w[0] - gb[0]) + (w[1] - gb[1]) * (w[1] - gb[1]) + (w[2] - gb[2]) * (w[2] - gb[2]);
        const double th = rest_th_gyr * rho;
        const Mask<T> moved = either(either(either(dg >= th * th, magnitude(gb[0]) > clip_), magnitude(gb[1]) > clip_),
                                     magnitude(gb[2]) > clip_);
        s.t_rest = pick(moved, T{}, s.t_rest);
        s.rest = both(s.rest, invert(moved));
        gyro_step(s.qg, Vector3<T>{w[0] - s.bias[0], w[1] - s.bias[1], w[2] - s.bias[2]}, ts_);
    }

    void update_acc(const Vector3<T>& a) {
        LaneState<T>& s = s_;
        const Vector3<T> abar = lp_rest_.run(s.lp_ra, a);
        const T da =
            (a[0] - abar[0]) * (a[0] - abar[0]) + (a[1] - abar[1]) * (a[1] - abar[1]) + (a[2] - abar[2]) * (a[2] - abar[2]);
        const Mask<T> moved = da >= rest_th_acc * rest_th_acc;
        s.t_rest = pick(moved, T{}, s.t_rest + ts_);
        s.rest = both(invert(moved), either(s.rest, s.t_rest >= rest_min_t));

        const Vector3<T> a_i = lp_acc_.run(s.lp_a, rotate_by_matrix(s.qg, a));
        Vector3<T> e = rotate_by_matrix(s.qa, a_i);
        normalize_unless_tiny(e);
        s.qa = mul(inclination_step(e), s.qa);
        normalize_unless_tiny(s.qa);

        const Matrix3<T> r = rotation_matrix(mul(s.qa, s.qg));
        const std::array<T, 2> rb{r[0] * s.bias[0] + r[1] * s.bias[1] + r[2] * s.bias[2],
                                  r[3] * s.bias[0] + r[4] * s.bias[1] + r[5] * s.bias[2]};
        const Matrix3<T> rbar = lp_acc_.run(s.lp_r, r);
        const std::array<T, 2> rbbar = lp_acc_.run(s.lp_rb, rb);

        for (int j = 0; j < 3; ++j) s.p[4 * j] = pick(s.p[4 * j] < p0_, s.p[4 * j] + v_, s.p[4 * j]);
        Vector3<T> err;
        Matrix3<T> k, khp;
        if (all(s.rest)) {
            rest_gain(err, k, khp);
        } else if (none(s.rest)) {
            motion_gain(e, rbar, rbbar, err, k, khp);
        } else {
            Vector3<T> err_r;
            Matrix3<T> k_r, khp_r;
            rest_gain(err_r, k_r, khp_r);
            motion_gain(e, rbar, rbbar, err, k, khp);
            for (int j = 0; j < 3; ++j) err[j] = pick(s.rest, err_r[j], err[j]);
            for (int j = 0; j < 9; ++j) {
                k[j] = pick(s.rest, k_r[j], k[j]);
                khp[j] = pick(s.rest, khp_r[j], khp[j]);
            }
        }
        const Vector3<T> ke = mat_vec(k, err);
        for (int j = 0; j < 3; ++j) s.bias[j] += ke[j];
        for (int j = 0; j < 9; ++j) s.p[j] -= khp[j];
        clip(s.bias, clip_);
    }

    // At rest H = I: S = P + W, K = P S^-1, K H P = K P.
    void rest_gain(Vector3<T>& err, Matrix3<T>& k, Matrix3<T>& khp) const {
        const LaneState<T>& s = s_;
        err = {s.gbar[0] - s.bias[0], s.gbar[1] - s.bias[1], s.gbar[2] - s.bias[2]};
        clip(err, clip_);
        Matrix3<T> sm = s.p;
        for (int j = 0; j < 3; ++j) sm[4 * j] += w_rest_;
        k = mat_mul(s.p, inverse(sm));
        khp = mat_mul(k, s.p);
    }

    // In motion H = R: with T = P H^T, S = H T + W, K = T S^-1 and K H P = K T^T (P is a
    // covariance, so H P = T^T up to rounding).
    void motion_gain(const Vector3<T>& e, const Matrix3<T>& rbar, const std::array<T, 2>& rbbar, Vector3<T>& err,
                     Matrix3<T>& k, Matrix3<T>& khp) const {
        const LaneState<T>& s = s_;
        const Vector3<T> rbias = mat_vec(rbar, s.bias);
        err = {-e[1] / ts_ + rbbar[0] - rbias[0], e[0] / ts_ + rbbar[1] - rbias[1], -rbias[2]};
        clip(err, clip_);
        const Matrix3<T> t = mat_mul_bt(s.p, rbar);
        Matrix3<T> sm = mat_mul(rbar, t);
        sm[0] += w_motion_;
        sm[4] += w_motion_;
        sm[8] += w_vertical_;
        k = mat_mul(t, inverse(sm));
        khp = mat_mul_bt(k, t);
    }

    double ts_;
    LaneLowpass lp_rest_, lp_acc_;
    double p0_ = 0, v_ = 0, w_motion_ = 0, w_vertical_ = 0, w_rest_ = 0, clip_ = 0;
    LaneState<T> s_;
};

// Per-sample working record. `bias` is the estimate of the first pass to reach the sample,
// then the fused bias. The nine numbers after it serve three stages in turn, each through
// its own names, which keeps the record at 96 bytes a sample:
//   - the first pass's covariance of its estimate, until the second pass fuses them;
//   - then the final integration's step rotation at the sample, and whether it has one;
//   - then the integrated orientation and the accelerometer in the integration frame.
class Slot {
public:
    Vec3 bias;

    void set_pass_estimate(const Vec3& b, const Mat3& p) {
        bias = b;
        words_ = p;
    }
    const Mat3& covariance() const { return words_; }

    void set_step(const Quat& r, bool moving) { words_ = {r.w, r.x, r.y, r.z, moving ? 1.0 : 0.0, 0, 0, 0, 0}; }
    bool has_step() const { return words_[4] != 0.0; }
    Quat step() const { return {words_[0], words_[1], words_[2], words_[3]}; }

    void set_integrated(const Quat& q, const Vec3& acc) {
        words_ = {q.w, q.x, q.y, q.z, acc[0], acc[1], acc[2], 0, 0};
    }
    Quat orientation() const { return {words_[0], words_[1], words_[2], words_[3]}; }
    Vec3 accel() const { return {words_[4], words_[5], words_[6]}; }
    double& accel(std::size_t j) { return words_[4 + j]; }

private:
    std::array<double, 9> words_;
};
static_assert(sizeof(Slot) == 96, "vqf.h states the store's bytes a sample");

// Inverse-covariance weighting of the forward b1 and the backward -b2, in the form with
// one inversion: (P1^-1 + P2^-1)^-1 (P1^-1 b1 - P2^-1 b2) = b1 - P1 (P1 + P2)^-1 (b1 + b2).
template <class T>
VQF_INLINE Vector3<T> fuse(const Vector3<T>& b1, const Matrix3<T>& p1, const Vector3<T>& b2, const Matrix3<T>& p2) {
    Matrix3<T> sum;
    for (int j = 0; j < 9; ++j) sum[j] = p1[j] + p2[j];
    const Vector3<T> d = mat_vec(p1, mat_vec(inverse(sum), Vector3<T>{b1[0] + b2[0], b1[1] + b2[1], b1[2] + b2[2]}));
    return {b1[0] - d[0], b1[1] - d[1], b1[2] - d[2]};
}

// The working store: about 100 bytes a sample, hundreds of megabytes for a long log, on
// huge pages where the system has them. Move-only.
class SlotStore {
public:
    // n slots, or nothing when they would take more than `max_bytes` or the system does not
    // have the memory.
    static std::optional<SlotStore> allocate(std::size_t n, std::size_t max_bytes) {
        if (n > max_bytes / sizeof(Slot)) return std::nullopt;
        const std::size_t bytes = std::max<std::size_t>(n * sizeof(Slot), 1);
        void* p = std::malloc(bytes);
        if (!p) return std::nullopt;
        support::advise_large_pages(p, bytes);
        return SlotStore(static_cast<Slot*>(p));
    }
    Slot& operator[](std::size_t i) { return slots_.get()[i]; }

private:
    struct Free {
        void operator()(Slot* p) const noexcept { std::free(p); }
    };
    explicit SlotStore(Slot* p) : slots_(p) {}
    std::unique_ptr<Slot, Free> slots_;
};

VQF_INLINE bool has_measurement(const Vec3& a) { return !(a[0] == 0.0 && a[1] == 0.0 && a[2] == 0.0); }

// The two passes of the real-time filter and their fusion: each sample's slot ends with the
// fused bias and the final integration's step, and `rest` (when wanted) with bit 0 set
// where the forward pass saw rest, bit 1 where the backward one did. `slots` holds n
// records; those passes fill them before reading them.
//
// Side by side: lane 0 runs forward over sample i, lane 1 backward over sample n - 1 - i
// with the gyroscope negated. Where a lane meets a sample the other has passed, it fuses.
template <bool WantsRest, class Input>
VQF_INLINE void passes_side_by_side(const Input& in, std::size_t n, double ts, SlotStore& slots,
                                    std::vector<std::uint8_t>& rest) {
    constexpr bool wants_rest = WantsRest;
    RealTime<D2> f(ts);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = n - 1 - i;
        const Vec3 wf = in.gyr(i), af = in.acc(i);
        const Vec3 wb = in.gyr(k), ab = in.acc(k);
        f.update(Vector3<D2>{D2{wf[0], -wb[0]}, D2{wf[1], -wb[1]}, D2{wf[2], -wb[2]}},
                 Vector3<D2>{D2{af[0], ab[0]}, D2{af[1], ab[1]}, D2{af[2], ab[2]}}, has_measurement(af),
                 has_measurement(ab));
        if constexpr (wants_rest) {
            rest[i] |= f.rest(0) ? 1 : 0;
            rest[k] |= f.rest(1) ? 2 : 0;
        }
        if (i < k) {
            slots[i].set_pass_estimate(f.bias(0), f.covariance(0));
            slots[k].set_pass_estimate(f.bias(1), f.covariance(1));
        } else if (i == k) {
            Slot& s = slots[i];
            s.bias = fuse(f.bias(0), f.covariance(0), f.bias(1), f.covariance(1));
            const Vec3 w = in.gyr(i);
            Quat step{0, 0, 0, 0};
            const bool moving = step_rotation(Vec3{w[0] - s.bias[0], w[1] - s.bias[1], w[2] - s.bias[2]}, ts, step);
            s.set_step(step, moving);
        } else {
            // Both lanes fuse at once: forward estimate first, the backward one second.
            Slot& fwd_here = slots[i];  // holds the backward pass's record
            Slot& bwd_here = slots[k];  // holds the forward pass's record
            const Vector3<D2>& b = f.bias_lanes();
            const Matrix3<D2>& p = f.covariance_lanes();
            Vector3<D2> b1, b2;
            Matrix3<D2> p1, p2;
            for (int j = 0; j < 3; ++j) {
                b1[j] = D2{b[j][0], bwd_here.bias[j]};
                b2[j] = D2{fwd_here.bias[j], b[j][1]};
            }
            for (int j = 0; j < 9; ++j) {
                p1[j] = D2{p[j][0], bwd_here.covariance()[j]};
                p2[j] = D2{fwd_here.covariance()[j], p[j][1]};
            }
            const Vector3<D2> fused = fuse(b1, p1, b2, p2);
            for (int j = 0; j < 3; ++j) {
                fwd_here.bias[j] = fused[j][0];
                bwd_here.bias[j] = fused[j][1];
            }
            // The final integration's step rotations: their sines and cosines are taken here,
            // where the passes' serial chains leave the processor room, not in that chain.
            Vector3<D2> g;
            for (int j = 0; j < 3; ++j) g[j] = D2{wf[j], in.gyr(k)[j]} - fused[j];
            Quaternion<D2> step{};
            const M2 moving = step_rotation(g, ts, step);
            fwd_here.set_step({step.w[0], step.x[0], step.y[0], step.z[0]}, moving[0] != 0);
            bwd_here.set_step({step.w[1], step.x[1], step.y[1], step.z[1]}, moving[1] != 0);
        }
    }
}

// The plain form of the same: the forward pass over all samples, then the backward pass on
// a new filter, fusing as it goes, each on one lane. The side-by-side form must give the
// same bits.
template <bool WantsRest, class Input>
VQF_INLINE void passes_in_turn(const Input& in, std::size_t n, double ts, SlotStore& slots,
                               std::vector<std::uint8_t>& rest) {
    RealTime<double> fwd(ts);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 a = in.acc(i);
        fwd.update(in.gyr(i), a, has_measurement(a));
        if constexpr (WantsRest) rest[i] |= fwd.rest(0) ? 1 : 0;
        slots[i].set_pass_estimate(fwd.bias(0), fwd.covariance(0));
    }
    RealTime<double> bwd(ts);
    for (std::size_t k = n; k-- > 0;) {
        const Vec3 w = in.gyr(k), a = in.acc(k);
        bwd.update(Vec3{-w[0], -w[1], -w[2]}, a, has_measurement(a));
        if constexpr (WantsRest) rest[k] |= bwd.rest(0) ? 2 : 0;
        Slot& s = slots[k];
        s.bias = fuse(s.bias, s.covariance(), bwd.bias(0), bwd.covariance(0));
        Quat step{0, 0, 0, 0};
        const bool moving = step_rotation(Vec3{w[0] - s.bias[0], w[1] - s.bias[1], w[2] - s.bias[2]}, ts, step);
        s.set_step(step, moving);
    }
}

// The whole offline run over the n slots of `slots`.
template <bool SideBySide, class Input, class Sink>
VQF_INLINE void run_body(const Input& in, std::size_t n, double ts, Sink& sink, SlotStore& slots) {
    constexpr bool wants_rest = std::remove_cvref_t<Sink>::wants_rest;
    std::vector<std::uint8_t> rest;  // bit 0 forward, bit 1 backward
    if constexpr (wants_rest) rest.assign(n, 0);
    if constexpr (SideBySide)
        passes_side_by_side<wants_rest>(in, n, ts, slots, rest);
    else
        passes_in_turn<wants_rest>(in, n, ts, slots, rest);

    Quat q{1, 0, 0, 0};
    const LowpassCoefficients c = lowpass_coefficients(tau_acc, ts);
    Lowpass<3> lp(c, tau_acc, ts);
    for (std::size_t i = 0; i < n; ++i) {
        Slot& s = slots[i];
        if (s.has_step()) apply_step(q, s.step(), true);
        s.set_integrated(q, lp.run(rotate_by_matrix(q, in.acc(i))));
    }
    if (n > 0) {
        const Slot& last = slots[n - 1];
        lp.set_steady(last.accel());
    }
    for (std::size_t k = n; k-- > 0;) {
        Slot& s = slots[k];
        for (std::size_t j = 0; j < 3; ++j) s.accel(j) = lp.step(j, s.accel(j));
    }

    Quat qa{1, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const Slot& s = slots[i];
        Vec3 e = rotate_by_matrix(qa, s.accel());
        normalize_unless_tiny(e);
        qa = mul(inclination_step(e), qa);
        normalize_unless_tiny(qa);
        const Quat q6 = mul(qa, s.orientation());
        if constexpr (wants_rest)
            sink(i, q6, s.bias, rest[i] != 0);
        else
            sink(i, q6, s.bias, false);
    }
}

// The whole run compiled twice: for any x86-64, and with AVX2 (three-operand VEX forms and
// one-instruction lane selects) where the processor has it. FMA stays off in both: fused
// products would round differently.
template <bool SideBySide, class Input, class Sink>
[[gnu::flatten]] void run_baseline(const Input& in, std::size_t n, double ts, Sink& sink, SlotStore& slots) {
    run_body<SideBySide>(in, n, ts, sink, slots);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <bool SideBySide, class Input, class Sink>
[[gnu::target("avx2"), gnu::flatten]] void run_avx2(const Input& in, std::size_t n, double ts, Sink& sink,
                                                    SlotStore& slots) {
    run_body<SideBySide>(in, n, ts, sink, slots);
}

bool has_avx2() { return support::cpu::has_avx2(); }
#endif

// Fails when the working store cannot be had. Other allocations throw std::bad_alloc, which
// the entries below turn into the same error.
template <bool SideBySide, class Input, class Sink>
support::Expected<void, IntegratorError> run(const Input& in, std::size_t n, double ts, Sink sink,
                                             std::size_t max_store_bytes) {
    std::optional<SlotStore> slots = SlotStore::allocate(n, max_store_bytes);
    if (!slots) return support::unexpected(IntegratorError::AllocationFailed);
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_avx2()) {
        run_avx2<SideBySide>(in, n, ts, sink, *slots);
        return {};
    }
#endif
    run_baseline<SideBySide>(in, n, ts, sink, *slots);
    return {};
}

struct VectorInput {
    std::span<const Vec3> g, a;
    Vec3 gyr(std::size_t i) const { return g[i]; }
    Vec3 acc(std::size_t i) const { return a[i]; }
};

struct SampleInput {
    std::span<const motion_meta::IMUData> s;
    Vec3 gyr(std::size_t i) const { return s[i].gyro ? pvt::gyro_rad(*s[i].gyro) : Vec3{0, 0, 0}; }
    Vec3 acc(std::size_t i) const { return s[i].accl ? pvt::to_filter_axes(*s[i].accl) : Vec3{0, 0, 0}; }
};

struct CollectSink {
    static constexpr bool wants_rest = true;
    OfflineResult* r;
    void operator()(std::size_t i, const Quat& q, const Vec3& b, bool rest) const {
        r->orientation[i] = {q.w, q.x, q.y, q.z};
        r->bias[i] = b;
        r->rest[i] = rest;
    }
};

struct MapSink {
    static constexpr bool wants_rest = false;
    pvt::MapBuilder* out;
    std::span<const motion_meta::IMUData> s;
    void operator()(std::size_t i, const Quat& q, const Vec3&, bool) const {
        out->put(s[i].timestamp_ms, normalized(q));
    }
};

template <bool SideBySide>
support::Expected<OfflineResult, IntegratorError> offline(std::span<const Vec3> gyr, std::span<const Vec3> acc,
                                                          double ts_s, std::size_t max_store_bytes) {
    try {
        OfflineResult r;
        const std::size_t n = std::min(gyr.size(), acc.size());
        r.orientation.resize(n);
        r.bias.resize(n);
        r.rest.resize(n);
        const auto done = run<SideBySide>(VectorInput{gyr, acc}, n, ts_s, CollectSink{&r}, max_store_bytes);
        if (!done) return support::unexpected(done.error());
        return r;
    } catch (const std::bad_alloc&) {
        return support::unexpected(IntegratorError::AllocationFailed);
    }
}

}  // namespace

LowpassCoefficients lowpass_coefficients(double tau_s, double ts_s) {
    LowpassCoefficients c;
    if (tau_s < ts_s / 2) return c;
    const double fc = (std::numbers::sqrt2 / (2.0 * std::numbers::pi)) / tau_s;
    const double cc = std::tan(std::numbers::pi * fc * ts_s);
    const double d = cc * cc + std::numbers::sqrt2 * cc + 1.0;
    c.b0 = cc * cc / d;
    c.b1 = 2.0 * c.b0;
    c.b2 = c.b0;
    c.a1 = 2.0 * (cc * cc - 1.0) / d;
    c.a2 = (1.0 - std::numbers::sqrt2 * cc + cc * cc) / d;
    return c;
}

support::Expected<OfflineResult, IntegratorError> run_offline(std::span<const Vec3> gyr, std::span<const Vec3> acc,
                                                              double ts_s, std::size_t max_store_bytes) {
    return offline<true>(gyr, acc, ts_s, max_store_bytes);
}

support::Expected<OfflineResult, IntegratorError> run_offline_passes_in_turn(std::span<const Vec3> gyr,
                                                                             std::span<const Vec3> acc, double ts_s) {
    return offline<false>(gyr, acc, ts_s, unlimited_store);
}

QuaternionMap integrate_capped(std::span<const motion_meta::IMUData> samples, double duration_ms,
                               std::size_t max_store_bytes) {
    constexpr std::string_view log_target = "tarvelon_core::imu_integration";
    QuaternionMap out;
    if (samples.empty()) return out;
    const double ts = duration_ms / (static_cast<double>(samples.size()) * 1000.0);
    if (!(ts > 0.0) || !std::isfinite(ts)) {
        // The filter's coefficients need a positive sampling time; without one there is
        // nothing meaningful to integrate.
        support::log_error(log_target, "VQF needs a positive sample period, got duration_ms {}", duration_ms);
        return out;
    }
    std::optional<IntegratorError> failed;
    try {
        pvt::MapBuilder entries(out, samples.size());
        const auto done =
            run<true>(SampleInput{samples}, samples.size(), ts, MapSink{&entries, samples}, max_store_bytes);
        if (done)
            entries.finish();
        else
            failed = done.error();
    } catch (const std::bad_alloc&) {
        failed = IntegratorError::AllocationFailed;
    }
    if (failed) {
        support::log_error(log_target, "VQF stopped on {} samples: {}", samples.size(), message(*failed));
        return QuaternionMap{};
    }
    return out;
}

}  // namespace vqf

QuaternionMap integrate_vqf(std::span<const motion_meta::IMUData> samples, double duration_ms) {
    return vqf::integrate_capped(samples, duration_ms, vqf::unlimited_store);
}

}  // namespace tarvelon_core::imu_integration
