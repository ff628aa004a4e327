/*
 * Builds sensor byte streams in memory, runs the WitMotion binary parser over them and checks the
 * one sample that comes back, along with the messages logged on the way. Packets are assembled
 * from scaled or clock values, joined without gaps and passed through a shared parse helper, whose
 * result is read through typed list accessors. The expected times rest on a clock in seconds that
 * starts one 0.005 step below zero, advances on acceleration packets, and is driven by time
 * packets once one has been read. Tests that check log texts set up their capture before parsing,
 * so that it sees the messages.
 */
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/witmotion/binary.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;
using Vectors = std::vector<TimeVector3<double>>;
namespace wb = witmotion::binary;

// Second byte of a packet. Behind 0x55 it completes the two-byte header, so a kGyro packet starts
// with the header 0x5552.
constexpr std::uint8_t kTime = 0x50, kAccel = 0x51, kGyro = 0x52, kAngle = 0x53, kMagnetic = 0x54, kQuat = 0x59;

// One packet with its checksum (0x55 + tag + data, modulo 256), or a wrong one.
Bytes packet(std::uint8_t tag, std::array<std::uint8_t, 8> data, int checksum_offset = 0) {
    Bytes p;
    p.push_back(0x55);
    p.push_back(tag);
    // Summed in a wide unsigned and cut to one byte only when stored. The header bytes count too:
    // zero data under kGyro gives 0x55 + 0x52 = 0xA7.
    unsigned sum = 0x55u + tag;
    for (const std::uint8_t b : data) {
        p.push_back(b);
        sum += b;
    }
    // An offset that is not a multiple of 256 makes the stored byte wrong while the data stays
    // intact, so only the checksum check can reject the packet.
    p.push_back(static_cast<std::uint8_t>((sum + static_cast<unsigned>(checksum_offset)) & 0xFF));
    return p;
}

