/*
 * Builds SenseFlow logs byte by byte in memory, parses them, and checks the tags, sample times and
 * metadata that come out. The `Log` builder starts as a valid header with no records; a test
 * patches header bytes by offset, appends records or stray bytes, and passes the buffer to
 * `parse`, which wraps it in a memory stream. Small accessors then pick one group's data out of
 * the single resulting sample. Expected times follow one clock that starts a step before zero and
 * advances by a step per valid record, shifted by the sensor's offset in milliseconds.
 */
#include "motion-meta/src/senseflow/binary.h"
#include "motion-meta/src/senseflow/mod.h"

#include "motion-meta/src/detect.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace sf = motion_meta::senseflow;
namespace fs = motion_meta::filesystem;
using motion_meta::GroupId;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using Bytes = std::vector<std::uint8_t>;
using Series = std::vector<motion_meta::TimeVector3<double>>;
using ::testing::ElementsAre;

// The header with its fields at their offsets; records follow it.
struct Log {
    // The header takes exactly these 512 bytes. The field setters below overwrite in place and
    // never grow the buffer, so their offsets must stay inside it, while records and stray bytes
    // are appended behind it.
    Bytes b = Bytes(512, 0);

    Log() {
        // Twelve bytes of brand, zeros included, then four of version; the metadata test sees
        // those three zeros again as escaped characters.
        std::memcpy(b.data(), "SenseFlow\0\0\0V1.2", 16);
        std::memcpy(b.data() + 60, "xYz\0", 4);
        // Year since 2000, month, day, hour, minute, second: this one reads back as 2024-03-05
        // 14:07:09.
        const std::uint8_t date[] = {24, 3, 5, 14, 7, 9};
        std::memcpy(b.data() + 64, date, 6);
        f32(76, 1.0f), f32(80, 0.0f), f32(84, 0.0f), f32(88, 0.0f);
        // A log frequency of 100 gives the 0.01 s step that the expected times are built on.
        u32(92, 100);
        sensor(144, 400, 200, 0, 16);
        // A negative time offset goes through an unsigned cast and must come back as -5, which
        // puts gyroscope samples 0.005 s before their record's clock.
        sensor(156, 800, 300, -5, 2000);
        // This range is stored in thousandths: 4900 appears as 4.9 in the metadata, whereas the
        // other two sensors' ranges come back unscaled.
        sensor(168, 50, 25, 20, 4900);
    }
    void u16(std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
    void u32(std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
    void f32(std::size_t at, float v) { u32(at, std::bit_cast<std::uint32_t>(v)); }
    void sensor(std::size_t at, std::uint16_t odr, std::uint16_t bw, std::int32_t offset, std::uint32_t range) {
        u16(at, odr), u16(at + 2, bw), u32(at + 4, static_cast<std::uint32_t>(offset)), u32(at + 8, range);
    }
    // A record of the flags and the payload's i16 values, padded with zeros to its size.
    Log& record(std::uint8_t flags, std::vector<std::int16_t> values = {}, int checksum_delta = 0) {
        // Payload bytes contributed by each flag bit, lowest bit first. Flags 0x3F give
        // 6+6+6+8+12+2 = 40, and sync word, flags and checksum bring the record to 44 bytes. Bits
        // 6 and 7 add nothing.
        static constexpr std::size_t kSizes[] = {6, 6, 6, 8, 12, 2, 0, 0};
        std::size_t length = 0;
        for (int bit = 0; bit < 8; ++bit) length += (flags >> bit & 1) ? kSizes[bit] : 0;
        Bytes payload(length, 0);
        // Both bytes of a value must fit, so surplus values are ignored: flags 0x00 yield an empty
        // payload whatever is passed.
        for (std::size_t i = 0; i < values.size() && 2 * i + 1 < length; ++i) {
            std::memcpy(payload.data() + 2 * i, &values[i], 2);
        }
        // The sum is taken modulo 256 over the payload alone, leaving out the sync word and the
        // flags.
        std::uint8_t sum = 0;
        for (auto x : payload) sum = static_cast<std::uint8_t>(sum + x);
        b.insert(b.end(), {0xAA, 0x55, flags});
        b.insert(b.end(), payload.begin(), payload.end());
        // The delta alters only the stored byte. A payload summing to 6 with delta 1 is written
        // with 7, and the reader reports "6 != 7".
        b.push_back(static_cast<std::uint8_t>(sum + checksum_delta));
        return *this;
    }
    // Appends bytes with no framing, for noise between records or for a record cut short.
    Log& raw(Bytes extra) {
        b.insert(b.end(), extra.begin(), extra.end());
        return *this;
    }
};

support::Expected<std::vector<SampleInfo>, motion_meta::IoError> parse(const Bytes& b,
                                                                       motion_meta::InputOptions o = {}) {
    fs::MemoryStream s(b);
    return sf::parse(s, std::move(o), motion_meta::make_cancel_flag());
}

// The returned reference points into the parse result, so callers keep that result in a named
// variable while they use it.
const motion_meta::GroupedTagMap& tags(const std::vector<SampleInfo>& r) { return *r.at(0).tag_map; }
const Series& series(const std::vector<SampleInfo>& r, const GroupId& g) {
    return *motion_meta::get_t<TagKind::Vec_TimeVector3_f64>(tags(r).at(g), TagId::Data);
}
const motion_meta::Json& metadata(const std::vector<SampleInfo>& r) {
    return *motion_meta::get_t<TagKind::Json>(tags(r).at(GroupId::Default), TagId::Metadata);
}

TEST(SenseFlowDetect, BrandInTheFirstBytes) {
    // `at + 9` must not exceed `size`, or the copy would run past the buffer.
    const auto probe = [](std::size_t at, std::size_t size) {
        Bytes b(size, ' ');
        std::memcpy(b.data() + at, "SenseFlow", 9);
        return b;
    };
    EXPECT_TRUE(sf::detect(probe(0, 13)));
    // The brand may start late but has to end within the first 12 bytes: 3 + 9 = 12 passes, 4 + 9
    // = 13 does not. A 12-byte buffer is refused even with the brand at the front.
    EXPECT_TRUE(sf::detect(probe(3, 13)));
    EXPECT_FALSE(sf::detect(probe(4, 13)));
    EXPECT_FALSE(sf::detect(probe(0, 12)));
    EXPECT_FALSE(sf::detect({}));
}

TEST(SenseFlowParse, HeaderAlone) {
    Log log;
    log.b[5] = 0xFF;  // a brand byte that is not UTF-8
    const auto r = parse(log.b);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    std::size_t n = 0;
    // Tags are counted over all groups, so one added or lost anywhere in the output shows here.
    for (const auto& [g, m] : tags(*r)) n += m.size();
    EXPECT_EQ(n, 12u);
    EXPECT_TRUE(series(*r, GroupId::Gyroscope).empty());
    // With no record the clock still stands one step before zero, and the duration is that clock
    // value.
    EXPECT_EQ(r->at(0).duration_ms, -0.01);
    EXPECT_EQ(r->at(0).timestamp_ms, 0.0);
    EXPECT_EQ(tags(*r).at(GroupId::Gyroscope).at(TagId::Orientation).value.to_string(), std::string("xYz\0", 4));
    EXPECT_EQ(tags(*r).at(GroupId::Magnetometer).at(TagId::Unit).value.to_string(), "\u03bcT");
    EXPECT_EQ(tags(*r).at(GroupId::custom("Angle")).at(TagId::Unit).value.to_string(), "deg");
    EXPECT_EQ(tags(*r).at(GroupId::Default).at(TagId::Metadata).value.to_string(),
              "{\"brand\":\"Sense\uFFFDlow\\u0000\\u0000\\u0000\",\"version\":\"V1.2\",\"created_at\":\"2024-03-05 "
              "14:07:09\",\"log_freq\":100,\"accl_odr\":400,\"accl_max_bandwidth\":200,\"accl_timeoffset\":0,"
              "\"accl_range\":16.0,\"gyro_odr\":800,\"gyro_max_bandwidth\":300,\"gyro_timeoffset\":-5,"
              "\"gyro_range\":2000.0,\"magn_odr\":50,\"magn_max_bandwidth\":25,\"magn_timeoffset\":20,"
              "\"magn_range\":4.9,\"timestamp_step\":0.01,\"init quat\":{\"t\":0.0,\"v\":{\"w\":1.0,\"x\":0.0,"
              "\"y\":0.0,\"z\":0.0}}}");
}

TEST(SenseFlowParse, HeaderFields) {
    struct Case {
        std::array<std::uint8_t, 6> date;
        std::string created_at;
    };
    // An impossible date or time falls back to the epoch instead of failing the parse. 29 February
    // is accepted for 2024 and refused for 2023; hour 24 and minute 60 are refused too.
    for (const Case& c : {Case{{24, 2, 30, 12, 0, 0}, "1970-01-01 00:00:00"},
                          Case{{24, 2, 29, 23, 59, 59}, "2024-02-29 23:59:59"},
                          Case{{23, 2, 29, 0, 0, 0}, "1970-01-01 00:00:00"},
                          Case{{24, 12, 31, 24, 0, 0}, "1970-01-01 00:00:00"},
                          Case{{24, 1, 1, 0, 60, 0}, "1970-01-01 00:00:00"}}) {
        Log log;
        std::memcpy(log.b.data() + 64, c.date.data(), 6);
        const auto r = parse(log.b);
        ASSERT_TRUE(r);
        EXPECT_EQ(metadata(*r)["created_at"], c.created_at);
    }
    Log bad_axes;
    // 0xC3 opens a two-byte UTF-8 sequence, but the next byte is a plain "z". Invalid axes are
    // replaced as a whole by "XYZ", unlike the brand, where only the bad byte is substituted.
    bad_axes.b[61] = 0xC3;
    const auto r = parse(bad_axes.b);
    ASSERT_TRUE(r);
    EXPECT_EQ(tags(*r).at(GroupId::Accelerometer).at(TagId::Orientation).value.to_string(), "XYZ");
    // A header quaternion that is not finite is written as null.
    EXPECT_EQ(sf::binary::time_quaternion_to_json({NAN, {1.0, INFINITY, 0.5, -2.0}}).dump(),
              "{\"t\":null,\"v\":{\"w\":1.0,\"x\":null,\"y\":0.5,\"z\":-2.0}}");
}

TEST(SenseFlowParse, AllBlocks) {
    Log log;
    // Values fill the blocks in flag-bit order: three for the accelerometer, three for the
    // gyroscope, three for the magnetometer, four for the quaternion, three for the angles. The
    // rest of the 40 bytes stays zero.
    log.record(0x3F, {-32768, 16384, 1, 100, -200, 300, 7, 8, 9, 16384, 0, 0, 0, 16384, -16384, 8192});
    log.record(0x01, {32767, 0, 0});
    const auto r = parse(log.b);
    ASSERT_TRUE(r);
    const Series& a = series(*r, GroupId::Accelerometer);
    ASSERT_EQ(a.size(), 2u);
    // Raw values scale by range / 32768: -32768 gives -16.0 and 16384 gives 8.0 at range 16.
    EXPECT_EQ(a[0], (motion_meta::TimeVector3<double>{0.0, -16.0, 8.0, 16.0 / 32768.0}));
    EXPECT_EQ(a[1].t, 0.01);
    const Series& g = series(*r, GroupId::Gyroscope);
    ASSERT_EQ(g.size(), 1u);
    // The time is clock 0 plus the -5 ms offset.
    EXPECT_EQ(g[0], (motion_meta::TimeVector3<double>{-0.005, 100.0 / 32768.0 * 2000.0, -200.0 / 32768.0 * 2000.0,
                                                      300.0 / 32768.0 * 2000.0}));
    const auto& m = *motion_meta::get_t<TagKind::Vec_TimeVector3_i64f64>(tags(*r).at(GroupId::Magnetometer), TagId::Data);
    // Magnetometer values stay raw integers; only the 20 ms offset is applied.
    EXPECT_THAT(m, ElementsAre(motion_meta::TimeVector3<std::int64_t, double>{0.02, 7, 8, 9}));
    const auto& q = *motion_meta::get_t<TagKind::Vec_TimeQuaternion_f64>(tags(*r).at(GroupId::Quaternion), TagId::Data);
    ASSERT_EQ(q.size(), 1u);
    // The square root of one half. The stored quaternion (0.5, 0, 0, 0) comes out turned by a
    // quarter turn about z, so its w part is shared between w and -z.
    const double k = 0.7071067811865476;
    EXPECT_EQ(q[0].t, 0.0);
    EXPECT_EQ(q[0].v, (motion_meta::Quaternion<double>{k * 0.5, 0.0, 0.0, -k * 0.5}));
    const Series& angles = series(*r, GroupId::custom("Angle"));
    // Angles scale by 180 / 32768, so 16384 becomes 90 degrees and 8192 becomes 45.
    EXPECT_THAT(angles, ElementsAre(motion_meta::TimeVector3<double>{0.0, 90.0, -90.0, 45.0}));
    EXPECT_EQ(r->at(0).duration_ms, 0.01);
}

TEST(SenseFlowParse, FlagsAndChecksums) {
    Log log;
    log.record(0x00);                 // valid: the clock moves
    log.record(0x00, {}, 5);          // checksum 5 over no bytes
    log.record(0xC1, {1, 2, 3});      // bits 6 and 7 add nothing
    log.record(0x02, {1, 2, 3}, 1);   // bad: dropped
    log.record(0x02, {4, 5, 6});
    // The capture has to exist before parsing starts, because the errors are logged during the
    // parse.
    support::LogCapture logs;
    const auto r = parse(log.b);
    ASSERT_TRUE(r);
    EXPECT_THAT(logs.texts(sf::binary::kTarget, support::LogLevel::Error),
                ElementsAre("Invalid checksum! 0 != 5 | ", "Invalid checksum! 6 != 7 | 01 00 02 00 03 00 "));
    // The empty first record took time 0 and the bad one after it took none, so this sample lands
    // on 0.01.
    EXPECT_EQ(series(*r, GroupId::Accelerometer).at(0).t, 0.01);
    const Series& g = series(*r, GroupId::Gyroscope);
    ASSERT_EQ(g.size(), 1u);
    // Three valid records put the clock at 0.02, and the gyroscope offset moves the sample back to
    // 0.015.
    EXPECT_DOUBLE_EQ(g[0].t, 0.02 - 0.005);
    EXPECT_DOUBLE_EQ(r->at(0).duration_ms, 0.02);
}

TEST(SenseFlowParse, ResynchronisesAndEndsCleanly) {
    Log log;
    // The two 0xAA bytes run straight into the next record's own 0xAA 0x55, so the search must
    // still accept a sync word that follows repeated first bytes.
    log.record(0x01, {1, 0, 0}).raw({0x13}).record(0x01, {2, 0, 0}).raw({0xAA, 0xAA}).record(0x01, {3, 0, 0});
    log.raw({0x00, 0xAA, 0x55});  // a final lone sync word: the end, not an error
    const auto r = parse(log.b);
    ASSERT_TRUE(r) << r.error().text();
    const Series& a = series(*r, GroupId::Accelerometer);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[2].x, 3.0 / 32768.0 * 16.0);
    // A record cut inside its payload is dropped with the rest.
    Log cut;
    // Flags 0x01 promise six payload bytes and a checksum, but a single byte follows.
    cut.record(0x01, {1, 0, 0}).raw({0xAA, 0x55, 0x01, 0x00});
    const auto c = parse(cut.b);
    ASSERT_TRUE(c);
    EXPECT_EQ(series(*c, GroupId::Accelerometer).size(), 1u);
}

TEST(SenseFlowParse, RecordsAcrossReadBuffers) {
    // Records of 10 bytes; a stray byte after record 1000 moves the rest off the even
    // grid.
    Log log;
    for (int i = 0; i < 3000; ++i) {
        log.record(0x02, {static_cast<std::int16_t>(i), 0, 0});
        if (i == 1000) log.raw({0x7F});
    }
    const auto r = parse(log.b);
    ASSERT_TRUE(r);
    const Series& g = series(*r, GroupId::Gyroscope);
    ASSERT_EQ(g.size(), 3000u);
    // Each x encodes its record's index, so a record lost, repeated or reordered around the stray
    // byte fails at that index.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(g[static_cast<std::size_t>(i)].x, i / 32768.0 * 2000.0) << i;
}

TEST(SenseFlowParse, LongestRecordsAcrossReadBuffers) {
    // Records of 10 and 44 bytes, the longest, over several of the reader's 64 KiB
    // reads, so that each kind crosses a boundary at many offsets; the checksums are
    // summed eight bytes at a time, so one bad in the middle of a long payload must show.
    Log log;
    const int n = 12000;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::int16_t>(i);
        if (i % 2) {
            // The index sits in the first accelerometer value and the first gyroscope value.
            // Record 4001 is odd, hence one of the long ones, and is the only one with a wrong
            // checksum.
            log.record(0x3F, {v, 1, 2, v, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, i == 4001 ? 1 : 0);
        } else {
            log.record(0x02, {v, 0, 0});
        }
        if (i == 7000) log.raw({0x7F});
    }
    ASSERT_GT(log.b.size(), 4u * 65536u);
    const auto r = parse(log.b);
    ASSERT_TRUE(r);
    const Series& g = series(*r, GroupId::Gyroscope);
    ASSERT_EQ(g.size(), static_cast<std::size_t>(n - 1));
    for (std::size_t k = 0; k < g.size(); ++k) {
        // From position 4001 on, the sample comes from the record one further along, since the bad
        // record left no sample.
        const int i = k < 4001 ? static_cast<int>(k) : static_cast<int>(k) + 1;
        ASSERT_EQ(g[k].x, i / 32768.0 * 2000.0) << i;
    }
    // Only the odd records carry accelerometer data: 6000 of them, less the bad one.
    EXPECT_EQ(series(*r, GroupId::Accelerometer).size(), static_cast<std::size_t>(n / 2 - 1));
}

TEST(SenseFlowParse, ChangesOfFlagsInsideAWindow) {
    // Records of one kind with, inside the same read, one of other flags and one with a
    // bad checksum (its payload holding a sync word), and a quaternion record first in
    // a later window: each sample keeps its own record's clock.
    Log log;
    const int n = 9000;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::int16_t>(i - 4500);
        if (i == 2000) {
            log.record(0x01, {v, 0, 0});
        } else if (i == 3000) {
            // On a little-endian machine 0x55AA is stored as AA 55, a sync word inside the
            // payload. The reader must step over the whole bad record; the single expected error
            // below would not hold if it logged another by restarting in there.
            log.record(0x03, {0x55AA, v, 0, 0, 0, 0}, 1);
        } else if (i == 7000) {
            log.record(0x08, {v, 0, 0, 0});
        } else {
            log.record(0x03, {v, 1, 2, v, 3, 4});
        }
    }
    support::LogCapture logs;
    const auto r = parse(log.b);
    ASSERT_TRUE(r);
    EXPECT_EQ(logs.texts(sf::binary::kTarget, support::LogLevel::Error).size(), 1u);
    const Series& a = series(*r, GroupId::Accelerometer);
    const Series& g = series(*r, GroupId::Gyroscope);
    // Records 3000 and 7000 give no accelerometer sample; the gyroscope also misses 2000.
    ASSERT_EQ(a.size(), static_cast<std::size_t>(n - 2));
    ASSERT_EQ(g.size(), static_cast<std::size_t>(n - 3));
    // The clock is summed step by step, as exact comparison needs: multiplying the index by 0.01
    // can round differently from thousands of additions.
    double clock = -0.01;
    std::size_t ai = 0, gi = 0;
    for (int i = 0; i < n; ++i) {
        // The bad record is skipped before the clock advances, so it takes up no time.
        if (i == 3000) continue;
        clock += 0.01;
        const double x = (i - 4500) / 32768.0;
        if (i != 7000) {
            ASSERT_EQ(a[ai].t, clock) << i;
            ASSERT_EQ(a[ai++].x, x * 16.0) << i;
        }
        if (i != 2000 && i != 7000) {
            ASSERT_EQ(g[gi].t, clock - 0.005) << i;
            ASSERT_EQ(g[gi++].x, x * 2000.0) << i;
        }
    }
    const auto& q = tags(*r).at(GroupId::Quaternion);
    EXPECT_EQ(motion_meta::get_t<TagKind::Vec_TimeQuaternion_f64>(q, TagId::Data)->size(), 1u);
    EXPECT_EQ(r->at(0).duration_ms, clock);
}

