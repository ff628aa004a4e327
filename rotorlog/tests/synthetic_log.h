#pragma once
// A synthetic flight log as a Betaflight controller writes one: about 40 main fields
// mixing the encodings and predictors, an I frame every `i_interval` main frames, and
// S, G, H and event frames between them. The benchmark decodes an hour of it; the
// tests and fuzz seeds use a few hundred frames.

#include "rotorlog/tests/log_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rotorlog::testing {

// main_rate_hz and i_interval must be at least 1, because both are used as divisors. With the
// defaults a log has 1.0 * 2000 = 2000 main frames, 500 microseconds apart.
struct SyntheticOptions {
    double seconds = 1.0;
    int main_rate_hz = 2000;
    int i_interval = 32;
    int gps_rate_hz = 10;
    std::uint64_t seed = 1;
};

struct SyntheticLog {
    Bytes bytes;
    // Offset of the first byte after the header text, where the opening sync beep starts.
    std::size_t header_size = 0;
    // Tallies of what was written, to compare with a decoder's counts. `events` includes the
    // opening beep, the disarm and the log end.
    std::size_t main_frames = 0, slow_frames = 0, gps_frames = 0, home_frames = 0, events = 0;
    std::vector<std::vector<std::int64_t>> main_values;  // filled when asked for (tests only)
};

// Each value is used twice, in a header line and as the I-frame prediction. Both must agree, or
// the decoded fields come out shifted.
inline constexpr std::int64_t kMinThrottle = 1070, kVBatRef = 420, kMinMotor = 48;

// The order matters: synthetic_log fills positions 0 and 1 as iteration and time, and fields with
// a group encoding must sit side by side in runs that fill their groups.
inline std::vector<MainField> synthetic_main_fields() {
    using E = FieldEncoding;
    using P = FieldPredictor;
    std::vector<MainField> f;
    // In P frames the prediction is the previous value plus one, so the residual is always 0 and
    // the Null encoding spends no byte on it.
    f.push_back({"loopIteration", E::UnsignedVB, P::None, E::Null, P::Increment});
    f.push_back({"time", E::UnsignedVB, P::None, E::SignedVB, P::StraightLine});
    for (int k = 0; k < 3; ++k) f.push_back({"axisP[" + std::to_string(k) + "]", E::SignedVB, P::None, E::SignedVB, P::Previous, true});
    // axisI and axisD together make six adjacent Tag2_3S32 fields, which groups_of splits into two
    // groups of three.
    for (int k = 0; k < 3; ++k) f.push_back({"axisI[" + std::to_string(k) + "]", E::SignedVB, P::None, E::Tag2_3S32, P::Previous, true});
    for (int k = 0; k < 3; ++k) f.push_back({"axisD[" + std::to_string(k) + "]", E::SignedVB, P::None, E::Tag2_3S32, P::Previous, true});
    for (int k = 0; k < 3; ++k) f.push_back({"axisF[" + std::to_string(k) + "]", E::SignedVB, P::None, E::SignedVB, P::Previous, true});
    for (int k = 0; k < 3; ++k) f.push_back({"rcCommand[" + std::to_string(k) + "]", E::SignedVB, P::None, E::Tag8_4S16, P::Previous, true});
    f.push_back({"rcCommand[3]", E::UnsignedVB, P::MinThrottle, E::Tag8_4S16, P::Previous});
    for (int k = 0; k < 4; ++k) f.push_back({"setpoint[" + std::to_string(k) + "]", E::SignedVB, P::None, E::Tag8_4S16, P::Previous, true});
    f.push_back({"vbatLatest", E::Negative14BitVB, P::VBatRef, E::SignedVB, P::Previous});
    f.push_back({"amperageLatest", E::SignedVB, P::None, E::SignedVB, P::Previous, true});
    f.push_back({"rssi", E::UnsignedVB, P::None, E::SignedVB, P::Previous});
    for (int k = 0; k < 3; ++k) f.push_back({"gyroADC[" + std::to_string(k) + "]", E::SignedVB, P::None, E::SignedVB, P::Average2, true});
    for (int k = 0; k < 3; ++k) f.push_back({"accSmooth[" + std::to_string(k) + "]", E::SignedVB, P::None, E::SignedVB, P::Average2, true});
    // The four debug and four motor fields share one Tag8_8SVB group of eight in P frames, under a
    // single mask byte.
    for (int k = 0; k < 4; ++k) f.push_back({"debug[" + std::to_string(k) + "]", E::SignedVB, P::None, E::Tag8_8SVB, P::Average2, true});
    f.push_back({"motor[0]", E::UnsignedVB, P::MinMotor, E::Tag8_8SVB, P::Average2});
    for (int k = 1; k < 4; ++k) f.push_back({"motor[" + std::to_string(k) + "]", E::SignedVB, P::Motor0, E::Tag8_8SVB, P::Average2});
    f.push_back({"energyCumulative", E::UnsignedVB, P::None, E::SignedVB, P::Previous});
    return f;
}

