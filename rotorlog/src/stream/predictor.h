#pragma once
// Field predictors: how the stored differences of a main or GPS frame turn back into
// values. The resolved forms below are what the header holds; Predictors is one log's
// working copy, laid out for the frame loop, with the Increment states of that log.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rotorlog {

// A fraction of two 16-bit unsigned integers; "P interval" keeps it in lowest terms.
struct Ratio {
    std::uint16_t numerator = 0;
    std::uint16_t denominator = 1;
    bool operator==(const Ratio&) const = default;
};

namespace detail {

enum class IKind : std::uint8_t { AddConstant, AddField };

// One I-frame field: add a constant, or add the current value of another I field.
struct IPredictor {
    IKind kind = IKind::AddConstant;
    std::int64_t value = 0;   // AddConstant
    std::size_t source = 0;   // AddField: index of the I field added
    bool operator==(const IPredictor&) const = default;
};

enum class PKind : std::uint8_t { None, Previous, StraightLine, Average2, Increment };

// The state of an Increment predictor: a count of `step`s since `base`. The count is
// kept as its integer part and the remainder over the step's denominator, in 64 bits, so
// that long runs of P frames without an I frame neither overflow nor change the result,
// and a step needs no division: it is the same count as the fraction in lowest terms.
struct Increment {
    Ratio step;
    std::int64_t base = 0;
    std::int64_t last = 0;
    std::uint64_t whole = 0;      // integer part of the count
    std::uint32_t remainder = 0;  // below step.denominator
    bool operator==(const Increment&) const = default;
};

struct PPredictor {
    PKind kind = PKind::None;
    Increment increment;  // Increment only
    bool operator==(const PPredictor&) const = default;
};

enum class GKind : std::uint8_t { None, HomeCoordinates, LastMainFrameTime };

struct GPredictor {
    GKind kind = GKind::None;
    std::size_t index = 0;  // HomeCoordinates: which home value (0 or 1); LastMainFrameTime: the I field "time"
    bool operator==(const GPredictor&) const = default;
};

// One log's predictors, applied in place to a row of decoded values. Every index was
// checked against the row length when it was made, and each call checks the rows it is
// given, so a row access never leaves its row.
class Predictors {
public:
    // Nothing when the lists do not fit rows of `main_len` and `gps_len` values: the I
    // and P lists must both be `main_len` long, the G list `gps_len`, and every source
    // index inside the main row.
    static std::optional<Predictors> make(std::span<const IPredictor> i, std::span<const PPredictor> p,
                                          std::span<const GPredictor> g, std::size_t main_len,
                                          std::size_t gps_len);

    // row: the decoded I values, turned into the frame's values; previous: the last main frame.
    void predict_i(std::span<std::int64_t> row, std::span<const std::int64_t> previous) const;
    // row: the decoded P values; previous and before_previous: the last two main frames.
    void predict_p(std::span<std::int64_t> row, std::span<const std::int64_t> previous,
                   std::span<const std::int64_t> before_previous);
    // row: the decoded G values; main: the last main frame; home: the GPS home values.
    void predict_g(std::span<std::int64_t> row, std::span<const std::int64_t> main,
                   const std::int64_t (&home)[2]) const;

private:
    // A stretch of P fields with one predictor, so that the common predictors run as
    // plain loops over the rows; an Increment stretch is one field with its own state.
    struct Run {
        PKind kind = PKind::None;
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::uint32_t state = 0;  // Increment: index into increments_
    };

    std::size_t main_len_ = 0;
    std::vector<IPredictor> i_;
    std::vector<Run> p_runs_;
    // An Increment's step split once into its integer part and remainder.
    struct IncrementState {
        Increment state;
        std::uint64_t step_whole = 0;
        std::uint32_t step_remainder = 0;
    };
    std::vector<IncrementState> increments_;
    std::vector<GPredictor> g_;
};

}  // namespace detail
}  // namespace rotorlog