TEST(SenseFlowParse, ZeroFrequencyTimesNothing) {
    Log log;
    // Zero frequency leaves no finite step. The step is written as null, and well-formed records
    // yield no samples because they have no usable time.
    log.u32(92, 0);
    log.record(0x01, {1, 2, 3}).record(0x08, {1, 2, 3, 4});
    const auto r = parse(log.b);
    ASSERT_TRUE(r);
    EXPECT_TRUE(metadata(*r)["timestamp_step"].is_null());
    EXPECT_TRUE(series(*r, GroupId::Accelerometer).empty());
    EXPECT_TRUE(motion_meta::get_t<TagKind::Vec_TimeQuaternion_f64>(tags(*r).at(GroupId::Quaternion), TagId::Data)->empty());
}

TEST(SenseFlowParse, ShortHeaderAndFilters) {
    Log log;
    // One byte less than a full header is an error, whereas a cut after the header only ends the
    // log.
    const auto r = parse(Bytes(log.b.begin(), log.b.begin() + 511));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, motion_meta::IoErrorKind::UnexpectedEof);
    motion_meta::InputOptions o;
    o.allowed_tags.insert(motion_meta::TagFilter::tag_in_any_group(TagId::Data));
    const auto only_data = parse(log.record(0x01, {1, 2, 3}).b, o);
    ASSERT_TRUE(only_data);
    std::size_t n = 0;
    for (const auto& [g, m] : tags(*only_data)) n += m.size();
    // One data tag for each of the five sensor groups; groups without samples still carry an empty
    // one.
    EXPECT_EQ(n, 5u);
}

