/*
 * Tests the reading of QooCam files on bytes built in memory: named, typed entries are put into
 * sections, sections into kvar or kfix boxes, and boxes behind an ftyp box. Most cases pass that
 * file through read() to the parser and look up the resulting tags with the small accessors.
 * Others call the model detection or the record reader directly, without any box around the bytes.
 * The last case swaps the memory stream for a sparse layout under a seek counter, to check how
 * little of a large file is touched.
 */
#include "motion-meta/src/kandao/qoocam_ego.h"

#include "motion-meta/src/detect.h"
#include "motion-meta/src/tags_impl/value_format.h"
#include "motion-meta/tests/writers/mp4_writer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace qe = motion_meta::kandao::qoocam_ego;
namespace fs = motion_meta::filesystem;
namespace t = motion_meta::test;
using motion_meta::GroupedTagMap;
using motion_meta::GroupId;
using motion_meta::IoErrorKind;
using motion_meta::Json;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using Samples = std::vector<motion_meta::TimeVector3<double>>;
using ::testing::ElementsAre;

// The log target of the record reader; captured messages are filtered by it, so the check on
// unknown types sees no lines from other modules.
constexpr std::string_view kTarget = "motion_meta::kandao::qoocam_ego";

// The length 8 is given because the literal contains NUL bytes: without it the view would end
// after "isom" and the box would be four bytes short.
t::Bytes ftyp() { return t::box("ftyp", t::bytes_of(std::string_view("isom\0\0\2\0", 8))); }

// Boxes follow ftyp in the order given with nothing between or after them, so trimming the result
// cuts into the last box.
t::Bytes file(const std::vector<t::Bytes>& boxes) {
    t::Bytes b = ftyp();
    for (const auto& x : boxes) t::put(b, x);
    return b;
}

t::Bytes text_entry(std::string_view name, std::string_view text) {
    return t::qoocam_entry(name, "CHAR", static_cast<std::uint32_t>(text.size()), t::bytes_of(text));
}
t::Bytes u8_entry(std::string_view name, const t::Bytes& bytes) {
    return t::qoocam_entry(name, "U8", static_cast<std::uint32_t>(bytes.size()), bytes);
}
// The count is the number of values, not of bytes: {9} is written as count 1 followed by four
// bytes.
t::Bytes u32_entry(std::string_view name, std::vector<std::uint32_t> vs) {
    t::Bytes b;
    for (auto v : vs) t::put32le(b, v);
    return t::qoocam_entry(name, "U32", static_cast<std::uint32_t>(vs.size()), b);
}

// The model is handed straight to the parser and not detected from the bytes, so a case can pair
// any model with any boxes. The cancel flag is set before parsing starts, which makes a cancelled
// run deterministic.
support::Expected<std::vector<SampleInfo>, motion_meta::IoError> read(const t::Bytes& b,
                                                                      std::string model = "QooCam EGO",
                                                                      bool cancelled = false) {
    fs::MemoryStream s(b);
    auto cancel = motion_meta::make_cancel_flag();
    cancel->store(cancelled);
    return qe::parse(qe::QooCamEgoReader{model}, s, cancel, {});
}

// Returns a reference into r, so r must be a named result that outlives it and must already have
// been checked for success.
const GroupedTagMap& tags(const support::Expected<std::vector<SampleInfo>, motion_meta::IoError>& r) {
    return *r->at(0).tag_map;
}
// A missing group throws from at(), but the pointer from get_t is dereferenced unchecked: the
// group's Data tag has to be a vector of three-axis samples.
const Samples& list(const GroupedTagMap& m, GroupId g) {
    return *motion_meta::get_t<TagKind::Vec_TimeVector3_f64>(m.at(g), TagId::Data);
}
std::string text(const GroupedTagMap& m, GroupId g, TagId id) { return m.at(g).at(id).value.to_string(); }
const Json& extra(const GroupedTagMap& m) {
    return *motion_meta::get_t<TagKind::Json>(m.at(GroupId::Default), TagId::Metadata);
}

