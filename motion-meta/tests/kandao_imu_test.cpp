#include "motion-meta/src/kandao/mod.h"

#include "motion-meta/src/detect.h"
#include "motion-meta/tests/writers/mp4_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace kandao = motion_meta::kandao;
namespace fs = motion_meta::filesystem;
namespace t = motion_meta::test;
using motion_meta::GroupedTagMap;
using motion_meta::GroupId;
using motion_meta::InputOptions;
using motion_meta::IoErrorKind;
using motion_meta::SampleInfo;
using motion_meta::TagFilter;
using motion_meta::TagId;
using motion_meta::TagKind;
using Samples = std::vector<motion_meta::TimeVector3<double>>;

constexpr std::size_t kWindow = 17;

// Lays markers out at chosen offsets of the scan's windows: windows follow each other
// in steps of 17 from the start or from the end of the last block read.
struct KandaoFile {
    t::Bytes bytes;
    std::size_t origin = 0;  // where the current run of windows began

    // Pads with '.' so that `piece` starts at offset k of a window, then appends it; a
    // block read after the marker starts the next run of windows at its end.
    KandaoFile& at(std::size_t k, const t::Bytes& piece) {
        while ((bytes.size() - origin) % kWindow != k) bytes.push_back('.');
        t::put(bytes, piece);
        origin = bytes.size();
        return *this;
    }
    KandaoFile& header(std::size_t k = 0) {
        t::Bytes h = t::bytes_of("KANDAO_IMU_DATA=");
        h.resize(h.size() + 60, 0);
        return at(k, h);
    }
    KandaoFile& device(std::string_view two) { return at(0, t::kandao_device(two)); }
    // Whole windows of filler, so that the last block is followed by examined bytes.
    KandaoFile& tail() {
        bytes.resize(bytes.size() + kWindow, '.');
        return *this;
    }
};

support::Expected<std::vector<SampleInfo>, motion_meta::IoError> read(const t::Bytes& b, InputOptions o = {},
                                                                      motion_meta::CancelFlag cancel = nullptr,
                                                                      std::optional<std::uint64_t> size = std::nullopt,
                                                                      const motion_meta::ProgressCallback& p = {}) {
    fs::MemoryStream s(b);
    return kandao::parse(s, size.value_or(b.size()), p, cancel ? cancel : motion_meta::make_cancel_flag(),
                         std::move(o));
}

const Samples& list(const SampleInfo& s, GroupId g) {
    static const Samples kNone;
    const auto* m = motion_meta::grouped_tag_map_get(*s.tag_map, g);
    const auto* v = m ? motion_meta::get_t<TagKind::Vec_TimeVector3_f64>(*m, TagId::Data) : nullptr;
    return v ? *v : kNone;
}

std::uint32_t device_of(const SampleInfo& s) {
    const auto* m = motion_meta::grouped_tag_map_get(*s.tag_map, GroupId::Default);
    return *motion_meta::get_t<TagKind::u32>(*m, TagId::custom("DeviceID"));
}

TEST(KandaoDetect, NeedsBothMarkersInAnyOrder) {
    EXPECT_TRUE(kandao::detect(t::bytes_of("xxGYROACC..KANDAO_IMU_DATA")));
    EXPECT_TRUE(kandao::detect(t::bytes_of("KANDAO_IMU_DATA=GYROACC=")));
    EXPECT_FALSE(kandao::detect(t::bytes_of("KANDAO_IMU_DATA=GYROAC")));
    EXPECT_FALSE(kandao::detect({}));
}

struct DeviceCase {
    const char* name;
    const char* chars;
    std::optional<std::uint32_t> want;
};

class KandaoDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(KandaoDevice, ParsesTwoCharacters) {
    const DeviceCase& c = GetParam();
    const std::array<std::uint8_t, 2> chars{static_cast<std::uint8_t>(c.chars[0]), static_cast<std::uint8_t>(c.chars[1])};
    EXPECT_EQ(kandao::device_number(chars), c.want);