// A stream whose reads fail partway is an error, not a shorter log; reads that are only
// interrupted go on.
TEST(SenseFlowParse, ReadErrorInsideTheLogFails) {
    class Breaking final : public fs::ReadSeek {
    public:
        Breaking(Bytes b, std::size_t good, motion_meta::IoErrorKind kind) : inner_(std::move(b)), good_(good), kind_(kind) {}
        support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
            auto at = inner_.stream_position();
            if (!at) return support::unexpected(at.error());
            // An interruption is reported once and then reading continues; another kind of error
            // repeats on each read from this position on.
            if (*at >= good_ && !failed_once_) {
                failed_once_ = kind_ == motion_meta::IoErrorKind::Interrupted;
                return support::unexpected(motion_meta::IoError(kind_, "gone"));
            }
            // Reads are shortened to stop exactly at `good_`, so the reader first receives every
            // byte before the failure and meets the error on its next call.
            const std::size_t n = *at < good_ ? std::min<std::size_t>(buf.size(), good_ - *at) : buf.size();
            return inner_.read(buf.first(n));
        }
        support::Expected<std::uint64_t, motion_meta::IoError> seek(fs::SeekFrom w, std::int64_t o) override {
            return inner_.seek(w, o);
        }

    private:
        fs::MemoryStream inner_;
        std::size_t good_;
        motion_meta::IoErrorKind kind_;
        bool failed_once_ = false;
    };
    Log log;
    for (int i = 0; i < 20000; ++i) log.record(0x02, {static_cast<std::int16_t>(i), 0, 0});
    // Records are 10 bytes long, so this stops three bytes into record 10000, just after its sync
    // word and flags.
    const std::size_t good = 512 + 100000 * 1 + 3;  // inside a record, past the first read
    {
        Breaking s(log.b, good, motion_meta::IoErrorKind::PermissionDenied);
        const auto r = sf::parse(s, {}, motion_meta::make_cancel_flag());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), motion_meta::IoError(motion_meta::IoErrorKind::PermissionDenied, "gone"));
    }
    Breaking s(log.b, good, motion_meta::IoErrorKind::Interrupted);
    const auto r = sf::parse(s, {}, motion_meta::make_cancel_flag());
    ASSERT_TRUE(r) << r.error().text();
    // The full count shows that no bytes were lost or read twice around the interruption.
    EXPECT_EQ(series(*r, GroupId::Gyroscope).size(), 20000u);
}

TEST(SenseFlowParse, EveryPrefixGivesAResult) {
    Log log;
    log.record(0x3F, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).raw({0x01}).record(0x02, {1, 2, 3}, 3).record(0x0C, {5});
    // Cuts the log at every length, from an empty buffer through a partial header to the whole.
    // There is no expectation on the result: the parse only has to return, whether with samples or
    // an error.
    for (std::size_t n = 0; n <= log.b.size(); ++n) {
        (void)parse(Bytes(log.b.begin(), log.b.begin() + static_cast<std::ptrdiff_t>(n)));
    }
}

TEST(SenseFlowDetect, ThroughFormatDetection) {
    Log log;
    log.record(0x01, {1, 2, 3});
    fs::MemoryStream s(log.b);
    // The same log goes in through the general entry point, which has to pick this format and hand
    // back its samples.
    auto r = motion_meta::detect_and_parse(s, log.b.size(), "/logs/flight.bin", {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind(), motion_meta::FormatKind::SenseFlow);
    EXPECT_EQ(r->camera_type(), "SenseFlow");
    ASSERT_TRUE(r->samples);
    EXPECT_EQ(series(*r->samples, GroupId::Accelerometer).size(), 1u);
}

}  // namespace
