#include "rotorlog/src/lib.h"
#include "rotorlog/tests/log_writer.h"
#include "rotorlog/tests/synthetic_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace rotorlog;
using rotorlog::testing::Bytes;
using rotorlog::testing::HeaderLines;
using rotorlog::testing::LogWriter;
using rotorlog::testing::MainField;
using rotorlog::testing::OtherField;
using ::testing::ElementsAre;
using E = FieldEncoding;
using P = FieldPredictor;

// A frame as text, so that expectations read as the frames do: "M 10 5000", "G 6 8",
// "S 1 0", "E LogEnd".
std::string describe(const DecodedFrame& f) {
    const auto numbers = [](char kind, std::span<const std::int64_t> v) {
        std::string s(1, kind);
        for (const std::int64_t x : v) s += " " + std::to_string(x);
        return s;
    };
    if (const auto* m = std::get_if<Main>(&f)) return numbers('M', m->values);
    if (const auto* g = std::get_if<Gps>(&f)) return numbers('G', g->values);
    if (const auto* s = std::get_if<Slow>(&f)) return numbers('S', s->values);
    const LogEvent& e = std::get<Event>(f).event;
    struct Text {
        std::string operator()(const SyncBeep& x) const { return "E SyncBeep " + std::to_string(x.time); }
        std::string operator()(const InflightAdjustment& x) const {
            return "E InflightAdjustment " + std::to_string(x.function) + " " + std::to_string(x.value);
        }
        std::string operator()(const InflightAdjustmentFloat& x) const {
            return "E InflightAdjustmentFloat " + std::to_string(x.function) + " " + std::to_string(x.value);
        }
        std::string operator()(const LoggingResume& x) const {
            return "E LoggingResume " + std::to_string(x.log_iteration) + " " + std::to_string(x.current_time);
        }
        std::string operator()(const Disarm& x) const { return "E Disarm " + std::to_string(x.reason); }
        std::string operator()(const FlightMode& x) const {
            return "E FlightMode " + std::to_string(x.flags) + " " + std::to_string(x.last_flags);
        }
        std::string operator()(const ImuFailure& x) const { return "E ImuFailure " + std::to_string(x.error_code); }
        std::string operator()(const LogEnd&) const { return "E LogEnd"; }
    };
    return std::visit(Text{}, e);
}

std::vector<std::string> read_all(LogReader& r) {
    std::vector<std::string> out;
    while (auto f = next_frame(r)) out.push_back(describe(*f));
    EXPECT_FALSE(next_frame(r).has_value());  // the end is final
    return out;
}

// A log of the given fields; its frames are written by the test.
struct TestLog {
    HeaderLines header;
    std::vector<FieldGroup> i, p, s, g, h;

    explicit TestLog(const std::vector<MainField>& main, std::string_view p_interval = "1/1",
                     const std::vector<OtherField>& slow = {}, const std::vector<OtherField>& gps = {},
                     const std::vector<OtherField>& home = {}) {
        header = rotorlog::testing::base_header(p_interval);
        rotorlog::testing::add_main_fields(header, main);
        std::vector<E> ie, pe;
        for (const MainField& f : main) {
            ie.push_back(f.i_encoding);
            pe.push_back(f.p_encoding);
        }
        i = rotorlog::testing::groups_of(ie);
        p = rotorlog::testing::groups_of(pe);
        const auto other = [&](char type, const std::vector<OtherField>& fields, std::vector<FieldGroup>& groups) {
            if (fields.empty()) return;
            rotorlog::testing::add_other_fields(header, type, fields);
            std::vector<E> e;
            for (const OtherField& f : fields) e.push_back(f.encoding);
            groups = rotorlog::testing::groups_of(e);
        };
        other('S', slow, s);
        other('G', gps, g);
        other('H', home, h);
    }
    LogWriter writer() const {
        LogWriter w;
        w.header(header);
        return w;
    }
};

LogReader open(const Bytes& b, bool resync = true) {
    LogInput in{b, resync};
    LogStart s = read_log_header(in);
    if (!std::holds_alternative<Log>(s)) throw std::runtime_error("the test log is not usable");
    return std::move(std::get<Log>(s).reader);
}

const MainField kLoop{"loopIteration", E::UnsignedVB, P::None, E::SignedVB, P::Increment};
const MainField kTime{"time", E::UnsignedVB, P::None, E::SignedVB, P::StraightLine};