// These rely on OtherField's defaults. synthetic_log spells out five UnsignedVB encodings for
// them, so a change here needs the same change there.
inline std::vector<OtherField> synthetic_slow_fields() {
    return {{"flightModeFlags"}, {"stateFlags"}, {"failsafePhase"}, {"rxSignalReceived"}, {"rxFlightChannelsValid"}};
}

inline std::vector<OtherField> synthetic_gps_fields() {
    using E = FieldEncoding;
    using P = FieldPredictor;
    // The time is relative to the last main frame, and the coordinates are relative to the home
    // position of an H frame.
    return {{"time", E::UnsignedVB, P::LastMainFrameTime},
            {"GPS_numSat", E::UnsignedVB, P::None},
            {"GPS_coord[0]", E::SignedVB, P::HomeCoordinates, true},
            {"GPS_coord[1]", E::SignedVB, P::HomeCoordinates, true},
            {"GPS_altitude", E::UnsignedVB, P::None},
            {"GPS_speed", E::UnsignedVB, P::None},
            {"GPS_ground_course", E::UnsignedVB, P::None}};
}

// Two SignedVB fields stored whole; synthetic_log repeats this count and encoding when it builds
// its home groups.
inline std::vector<OtherField> synthetic_home_fields() {
    return {{"GPS_home[0]", FieldEncoding::SignedVB, FieldPredictor::None, true},
            {"GPS_home[1]", FieldEncoding::SignedVB, FieldPredictor::None, true}};
}

inline HeaderLines synthetic_header() {
    HeaderLines h = base_header("1/1");
    add_main_fields(h, synthetic_main_fields());
    add_other_fields(h, 'S', synthetic_slow_fields());
    add_other_fields(h, 'G', synthetic_gps_fields());
    add_other_fields(h, 'H', synthetic_home_fields());
    // These lines give a decoder the bases that the MinThrottle, VBatRef and MinMotor predictors
    // need; for motors it is the first number of motorOutput.
    h.emplace_back("minthrottle", std::to_string(kMinThrottle));
    h.emplace_back("vbatref", std::to_string(kVBatRef));
    h.emplace_back("motorOutput", std::to_string(kMinMotor) + ",2047");
    h.emplace_back("acc_1G", "2048");
    h.emplace_back("Craft name", "bench quad");
    return h;
}