    // An unreadable number starts no section: the block stays with device 5.
    auto r = read(KandaoFile().device("05").at(0, t::kandao_device(c.chars)).at(2, t::kandao_gyroacc(2000, 16, {{1000, {}}})).tail().bytes);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), c.want ? 2u : 1u);
    EXPECT_EQ(device_of(r->back()), c.want.value_or(5));
    EXPECT_EQ(list(r->back(), GroupId::Gyroscope).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kandao, KandaoDevice,
                         ::testing::Values(DeviceCase{"leading_zero", "07", 7}, DeviceCase{"leading_blank", " 7", 7},
                                           DeviceCase{"trailing_blank", "7 ", 7}, DeviceCase{"plus", "+7", 7},
                                           DeviceCase{"nbsp", "\xA0" "7", 7}, DeviceCase{"minus", "-7", std::nullopt},
                                           DeviceCase{"letter", "x7", std::nullopt},
                                           DeviceCase{"plus_blank", "+ ", std::nullopt},
                                           DeviceCase{"blanks", "  ", std::nullopt}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(KandaoParse, ScalesReadingsAndTimesTheSection) {
    const std::int16_t g = 16384, a = 2048;
    auto file = KandaoFile()
                    .header(1)
                    .device("01")
                    .at(3, t::kandao_gyroacc(2000, 16, {{1'500'000, {g, static_cast<std::int16_t>(-g), 0, a, 0, static_cast<std::int16_t>(-a)}},
                                                       {2'000'000, {}}}))
                    .tail();
    auto r = read(file.bytes);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    const SampleInfo& s = (*r)[0];
    EXPECT_EQ(device_of(s), 1u);
    EXPECT_EQ(list(s, GroupId::Gyroscope), (Samples{{1.5, 1000.0, -1000.0, 0.0}, {2.0, 0, 0, 0}}));
    EXPECT_EQ(list(s, GroupId::Accelerometer), (Samples{{1.5, 1.0, 0.0, -1.0}, {2.0, 0, 0, 0}}));
    EXPECT_TRUE(list(s, GroupId::Magnetometer).empty());
    EXPECT_EQ(s.timestamp_ms, 1500.0);
    EXPECT_EQ(s.duration_ms, 500.0);

    // The ten tags in every sample, with their texts.
    const GroupedTagMap& m = *s.tag_map;
    EXPECT_EQ(m.at(GroupId::Magnetometer).at(TagId::Unit).value.to_string(), "\u03bcT");
    EXPECT_EQ(m.at(GroupId::Gyroscope).at(TagId::Unit).value.to_string(), "deg/s");
    EXPECT_EQ(m.at(GroupId::Accelerometer).at(TagId::Unit).value.to_string(), "g");
    for (GroupId grp : {GroupId::Gyroscope, GroupId::Accelerometer, GroupId::Magnetometer}) {
        EXPECT_EQ(m.at(grp).at(TagId::Orientation).value.to_string(), "xYz");
        EXPECT_EQ(m.at(grp).size(), 3u);
    }
    EXPECT_EQ(m.at(GroupId::Default).at(TagId::custom("DeviceID")).description, "Device ID");
}

TEST(KandaoParse, MagnetometerAndExposureBlocks) {
    t::Bytes mag = t::bytes_of("MAG=");
    mag.resize(mag.size() + 9, 0);
    t::put32le(mag, 1);
    t::put64le(mag, 3000);
    for (std::int16_t v : {-5, 6, 7}) t::put16le(mag, static_cast<std::uint16_t>(v));
    t::Bytes expo = t::bytes_of("EXPO=");
    t::put32le(expo, 2);
    for (std::uint64_t us : {1000, 9000}) t::put64le(expo, us), t::put32le(expo, 77);

    auto r = read(KandaoFile().device("02").at(13, mag).at(12, expo).tail().bytes);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(list((*r)[0], GroupId::Magnetometer), (Samples{{0.003, -5, 6, 7}}));
    EXPECT_EQ((*r)[0].timestamp_ms, 3.0);   // the magnetometer record came first
    EXPECT_EQ((*r)[0].duration_ms, 6.0);    // up to the exposure block's last record
}

// Blocks longer than the read buffer: records come in buffer-sized chunks, so every
// record of a chunk edge must keep its place and an exposure block's last time must
// come from its very last record.
TEST(KandaoParse, BlocksLongerThanTheBuffer) {
    std::vector<t::KandaoImu> records(1000);
    Samples gyro;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto v = static_cast<std::int16_t>(i);
        records[i] = {i * 1000, {v, static_cast<std::int16_t>(-v), 0, 0, 0, 0}};
        const double d = static_cast<double>(i);
        gyro.push_back({d / 1000.0, d / 16.384, -d / 16.384, 0.0});
    }
    t::Bytes expo = t::bytes_of("EXPO=");
    t::put32le(expo, 700);
    for (std::uint64_t i = 0; i < 700; ++i) t::put64le(expo, 2'000'000 + i * 1000), t::put32le(expo, 0);

    auto r = read(KandaoFile().device("01").at(5, t::kandao_gyroacc(2000, 16, records)).at(0, expo).tail().bytes);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(list((*r)[0], GroupId::Gyroscope), gyro);
    EXPECT_EQ((*r)[0].timestamp_ms, 0.0);
    EXPECT_EQ((*r)[0].duration_ms, 2699.0);

    // A count past the records present fails inside a later chunk too.
    records.resize(500);
    auto cut = read(KandaoFile().device("01").at(5, t::kandao_gyroacc(2000, 16, records, 1000)).bytes);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, IoErrorKind::UnexpectedEof);
}