TEST(QooCamEgoDetect, ModelFromTheProbe) {
    EXPECT_EQ(qe::detect(t::bytes_of("..QooCam EGO..")), (qe::QooCamEgoReader{"QooCam EGO"}));
    EXPECT_EQ(qe::detect(t::bytes_of("QooCam 3 Ultra")), (qe::QooCamEgoReader{"QooCam 3 Ultra"}));
    // EGO wins although the other name comes first in the probe, so the choice goes by model and
    // not by position.
    EXPECT_EQ(qe::detect(t::bytes_of("QooCam 3 Ultra QooCam EGO")), (qe::QooCamEgoReader{"QooCam EGO"}));
    EXPECT_FALSE(qe::detect(t::bytes_of("QooCam EG")));
    EXPECT_FALSE(qe::detect({}));
}

// The uncancelled pass examines the result of a file of zero bytes, the cancelled pass that of a
// file with a valid IMU record. Both must give the same sample, with its groups, units and
// orientation present and its lists empty: cancelling is a success without data, not an error.
TEST(QooCamEgoParse, FileWithoutSectionsGivesTheEmptySample) {
    for (bool cancelled : {false, true}) {
        auto r = read(file({t::box("kvar", t::qoocam_section({u8_entry("IMU", t::qoocam_imu(1, {}))}))}), "QooCam EGO",
                      cancelled);
        auto empty = read({});
        ASSERT_TRUE(r && empty);
        // Both operands are lvalues of one type, so the conditional makes no copy and m stays
        // valid for the rest of the pass.
        const GroupedTagMap& m = tags(cancelled ? r : empty);
        ASSERT_EQ(m.size(), 4u);
        EXPECT_TRUE(list(m, GroupId::Gyroscope).empty());
        EXPECT_EQ(text(m, GroupId::Default, TagId::Metadata), "Object {}");
        EXPECT_EQ(text(m, GroupId::Accelerometer, TagId::Unit), "g");
        EXPECT_EQ(text(m, GroupId::Gyroscope, TagId::Unit), "rad/s");
        EXPECT_EQ(text(m, GroupId::Gyroscope, TagId::Orientation), "XYZ");
        EXPECT_EQ((cancelled ? r : empty)->at(0).duration_ms, 0.0);
    }
}

struct DivisorCase {
    const char* name;
    const char* info;  // none: no INFO record
    // The divisors expected for the raw values: half the range where INFO gives a usable one
    // (V_G_RANGE=500 gives 250), otherwise 1000 and 2.
    double gyro, accl;
};

class QooCamDivisors : public ::testing::TestWithParam<DivisorCase> {};

TEST_P(QooCamDivisors, ScaleTheImuRecords) {
    const DivisorCase& c = GetParam();
    std::vector<t::Bytes> entries;
    if (c.info) entries.push_back(text_entry("INFO", c.info));
    // One record: a time in microseconds, three gyroscope values, then three accelerometer values.
    // With the default divisors it becomes t 2.5, gyroscope 1, -2, 3 and accelerometer 4, -8, 0.
    entries.push_back(u8_entry("IMU", t::qoocam_imu(2'500'000, {1000, -2000, 3000, 8, -16, 0})));
    auto r = read(file({t::box("kvar", t::qoocam_section(entries))}));
    ASSERT_TRUE(r) << r.error().text();
    // The comparison is exact, so the parser has to divide as done here; multiplying by a
    // reciprocal could differ in the last bit.
    EXPECT_EQ(list(tags(r), GroupId::Gyroscope),
              (Samples{{2.5, 1000.0 / c.gyro, -2000.0 / c.gyro, 3000.0 / c.gyro}}));
    EXPECT_EQ(list(tags(r), GroupId::Accelerometer), (Samples{{2.5, 8.0 / c.accl, -16.0 / c.accl, 0.0}}));
}