TEST(NextFrame, IntraThenInterFrame) {
    const TestLog t({kLoop, kTime});
    LogWriter w = t.writer();
    w.frame('I', t.i, {10, 5000}).frame('P', t.p, {0, 100});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 10 5000", "M 11 5100"));
}

TEST(NextFrame, InterFrameBeforeAnyIntraFrameIsPredictedFromZeros) {
    const TestLog t({kLoop, kTime});
    LogWriter w = t.writer();
    w.frame('P', t.p, {0, 100}).frame('P', t.p, {0, 3});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 1 100", "M 2 203"));
}

TEST(NextFrame, Average2TruncatesTowardsZero) {
    const TestLog t({kLoop, kTime, {"f", E::SignedVB, P::None, E::SignedVB, P::Average2, true}});
    LogWriter w = t.writer();
    // After the I frame both history rows hold -3; the first P frame makes the last one 0.
    w.frame('I', t.i, {0, 0, -3}).frame('P', t.p, {0, 0, 3}).frame('P', t.p, {0, 0, 0});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 0 0 -3", "M 1 0 0", "M 2 0 -1"));
}

TEST(NextFrame, PredictorsWrapInSixtyFourBits) {
    const TestLog t({kLoop, kTime, {"f", E::SignedVB, P::None, E::SignedVB, P::StraightLine, true},
                     {"g", E::UnsignedVB, P::None, E::SignedVB, P::Average2}});
    LogWriter w = t.writer();
    // Values near 2^31 stay far from the 64-bit limits; many StraightLine steps of a
    // large slope are the case that would overflow a narrower sum.
    w.frame('I', t.i, {0, 0, 0, 4294967295});
    w.frame('P', t.p, {0, 0, 2147483647, 0});
    for (int k = 0; k < 3; ++k) w.frame('P', t.p, {0, 0, 0, 0});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 0 0 0 4294967295", "M 1 0 2147483647 4294967295",
                                         "M 2 0 4294967294 4294967295", "M 3 0 6442450941 4294967295",
                                         "M 4 0 8589934588 4294967295"));
}

TEST(NextFrame, IncrementStepsAndRestartsFromAnIntraFrame) {
    const TestLog t({kLoop, kTime}, "1/2");
    LogWriter w = t.writer();
    w.frame('I', t.i, {100, 0}).frame('P', t.p, {0, 0}).frame('P', t.p, {0, 0});
    w.frame('I', t.i, {106, 0}).frame('P', t.p, {0, 0});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 100 0", "M 102 0", "M 104 0", "M 106 0", "M 108 0"));

    const TestLog t23({kLoop, kTime}, "2/3");
    LogWriter w23 = t23.writer();
    w23.frame('I', t23.i, {7, 0});
    for (int k = 0; k < 4; ++k) w23.frame('P', t23.p, {0, 0});
    LogReader r23 = open(w23.bytes);
    EXPECT_THAT(read_all(r23), ElementsAre("M 7 0", "M 8 0", "M 10 0", "M 11 0", "M 13 0"));
}

TEST(NextFrame, IncrementKeepsCountingOverALongRun) {
    // A step of 3/2 for 100,000 frames: a 16-bit numerator would have run out long before.
    const TestLog t({kLoop, kTime}, "2/3");
    LogWriter w = t.writer();
    w.frame('I', t.i, {0, 0});
    constexpr int kRun = 100000;
    for (int k = 0; k < kRun; ++k) w.frame('P', t.p, {0, 0});
    LogReader r = open(w.bytes);
    ASSERT_TRUE(next_frame(r).has_value());
    for (std::int64_t k = 1; k <= kRun; ++k) {
        const auto f = next_frame(r);
        ASSERT_TRUE(f.has_value()) << k;
        ASSERT_EQ(std::get<Main>(*f).values[0], 3 * k / 2) << k;
    }
    EXPECT_FALSE(next_frame(r).has_value());
}