TEST(KandaoParse, SectionRules) {
    const auto block = t::kandao_gyroacc(2000, 16, {{1000, {1, 2, 3, 4, 5, 6}}});
    // No valid device marker: nothing is emitted.
    auto none = read(KandaoFile().at(0, block).tail().bytes);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // A block before the first marker belongs to the first device; two markers in a row
    // give an empty section with zero times.
    auto r = read(KandaoFile().at(4, block).device("01").device("02").device("03").at(0, block).tail().bytes);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ(device_of((*r)[0]), 1u);
    EXPECT_EQ(list((*r)[0], GroupId::Gyroscope).size(), 1u);
    EXPECT_EQ(device_of((*r)[1]), 2u);
    EXPECT_TRUE(list((*r)[1], GroupId::Gyroscope).empty());
    EXPECT_EQ((*r)[1].timestamp_ms, 0.0);
    EXPECT_EQ((*r)[1].duration_ms, 0.0);
    EXPECT_EQ(device_of((*r)[2]), 3u);
    EXPECT_EQ(list((*r)[2], GroupId::Gyroscope).size(), 1u);
}

TEST(KandaoParse, MarkersOutsideOneWindowAreMissed) {
    const auto block = t::kandao_gyroacc(2000, 16, {{1000, {}}});
    // "GYROACC=" across the boundary of two windows (offset 10 of 17).
    auto across = read(KandaoFile().device("01").at(10, block).tail().bytes);
    ASSERT_TRUE(across);
    ASSERT_EQ(across->size(), 1u);
    EXPECT_TRUE(list((*across)[0], GroupId::Gyroscope).empty());
    // A device marker that does not start a window.
    auto shifted = read(KandaoFile().device("01").at(1, t::kandao_device("02")).tail().bytes);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->size(), 1u);
}

TEST(KandaoParse, ExpoBeforeGyroaccInOneWindowReadsTheGyroscopeBlock) {
    // "EXPO=" with a count of 0, then "GYROACC=": the window test finds GYROACC first.
    t::Bytes w = t::bytes_of("EXPO=");
    t::put32le(w, 0);
    const auto block = t::kandao_gyroacc(2000, 16, {{4000, {16384, 0, 0, 0, 0, 0}}});
    t::put(w, block);
    auto r = read(KandaoFile().device("01").at(0, w).tail().bytes);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(list((*r)[0], GroupId::Gyroscope), (Samples{{0.004, 1000.0, 0, 0}}));
}

TEST(KandaoParse, FailuresDropEverything) {
    // A count past the records present.
    auto cut = read(KandaoFile().device("01").at(0, t::kandao_gyroacc(2000, 16, {{1000, {}}}, 5)).bytes);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, IoErrorKind::UnexpectedEof);
    // A size larger than the stream makes a window read fail.
    const auto bytes = KandaoFile().device("01").tail().bytes;
    auto longer = read(bytes, {}, nullptr, bytes.size() + kWindow);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().text(), "failed to fill whole buffer");
    // Short inputs are never examined.
    for (std::size_t n : {0, 16}) {
        auto r = read(t::Bytes(n, 'x'));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty());
    }
}

TEST(KandaoParse, CancelClosesTheCurrentSection) {
    const auto block = t::kandao_gyroacc(2000, 16, {{1000, {}}});
    auto file = KandaoFile().device("01").at(0, block);
    const std::size_t second = file.bytes.size();
    file.device("02").at(0, block).device("03").at(0, block).tail();

    auto cancel = motion_meta::make_cancel_flag();
    const double stop_at = static_cast<double>(second) / static_cast<double>(file.bytes.size());
    auto r = read(file.bytes, {}, cancel, std::nullopt, [&](double p) {
        if (p >= stop_at) cancel->store(true);
    });
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    // The window at that position is still read, which opened device 2's section.
    EXPECT_EQ(list((*r)[0], GroupId::Gyroscope).size(), 1u);
    EXPECT_EQ(device_of((*r)[1]), 2u);
    EXPECT_TRUE(list((*r)[1], GroupId::Gyroscope).empty());
}

TEST(KandaoParse, AllowFilterKeepsTheGyroscopeTags) {
    InputOptions o;
    o.allowed_tags.insert(TagFilter::whole_group(GroupId::Gyroscope));
    auto r = read(KandaoFile().device("01").at(0, t::kandao_gyroacc(2000, 16, {{1000, {}}})).tail().bytes, o);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    const GroupedTagMap& m = *(*r)[0].tag_map;
    ASSERT_EQ(m.size(), 1u);
    std::vector<TagId> ids;
    for (const auto& [id, tag] : m.at(GroupId::Gyroscope)) ids.push_back(id);
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre(TagId::Data, TagId::Unit, TagId::Orientation));
}

TEST(KandaoDetectAndParse, BinFilesReachTheReader) {
    auto file = KandaoFile().header().device("01").at(0, t::kandao_gyroacc(2000, 16, {{1000, {}}})).tail();
    fs::MemoryStream s(file.bytes);
    auto r = motion_meta::detect_and_parse(s, file.bytes.size(), "imu.bin", {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind(), motion_meta::FormatKind::KanDao);
    ASSERT_TRUE(r->samples);
    EXPECT_EQ(r->samples->size(), 1u);
}

}  // namespace