// splitmix64: the same numbers on every platform.
struct Random {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Needs lo <= hi. in(-2, 2) takes the draw modulo 5 and adds -2. A draw is used up even when
    // lo equals hi, so adding a call anywhere changes the values that follow.
    std::int64_t in(std::int64_t lo, std::int64_t hi) {  // [lo, hi]
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
};

inline SyntheticLog synthetic_log(const SyntheticOptions& o, bool keep_values = false) {
    using P = FieldPredictor;
    const std::vector<MainField> fields = synthetic_main_fields();
    const std::size_t n = fields.size();
    std::vector<FieldEncoding> ie, pe;
    for (const MainField& f : fields) {
        ie.push_back(f.i_encoding);
        pe.push_back(f.p_encoding);
    }
    const std::vector<FieldGroup> ig = groups_of(ie), pg = groups_of(pe);
    std::vector<FieldEncoding> se(5, FieldEncoding::UnsignedVB), he(2, FieldEncoding::SignedVB);
    std::vector<FieldEncoding> ge;
    for (const OtherField& f : synthetic_gps_fields()) ge.push_back(f.encoding);
    const std::vector<FieldGroup> sg = groups_of(se), gg = groups_of(ge), hg = groups_of(he);

    SyntheticLog log;
    LogWriter w;
    w.header(synthetic_header());
    // Must be read before the first event is written.
    log.header_size = w.bytes.size();
    Random rng{o.seed};

    // Each field wanders around its centre with its own step, like a sensor trace.
    struct Trace {
        std::int64_t centre, step, spread;
    };
    // This default remains in force for axisP; the calls below replace it for the other wandering
    // fields.
    std::vector<Trace> traces(n, Trace{0, 3, 200});
    // Matches by prefix and the last call wins, so "rcCommand[3]" has to come after "rcCommand",
    // which also matches it.
    const auto set = [&](std::string_view prefix, Trace t) {
        for (std::size_t k = 0; k < n; ++k)
            if (fields[k].name.starts_with(prefix)) traces[k] = t;
    };
    set("axisI", {0, 1, 40});
    set("axisD", {0, 6, 120});
    set("axisF", {0, 2, 60});
    set("rcCommand", {0, 4, 400});
    set("rcCommand[3]", {1400, 3, 300});
    set("setpoint", {0, 5, 500});
    set("vbatLatest", {1600, 1, 20});
    set("amperageLatest", {900, 4, 300});
    set("rssi", {1000, 1, 20});
    set("gyroADC", {0, 24, 1500});
    set("accSmooth", {0, 12, 2048});
    set("debug", {0, 10, 800});
    set("motor", {1200, 10, 400});
    set("energyCumulative", {0, 0, 0});

    // `v` holds the true values, `prev` and `before` the history that P predictions use, and `x`
    // the residuals to be written.
    std::vector<std::int64_t> v(n, 0), prev(n, 0), before(n, 0), x(n, 0);
    for (std::size_t k = 0; k < n; ++k) v[k] = traces[k].centre;
    std::int64_t home[2] = {473977000, 85450000};

    const auto total = static_cast<std::size_t>(o.seconds * o.main_rate_hz);
    // Main frames per G frame: 2000 / 10 = 200. The inner max avoids dividing by a rate of 0, and
    // the outer one keeps the step at 1 or more when GPS is faster than the main loop.
    const std::size_t per_gps = static_cast<std::size_t>(std::max(1, o.main_rate_hz / std::max(1, o.gps_rate_hz)));
    const std::size_t per_second = static_cast<std::size_t>(o.main_rate_hz);
    w.sync_beep(1000);
    ++log.events;
    for (std::size_t frame = 0; frame < total; ++frame) {
        // The true values of this frame.
        v[0] = static_cast<std::int64_t>(frame);
        // The jitter of up to 2 keeps the straight-line residual from being constantly zero;
        // between P frames it stays within 8 either way.
        v[1] = 1000000 + static_cast<std::int64_t>(frame) * (1000000 / o.main_rate_hz) + rng.in(-2, 2);
        for (std::size_t k = 2; k < n; ++k) {
            const Trace& t = traces[k];
            if (fields[k].name == "energyCumulative") {
                v[k] = static_cast<std::int64_t>(frame / 64);
                continue;
            }
            std::int64_t next = v[k] + rng.in(-t.step, t.step);
            // A step past the edge is turned back by two steps. With gyroADC's step of 24 and
            // spread of 1500, a draw that reaches 1515 becomes 1467.
            if (next > t.centre + t.spread) next -= 2 * t.step;
            if (next < t.centre - t.spread) next += 2 * t.step;
            v[k] = next;
        }
        const bool intra = frame % static_cast<std::size_t>(o.i_interval) == 0;
        for (std::size_t k = 0; k < n; ++k) {
            const MainField& f = fields[k];
            if (intra) {
                std::int64_t pred = 0;
                switch (f.i_predictor) {
                case P::MinThrottle: pred = kMinThrottle; break;
                case P::VBatRef: pred = kVBatRef; break;
                case P::MinMotor: pred = kMinMotor; break;
                case P::Around1500: pred = 1500; break;
                // Uses motor[0] of this same frame, which is known because `v` was filled
                // completely before the residuals. With motor[0] at 1210 and motor[1] at 1195, the
                // residual is -15.
                case P::Motor0: pred = v[static_cast<std::size_t>(std::find_if(fields.begin(), fields.end(), [](const MainField& m) { return m.name == "motor[0]"; }) - fields.begin())]; break;
                default: break;
                }
                x[k] = v[k] - pred;
            } else {
                std::int64_t pred = 0;
                switch (f.p_predictor) {
                case P::Previous: pred = prev[k]; break;
                case P::StraightLine: pred = 2 * prev[k] - before[k]; break;
                // Integer division rounds toward zero, so -3 and -4 average to -3. A decoder has
                // to round the same way, or its values drift from these.
                case P::Average2: pred = (prev[k] + before[k]) / 2; break;
                case P::Increment: pred = prev[k] + 1; break;  // "P interval" 1/1
                default: break;
                }
                x[k] = v[k] - pred;
            }
        }
        w.frame(intra ? 'I' : 'P', intra ? ig : pg, x);
        ++log.main_frames;
        // Keeps the true values rather than the residuals, so they compare directly with decoded
        // fields.
        if (keep_values) log.main_values.push_back(v);
        before = intra ? v : prev;
        prev = v;

        // The home frame is written ahead of the G frame below, because on frame 0 the first
        // coordinates already refer to it.
        if (frame == 0 || frame % (300 * per_second) == 0) {
            w.frame('H', hg, {home[0], home[1]});
            ++log.home_frames;
        }
        if (frame % per_second == 0) {
            w.frame('S', sg, {static_cast<std::int64_t>(frame / per_second % 4), 0x1F, 0, 1, 1});
            ++log.slow_frames;
        }
        if (frame % per_gps == 0) {
            const std::int64_t t = static_cast<std::int64_t>(frame);
            // The time residual of 0 gives the G frame the time of the main frame just written.
            // The coordinates are offsets from home, and braced lists evaluate left to right, so
            // the two draws keep their order.
            w.frame('G', gg, {0, 12, 1000 + rng.in(-500, 500), -2000 + rng.in(-500, 500), 35 + t % 7, 120, 900});
            ++log.gps_frames;
        }
        // The remainders 30, 77 and 91 put these events within the first 92 frames, so a log of a
        // few hundred frames already contains them.
        if (frame % (60 * per_second) == 30) {
            w.flight_mode(static_cast<std::uint32_t>(frame / per_second), 0);
            ++log.events;
        }
        if (frame % (300 * per_second) == 77) {
            w.inflight_adjustment(7, -12).inflight_adjustment_float(5, 0.25f);
            log.events += 2;
        }
        if (frame % (300 * per_second) == 91) {
            w.logging_resume(static_cast<std::uint32_t>(frame), static_cast<std::uint32_t>(v[1]));
            w.imu_failure(3);
            log.events += 2;
        }
    }
    w.disarm(4).log_end();
    // One second at 2000 Hz ends with 8 events: the beep, one flight mode, two adjustments, a
    // resume, an IMU failure, the disarm and the log end.
    log.events += 2;
    log.bytes = std::move(w.bytes);
    return log;
}

}  // namespace rotorlog::testing