TEST(NextFrame, IntraFieldFromMotor0) {
    // motor[0] before the other motors gives this frame's value; after them the last frame's.
    const MainField m0{"motor[0]", E::UnsignedVB, P::None, E::SignedVB, P::Previous};
    const MainField m1{"motor[1]", E::SignedVB, P::Motor0, E::SignedVB, P::Previous, true};
    const TestLog before({kLoop, kTime, m0, m1});
    LogWriter w = before.writer();
    w.frame('I', before.i, {0, 0, 1000, -20}).frame('I', before.i, {1, 0, 1100, 5});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 0 0 1000 980", "M 1 0 1100 1105"));

    const TestLog after({kLoop, kTime, m1, m0});
    LogWriter wa = after.writer();
    wa.frame('I', after.i, {0, 0, -20, 1000}).frame('I', after.i, {1, 0, 5, 1100});
    LogReader ra = open(wa.bytes);
    EXPECT_THAT(read_all(ra), ElementsAre("M 0 0 -20 1000", "M 1 0 1005 1100"));
}

const std::vector<OtherField> kHome2 = {{"GPS_home[0]", E::SignedVB}, {"GPS_home[1]", E::SignedVB}};
const std::vector<OtherField> kGps = {{"time", E::UnsignedVB, P::LastMainFrameTime},
                                      {"GPS_coord[0]", E::SignedVB, P::HomeCoordinates, true},
                                      {"GPS_coord[1]", E::SignedVB, P::HomeCoordinates, true}};

TEST(NextFrame, GpsFramesFromHomeAndMainTime) {
    const TestLog t({kLoop, kTime}, "1/1", {}, kGps, kHome2);
    LogWriter w = t.writer();
    w.frame('G', t.g, {7, 1, 2});  // before any main frame or home
    w.frame('H', t.h, {5, 6}).frame('I', t.i, {3, 4000}).frame('G', t.g, {7, 1, 2});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("G 7 1 2", "M 3 4000", "G 4007 6 8"));

    // An H frame of three values leaves home as it was.
    const std::vector<OtherField> home3 = {{"a", E::SignedVB}, {"b", E::SignedVB}, {"c", E::SignedVB}};
    const TestLog t3({kLoop, kTime}, "1/1", {}, kGps, home3);
    LogWriter w3 = t3.writer();
    w3.frame('H', t3.h, {5, 6, 7}).frame('G', t3.g, {0, 1, 2});
    LogReader r3 = open(w3.bytes);
    EXPECT_THAT(read_all(r3), ElementsAre("G 0 1 2"));
}

TEST(NextFrame, SlowFramesAsDecoded) {
    const std::vector<OtherField> slow = {{"flightModeFlags", E::UnsignedVB, P::Previous},
                                          {"stateFlags", E::SignedVB, P::MinMotor}};
    const TestLog t({kLoop, kTime}, "1/1", slow);
    LogWriter w = t.writer();
    w.frame('I', t.i, {1, 2}).frame('S', t.s, {9, -4}).frame('S', t.s, {1, 1});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 1 2", "S 9 -4", "S 1 1"));
}

TEST(NextFrame, EveryEvent) {
    const TestLog t({kLoop, kTime});
    LogWriter w = t.writer();
    w.sync_beep(1234).inflight_adjustment(3, -7).inflight_adjustment_float(2, 1.5f).logging_resume(100, 200000);
    w.disarm(4).flight_mode(0x21, 0x01).imu_failure(9).log_end();
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("E SyncBeep 1234", "E InflightAdjustment 3 -7",
                                         "E InflightAdjustmentFloat 2 1.500000", "E LoggingResume 100 200000",
                                         "E Disarm 4", "E FlightMode 33 1", "E ImuFailure 9", "E LogEnd"));
}

TEST(NextFrame, CutEndOfLogEndsWithoutAnEvent) {
    const TestLog t({kLoop, kTime});
    LogWriter w = t.writer();
    w.frame('I', t.i, {1, 2}).byte('E').byte(255).text("End");
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 1 2"));
    EXPECT_EQ(r.resync_counts(), ResyncCounts{});
}

TEST(NextFrame, FrameCutByTheEndOfTheData) {
    const TestLog t({kLoop, kTime});
    LogWriter w = t.writer();
    w.frame('I', t.i, {1, 2}).frame('P', t.p, {0, 3}).byte('I').byte(0x81);
    for (const bool resync : {true, false}) {
        LogReader r = open(w.bytes, resync);
        EXPECT_THAT(read_all(r), ElementsAre("M 1 2", "M 2 5")) << resync;
    }
}