// Packs four signed 16-bit numbers, low byte first, so 16384 (0x4000) becomes 00 40. Three-axis
// packets leave d at 0; the quaternion uses all four.
Bytes values(std::uint8_t tag, std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d = 0) {
    std::array<std::uint8_t, 8> data{};
    const std::int16_t v[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        // Going through the unsigned type keeps the bit pattern of negative numbers: -32768
        // becomes 0x8000 and is stored as 00 80.
        const auto u = static_cast<std::uint16_t>(v[i]);
        data[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        data[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return packet(tag, data);
}

// Fills the data of a time packet: the year as an offset from 2000, five more single-byte fields,
// then milliseconds low byte first (250 gives FA 00). Ranges are not checked, which lets tests
// build month 13 or 1999 ms.
std::array<std::uint8_t, 8> time_data(unsigned yy, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                      unsigned second, unsigned ms) {
    return {static_cast<std::uint8_t>(yy),        static_cast<std::uint8_t>(month),  static_cast<std::uint8_t>(day),
            static_cast<std::uint8_t>(hour),      static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second),
            static_cast<std::uint8_t>(ms & 0xFF), static_cast<std::uint8_t>(ms >> 8)};
}

Bytes time_packet(unsigned yy, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                  unsigned ms) {
    return packet(kTime, time_data(yy, month, day, hour, minute, second, ms));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Parses without a stream size and expects success with exactly one sample. That sample is moved
// out of the local result, so the caller owns it.
SampleInfo read(const Bytes& bytes, const InputOptions& options = {}) {
    filesystem::MemoryStream s(bytes);
    auto r = wb::parse(s, options);
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 1u);
    return std::move(r->front());
}

// Looks up the Data list of one group. The reference points into the sample's tag map, so the
// sample must outlive it. When no list is found the test is marked as failed, but an empty list is
// returned so that the remaining checks can still run.
template <TagKind K>
const kind_type_t<K>& list(const SampleInfo& s, const GroupId& group) {
    // Static because the function returns a reference to it; an ordinary local would be gone by
    // the time the caller reads it.
    static const kind_type_t<K> kEmpty{};
    const TagMap* m = grouped_tag_map_get(*s.tag_map, group);
    const auto* v = m ? get_t<K>(*m, TagId::Data) : nullptr;
    EXPECT_NE(v, nullptr) << debug_text(group);
    return v ? *v : kEmpty;
}
const Vectors& accel(const SampleInfo& s) { return list<TagKind::Vec_TimeVector3_f64>(s, GroupId::Accelerometer); }
const Vectors& gyro(const SampleInfo& s) { return list<TagKind::Vec_TimeVector3_f64>(s, GroupId::Gyroscope); }
const Vectors& angle(const SampleInfo& s) { return list<TagKind::Vec_TimeVector3_f64>(s, GroupId::custom("Angle")); }
// Magnetometer entries have their own type, with integer axes beside a floating-point time, so
// they can't go through the Vectors accessors.
const auto& magnetic(const SampleInfo& s) { return list<TagKind::Vec_TimeVector3_i64f64>(s, GroupId::Magnetometer); }
const auto& quats(const SampleInfo& s) { return list<TagKind::Vec_TimeQuaternion_f64>(s, GroupId::Quaternion); }

std::vector<double> times(const Vectors& v) {
    std::vector<double> t;
    for (const auto& e : v) t.push_back(e.t);
    return t;
}

// Counts tags over all groups. The full set is 11: three each for gyroscope and accelerometer, two
// each for magnetometer and angle, one for quaternion.
std::size_t tag_count(const SampleInfo& s) {
    std::size_t n = 0;
    for (const auto& [g, m] : *s.tag_map) n += m.size();
    return n;
}

// A lone 0x55 is half a header and is dropped like an empty stream. The full tag set is still
// written, with empty lists.
TEST(WitmotionBinary, EmptyOrOneByteGivesEmptyListsAndMinusOneStep) {
    for (const Bytes& bytes : {Bytes{}, Bytes{0x55}}) {
        const SampleInfo s = read(bytes);
        EXPECT_EQ(tag_count(s), 11u);
        EXPECT_TRUE(accel(s).empty());
        EXPECT_TRUE(quats(s).empty());
        EXPECT_EQ(s.timestamp_ms, 0.0);
        // The duration is the clock at the end of the stream. With no acceleration packet it still
        // has its starting value, one step below zero.
        EXPECT_EQ(s.duration_ms, -0.005);
        EXPECT_FALSE(s.video_rotation);
        EXPECT_EQ(s.sample_index, 0u);
        EXPECT_EQ(s.track_index, 0u);
    }
}

// Full scale is 32768 counts: 16 for acceleration, 2000 for the gyroscope, 180 for the angle and 1
// for the quaternion; magnetometer counts stay raw. So 16384 reads as 1000, 90 or 0.5. These
// factors are exact in binary, which allows comparison without a tolerance. The acceleration
// packet comes first and moves the clock to 0.0 for the others.
TEST(WitmotionBinary, ScalesEachKind) {
    const SampleInfo s =
        read(join({values(kAccel, 32767, -32768, 1), values(kGyro, -32768, 16384, -1), values(kAngle, 16384, -16384, 0),
                   values(kMagnetic, -5, 32767, -32768), values(kQuat, 16384, -32768, 1, 32767)}));
    EXPECT_THAT(accel(s), ElementsAre(TimeVector3<double>{0.0, 15.99951171875, -16.0, 0.00048828125}));
    EXPECT_THAT(gyro(s), ElementsAre(TimeVector3<double>{0.0, -2000.0, 1000.0, -0.06103515625}));
    EXPECT_THAT(angle(s), ElementsAre(TimeVector3<double>{0.0, 90.0, -90.0, 0.0}));
    EXPECT_THAT(magnetic(s), ElementsAre(TimeVector3I64F64{0.0, -5, 32767, -32768}));
    EXPECT_THAT(quats(s), ElementsAre(TimeQuaternion{0.0, {0.5, -1.0, 0.000030517578125, 32767.0 / 32768.0}}));
}

TEST(WitmotionBinary, TagSetTexts) {
    const SampleInfo s = read(join({values(kAccel, 0, 0, 0), values(kQuat, 16384, 0, 0, 0)}));
    std::vector<std::string> got;
    for (const auto& [g, m] : *s.tag_map) {
        for (const auto& [id, tag] : m) {
            EXPECT_FALSE(tag.native_id);
            got.push_back(debug_text(tag.group) + " " + debug_text(tag.id) + " " + tag.description + " = " +
                          tag.value.to_string());
        }
    }
    // The order is that of the maps, not of arrival: the gyroscope comes first although the stream
    // holds no gyroscope packet. Units and orientations are written even where the data list is
    // empty.
    EXPECT_THAT(
        got, ElementsAre("Gyroscope Data Gyroscope data = []", "Gyroscope Unit Gyroscope unit = deg/s",
                         "Gyroscope Orientation IMU orientation = ZYx",
                         "Accelerometer Data Accelerometer data = [TimeVector3 { t: 0.0, x: 0.0, y: 0.0, z: 0.0 }]",
                         "Accelerometer Unit Accelerometer unit = g", "Accelerometer Orientation IMU orientation = ZYx",
                         "Magnetometer Data Magnetometer data = []", "Magnetometer Unit Magnetometer unit = \xCE\xBCT",
                         "Quaternion Data Quaternion data = [TimeQuaternion { t: 0.0, v: Quaternion { w: 0.5, "
                         "x: 0.0, y: 0.0, z: 0.0 } }]",
                         "Custom(\"Angle\") Data Angle data = []", "Custom(\"Angle\") Unit Angle unit = deg"));
}

// The rejected packet is consumed whole, so the next one is still found, and it doesn't advance
// the clock: the two good packets are one step apart.
TEST(WitmotionBinary, BadChecksumIsLoggedAndDropped) {
    support::LogCapture logs;
    const Bytes bad = packet(kAccel, {1, 2, 3, 4, 5, 6, 7, 8}, 1);
    const SampleInfo s = read(join({values(kAccel, 1, 0, 0), bad, values(kAccel, 2, 0, 0)}));
    EXPECT_EQ(times(accel(s)), (std::vector<double>{0.0, 0.005}));
    // 0x55 + 0x51 + 36 = 202 computed, 203 stored.
    EXPECT_THAT(logs.texts(wb::kTarget, support::LogLevel::Error),
                ElementsAre("Invalid checksum! 202 != 203 | 5551 01 02 03 04 05 06 07 08 "));
}

TEST(WitmotionBinary, ReadPacketPayload) {
    support::LogLimiter limiter(wb::kTarget);
    const Bytes good = values(kGyro, 1, 2, 3, 4);
    // The two header bytes are cut off because the function takes the header as an argument and
    // reads just the nine bytes behind it. It still needs the header's value, since the checksum
    // covers those two bytes.
    filesystem::MemoryStream s(Bytes(good.begin() + 2, good.end()));
    util::BufferedReader reader(s, 8192);
    auto data = wb::read_packet_payload(reader, 0x5552, limiter);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, (std::array<std::uint8_t, 8>{1, 0, 2, 0, 3, 0, 4, 0}));
    // The first call used up the stream, so a second one finds no payload and reports the end,
    // which is a different error from a bad checksum.
    EXPECT_EQ(wb::read_packet_payload(reader, 0x5552, limiter).error().kind, IoErrorKind::UnexpectedEof);

    const Bytes bad = packet(kGyro, {}, 5);
    filesystem::MemoryStream b(Bytes(bad.begin() + 2, bad.end()));
    util::BufferedReader bad_reader(b, 8192);
    EXPECT_EQ(wb::read_packet_payload(bad_reader, 0x5552, limiter).error().kind, IoErrorKind::InvalidData);
}

TEST(WitmotionBinary, UnknownHeaderWalksInPairs) {
    support::LogCapture logs;
    // An 11-byte packet of tag 0x55: its nine other bytes and the next packet are read
    // as pairs, so that packet is lost and the one after it reads.
    const Bytes unknown = packet(0x55, {0x00, 0x07, 0, 0, 0, 0, 0, 0});
    const SampleInfo s = read(join({unknown, values(kAccel, 0, 0, 0), values(kAccel, 7, 0, 0)}));
    // Stops the test here if the count is wrong, because the checks below index the first element.
    ASSERT_EQ(accel(s).size(), 1u);
    EXPECT_EQ(accel(s)[0].x, 7 * 0.00048828125);
    // The lost acceleration packet never reached the clock, so the surviving one takes the first
    // step, from -0.005 to 0.0.
    EXPECT_EQ(accel(s)[0].t, 0.0);
    // Two 11-byte packets make 22 bytes, or eleven pairs, so reading is aligned again at the third
    // packet. The first packet's checksum b1 pairs with the next 0x55, and the last pair is 00 a6.
    // Pairs are printed without leading zeros beyond two digits, so 00 07 appears as 0x07.
    EXPECT_THAT(logs.texts(wb::kTarget, support::LogLevel::Warn),
                ElementsAre("Unknown tag! 0x5555", "Unknown tag! 0x07", "Unknown tag! 0x00", "Unknown tag! 0x00",
                            "Unknown tag! 0x00", "Unknown tag! 0xb155", "Unknown tag! 0x5100", "Unknown tag! 0x00",
                            "Unknown tag! 0x00", "Unknown tag! 0x00", "Unknown tag! 0xa6"));
}

// Each kind of message is logged 1000 times at most, with its own count. The number held back is
// reported in one closing warning per kind.
TEST(WitmotionBinary, RepeatedFaultsAreCapped) {
    support::LogCapture logs;
    Bytes bytes;
    const Bytes bad = packet(kAngle, {}, 1);
    for (int i = 0; i < 1003; ++i) bytes.insert(bytes.end(), bad.begin(), bad.end());
    for (int i = 0; i < 1001; ++i) {
        bytes.push_back(0x00);
        bytes.push_back(0x07);
    }
    (void)read(bytes);
    EXPECT_EQ(logs.texts(wb::kTarget, support::LogLevel::Error).size(), 1000u);
    const auto warnings = logs.texts(wb::kTarget, support::LogLevel::Warn);
    // 1000 of the 1001 unknown headers plus the two closing reports. The report on checksum errors
    // is itself a warning, so the error count stays at 1000.
    ASSERT_EQ(warnings.size(), 1002u);
    EXPECT_EQ(warnings[1000], "3 more messages like \"Invalid checksum! \" not logged");
    EXPECT_EQ(warnings[1001], "1 more messages like \"Unknown tag! 0x\" not logged");
}

TEST(WitmotionBinary, PartialPacketAtTheEndIsDropped) {
    const Bytes whole = join({values(kAccel, 1, 0, 0), values(kGyro, 1, 0, 0)});
    // Leaves 8 of the gyroscope packet's 11 bytes. The parse still succeeds and keeps the complete
    // packet before the cut.
    const SampleInfo s = read(Bytes(whole.begin(), whole.end() - 3));
    EXPECT_EQ(accel(s).size(), 1u);
    EXPECT_TRUE(gyro(s).empty());
}

// Without time packets, the clock steps just before an acceleration packet is stamped, and other
// kinds take the current value. Packets ahead of the first acceleration are therefore at -0.005,
// and the angle between the second and third shares 0.005.
TEST(WitmotionBinary, UntimedStreamStepsOnAcceleration) {
    const SampleInfo s = read(join({values(kGyro, 0, 0, 0), values(kQuat, 0, 0, 0, 0), values(kAccel, 0, 0, 0),
                                    values(kAccel, 0, 0, 0), values(kAngle, 0, 0, 0), values(kAccel, 0, 0, 0)}));
    EXPECT_EQ(times(gyro(s)), std::vector<double>{-0.005});
    // Quaternion times are in milliseconds, unlike the other lists: -0.005 s becomes -5.0.
    EXPECT_EQ(quats(s).front().t, -5.0);
    EXPECT_EQ(times(accel(s)), (std::vector<double>{0.0, 0.005, 0.005 + 0.005}));
    EXPECT_EQ(times(angle(s)), std::vector<double>{0.005});
    EXPECT_EQ(s.timestamp_ms, 0.0);
    EXPECT_EQ(s.duration_ms, 0.005 + 0.005);
}

TEST(WitmotionBinary, TimePacketsSetTheClock) {
    const SampleInfo s =
        read(join({values(kAccel, 0, 0, 0), values(kAccel, 0, 0, 0), time_packet(24, 3, 5, 14, 7, 9, 250),
                   values(kAccel, 0, 0, 0), values(kAccel, 0, 0, 0), time_packet(24, 3, 5, 14, 7, 11, 750),
                   values(kQuat, 0, 0, 0, 0), values(kGyro, 0, 0, 0), values(kMagnetic, 1, 2, 3)}));
    // The first time packet resets the clock to 0.0, and from then on acceleration no longer steps
    // it, so both later samples share 0.0.
    EXPECT_EQ(times(accel(s)), (std::vector<double>{0.0, 0.005, 0.0, 0.0}));
    EXPECT_EQ(quats(s).front().t, 2500.0);  // milliseconds
    EXPECT_EQ(times(gyro(s)), std::vector<double>{2.5});
    EXPECT_EQ(magnetic(s).front().t, 2.5);
    // The base is the first valid time in seconds since 1970, here 14:07:09.250 on 5 March 2024
    // read as UTC. The duration below is in seconds too: 11.750 - 9.250 = 2.5.
    EXPECT_EQ(s.timestamp_ms, 1709647629.25);
    EXPECT_EQ(s.duration_ms, 2.5);
}

TEST(WitmotionBinary, DatesOfTimePackets) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 8> data;
        // Milliseconds since 1970, or no value when the fields do not form a real date and time.
        std::optional<std::int64_t> ms;
    };
    // Milliseconds of 1000 to 1999 are accepted only at second 59 and run into the next second:
    // 23:59:59 with 1500 ms becomes 0.5 s past midnight. Second 60 itself is refused. The year
    // byte counts from 2000, so 255 means 2255.
    const Case cases[] = {
        {"plain", time_data(24, 3, 5, 14, 7, 9, 250), 1709647629250},
        {"leap_day", time_data(24, 2, 29, 23, 59, 59, 0), 1709251199000},
        {"leap_second_half", time_data(24, 2, 29, 23, 59, 59, 1500), 1709251200500},
        {"leap_second_top", time_data(24, 2, 29, 23, 59, 59, 1999), 1709251200999},
        {"year_255", time_data(255, 12, 31, 0, 0, 0, 0), std::int64_t{9025171200} * 1000},
        {"month_13", time_data(24, 13, 1, 0, 0, 0, 0), std::nullopt},
        {"month_0", time_data(24, 0, 1, 0, 0, 0, 0), std::nullopt},
        {"april_31", time_data(24, 4, 31, 0, 0, 0, 0), std::nullopt},
        {"no_leap_day_2023", time_data(23, 2, 29, 0, 0, 0, 0), std::nullopt},
        {"day_0", time_data(24, 1, 0, 0, 0, 0, 0), std::nullopt},
        {"hour_24", time_data(24, 1, 1, 24, 0, 0, 0), std::nullopt},
        {"minute_60", time_data(24, 1, 1, 0, 60, 0, 0), std::nullopt},
        {"second_60", time_data(24, 1, 1, 0, 0, 60, 0), std::nullopt},
        {"ms_1000_not_at_59", time_data(24, 1, 1, 0, 0, 58, 1000), std::nullopt},
        {"ms_2000_at_59", time_data(24, 1, 1, 0, 0, 59, 2000), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(wb::time_packet_ms(c.data), c.ms) << c.name;
}

// The third acceleration sample shows that even an impossible time ends the stepping: it stays at
// 0.0 instead of moving on to 0.005.
TEST(WitmotionBinary, ImpossibleTimeBeforeAValidOne) {
    const SampleInfo s =
        read(join({values(kAccel, 0, 0, 0), values(kAccel, 0, 0, 0), time_packet(24, 13, 1, 0, 0, 0, 0),
                   values(kAccel, 0, 0, 0), time_packet(24, 3, 5, 14, 7, 9, 250), values(kGyro, 0, 0, 0)}));
    // The impossible date counts as 1970: clock 0.0, base untouched; the next valid one
    // becomes the base.
    EXPECT_EQ(times(accel(s)), (std::vector<double>{0.0, 0.005, 0.0}));
    EXPECT_EQ(times(gyro(s)), std::vector<double>{0.0});
    EXPECT_EQ(s.timestamp_ms, 1709647629.25);
}

TEST(WitmotionBinary, ImpossibleTimeAfterAValidOneIsIgnored) {
    const SampleInfo s =
        read(join({time_packet(24, 3, 5, 14, 7, 9, 250), time_packet(24, 3, 5, 14, 7, 10, 250), values(kGyro, 0, 0, 0),
                   time_packet(24, 4, 31, 0, 0, 0, 0), values(kGyro, 0, 0, 0)}));
    // Once a base is known, an impossible date leaves the clock where it was, so the second sample
    // repeats 1.0 rather than falling back to 0.0.
    EXPECT_EQ(times(gyro(s)), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(s.timestamp_ms, 1709647629.25);
    EXPECT_EQ(s.duration_ms, 1.0);
}

// Over midnight, through impossible times on a known and on an unknown date, and back
// to an earlier date: each packet's own date counts.
TEST(WitmotionBinary, TimePacketsAcrossDates) {
    const Bytes gyro_packet = values(kGyro, 0, 0, 0);
    const SampleInfo s = read(join({time_packet(24, 2, 29, 23, 59, 59, 0), gyro_packet,
                                    time_packet(24, 3, 1, 0, 0, 0, 500), gyro_packet,
                                    time_packet(24, 3, 1, 24, 0, 0, 0), gyro_packet,
                                    time_packet(24, 4, 31, 0, 0, 0, 0), gyro_packet,
                                    time_packet(24, 3, 1, 0, 0, 2, 0), gyro_packet,
                                    time_packet(24, 2, 29, 23, 59, 59, 500), gyro_packet}));
    // Offsets from the first packet: 00:00:00.500 on the next day is 1.5 s later. Hour 24 and 31
    // April both keep 1.5, 00:00:02 gives 3.0, and the return to 23:59:59.500 takes the clock back
    // to 0.5.
    EXPECT_EQ(times(gyro(s)), (std::vector<double>{0.0, 1.5, 1.5, 1.5, 3.0, 0.5}));
    EXPECT_EQ(s.timestamp_ms, 1709251199.0);
    // The last clock value counts, not the largest one, which was 3.0.
    EXPECT_EQ(s.duration_ms, 0.5);
}

TEST(WitmotionBinary, AllowSetOfGyroscopeKeepsItsThreeTags) {
    InputOptions options;
    options.allowed_tags.insert(TagFilter::whole_group(GroupId::Gyroscope));
    const SampleInfo s =
        read(join({values(kAccel, 0, 0, 0), values(kGyro, 0, 0, 0), values(kAccel, 0, 0, 0)}), options);
    // Must hold before the map's first entry is used below. The accelerometer group is filtered
    // out, yet its two packets still move the clock from -0.005 to 0.005.
    ASSERT_EQ(s.tag_map->size(), 1u);
    const TagMap& m = s.tag_map->begin()->second;
    EXPECT_EQ(s.tag_map->begin()->first, GroupId::Gyroscope);
    std::vector<TagId> ids;
    for (const auto& [id, tag] : m) ids.push_back(id);
    EXPECT_THAT(ids, ElementsAre(TagId::Data, TagId::Unit, TagId::Orientation));
    EXPECT_EQ(s.duration_ms, 0.005);  // the stream is still read in full
}

// Packets read in place from the buffer and piece by piece across its refills give one
// result: a stray pair puts most packets across the 8 KiB fills, and the lists' sizing
// from the stream's size changes nothing.
TEST(WitmotionBinary, PacketsAcrossBufferFills) {
    Bytes bytes = {0x00, 0x07};
    constexpr int kPackets = 2000;
    for (int i = 0; i < kPackets; ++i) {
        // Even numbers go to acceleration and odd ones to the gyroscope, so element k of the lists
        // must hold 2k and 2k + 1. A lost or doubled packet would shift every value after it.
        const Bytes p = values(i % 2 ? kGyro : kAccel, static_cast<std::int16_t>(i), 1, 2);
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    bytes.push_back(0x55);  // a lone byte at the end
    // The size is zero, exact, or far below the real 22003 bytes; a parser that trusted it as a
    // limit would lose packets in the last case.
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{bytes.size()}, std::uint64_t{7}}) {
        filesystem::MemoryStream s(bytes);
        auto r = wb::parse(s, {}, size);
        ASSERT_TRUE(r.has_value());
        const SampleInfo& sample = r->front();
        ASSERT_EQ(accel(sample).size(), kPackets / 2u) << size;
        ASSERT_EQ(gyro(sample).size(), kPackets / 2u) << size;
        // Adds up the steps as the parser's clock does. Computing i * 0.005 could round
        // differently in the last bits and fail the exact comparison.
        double t = -0.005;
        for (int i = 0; i < kPackets / 2; ++i) {
            t += 0.005;
            ASSERT_EQ(accel(sample)[static_cast<std::size_t>(i)].x, 2 * i * 0.00048828125) << i;
            ASSERT_EQ(accel(sample)[static_cast<std::size_t>(i)].t, t) << i;
            ASSERT_EQ(gyro(sample)[static_cast<std::size_t>(i)].x, (2 * i + 1) * 0.06103515625) << i;
        }
    }
}

// Cuts a stream of seven 11-byte packets, including an unknown tag and a bad checksum, at each of
// its 78 possible lengths. Wherever the end falls, in a header, in data or before a checksum, the
// parse must succeed with one sample.
TEST(WitmotionBinary, EveryPrefixReads) {
    const Bytes whole =
        join({time_packet(24, 3, 5, 14, 7, 9, 250), values(kAccel, 1, 2, 3), packet(0x55, {}), values(kGyro, 1, 2, 3),
              packet(kAngle, {}, 1), values(kMagnetic, 1, 2, 3), values(kQuat, 1, 2, 3, 4)});
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        filesystem::MemoryStream s(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
        auto r = wb::parse(s, {});
        ASSERT_TRUE(r.has_value()) << n;
        EXPECT_EQ(r->size(), 1u);
    }
}

}  // namespace
