/*
 * Turns a row of stored differences into field values in place, one row per frame. make checks the
 * resolved predictors once and gathers the P list into runs, so that predict_p chooses a case per
 * run and not per field. The predict functions add each prediction with wrapping arithmetic.
 * predict_p also advances the Increment counts, so it has to be called once for each P frame, in
 * stream order; the other two change only the row.
 */
#include "rotorlog/src/stream/predictor.h"

#include "support/cast.h"

namespace rotorlog::detail {

using support::wrapping_add;
using support::wrapping_sub;

std::optional<Predictors> Predictors::make(std::span<const IPredictor> i, std::span<const PPredictor> p,
                                           std::span<const GPredictor> g, std::size_t main_len,
                                           std::size_t gps_len) {
    if (i.size() != main_len || p.size() != main_len || g.size() != gps_len) return std::nullopt;
    // Run bounds and the loop counter below have 32 bits; with a longer list k would wrap to 0 and
    // the loop would never end.
    if (main_len > UINT32_MAX) return std::nullopt;
    Predictors r;
    r.main_len_ = main_len;
    for (const IPredictor& ip : i)
        if (ip.kind == IKind::AddField && ip.source >= main_len) return std::nullopt;
    for (const GPredictor& gp : g) {
        if (gp.kind == GKind::HomeCoordinates && gp.index > 1) return std::nullopt;
        if (gp.kind == GKind::LastMainFrameTime && gp.index >= main_len) return std::nullopt;
    }
    r.i_.assign(i.begin(), i.end());
    r.g_.assign(g.begin(), g.end());
    for (std::uint32_t k = 0; k < p.size(); ++k) {
        const PKind kind = p[k].kind;
        if (kind == PKind::Increment) {
            const Increment& inc = p[k].increment;
            if (inc.step.denominator == 0 || inc.remainder >= inc.step.denominator) return std::nullopt;
            // The state index is the size before the push, which is where the next statement puts
            // the new state.
            r.p_runs_.push_back(Run{kind, k, k + 1, static_cast<std::uint32_t>(r.increments_.size())});
            // A step of 3/2 splits into whole 1 and remainder 1.
            r.increments_.push_back(IncrementState{inc, std::uint64_t{inc.step.numerator} / inc.step.denominator,
                                                   std::uint32_t{inc.step.numerator} % inc.step.denominator});
        } else if (!r.p_runs_.empty() && r.p_runs_.back().kind == kind && r.p_runs_.back().end == k) {
            // Kinds None, Previous, Previous, Increment give the runs [0,1), [1,3) and [3,4).
            // Increment fields never come here, so two neighbours keep separate states.
            ++r.p_runs_.back().end;
        } else {
            r.p_runs_.push_back(Run{kind, k, k + 1, 0});
        }
    }
    return r;
}

void Predictors::predict_i(std::span<std::int64_t> row, std::span<const std::int64_t> previous) const {
    if (row.size() != main_len_ || previous.size() != main_len_) return;
    // Ascending order is needed: an earlier source must be finished before it is added. With a
    // stored 5, a source of 1100 in this row gives 1105, while a later source that held 1000 in
    // the last main frame gives 1005.
    for (std::size_t k = 0; k < i_.size(); ++k) {
        const IPredictor& ip = i_[k];
        if (ip.kind == IKind::AddConstant) {
            row[k] = wrapping_add(row[k], ip.value);
        } else {
            // A source before this field already holds this frame's value; one at or
            // after it still holds the last main frame's.
            const std::int64_t add = ip.source < k ? row[ip.source] : previous[ip.source];
            row[k] = wrapping_add(row[k], add);
        }
    }
}

void Predictors::predict_p(std::span<std::int64_t> row, std::span<const std::int64_t> previous,
                           std::span<const std::int64_t> before_previous) {
    if (row.size() != main_len_ || previous.size() != main_len_ || before_previous.size() != main_len_) return;
    std::int64_t* const x = row.data();
    const std::int64_t* const p1 = previous.data();
    const std::int64_t* const p2 = before_previous.data();
    // No case reads another field of the row, so runs do not depend on one another.
    for (const Run& r : p_runs_) {
        switch (r.kind) {
        case PKind::None:
            break;
        case PKind::Previous:
            for (std::uint32_t k = r.begin; k < r.end; ++k) x[k] = wrapping_add(x[k], p1[k]);
            break;
        // The last slope is repeated, 2 * p1 - p2: a history of 100 then 203 predicts 306.
        case PKind::StraightLine:
            for (std::uint32_t k = r.begin; k < r.end; ++k)
                x[k] = wrapping_add(x[k], wrapping_sub(wrapping_add(p1[k], p1[k]), p2[k]));
            break;
        // With p1 = 0 and p2 = -3 the sum is -3 and the prediction -1; an arithmetic shift would
        // give -2.
        case PKind::Average2:
            // The sum wraps before the division, which truncates towards zero.
            for (std::uint32_t k = r.begin; k < r.end; ++k)
                x[k] = wrapping_add(x[k], wrapping_add(p1[k], p2[k]) / 2);
            break;
        case PKind::Increment: {
            IncrementState& inc = increments_[r.state];
            Increment& s = inc.state;
            const std::uint32_t k = r.begin;
            // The previous main frame's value is the current row's before this frame:
            // the two are the same after every main frame.
            const std::int64_t w = p1[k];
            if (w != s.last) {  // the count starts again from w
                s.base = w;
                s.whole = 0;
                s.remainder = 0;
            }
            // One step more; the remainder stays below the denominator, so one carry
            // suffices. The whole count wraps only after 2^64 frames.
            s.whole += inc.step_whole;
            s.remainder += inc.step_remainder;
            if (s.remainder >= s.step.denominator) {
                s.remainder -= s.step.denominator;
                ++s.whole;
            }
            x[k] = wrapping_add(x[k], wrapping_add(s.base, static_cast<std::int64_t>(s.whole)));
            // Kept with the stored difference included, since that is the value the next call
            // finds in previous.
            s.last = x[k];
            break;
        }
        }
    }
}

void Predictors::predict_g(std::span<std::int64_t> row, std::span<const std::int64_t> main,
                           const std::int64_t (&home)[2]) const {
    if (row.size() != g_.size() || main.size() != main_len_) return;
    for (std::size_t k = 0; k < g_.size(); ++k) {
        const GPredictor& gp = g_[k];
        switch (gp.kind) {
        case GKind::None: break;
        // make refused any index above 1, so the mask changes no index and only keeps the access
        // inside the array.
        case GKind::HomeCoordinates: row[k] = wrapping_add(row[k], home[gp.index & 1]); break;
        case GKind::LastMainFrameTime: row[k] = wrapping_add(row[k], main[gp.index]); break;
        }
    }
}

}  // namespace rotorlog::detail