TEST(NextFrame, UnknownEventResumesThreeBytesOn) {
    const TestLog t({kLoop, kTime});
    LogWriter w = t.writer();
    // "E", 7, then a byte that is passed over, then an I frame.
    w.byte('E').byte(7).byte('I').frame('I', t.i, {1, 2});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 1 2"));
    EXPECT_EQ(r.resync_counts(), (ResyncCounts{1, 3}));

    // When "E" and 7 are the last bytes, the log ends.
    LogWriter end = t.writer();
    end.frame('I', t.i, {1, 2}).byte('E').byte(7);
    LogReader re = open(end.bytes);
    EXPECT_THAT(read_all(re), ElementsAre("M 1 2"));
    EXPECT_EQ(re.resync_counts(), ResyncCounts{});

    // Without resync the unknown event ends the log.
    LogReader rc = open(w.bytes, false);
    EXPECT_THAT(read_all(rc), ElementsAre());
}

TEST(NextFrame, TooLargeResumesAfterTheIntegersSixthByte) {
    const TestLog t({kLoop, kTime});
    LogWriter w = t.writer();
    // An I frame whose first integer does not end within five bytes; the byte after
    // the fifth is passed over with it, and decoding resumes at the next frame.
    w.byte('I').byte(0x80).byte(0x80).byte(0x80).byte(0x80).byte(0x80).byte('P');
    w.frame('I', t.i, {1, 2});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 1 2"));
    EXPECT_EQ(r.resync_counts(), (ResyncCounts{1, 7}));
    LogReader rc = open(w.bytes, false);
    EXPECT_THAT(read_all(rc), ElementsAre());
}

TEST(NextFrame, ResyncResumesAtTheFramesSecondByte) {
    const std::vector<OtherField> slow = {{"a", E::UnsignedVB}, {"b", E::UnsignedVB}};
    const TestLog t({kLoop, kTime}, "1/1", slow);
    LogWriter w = t.writer();
    // The I frame parses but a stray 0x00 follows it, so it is corrupt. Its second byte
    // is an "S", which starts a slow frame of the bytes 1 and 0 that is followed by "P".
    w.frame('I', t.i, {'S', 1}).byte(0x00).frame('P', t.p, {0, 5});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("S 1 0", "M 1 5"));
    EXPECT_EQ(r.resync_counts(), (ResyncCounts{1, 1}));

    // Without resync the frame is taken as it parsed, and the stray byte ends the log.
    LogReader rc = open(w.bytes, false);
    EXPECT_THAT(read_all(rc), ElementsAre("M 83 1"));
}

TEST(NextFrame, WithoutResyncTheFirstUndecodableByteEndsTheLog) {
    const TestLog t({kLoop, kTime});
    LogWriter w = t.writer();
    w.frame('I', t.i, {1, 2}).byte('x').frame('I', t.i, {3, 4});
    LogReader rc = open(w.bytes, false);
    EXPECT_THAT(read_all(rc), ElementsAre("M 1 2"));
    // With resync the I frame before "x" is corrupt too: its three bytes and the "x" are
    // passed over one at a time.
    LogReader r = open(w.bytes, true);
    EXPECT_THAT(read_all(r), ElementsAre("M 3 4"));
    EXPECT_EQ(r.resync_counts(), (ResyncCounts{4, 4}));
}

TEST(NextFrame, MalformedFrameIsCorrupt) {
    // Tag2_3SVariable has no layout: every frame that holds it is skipped.
    const TestLog t({kLoop, kTime, {"v", E::SignedVB, P::None, E::Tag2_3SVariable, P::Previous}});
    LogWriter w = t.writer();
    w.frame('I', t.i, {1, 2, 3}).byte('P').byte(0).byte(0).frame('I', t.i, {4, 5, 6});
    LogReader r = open(w.bytes);
    EXPECT_THAT(read_all(r), ElementsAre("M 1 2 3", "M 4 5 6"));
    EXPECT_EQ(r.resync_counts(), (ResyncCounts{3, 3}));
}

// Small values keep every payload byte below 0x40, so that no byte inside a frame looks
// like a frame type and resynchronisation finds only the real frames.
std::vector<MainField> damage_fields() {
    return {kLoop,
            kTime,
            {"a", E::SignedVB, P::None, E::SignedVB, P::Previous, true},
            {"b", E::SignedVB, P::None, E::SignedVB, P::Previous, true},
            {"c", E::SignedVB, P::None, E::SignedVB, P::Previous, true}};
}