// A tab separates pairs as a space does, or V_A_RANGE=8 in "ranges" would go unseen and leave 2
// instead of 4. Each range falls back on its own: "not_a_number" keeps the gyroscope default yet
// still takes 8 for the accelerometer. Zero, infinity and NaN are refused because as divisors they
// would turn the samples into infinities, zeros or NaN.
INSTANTIATE_TEST_SUITE_P(
    QooCam, QooCamDivisors,
    ::testing::Values(DivisorCase{"no_info", nullptr, 1000, 2}, DivisorCase{"ranges", "A=1 V_G_RANGE=2000\tV_A_RANGE=8", 1000, 4},
                      DivisorCase{"later_pair_wins", "V_G_RANGE=1 V_G_RANGE=500", 250, 2},
                      DivisorCase{"not_a_number", "V_G_RANGE=abc V_A_RANGE=8", 1000, 4},
                      DivisorCase{"three_parts", "V_G_RANGE==2000", 1000, 2},
                      DivisorCase{"zero_range_keeps_default", "V_G_RANGE=0 V_A_RANGE=0", 1000, 2},
                      DivisorCase{"infinite_range_keeps_default", "V_G_RANGE=inf V_A_RANGE=nan", 1000, 2}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(QooCamEgoParse, ImuStringsOfWholeRecordsOnly) {
    t::Bytes imu = t::qoocam_imu(1'000'000, {1, 2, 3, 4, 5, 6});
    t::put(imu, t::qoocam_imu(3'000'000, {}));
    auto two = read(file({t::box("kvar", t::qoocam_section({u8_entry("IMU", imu)}))}));
    ASSERT_TRUE(two);
    EXPECT_EQ(list(tags(two), GroupId::Gyroscope).size(), 2u);
    EXPECT_EQ(list(tags(two), GroupId::Accelerometer).size(), 2u);

    // 45 bytes do not end on a record boundary. The incomplete record fails the whole parse
    // instead of being dropped.
    imu.resize(45, 0);
    auto cut = read(file({t::box("kvar", t::qoocam_section({u8_entry("IMU", imu)}))}));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(cut.error().text(), "failed to fill whole buffer");

    // An exposure record is two 32-bit values, so 12 bytes are one and a half records.
    auto exp = read(file({t::box("kvar", t::qoocam_section({u8_entry("EXP", t::Bytes(12, 0))}))}));
    ASSERT_FALSE(exp);
}

TEST(QooCamEgoParse, ImuTimesSpanEveryKvarBox) {
    t::Bytes first = t::qoocam_imu(1'000'000, {});
    t::put(first, t::qoocam_imu(1'500'000, {}));
    t::Bytes exp;
    // The second value is divided by 1000: 2500 is expected as 2.5.
    t::put32le(exp, 7), t::put32le(exp, 2500);
    auto r = read(file({t::box("kvar", t::qoocam_section({u8_entry("IMU", first)})), t::box("free", {}),
                        t::box("kvar", t::qoocam_section({u8_entry("IMU", t::qoocam_imu(4'000'000, {})),
                                                          u8_entry("EXP", exp)}))}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(0).timestamp_ms, 0.0);
    // From the first record of the first box to the last of the second: 4.0 s - 1.0 s = 3000 ms. A
    // span taken per box would give 500 or 0. The sample times themselves are not shifted, so the
    // last one stays 4.0.
    EXPECT_EQ(r->at(0).duration_ms, 3000.0);
    EXPECT_EQ(list(tags(r), GroupId::Gyroscope).back().t, 4.0);
    // The exposure time is the first value as it stands.
    EXPECT_EQ(*motion_meta::get_t<TagKind::Vec_TimeScalar_f64>(tags(r).at(GroupId::Exposure), TagId::Data),
              (std::vector<motion_meta::TimeScalar<double>>{{7.0, 2.5}}));
}

TEST(QooCamEgoReadRecords, UnknownTypeConsumesNoValues) {
    // Has to exist before read_records runs, or the message would not be captured.
    support::LogCapture logs;
    t::Bytes values;
    t::put(values, u32_entry("NEXT", {9}));
    // The FLOAT entry's count says 2, but nothing of it is read past the count.
    const t::Bytes section = t::qoocam_section({t::qoocam_entry("F", "FLOAT", 2, {}), values});
    fs::MemoryStream s(section);
    auto r = qe::read_records(s);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->items().size(), 2u);
    // The unknown entry keeps its name with a null value. That NEXT is read correctly after it
    // shows the stream stood right behind the count of F.
    EXPECT_EQ(std::get<Json>(*r->find("F")), Json(nullptr));
    EXPECT_EQ(std::get<Json>(*r->find("NEXT")), Json(9));
    EXPECT_THAT(logs.texts(kTarget), ElementsAre("Unknown type: FLOAT"));
}

TEST(QooCamEgoReadRecords, ValueTypes) {
    t::Bytes s32, dbl;
    for (std::int32_t v : {-1, 2}) t::put32le(s32, static_cast<std::uint32_t>(v));
    for (double v : {1.5, std::numeric_limits<double>::infinity(), std::nan("")}) t::putf64le(dbl, v);
    t::Bytes u64;
    // One above the largest signed 64-bit value, so it survives only if U64 stays unsigned.
    t::put64le(u64, std::uint64_t{1} << 63);
    // One value becomes a plain JSON value, several become an array, and a count of 0 gives an
    // empty array. NUL bytes around names and CHAR text are stripped, so the fifth entry is "N"
    // with the value "ab".
    const t::Bytes section = t::qoocam_section({
        t::qoocam_entry("S", "S32", 2, s32),
        t::qoocam_entry("E", "S32", 0, {}),
        t::qoocam_entry("U", "U64", 1, u64),
        t::qoocam_entry("D", "DOUBLE", 3, dbl),
        t::qoocam_entry(std::string_view("\0\0N\0", 4), "CHAR", 4, t::bytes_of(std::string_view("\0ab\0", 4))),
        u8_entry("B", {1}),
        u32_entry("S", {5}),  // replaces the first "S" in its place
    });
    fs::MemoryStream stream(section);
    auto r = qe::read_records(stream);
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> names;
    for (const auto& [n, v] : r->items()) names.push_back(n);
    EXPECT_THAT(names, ElementsAre("S", "E", "U", "D", "N", "B"));
    EXPECT_EQ(std::get<Json>(*r->find("S")), Json(5u));
    EXPECT_EQ(std::get<Json>(*r->find("E")), Json::array());
    EXPECT_EQ(std::get<Json>(*r->find("U")), Json(std::uint64_t{1} << 63));
    // JSON has no infinity or NaN; both become null and the array keeps its length.
    EXPECT_EQ(motion_meta::format_json(std::get<Json>(*r->find("D"))), "[1.5,null,null]");
    EXPECT_EQ(std::get<Json>(*r->find("N")), Json("ab"));
    // U8 entries are held as raw bytes in the other alternative of the variant, even when there is
    // just one byte.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*r->find("B")), (std::vector<std::uint8_t>{1}));
}

TEST(QooCamEgoReadRecords, LyingCountsEndAtTheDataWithoutReserving) {
    const std::uint32_t huge = std::numeric_limits<std::uint32_t>::max();
    // The first section claims entries it does not have; the other two claim values beyond their
    // 100 bytes. A buffer sized from the U64 count alone would take about 34 GB.
    for (const t::Bytes& section : {t::qoocam_section({}, huge), t::qoocam_section({t::qoocam_entry("X", "U8", huge, t::Bytes(100, 1))}),
                                    t::qoocam_section({t::qoocam_entry("X", "U64", huge, t::Bytes(100, 1))})}) {
        fs::MemoryStream s(section);
        auto r = qe::read_records(s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
    }
}

struct OrientationCase {
    const char* name;
    const char* model;
    std::vector<t::Bytes> kfix;
    const char* want;
};

class QooCamOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(QooCamOrientation, FromModelAndLensIndex) {
    std::vector<t::Bytes> boxes;
    // Each entry gets a kfix box of its own, so a list of two tests what a later box does to an
    // earlier one.
    for (const auto& e : GetParam().kfix) boxes.push_back(t::box("kfix", t::qoocam_section({e})));
    auto r = read(file(boxes), GetParam().model);
    ASSERT_TRUE(r);
    EXPECT_EQ(text(tags(r), GroupId::Gyroscope, TagId::Orientation), GetParam().want);
    EXPECT_EQ(text(tags(r), GroupId::Accelerometer, TagId::Orientation), GetParam().want);
}

// For the Ultra, an index of 1 gives "yxz", and a later 0 does not undo it. An empty index, or one
// stored as U32 instead of bytes, counts as no index and gives "yXZ". The EGO case keeps "XYZ"
// although its index is 1.
INSTANTIATE_TEST_SUITE_P(
    QooCam, QooCamOrientation,
    ::testing::Values(OrientationCase{"ego", "QooCam EGO", {u8_entry("LENS_INDEX", {1})}, "XYZ"},
                      OrientationCase{"ultra_lens_1", "QooCam 3 Ultra", {u8_entry("LENS_INDEX", {1})}, "yxz"},
                      OrientationCase{"ultra_lens_1_then_0", "QooCam 3 Ultra",
                                      {u8_entry("LENS_INDEX", {1}), u8_entry("LENS_INDEX", {0})}, "yxz"},
                      OrientationCase{"ultra_lens_0", "QooCam 3 Ultra", {u8_entry("LENS_INDEX", {0})}, "yXZ"},
                      OrientationCase{"ultra_empty_index", "QooCam 3 Ultra", {u8_entry("LENS_INDEX", {})}, "yXZ"},
                      OrientationCase{"ultra_index_as_number", "QooCam 3 Ultra", {u32_entry("LENS_INDEX", {1})}, "yXZ"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(QooCamEgoParse, ExtraMetadataAcrossBoxes) {
    auto r = read(file({
        t::box("kfix", t::qoocam_section({text_entry("SN", "A1"), u32_entry("FW", {3})})),
        t::box("kvar", t::qoocam_section({u32_entry("SN", {7}), text_entry("MODE", "360")})),
        // A U8 record never enters the metadata: the earlier value stays.
        t::box("kfix", t::qoocam_section({u8_entry("FW", {1, 2})})),
    }));
    ASSERT_TRUE(r);
    // A later box replaces a value without moving its key: SN goes from "A1" to 7 and stays first.
    EXPECT_EQ(motion_meta::format_json(extra(tags(r))), R"({"SN":7,"FW":3,"MODE":"360"})");
}

TEST(QooCamEgoParse, BoxWalkEnds) {
    const t::Bytes kvar = t::box("kvar", t::qoocam_section({u8_entry("IMU", t::qoocam_imu(1000, {}))}));
    t::Bytes wrap;  // a 64-bit size that takes the next box before this one
    // The size is 2^64 - 8, so adding it to the box's start lands 8 bytes before that start.
    // Following it would walk the same bytes again.
    t::put32(wrap, 1), t::put(wrap, "free"), t::put64(wrap, ~std::uint64_t{0} - 7);
    t::Bytes zero_large;
    // A 64-bit size of 0 would leave the walk on the same box for ever.
    t::put32(zero_large, 1), t::put(zero_large, "free"), t::put64(zero_large, 0);
    t::Bytes zero_type(8, 0);
    // The size of 8 is valid here; it is the type of four zero bytes that ends the walk.
    zero_type[3] = 8;
    // A valid kvar box follows each stop. Its record staying unread shows that the walk ended
    // there and did not just skip one box, while the parse still succeeds.
    for (const t::Bytes& stop : {wrap, zero_large, zero_type}) {
        auto r = read(file({stop, kvar}));
        ASSERT_TRUE(r);
        EXPECT_TRUE(list(tags(r), GroupId::Gyroscope).empty());
    }
    // A wide box is skipped by its 64-bit size.
    auto wide = read(file({t::box("free", t::Bytes(40, 0), true), kvar}));
    ASSERT_TRUE(wide);
    EXPECT_EQ(list(tags(wide), GroupId::Gyroscope).size(), 1u);
    // The section read does not move the next box: a short section in a long box.
    t::Bytes padded = t::qoocam_section({u8_entry("IMU", t::qoocam_imu(1000, {}))});
    // If the walk went on from the section's end, these 0xEE bytes would be taken for a box header
    // and the second kvar missed, leaving one record instead of two.
    padded.resize(padded.size() + 30, 0xEE);
    auto long_box = read(file({t::box("kvar", padded), kvar}));
    ASSERT_TRUE(long_box);
    EXPECT_EQ(list(tags(long_box), GroupId::Gyroscope).size(), 2u);
    // A section cut short by the end of the file.
    t::Bytes cut = file({kvar});
    // The lost bytes belong to the kvar box, whose size still counts them. Unlike the stops above,
    // this is an error and not an early end.
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(read(cut));
}

// Counts the seeks that move the stream.
class SeekCounter final : public fs::ReadSeek {
public:
    explicit SeekCounter(fs::ReadSeek& inner) : inner_(inner) {}
    support::Expected<std::size_t, motion_meta::IoError> read(std::span<std::uint8_t> buf) override {
        auto n = inner_.read(buf);
        // Advances by the bytes delivered, not by the buffer's size: after a short read the
        // position would otherwise be wrong and a harmless seek would count as a move.
        if (n) pos_ += *n;
        return n;
    }
    support::Expected<std::uint64_t, motion_meta::IoError> seek(fs::SeekFrom whence, std::int64_t offset) override {
        auto r = inner_.seek(whence, offset);
        // Compares the position reached with the one before, so it must run ahead of the update
        // below. Asking for the current position, or seeking to it, is not counted.
        if (r && *r != pos_) ++moves;
        if (r) pos_ = *r;
        return r;
    }
    int moves = 0;

private:
    // Not owned: the wrapped stream must outlive the counter and stand at 0 when wrapped, since
    // pos_ starts there.
    fs::ReadSeek& inner_;
    std::uint64_t pos_ = 0;
};

TEST(QooCamEgoParse, MediaDataIsPassedWithOneSeek) {
    t::Mp4Layout l;
    t::Bytes head;
    // 3 GiB, header included, written in the 64-bit form: a 32-bit size of 1, the type, then the
    // real size.
    const std::uint64_t mdat = std::uint64_t{3} << 30;
    t::put32(head, 1), t::put(head, "mdat"), t::put64(head, mdat);
    l.pieces.push_back({0, head});
    const t::Bytes kvar = t::box("kvar", t::qoocam_section({u8_entry("IMU", t::qoocam_imu(1000, {}))}));
    // The box starts 16 header bytes before the end of head, so this is its start plus its size.
    // Only the two pieces hold bytes; the gap between them is never stored.
    l.pieces.push_back({head.size() - 16 + mdat, kvar});
    l.size = head.size() - 16 + mdat + kvar.size();
    t::LayoutStream inner(l);
    SeekCounter s(inner);
    auto r = qe::parse({"QooCam EGO"}, s, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(list(*r->at(0).tag_map, GroupId::Gyroscope).size(), 1u);
    // The one move is the jump over the media data. Looking up the file's length at its end, or
    // stepping back after a header, would raise the count.
    EXPECT_EQ(s.moves, 1);
    EXPECT_LT(inner.bytes_read, 200u);
}

}  // namespace
