// A filter run cut into stretches that run side by side must give what one run gives.
#include "smoothing_test_util.h"

#include "src/core/smoothing/parallel_runs_pvt.h"
#include "src/core/smoothing/quaternion_math_pvt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using namespace smoothing_test;
using namespace tarvelon_core::smoothing::detail;

constexpr std::size_t kLength = 2048;  // short stretches, so that a small track has many

struct Case {
    const char* name;
    bool per_axis;
    std::function<double(std::size_t)> fraction;  // the step fraction the filter uses
    std::function<double(std::size_t)> claimed;   // what the plan is told
    bool flip_second_half;                        // inputs switch to −q half-way
};

double moderate(std::size_t i) { return 0.01 + 0.005 * std::sin(static_cast<double>(i) * 1e-3); }
double smallest_of_axes(std::size_t i) { return 0.7 * moderate(i); }  // the pitch's, below

std::vector<Quat> run_case(const Case& c, bool stretched, std::size_t* stretches = nullptr) {
    const std::size_t n = 40'000;
    std::vector<Quat> in(n), out(n);
    for (std::size_t i = 0; i < n; ++i) {
        in[i] = shaky(static_cast<int>(i));
        if (c.flip_second_half && i >= n / 2) in[i].coeffs() = -in[i].coeffs();
    }
    auto range = [&](Quat s, std::size_t from, std::size_t to, bool write) {
        for (std::size_t p = from; p < to; ++p) {
            const double f = c.fraction(p);
            s = c.per_axis ? euler_fraction_step(s, in[p], {f, f * 0.7, f * 1.3}) : slerp_shortest(s, in[p], f);
            if (write) out[p] = s;
        }
        return s;
    };
    if (!stretched) {
        range(in[0], 0, n, true);
        return out;
    }
    const auto plan = plan_stretches(n, c.claimed, kLength);
    if (stretches) *stretches = plan.size();
    run_stretches(
        plan, range, [&](std::size_t p) -> const Quat& { return in[p]; },
        [&](std::size_t p) -> Quat& { return out[p]; });
    return out;
}

double largest_difference(const std::vector<Quat>& a, const std::vector<Quat>& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = (a[i].coeffs() - b[i].coeffs()).cwiseAbs().maxCoeff();
        worst = std::isnan(d) ? INFINITY : std::max(worst, d);
    }
    return worst;
}

TEST(ParallelRuns, StretchesGiveTheSingleRun) {
    const auto tiny = [](std::size_t) { return 2e-4; };
    const Case cases[] = {
        {"joint", false, moderate, moderate, false},
        // The per-axis step keeps the state's length, which drifts by rounding.
        {"per axis", true, moderate, smallest_of_axes, false},
        // A stretch that starts from −q is the same rotation and is negated.
        {"joint, sign change", false, moderate, moderate, true},
        {"per axis, sign change", true, moderate, smallest_of_axes, true},
        // A plan told the filter forgets fast when it does not: the check runs every
        // stretch again from the state before it.
        {"wrong plan", true, tiny, [](std::size_t) { return 1.0; }, false},
    };
    for (const Case& c : cases) {
        std::size_t stretches = 0;
        const auto single = run_case(c, false), parallel = run_case(c, true, &stretches);
        EXPECT_EQ(stretches, 20u) << c.name;
        // Within about the agreement a stretch must reach at its border (rounding alone
        // keeps per-axis runs that started apart some 1e-14 from each other).
        EXPECT_LE(largest_difference(single, parallel), 2 * kStateAgreement) << c.name;
    }
    // A filter too slow to forget within four stretches: only the borders that can lead
    // in from the run's start are kept, and those repeat the single run exactly.
    std::size_t stretches = 0;
    const Case slow{"slow", false, tiny, tiny, false};
    EXPECT_EQ(largest_difference(run_case(slow, false), run_case(slow, true, &stretches)), 0.0);
    EXPECT_EQ(stretches, 5u);
}

TEST(ParallelRuns, PlanBordersAndLeadIns) {
    // Fractions of 1/64 add up to 40 in 2,560 steps; a border closer to the start than
    // that leads in from position 0, the run's own start.
    const auto plan = plan_stretches(3 * kLength + 5, [](std::size_t) { return 1.0 / 64; }, kLength);
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0].begin, 0u);
    EXPECT_EQ(plan[0].end, kLength);
    EXPECT_EQ(plan[1].begin, kLength);
    EXPECT_EQ(plan[1].lead_in, 0u);
    EXPECT_EQ(plan[2].lead_in, 2 * kLength - 2560);
    EXPECT_EQ(plan[3].lead_in, 3 * kLength - 2560);
    EXPECT_EQ(plan[3].end, 3 * kLength + 5);
    // Exactly one stretch's worth is not cut; a negative fraction (a step away from the
    // input) lengthens the lead-in.
    EXPECT_EQ(plan_stretches(kLength, [](std::size_t) { return 1.0; }, kLength).size(), 1u);
    const auto back = plan_stretches(
        2 * kLength, [](std::size_t p) { return p + 10 == kLength ? -5.0 : 1.0; }, kLength);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].lead_in, kLength - 46);
}

}  // namespace