TEST(NextFrame, DamagedInterFrameIsSkippedAndCounted) {
    const TestLog t(damage_fields());
    LogWriter w = t.writer();
    std::size_t damaged = 0;
    for (int frame = 0; frame < 64; ++frame) {
        const std::int64_t step = frame % 5 - 2;
        if (frame % 32 == 0) {
            w.frame('I', t.i, {frame, 20 + frame, 3, -3, 1});
        } else {
            if (frame == 10) damaged = w.bytes.size() + 1;
            w.frame('P', t.p, {0, 0, step, -step, 1});
        }
    }
    LogReader good = open(w.bytes);
    const std::vector<std::string> want = read_all(good);
    ASSERT_EQ(want.size(), 64u);

    // A continuation bit on the frame's first value joins it with the next byte.
    Bytes bad = w.bytes;
    bad[damaged] |= 0x80;
    LogReader r = open(bad);
    const std::vector<std::string> got = read_all(r);
    ASSERT_EQ(got.size(), 63u);
    // Six attempts: the frame itself (it runs one byte into the next one) and its five
    // payload bytes.
    EXPECT_EQ(r.resync_counts(), (ResyncCounts{6, 6}));
    for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(got[k], want[k]) << k;
    // The frames after it are delivered, predicted without it until the next I frame.
    EXPECT_NE(got[10], want[11]);
    for (std::size_t k = 32; k < 64; ++k) EXPECT_EQ(got[k - 1], want[k]) << k;
}

TEST(NextFrame, SyntheticLogDecodesExactly) {
    const auto log = rotorlog::testing::synthetic_log({0.25, 2000, 32, 10, 7}, true);
    LogReader r = open(log.bytes);
    std::size_t main = 0, slow = 0, gps = 0, events = 0;
    while (auto f = next_frame(r)) {
        if (const auto* m = std::get_if<Main>(&*f)) {
            ASSERT_LT(main, log.main_values.size());
            ASSERT_TRUE(std::equal(m->values.begin(), m->values.end(), log.main_values[main].begin(),
                                   log.main_values[main].end()))
                << main;
            ++main;
        } else if (const auto* g = std::get_if<Gps>(&*f)) {
            ASSERT_EQ(g->values.size(), 7u);
            EXPECT_EQ(g->values[0], log.main_values[main - 1][1]);  // the last main frame's time
            ++gps;
        } else if (std::holds_alternative<Slow>(*f)) {
            ++slow;
        } else {
            ++events;
        }
    }
    EXPECT_EQ(main, log.main_frames);
    EXPECT_EQ(slow, log.slow_frames);
    EXPECT_EQ(gps, log.gps_frames);
    EXPECT_EQ(events, log.events);
    EXPECT_EQ(r.resync_counts(), ResyncCounts{});
}

TEST(NextFrame, EveryPrefixDecodesAsAPrefix) {
    // A log with every frame type and event: each prefix of the file decodes without
    // fault, and without resync its frames are the first frames of the whole file.
    const auto log = rotorlog::testing::synthetic_log({0.05, 2000, 32, 100, 3});
    LogReader whole = open(log.bytes, false);
    const std::vector<std::string> all = read_all(whole);
    for (const char* kind : {"M ", "G ", "S ", "E SyncBeep", "E InflightAdjustment ", "E InflightAdjustmentFloat",
                             "E LoggingResume", "E Disarm", "E FlightMode", "E ImuFailure", "E LogEnd"})
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& f) { return f.starts_with(kind); }))
            << kind;
    for (std::size_t n = 0; n <= log.bytes.size(); ++n) {
        const std::span<const std::uint8_t> prefix(log.bytes.data(), n);
        for (const bool resync : {false, true}) {
            LogInput in{prefix, resync};
            LogStart s = read_log_header(in);
            if (!std::holds_alternative<Log>(s)) {
                ASSERT_LE(n, log.header_size) << n;
                continue;
            }
            LogReader& r = std::get<Log>(s).reader;
            std::vector<std::string> got;
            while (auto f = next_frame(r)) got.push_back(describe(*f));
            if (!resync) {
                ASSERT_LE(got.size(), all.size()) << n;
                ASSERT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << n;
            }
        }
    }
}

}  // namespace
