#pragma once
// One run of a recursive filter (state = step(state, input)) over a long sequence,
// cut into stretches that run side by side.
//
// Each step moves the state a fraction f of the way to its input, the same fraction
// whatever the state, so a difference in the starting state shrinks by about 1 − f per
// step, and 1 − f <= e^−f. A stretch therefore starts some way before its first
// position, from the input there, and runs without writing until the fractions passed
// add up to kForgetSum (a factor e^−40): by then it holds the state the whole run would
// have. That is still checked afterwards, stretch by stretch in order, against the last
// state of the stretch before; one that disagrees is run again from that state, so the
// result never depends on the argument above. Stretch borders depend on the data
// alone, not on the number of threads.

#include <Eigen/Geometry>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tarvelon_core::smoothing::detail {

inline constexpr double kForgetSum = 40.0;
inline constexpr std::size_t kStretchLength = std::size_t{1} << 17;
// A lead-in longer than this many stretches is not worth it: the border is dropped.
inline constexpr std::size_t kMaxLeadInStretches = 4;
// Largest component difference at which a lead-in counts as having reached the state.
// Per-axis runs that started apart meet only to some 1e-14, even led in at the right
// length (the length's rounding drift differs during the lead-in); a tighter agreement
// sends many stretches of a slow filter back to the plain way.
inline constexpr double kStateAgreement = 5e-14;
// Largest relative length difference that is rescaled rather than run again; it changes
// a filter that reads the length by less than kStateAgreement.
inline constexpr double kLengthAgreement = 1e-12;

struct Stretch {
    std::size_t lead_in;  // first position stepped, without writing before `begin`
    std::size_t begin, end;
};

// Borders every `length` positions of n, each with the lead-in that `fraction(p)` (the
// smallest step fraction at position p, at most 1) says it needs.
template <class Fraction>
std::vector<Stretch> plan_stretches(std::size_t n, const Fraction& fraction, std::size_t length = kStretchLength) {
    const std::size_t borders = n > length ? (n - 1) / length : 0;
    std::vector<std::size_t> lead_in(borders, n);  // n: not reached
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, borders, 1), [&](const auto& r) {
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
            const std::size_t first = (b + 1) * length;
            const std::size_t limit = first > kMaxLeadInStretches * length ? first - kMaxLeadInStretches * length : 0;
            double sum = 0.0;
            for (std::size_t p = first; p-- > limit;) {
                sum += fraction(p);
                if (sum >= kForgetSum || p == 0) {  // from position 0 it is the whole run's own start
                    lead_in[b] = p;
                    break;
                }
            }
        }
    });
    std::vector<Stretch> plan{{0, 0, n}};
    for (std::size_t b = 0; b < borders; ++b) {
        if (lead_in[b] == n) continue;
        const std::size_t first = (b + 1) * length;
        plan.back().end = first;
        plan.push_back({lead_in[b], first, n});
    }
    return plan;
}

// Whether a and sign·b agree in every component to `tolerance` (NaN never does).
inline bool agree(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double sign,
                  double tolerance = kStateAgreement) noexcept {
    for (int c = 0; c < 4; ++c) {
        if (!(std::abs(a.coeffs()[c] - sign * b.coeffs()[c]) <= tolerance)) return false;
    }
    return true;
}

inline Eigen::Quaterniond scaled(const Eigen::Quaterniond& q, double f) noexcept {
    return Eigen::Quaterniond(q.coeffs() * f);
}

