#include "src/core/imu_integration/vqf.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <vector>

#include "src/core/imu_integration/math_pvt.h"
#include "support/log.h"

namespace tarvelon_core::imu_integration {

namespace vqf {

namespace {

using Mat3 = std::array<double, 9>;  // row-major

constexpr double eps = 2.220446049250313e-16;

// The helpers run several times per sample in each pass; keep them inline.
#define VQF_INLINE [[gnu::always_inline]] inline
constexpr double rho = pvt::deg_to_rad;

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

// ---- small linear algebra; formulas in the order the method states them ----

VQF_INLINE Quat4 qmul(const Quat4& p, const Quat4& q) {
    return {p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3],
            p[0] * q[1] + p[1] * q[0] + p[2] * q[3] - p[3] * q[2],
            p[0] * q[2] - p[1] * q[3] + p[2] * q[0] + p[3] * q[1],
            p[0] * q[3] + p[1] * q[2] - p[2] * q[1] + p[3] * q[0]};
}

// Rotation matrix of q, not normalised first.
VQF_INLINE Mat3 rot_matrix(const Quat4& q) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (w * y + x * z),
            2 * (w * z + x * y),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (w * x + y * z),     1 - 2 * (x * x + y * y)};
}

VQF_INLINE Vec3 mat_vec(const Mat3& m, const Vec3& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

VQF_INLINE Vec3 rot(const Quat4& q, const Vec3& v) { return mat_vec(rot_matrix(q), v); }

template <std::size_t N>
VQF_INLINE void normalize_in_place(std::array<double, N>& v) {
    double s = 0.0;
    for (double c : v) s += c * c;
    const double n = std::sqrt(s);
    if (n < eps) return;
    for (double& c : v) c /= n;
}

VQF_INLINE Mat3 mat_mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

// a * b^T
VQF_INLINE Mat3 mat_mul_bt(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[3 * j] + a[3 * i + 1] * b[3 * j + 1] + a[3 * i + 2] * b[3 * j + 2];
    return r;
}

// Cofactor inverse; a (near) singular matrix gives the zero matrix.
VQF_INLINE Mat3 inverse(const Mat3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double A = e * i - f * h, B = f * g - d * i, C = d * h - e * g;
    const double D = c * h - b * i, E = a * i - c * g, F = b * g - a * h;
    const double G = b * f - c * e, H = c * d - a * f, I = a * e - b * d;
    const double det = a * A + b * B + c * C;
    if (det >= -eps && det <= eps) return Mat3{};
    const double r = 1.0 / det;
    return {A * r, D * r, G * r, B * r, E * r, H * r, C * r, F * r, I * r};
}

VQF_INLINE void clip(Vec3& v, double lim) {
    for (double& c : v) c = std::clamp(c, -lim, lim);
}

// One gyroscope step: q <- q (x) exp(g ts / 2), exact in the angle.
VQF_INLINE void gyro_step(Quat4& q, const Vec3& g, double ts) {
    const double n = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    if (!(n > eps)) return;
    const double angle = n * ts;
    const double c = std::cos(angle / 2);
    const double s = std::sin(angle / 2) / n;
    q = qmul(q, Quat4{c, s * g[0], s * g[1], s * g[2]});
    normalize_in_place(q);
}

// Shortest rotation taking the unit vector e onto +z.
VQF_INLINE Quat4 inclination_step(const Vec3& e) {
    const double cw = std::sqrt((e[2] + 1) / 2);
    if (cw > 1e-6) return {cw, 0.5 * e[1] / cw, -0.5 * e[0] / cw, 0.0};
    return {0.0, 1.0, 0.0, 0.0};
}

// N-channel low-pass that outputs the running mean until count * ts reaches tau, then
// filters on from the steady state of that mean.
template <std::size_t N>
class Lowpass {
public:
    Lowpass(const LowpassCoefficients& c, double tau, double ts) : c_(c), tau_(tau), ts_(ts) {}
    void reset() {
        startup_ = true;
        count_ = 0.0;
        sum_.fill(0.0);
    }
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

// The real-time filter, without its magnetometer stage.
class RealTime {
public:
    explicit RealTime(double ts)
        : ts_(ts),
          f_acc_(lowpass_coefficients(tau_acc, ts)),
          f_rest_(lowpass_coefficients(rest_filter_tau, ts)),
          lp_rg_(f_rest_, rest_filter_tau, ts),
          lp_ra_(f_rest_, rest_filter_tau, ts),
          lp_a_(f_acc_, tau_acc, ts),
          lp_r_(f_acc_, tau_acc, ts),
          lp_rb_(f_acc_, tau_acc, ts) {
        // Covariances in (0.01 deg/s)^2: evaluate 100 * sigma first, then square.
        p0_ = std::pow(100.0 * bias_sigma_init, 2);
        v_ = std::pow(0.1 * 100.0, 2) * ts / bias_forgetting_time;
        const double pm = std::pow(100.0 * bias_sigma_motion, 2);
        w_motion_ = pm * pm / v_ + pm;
        w_vertical_ = w_motion_ / std::max(bias_vertical_forgetting_factor, 1e-10);
        const double pr = std::pow(100.0 * bias_sigma_rest, 2);
        w_rest_ = pr * pr / v_ + pr;
        clip_ = bias_clip * rho;
        reset();
    }

    void reset() {
        qg_ = {1, 0, 0, 0};
        qa_ = {1, 0, 0, 0};
        rest_ = false;
        bias_ = {0, 0, 0};
        p_ = {p0_, 0, 0, 0, p0_, 0, 0, 0, p0_};
        t_rest_ = 0.0;
        gbar_ = {0, 0, 0};
        lp_rg_.reset();
        lp_ra_.reset();
        lp_a_.reset();
        lp_r_.reset();
        lp_rb_.reset();
    }

    void update(const Vec3& w, const Vec3& a) {
        update_gyr(w);
        update_acc(a);
    }

    const Vec3& bias() const { return bias_; }
    const Mat3& covariance() const { return p_; }
    bool rest() const { return rest_; }

private:
    void update_gyr(const Vec3& w) {
        gbar_ = lp_rg_.run(w);
        const double dg = (w[0] - gbar_[0]) * (w[0] - gbar_[0]) + (w[1] - gbar_[1]) * (w[1] - gbar_[1]) +
                          (w[2] - gbar_[2]) * (w[2] - gbar_[2]);
        const double th = rest_th_gyr * rho;
        if (dg >= th * th || std::abs(gbar_[0]) > clip_ || std::abs(gbar_[1]) > clip_ || std::abs(gbar_[2]) > clip_) {
            t_rest_ = 0.0;
            rest_ = false;
        }
        gyro_step(qg_, Vec3{w[0] - bias_[0], w[1] - bias_[1], w[2] - bias_[2]}, ts_);
    }

    void update_acc(const Vec3& a) {
        if (a[0] == 0.0 && a[1] == 0.0 && a[2] == 0.0) return;  // no measurement

        const Vec3 abar = lp_ra_.run(a);
        const double da =
            (a[0] - abar[0]) * (a[0] - abar[0]) + (a[1] - abar[1]) * (a[1] - abar[1]) + (a[2] - abar[2]) * (a[2] - abar[2]);
        if (da >= rest_th_acc * rest_th_acc) {
            t_rest_ = 0.0;
            rest_ = false;
        } else {
            t_rest_ += ts_;
            if (t_rest_ >= rest_min_t) rest_ = true;
        }

        const Vec3 a_i = lp_a_.run(rot(qg_, a));
        Vec3 e = rot(qa_, a_i);
        normalize_in_place(e);
        qa_ = qmul(inclination_step(e), qa_);
        normalize_in_place(qa_);

        const Mat3 r = rot_matrix(qmul(qa_, qg_));
        const std::array<double, 2> rb{r[0] * bias_[0] + r[1] * bias_[1] + r[2] * bias_[2],
                                       r[3] * bias_[0] + r[4] * bias_[1] + r[5] * bias_[2]};
        const Mat3 rbar = lp_r_.run(r);
        const std::array<double, 2> rbbar = lp_rb_.run(rb);

        Vec3 err;
        for (int j = 0; j < 3; ++j)
            if (p_[4 * j] < p0_) p_[4 * j] += v_;
        if (rest_) {
            // H = I: S = P + W, K = P S^-1, P -= K P.
            err = {gbar_[0] - bias_[0], gbar_[1] - bias_[1], gbar_[2] - bias_[2]};
            clip(err, clip_);
            Mat3 s = p_;
            for (int j = 0; j < 3; ++j) s[4 * j] += w_rest_;
            const Mat3 k = mat_mul(p_, inverse(s));
            kalman_correct(k, err, mat_mul(k, p_));
        } else {
            // H = R: with T = P H^T, S = H T + W, K = T S^-1 and K H P = K T^T (P is a
            // covariance, so H P = T^T up to rounding).
            const Vec3 rbias = mat_vec(rbar, bias_);
            err = {-e[1] / ts_ + rbbar[0] - rbias[0], e[0] / ts_ + rbbar[1] - rbias[1], -rbias[2]};
            clip(err, clip_);
            const Mat3 t = mat_mul_bt(p_, rbar);
            Mat3 s = mat_mul(rbar, t);
            s[0] += w_motion_;
            s[4] += w_motion_;
            s[8] += w_vertical_;
            const Mat3 k = mat_mul(t, inverse(s));
            kalman_correct(k, err, mat_mul_bt(k, t));
        }
        clip(bias_, clip_);
    }

    void kalman_correct(const Mat3& k, const Vec3& err, const Mat3& khp) {
        const Vec3 ke = mat_vec(k, err);
        for (int j = 0; j < 3; ++j) bias_[j] += ke[j];
        for (int j = 0; j < 9; ++j) p_[j] -= khp[j];
    }

    double ts_;
    LowpassCoefficients f_acc_, f_rest_;
    double p0_ = 0, v_ = 0, w_motion_ = 0, w_vertical_ = 0, w_rest_ = 0, clip_ = 0;
    Quat4 qg_{}, qa_{};
    bool rest_ = false;
    Vec3 bias_{};
    Mat3 p_{};
    double t_rest_ = 0;
    Vec3 gbar_{};
    Lowpass<3> lp_rg_, lp_ra_, lp_a_;
    Lowpass<9> lp_r_;
    Lowpass<2> lp_rb_;
};

// Per-sample working record, reused across stages: forward bias and covariance, then the
// fused bias, the integrated quaternion (info 0..3) and the accelerometer in frame I (4..6).
struct Slot {
    Vec3 b;      // forward bias, then fused bias
    Mat3 info;
};

template <class Input, class Sink>
void run(const Input& in, std::size_t n, double ts, Sink&& sink) {
    constexpr bool wants_rest = std::remove_cvref_t<Sink>::wants_rest;
    std::vector<Slot> slots(n);
    std::vector<bool> rest;
    if constexpr (wants_rest) rest.assign(n, false);
    RealTime f(ts);
    for (std::size_t i = 0; i < n; ++i) {
        f.update(in.gyr(i), in.acc(i));
        slots[i].b = f.bias();
        slots[i].info = f.covariance();
        if constexpr (wants_rest) rest[i] = f.rest();
    }
    f.reset();
    for (std::size_t k = n; k-- > 0;) {
        const Vec3 w = in.gyr(k);
        f.update(Vec3{-w[0], -w[1], -w[2]}, in.acc(k));
        if constexpr (wants_rest) rest[k] = rest[k] || f.rest();
        // Inverse-covariance weighting of b1 and -b2, in the form with one inversion:
        // (P1^-1 + P2^-1)^-1 (P1^-1 b1 - P2^-1 b2) = b1 - P1 (P1 + P2)^-1 (b1 + b2).
        Slot& s = slots[k];
        const Mat3& p1 = s.info;
        const Mat3& p2 = f.covariance();
        const Vec3& b2 = f.bias();
        Mat3 sum;
        for (int j = 0; j < 9; ++j) sum[j] = p1[j] + p2[j];
        const Vec3 d = mat_vec(p1, mat_vec(inverse(sum), Vec3{s.b[0] + b2[0], s.b[1] + b2[1], s.b[2] + b2[2]}));
        s.b = {s.b[0] - d[0], s.b[1] - d[1], s.b[2] - d[2]};
    }

    Quat4 q{1, 0, 0, 0};
    const LowpassCoefficients c = lowpass_coefficients(tau_acc, ts);
    Lowpass<3> lp(c, tau_acc, ts);
    for (std::size_t i = 0; i < n; ++i) {
        Slot& s = slots[i];
        const Vec3 w = in.gyr(i);
        gyro_step(q, Vec3{w[0] - s.b[0], w[1] - s.b[1], w[2] - s.b[2]}, ts);
        const Vec3 alpha = lp.run(rot(q, in.acc(i)));
        s.info = {q[0], q[1], q[2], q[3], alpha[0], alpha[1], alpha[2], 0, 0};
    }
    if (n > 0) {
        const Slot& last = slots[n - 1];
        lp.set_steady(Vec3{last.info[4], last.info[5], last.info[6]});
    }
    for (std::size_t k = n; k-- > 0;) {
        Slot& s = slots[k];
        for (std::size_t j = 0; j < 3; ++j) s.info[4 + j] = lp.step(j, s.info[4 + j]);
    }

    Quat4 qa{1, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const Slot& s = slots[i];
        Vec3 e = rot(qa, Vec3{s.info[4], s.info[5], s.info[6]});
        normalize_in_place(e);
        qa = qmul(inclination_step(e), qa);
        normalize_in_place(qa);
        const Quat4 q6 = qmul(qa, Quat4{s.info[0], s.info[1], s.info[2], s.info[3]});
        if constexpr (wants_rest)
            sink(i, q6, s.b, static_cast<bool>(rest[i]));
        else
            sink(i, q6, s.b, false);
    }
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
    void operator()(std::size_t i, const Quat4& q, const Vec3& b, bool rest) const {
        r->orientation[i] = q;
        r->bias[i] = b;
        r->rest[i] = rest;
    }
};

struct MapSink {
    static constexpr bool wants_rest = false;
    QuaternionMap* out;
    std::span<const motion_meta::IMUData> s;
    void operator()(std::size_t i, const Quat4& q, const Vec3&, bool) const {
        pvt::put(*out, s[i].timestamp_ms, pvt::normalized(pvt::Quat{q[0], q[1], q[2], q[3]}));
    }
};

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

OfflineResult run_offline(std::span<const Vec3> gyr, std::span<const Vec3> acc, double ts_s) {
    OfflineResult r;
    const std::size_t n = std::min(gyr.size(), acc.size());
    r.orientation.resize(n);
    r.bias.resize(n);
    r.rest.resize(n);
    run(VectorInput{gyr, acc}, n, ts_s, CollectSink{&r});
    return r;
}

}  // namespace vqf

QuaternionMap integrate_vqf(std::span<const motion_meta::IMUData> samples, double duration_ms) {
    QuaternionMap out;
    if (samples.empty()) return out;
    const double ts = duration_ms / (static_cast<double>(samples.size()) * 1000.0);
    if (!(ts > 0.0) || !std::isfinite(ts)) {
        // The filter's coefficients need a positive sampling time; without one there is
        // nothing meaningful to integrate.
        support::log_error("tarvelon_core::imu_integration", "VQF needs a positive sample period, got duration_ms {}",
                           duration_ms);
        return out;
    }
    vqf::run(vqf::SampleInput{samples}, samples.size(), ts, vqf::MapSink{&out, samples});
    return out;
}

}  // namespace tarvelon_core::imu_integration