// Runs `plan`. `range(state, from, to, write)` steps positions [from, to) from `state`,
// storing each new state at its position when `write`, and returns the last state;
// `input(p)` and `output(p)` are the orientations at position p (different storage:
// a stretch run again reads its inputs afresh).
//
// Steps that do not renormalise carry the state's length along unchanged but for
// rounding, which drifts by some 1e-17 per step; a lead-in cannot learn that drift,
// and a filter that reads the length (an Euler angle from an unnormalised matrix)
// turns it into a slightly different step. Such stretches are run a second time, led
// in from where the first runs put the single run's state, so that the result is the
// one a single run gives.
template <class Range, class Input, class Output>
void run_stretches(const std::vector<Stretch>& plan, const Range& range, const Input& input, const Output& output) {
    using Quat = Eigen::Quaterniond;
    const std::size_t m = plan.size();
    // Per stretch: the state it started its own writes from and its last state; the
    // stretch each lead-in starts in, which notes its state there.
    std::vector<Quat> start(m, Quat::Identity()), last(m, Quat::Identity()), at_lead_in(m, Quat::Identity());
    std::vector<std::size_t> owner(m, 0);
    std::vector<std::vector<std::size_t>> hosted(m);  // by position
    for (std::size_t k = 1; k < m; ++k) {
        std::size_t j = k - 1;
        while (j > 0 && plan[j].begin > plan[k].lead_in) --j;
        owner[k] = j;
        hosted[j].push_back(k);
    }
    for (auto& h : hosted) {
        std::sort(h.begin(), h.end(), [&](std::size_t a, std::size_t b) { return plan[a].lead_in < plan[b].lead_in; });
    }
    auto run = [&](std::size_t k, Quat state) {
        const Stretch& s = plan[k];
        start[k] = state;
        std::size_t from = s.begin;
        for (const std::size_t h : hosted[k]) {
            const std::size_t to = plan[h].lead_in + 1;
            state = range(state, from, to, true);
            at_lead_in[h] = state;
            from = to;
        }
        last[k] = range(state, from, s.end, true);
    };
    auto each = [&](const std::vector<std::size_t>& ks, const auto& f) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ks.size(), 1), [&](const auto& r) {
            for (std::size_t j = r.begin(); j != r.end(); ++j) f(ks[j]);
        }, tbb::simple_partitioner());
    };
    std::vector<std::size_t> all(m);
    for (std::size_t k = 0; k < m; ++k) all[k] = k;
    each(all, [&](std::size_t k) {
        const Stretch& s = plan[k];
        Quat state = input(s.lead_in);
        if (s.lead_in < s.begin) state = range(state, s.lead_in, s.begin, false);
        run(k, state);
    });

    // What each stretch's outputs are to the single run's, as a signed factor.
    std::vector<double> factor(m, 1.0);
    std::vector<std::size_t> again, negate;
    for (std::size_t k = 1; k < m; ++k) {
        const Quat before = scaled(last[k - 1], factor[k - 1]);
        if (agree(start[k], before, 1.0)) continue;
        if (agree(start[k], before, -1.0)) {  // q and −q are one rotation; steps keep the sign exactly
            factor[k] = -1.0;
            negate.push_back(k);
            continue;
        }
        const double ratio = before.norm() / start[k].norm();
        const double sign = start[k].coeffs().dot(before.coeffs()) < 0.0 ? -1.0 : 1.0;
        factor[k] = sign * ratio;
        again.push_back(k);  // an unforgotten start is left to the check below
    }
    // A second run leads in from the state the first runs give for its lead-in start,
    // at the single run's length there, and takes that length again where it begins.
    // The second runs rewrite the first runs' notes, so they read copies.
    const std::vector<Quat> last1 = last, noted = at_lead_in;
    each(again, [&](std::size_t k) {
        const Stretch& s = plan[k];
        Quat state = range(scaled(noted[k], factor[owner[k]]), s.lead_in + 1, s.begin, false);
        const Quat before = scaled(last1[k - 1], factor[k - 1]);
        const double to = before.norm() / state.norm();
        run(k, scaled(state, state.coeffs().dot(before.coeffs()) < 0.0 ? -to : to));
    });
    each(negate, [&](std::size_t k) {
        for (std::size_t p = plan[k].begin; p < plan[k].end; ++p) output(p).coeffs() = -output(p).coeffs();
        start[k].coeffs() = -start[k].coeffs();
    });

    // The check, in order: a stretch that started from the state the one before ended in
    // stays; one that differs from it only in length by a rounding drift (which the
    // second runs predict to some 1e-14) is rescaled; any other is run again from that
    // state, the plain way.
    std::vector<double> rescale(m, 1.0);
    for (std::size_t k = 1; k < m; ++k) {
        const Quat before = scaled(output(plan[k].begin - 1), rescale[k - 1]);
        if (agree(start[k], before, 1.0)) continue;
        const double ratio = before.norm() / start[k].norm();
        if (std::abs(ratio - 1.0) <= kLengthAgreement && agree(scaled(start[k], ratio), before, 1.0)) {
            rescale[k] = ratio;
            continue;
        }
        run(k, before);
    }
    std::vector<std::size_t> rescaled;
    for (std::size_t k = 1; k < m; ++k) {
        if (rescale[k] != 1.0) rescaled.push_back(k);
    }
    each(rescaled, [&](std::size_t k) {
        for (std::size_t p = plan[k].begin; p < plan[k].end; ++p) output(p).coeffs() *= rescale[k];
    });
}

}  // namespace tarvelon_core::smoothing::detail
