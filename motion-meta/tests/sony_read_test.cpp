// Sony reading: RTMD packets into tag maps, the post-pass, detection, and the MXF and
// MP4 containers.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/sony/mxf.h"
#include "motion-meta/src/sony/sony.h"
#include "motion-meta/tests/writers/cooke_writer.h"
#include "motion-meta/tests/writers/mp4_fixtures.h"
#include "motion-meta/tests/writers/mp4_writer.h"
#include "motion-meta/tests/writers/mxf_writer.h"
#include "motion-meta/tests/writers/rtmd_writer.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
namespace rtmd = motion_meta::writers::rtmd;
namespace mxfw = motion_meta::writers::mxf;
using rtmd::be;
using rtmd::Bytes;
using rtmd::RtmdWriter;

// Default options: no filter is set and the whole clip is read. Tests that need a filter or
// first_sample_only build their own copy.
const InputOptions kOptions;

// Parses one packet that is expected to succeed. A failure is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value. The caller then gets an empty map and runs
// on, so a lookup in it yields null.
GroupedTagMap packet_map(const Bytes& packet) {
    auto m = sony::parse_rtmd(packet, kOptions);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text());
    return m ? std::move(*m) : GroupedTagMap{};
}

// Looks up the group first and the tag second, and gives null when either is missing. The pointer
// points into the map passed in, so that map has to outlive it.
const TagDescription* find(const GroupedTagMap& m, const GroupId& g, const TagId& id) {
    const TagMap* tags = grouped_tag_map_get(m, g);
    return tags ? tag_map_get(*tags, id) : nullptr;
}

// ---- Packets -------------------------------------------------------------------

TEST(SonyRtmdPacket, ItemsLabelsNestingAndEnds) {
    // No bytes at all is a valid packet with no tags, not a cut one.
    EXPECT_TRUE(packet_map({}).empty());
    // The end marker comes first here, so the iris item behind it must not show up.
    EXPECT_TRUE(packet_map(RtmdWriter().end(0xFFFF).item(0x8000, {0x80, 0x00}).bytes()).empty());
    // What follows a terminator is not read, not even a cut header.
    EXPECT_EQ(packet_map(RtmdWriter().item(0x8000, {0x80, 0x00}).end().raw({0x01}).bytes()).size(), 1u);

    // The inner packet repeats 0x8000 with another value and brings a group of its own, so both
    // merging and replacing can be seen from outside.
    RtmdWriter inner;
    inner.item(0xE435, be<std::int32_t>({800})).item(0x8000, {0x00, 0x00});
    // The last item stands after the nested packet: 0x03 0x20 is 800, and it is found only if the
    // outer reading resumes right behind the nested bytes.
    const auto m = packet_map(RtmdWriter().label().item(0x8000, {0x80, 0x00}).nested(inner).item(0x810B, {0x03, 0x20}).bytes());
    // The nested items merge into the outer groups; the nested 0x8000 replaces the first.
    const TagDescription* iris = find(m, GroupId::Lens, TagId::IrisFStop);
    ASSERT_NE(iris, nullptr);
    // The nested raw value 0x0000 reads as f/256.0; the outer 0x8000 would have given f/16.0, so
    // this text tells which of the two was kept.
    EXPECT_EQ(iris->value.to_string(), "f/256.0");
    // parse_rtmd fills in the native id. A description taken straight from the tag table has none.
    EXPECT_EQ(iris->native_id, 0x8000u);
    ASSERT_NE(find(m, GroupId::Gyroscope, TagId::Frequency), nullptr);
    EXPECT_EQ(find(m, GroupId::Exposure, TagId::ISOValue)->value.to_string(), "800");

    // The same tag twice: the second stays.
    const auto twice = packet_map(RtmdWriter().item(0x810B, {0x00, 0x64}).item(0x810B, {0x00, 0xC8}).bytes());
    // 0x00C8 is 200 and the first value, 0x0064, is 100.
    EXPECT_EQ(find(twice, GroupId::Exposure, TagId::ISOValue)->value.to_string(), "200");
}

TEST(SonyRtmdPacket, CutPackets) {
    // One item and a trailing byte: the packet fails whole.
    auto cut = sony::parse_rtmd(RtmdWriter().item(0x8000, {0x80, 0x00}).raw({0x01}).bytes(), kOptions);
    // The iris item in front was complete, yet no partial map comes back. Compare the value that
    // runs past the end below, where the earlier items are kept.
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    EXPECT_FALSE(sony::parse_rtmd(RtmdWriter().raw({0xE4, 0x0E, 0x00}).bytes(), kOptions).has_value());

    // A value past the end: the items before it, and a warning.
    support::LogCapture logs;
    // The item claims 10 bytes while 6 follow. The log capture has to exist before this call, or
    // the warning would be missed.
    const auto m = packet_map(RtmdWriter().item(0x8000, {0x80, 0x00}).lying_item(0xE40E, 10, Bytes(6, 0)).bytes());
    // The size counts groups, not tags: only Lens, from the iris item.
    EXPECT_EQ(m.size(), 1u);
    // Comparing the whole list also proves that the warning is given once. The tag is written in
    // hex without a prefix, the lengths in decimal.
    EXPECT_EQ(logs.texts(sony::kTarget), std::vector<std::string>{"Invalid tag: e40e, len: 10, Available: 6"});
}

TEST(SonyRtmdPacket, NestingIsBounded) {
    // Builds a packet with an iris item at its core and wraps it once per level. Zero levels give
    // a flat packet, and three give three packets around the one that holds the item.
    auto nest = [](int levels) {
        RtmdWriter w;
        w.item(0x8000, {0x80, 0x00});
        for (int i = 0; i < levels; ++i) {
            RtmdWriter outer;
            outer.nested(w);
            w = outer;
        }
        return w.bytes();
    };
    // These two lines pin the limit exactly: kMaxRtmdDepth wrappers still parse and one more is an
    // error. Changing how depth is counted, for example by counting the outermost packet too,
    // breaks one of them.
    EXPECT_TRUE(sony::parse_rtmd(nest(sony::kMaxRtmdDepth), kOptions).has_value());
    EXPECT_FALSE(sony::parse_rtmd(nest(sony::kMaxRtmdDepth + 1), kOptions).has_value());
    // A failing nested packet fails the whole.
    EXPECT_FALSE(sony::parse_rtmd(RtmdWriter().nested(RtmdWriter().raw({0x01})).bytes(), kOptions).has_value());
}

TEST(SonyRtmdPacket, OptionsFilterItems) {
    InputOptions only_lens;
    only_lens.allowed_tags.insert(TagFilter::whole_group(GroupId::Lens));
    // The unwanted ISO item sits in a nested packet, so the filter has to be handed down to the
    // inner reading as well.
    auto m = sony::parse_rtmd(RtmdWriter().item(0x8000, {0x80, 0x00}).nested(RtmdWriter().item(0x810B, {0, 1})).bytes(),
                              only_lens);
    ASSERT_TRUE(m.has_value());
    // A filtered item leaves no empty group behind: Exposure is missing altogether.
    EXPECT_EQ(m->size(), 1u);
    EXPECT_TRUE(m->contains(GroupId::Lens));
}

// ---- Post-pass -----------------------------------------------------------------

SampleInfo sample_of(const RtmdWriter& w) {
    SampleInfo s;
    // The map is set even when the packet is empty. That differs from a plain SampleInfo, whose
    // tag_map holds nothing, and the post-pass tests use both.
    s.tag_map = packet_map(w.bytes());
    return s;
}

TEST(SonyPostPass, ReadoutCropUnitCookeAndLensName) {
    namespace ck = motion_meta::test::cooke;
    // The two Cooke packets form one run of bytes, which is then cut at byte 10 without regard to
    // packet borders. The halves have to be joined in order before they can be read.
    const Bytes cooke = ck::cat({ck::static_packet("LZ"), ck::lens_packet(ck::lens_with_serial())});
    const Bytes first_half(cooke.begin(), cooke.begin() + 10);
    const Bytes second_half(cooke.begin() + 10, cooke.end());
    std::vector<SampleInfo> samples;
    // The first sample carries everything the pass works on: a readout time, a crop scaler of 2
    // with origin and size, accelerometer data and both Cooke halves.
    samples.push_back(sample_of(RtmdWriter()
                                    .item(0xE40E, be<std::int32_t>({16000}))
                                    .item(0xE408, be<std::int32_t>({2}))
                                    .item(0xE409, be<std::uint32_t>({100, 50}))
                                    .item(0xE40A, be<std::uint32_t>({3840, 2160}))
                                    .item(0xE44B, rtmd::imu_block({{1, 2, 3}}))
                                    .item(0xE208, first_half)
                                    .item(0xE209, second_half)));
    // A sample without a map sits in the middle, so the pass has to step over it and still reach
    // the third.
    samples.push_back(SampleInfo{});
    // The counterpart: scaler 1, no crop size, no accelerometer, and an empty second Cooke half.
    samples.push_back(sample_of(RtmdWriter()
                                    .item(0xE40E, be<std::int32_t>({18500}))
                                    .item(0xE408, be<std::int32_t>({1}))
                                    .item(0xE409, be<std::uint32_t>({100, 50}))
                                    .item(0xE208, Bytes(10, 0x41))
                                    .item(0xE209, {})));
    sony::SonyRecord record;
    // Set by hand here; in a full reading the name comes from detection.
    record.lens_model = "FE 24-70mm F2.8 GM II";
    sony::finalize_samples(record, samples, kOptions);

    // 18500 raw is 18.5 ms. The first sample's 16000 would have given 16.0, so a later sample
    // overwrites an earlier one.
    EXPECT_EQ(record.frame_readout_time, 18.5);  // the last sample's
    const GroupedTagMap& a = *samples[0].tag_map;
    // Origin and size are divided by the scaler of the same sample: 100 / 2 and 50 / 2 here, 3840
    // / 2 and 2160 / 2 on the next line.
    EXPECT_EQ(*get_t<TagKind::f32x2>(a.at(GroupId::Imager), TagId::CaptureAreaOrigin), (F32x2{50, 25}));
    EXPECT_EQ(*get_t<TagKind::f32x2>(a.at(GroupId::Imager), TagId::CaptureAreaSize), (F32x2{1920, 1080}));
    // The packet holds no unit item; the pass adds this tag to a group that is already there.
    EXPECT_EQ(find(a, GroupId::Accelerometer, TagId::Unit)->value.to_string(), "g");
    EXPECT_EQ(find(a, GroupId::Accelerometer, TagId::Unit)->description, "Accelerometer unit");
    const TagMap& cooke_tags = a.at(GroupId::Cooke);
    // One entry means that the separate 0xE208 and 0xE209 tags were removed once their bytes moved
    // into Data2.
    EXPECT_EQ(cooke_tags.size(), 1u);
    const TagDescription& merged = cooke_tags.at(TagId::Data2);
    EXPECT_EQ(merged.description, "BinaryMetadata2");
    // The raw bytes must equal the uncut run, which fails if the halves are joined in the wrong
    // order.
    EXPECT_EQ(Bytes(merged.value.raw_bytes().begin(), merged.value.raw_bytes().end()), cooke);
    // The same tag also parses as JSON, one array of Cooke records. The null check has to come
    // before the array is looked at.
    const Json* records = get_t<TagKind::Json>(cooke_tags, TagId::Data2);
    ASSERT_NE(records, nullptr);
    EXPECT_TRUE(records->is_array());
    EXPECT_FALSE(records->empty());
    EXPECT_EQ(find(a, GroupId::Lens, TagId::DisplayName)->value.to_string(), "FE 24-70mm F2.8 GM II");

    const GroupedTagMap& c = *samples[2].tag_map;
    // With a scaler of 1 the origin keeps its stored values.
    EXPECT_EQ(*get_t<TagKind::f32x2>(c.at(GroupId::Imager), TagId::CaptureAreaOrigin), (F32x2{100, 50}));
    // The unit alone must not create an accelerometer group.
    EXPECT_FALSE(c.contains(GroupId::Accelerometer));
    EXPECT_EQ(c.at(GroupId::Cooke).size(), 1u);
    // An empty second half is no obstacle: the ten bytes of the first are merged alone.
    EXPECT_EQ(c.at(GroupId::Cooke).at(TagId::Data2).value.raw_bytes().size(), 10u);
    EXPECT_EQ(find(c, GroupId::Lens, TagId::DisplayName), nullptr);  // first sample only
}

TEST(SonyPostPass, NothingToDo) {
    // An empty list must be accepted, although the lens name is set and is meant for a first
    // sample.
    std::vector<SampleInfo> none;
    sony::SonyRecord record;
    record.lens_model = "lens";
    sony::finalize_samples(record, none, kOptions);
    // No sample means no readout time, rather than a time of zero.
    EXPECT_FALSE(record.frame_readout_time.has_value());

    // The first sample has no map: no lens name anywhere.
    std::vector<SampleInfo> samples(1);
    // This becomes the second sample. It has a map but is not first, so it gets no lens name even
    // though the sample before it could not take one.
    samples.push_back(sample_of(RtmdWriter().item(0xE300, {0x00}).item(0xE208, {})));
    sony::finalize_samples(record, samples, kOptions);
    EXPECT_FALSE(samples[0].tag_map.has_value());
    EXPECT_EQ(find(*samples[1].tag_map, GroupId::Lens, TagId::DisplayName), nullptr);
    // No Cooke bytes: the group stays as it was.
    EXPECT_NE(find(*samples[1].tag_map, GroupId::Cooke, TagId::unknown(0xE208)), nullptr);
}

// ---- Detection -----------------------------------------------------------------

TEST(SonyDetect, Window) {
    // The marker is 19 bytes long, which fixes the positions below: a model marker starts at 19 +
    // 1100 = 1119, then at 1030, then at 19 + 990 = 1009. In the last case the name starts at 1020
    // and its closing quote stands at 1060.
    const std::string marker = "manufacturer=\"Sony\"";
    auto detect = [](const std::string& text) {
        return sony::detect(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    const auto both = detect("<x " + marker + " modelName=\"ILME-FX3\"><Lens modelName=\"FE 24mm\"/>");
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->model, "ILME-FX3");
    EXPECT_EQ(both->lens_model, "FE 24mm");
    // Detection leaves the readout time open; it is known only after the samples are finalized.
    EXPECT_FALSE(both->frame_readout_time.has_value());

    const auto bare = detect(marker + std::string(1100, ' ') + "modelName=\"X\"");
    // The manufacturer alone is enough for a record, and both names just stay empty.
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->model.has_value());
    EXPECT_FALSE(bare->lens_model.has_value());
    // A model marker 1030 bytes after the manufacturer's start lies outside the window.
    EXPECT_FALSE(detect(marker + std::string(1030 - marker.size(), ' ') + "modelName=\"X\"")->model.has_value());
    // Inside it, but its closing quote beyond: no name either.
    EXPECT_FALSE(detect(marker + std::string(990, ' ') + "modelName=\"" + std::string(40, 'X') + "\"")->model);
    // The lens marker holds the model marker: a lens first names both.
    const auto lens_first = detect(marker + "<Lens modelName=\"FE 50mm\"/><Device modelName=\"ILCE-1\"/>");
    EXPECT_EQ(lens_first->model, "FE 50mm");
    EXPECT_EQ(lens_first->lens_model, "FE 50mm");
    // One letter off must not match, and neither does empty input.
    EXPECT_FALSE(detect("manufacturer=\"Sonx\"").has_value());
    EXPECT_FALSE(detect("").has_value());
}

// ---- MXF -----------------------------------------------------------------------

struct Read {
    // Exactly one of the two is set by read_bytes, so a test can tell an empty result from a
    // failed one.
    std::optional<std::vector<SampleInfo>> samples;
    std::optional<IoError> error;
};

// Runs the reader on bytes held in memory. MXF and MP4 tests share it, so the choice of container
// is left to sony::parse. The flag is a shared handle: a test that keeps its own copy sees what
// the parser stores in it.
Read read_bytes(const Bytes& bytes, const InputOptions& options = kOptions, CancelFlag cancel = make_cancel_flag()) {
    filesystem::MemoryStream stream(bytes);
    sony::SonyRecord record;
    auto r = sony::parse(stream, bytes.size(), options, std::move(cancel), ProgressCallback([](double) {}), record);
    if (!r) return {std::nullopt, r.error()};
    return {std::move(*r), std::nullopt};
}

// A packet with a single gyro item, one reading whose three axes all equal v.
Bytes gyro_packet(std::int16_t v) { return RtmdWriter().item(0xE43B, rtmd::imu_block({{v, v, v}})).bytes(); }

std::vector<double> times(const std::vector<SampleInfo>& s) {
    std::vector<double> t;
    for (const auto& x : s) t.push_back(x.timestamp_ms);
    return t;
}

TEST(SonyMxf, FrameTiming) {
    mxfw::MxfWriter plain;
    plain.anc(gyro_packet(1)).essence(100).anc(gyro_packet(2)).anc(gyro_packet(3));
    auto r = read_bytes(plain.bytes());
    ASSERT_TRUE(r.samples.has_value());
    // With no descriptor and no rate in the packets, the frames are 40 ms apart, which is 25 per
    // second. The essence item between them takes no frame number.
    EXPECT_EQ(times(*r.samples), (std::vector<double>{0, 40, 80}));
    EXPECT_EQ((*r.samples)[1].duration_ms, 40.0);
    EXPECT_EQ((*r.samples)[2].sample_index, 2u);

    mxfw::MxfWriter ntsc;
    // Two descriptors name different rates before any frame, and the later one counts.
    ntsc.descriptor(mxfw::sample_rate_item(24, 1)).descriptor(mxfw::sample_rate_item(30000, 1001), 0x5F);
    ntsc.anc(gyro_packet(1)).anc(gyro_packet(2));
    r = read_bytes(ntsc.bytes());
    ASSERT_EQ(r.samples->size(), 2u);
    // Compared without tolerance, so the reader has to divide in this order: first the rate, then
    // 1000 by it, about 33.37 ms. Another order could differ in the last bit.
    EXPECT_EQ((*r.samples)[1].duration_ms, 1000.0 / (30000.0 / 1001.0));
    EXPECT_EQ((*r.samples)[1].timestamp_ms, 1.0 * (1000.0 / (30000.0 / 1001.0)));

    // A packet's frame rate holds from its own frame on; a zero rate is not taken.
    mxfw::MxfWriter packet_rate;
    packet_rate.anc(gyro_packet(1)).anc(gyro_packet(2));
    // This packet brings its own rate of 50 / 1, that is 20 ms per frame, and is itself timed by
    // it.
    packet_rate.anc(RtmdWriter().item(0x8106, be<std::int32_t>({50, 1})).bytes());
    // Taking the zero rate would leave no usable frame duration, so the 50 has to stay in force
    // for the fourth packet.
    packet_rate.descriptor(mxfw::sample_rate_item(0, 1)).anc(gyro_packet(4));
    r = read_bytes(packet_rate.bytes());
    // A time is the frame number times the current duration, not a running sum. The frames give 0
    // * 40, 1 * 40, 2 * 20 and 3 * 20, so the second and third share 40.
    EXPECT_EQ(times(*r.samples), (std::vector<double>{0, 40, 40, 60}));
    EXPECT_EQ((*r.samples)[2].duration_ms, 20.0);
}

TEST(SonyMxf, GarbageBerLengthsAndAncElements) {
    mxfw::MxfWriter garbage;
    // A key has 16 bytes, so the five stray bytes are read together with the first eleven of the
    // next key.
    garbage.anc(gyro_packet(1)).raw({1, 2, 3, 4, 5}).anc(gyro_packet(2)).anc(gyro_packet(3));
    support::LogCapture logs;
    auto r = read_bytes(garbage.bytes());
    // The packet right after the garbage is lost to the scan, which starts past the 16
    // bytes taken as the bad key.
    ASSERT_TRUE(r.samples.has_value());
    // The first and the third packet.
    EXPECT_EQ(r.samples->size(), 2u);
    // The offset is measured by writing the same prefix again, so it stays right if the writer's
    // layout changes.
    const std::size_t bad_at = mxfw::MxfWriter().anc(gyro_packet(1)).bytes().size();
    const auto warnings = logs.texts(sony::mxf::kTarget);
    ASSERT_EQ(warnings.size(), 1u);
    // The key is printed as the five stray bytes and eleven from the key behind them. A space
    // follows each byte, hence the two spaces before "at".
    EXPECT_EQ(warnings[0], fmt::format("Unknown ID 01 02 03 04 05 06 0e 2b 34 01 02 01 01 0d 01 03  at 0x{:08x}", bad_at));

    // 0x80: a length of 0; 0x89: an error of the reading.
    mxfw::MxfWriter zero;
    // With a length of 0 the next key starts directly after the 0x80 byte; any other reading would
    // miss the packet.
    zero.raw(Bytes(mxfw::kEssenceKey.begin(), mxfw::kEssenceKey.end())).raw({0x80}).anc(gyro_packet(1));
    EXPECT_EQ(read_bytes(zero.bytes()).samples->size(), 1u);
    mxfw::MxfWriter wide;
    // 0x89 announces nine length bytes, one more than a 64-bit number holds.
    wide.anc(gyro_packet(1)).raw(Bytes(mxfw::kEssenceKey.begin(), mxfw::kEssenceKey.end())).raw({0x89}).raw(Bytes(9, 0));
    // The packet in front was read in full, yet an error discards the samples gathered so far.
    EXPECT_FALSE(read_bytes(wide.bytes()).samples.has_value());
    // A length of 8 bytes is read as such.
    mxfw::MxfWriter eight;
    eight.item(mxfw::kAncKey, mxfw::anc_element({mxfw::anc_packet(mxfw::rtmd_payload(gyro_packet(1)))}), 8);
    EXPECT_EQ(read_bytes(eight.bytes()).samples->size(), 1u);

    // Two packets, only the first RTMD: its payload after the first 4 bytes.
    const Bytes first = {0x43, 0x05, 0xAA, 0xBB, 1, 2, 3, 4, 5, 6};
    // Packets are told apart by their first two bytes: 43 05 is taken, 41 05 is not. The next two,
    // AA BB, are dropped with them.
    auto data = sony::mxf::read_anc_packets(mxfw::anc_element({mxfw::anc_packet(first), mxfw::anc_packet({0x41, 0x05, 0, 0, 9})}));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, (Bytes{1, 2, 3, 4, 5, 6}));
    // The sample count shortens the payload; empty and short payloads are passed over.
    data = sony::mxf::read_anc_packets(mxfw::anc_element(
        {mxfw::anc_packet(first, 7), mxfw::anc_packet({}), mxfw::anc_packet({0x43, 0x05}), mxfw::anc_packet(first)}));
    // A count of 7 less the 4 leading bytes leaves 1, 2, 3. The two short packets add nothing, and
    // the last adds all six bytes, joined on without a separator.
    EXPECT_EQ(*data, (Bytes{1, 2, 3, 1, 2, 3, 4, 5, 6}));
    // Count 3 in 30 bytes: a failed reading.
    Bytes count3(30, 0);
    // The count is a big-endian 16-bit number, so its low byte is the second one.
    count3[1] = 3;
    EXPECT_FALSE(sony::mxf::read_anc_packets(count3).has_value());
    // A count of zero is a valid, empty element, while a single byte cannot hold the count at all.
    EXPECT_TRUE(sony::mxf::read_anc_packets(Bytes{0, 0})->empty());
    EXPECT_FALSE(sony::mxf::read_anc_packets(Bytes{0}).has_value());
    // An element without RTMD still makes a sample, with an empty map.
    mxfw::MxfWriter no_rtmd;
    no_rtmd.item(mxfw::kAncKey, mxfw::anc_element({mxfw::anc_packet({0x41, 0x05, 0, 0, 9})})).anc(gyro_packet(1));
    r = read_bytes(no_rtmd.bytes());
    ASSERT_EQ(r.samples->size(), 2u);
    // The map is present but empty. The frame keeps its place, so the times of later frames do not
    // shift.
    EXPECT_TRUE((*r.samples)[0].tag_map->empty());
}

TEST(SonyMxf, LocalSets) {
    // Six items of different widths. 2^40 does not fit in 32 bits, and the ratio 16 / 0 has no
    // value.
    const Bytes set = rtmd::cat({mxfw::sample_rate_item(30000, 1001), mxfw::local_item(0x320C, {1, 2, 3}),
                                 mxfw::local_item(0x3203, be<std::uint32_t>({3840})),
                                 mxfw::local_item(0x0202, be<std::uint64_t>({1ull << 40})),
                                 mxfw::local_item(0x1503, {0x01}), mxfw::local_item(0x320E, be<std::uint32_t>({16, 0}))});
    auto s = sony::mxf::read_local_set(set);
    ASSERT_TRUE(s.has_value());
    using F = sony::mxf::MxfField;
    EXPECT_EQ(s->at(F::SampleRate), 30000.0 / 1001.0);
    EXPECT_EQ(s->at(F::StoredWidth), 3840u);
    EXPECT_EQ(s->at(F::Duration), 1ull << 40);
    EXPECT_EQ(s->at(F::DropFrame), 1u);
    // A zero denominator gives a null entry instead of an error, and the field still counts.
    EXPECT_TRUE(s->at(F::AspectRatio).is_null());
    // Five fields from six items: 0x320C is stepped over by its length, and the items after it are
    // still read correctly.
    EXPECT_EQ(s->size(), 5u);
    EXPECT_TRUE(sony::mxf::read_local_set(Bytes{})->empty());
    // Three bytes are too few for an item's tag and length.
    EXPECT_FALSE(sony::mxf::read_local_set(Bytes{0x30, 0x01, 0x00}).has_value());
    // The rate is a pair of numbers, and four bytes hold only the first.
    EXPECT_FALSE(sony::mxf::read_local_set(rtmd::cat({mxfw::local_item(0x3001, be<std::uint32_t>({25}))})).has_value());
}

TEST(SonyMxf, FirstSampleCancelAndCuts) {
    mxfw::MxfWriter w;
    w.descriptor(mxfw::sample_rate_item(50, 1)).anc(gyro_packet(1)).essence(64).anc(gyro_packet(2));
    InputOptions first;
    first.first_sample_only = true;
    auto cancel = make_cancel_flag();
    auto r = read_bytes(w.bytes(), first, cancel);
    EXPECT_EQ(r.samples->size(), 1u);
    // The parser raises the flag itself after the first sample, and the caller's copy shows it.
    EXPECT_TRUE(cancel->load());

    auto set = make_cancel_flag();
    set->store(true);
    r = read_bytes(w.bytes(), kOptions, set);
    ASSERT_TRUE(r.samples.has_value());
    // A flag raised beforehand ends the walk before any frame. That counts as success with no
    // samples, not as an error.
    EXPECT_TRUE(r.samples->empty());

    // Every cut: a normal end inside keys and skipped values, an error inside a length
    // or a read value; never more samples than the whole file gives.
    const Bytes& all = w.bytes();
    // Everything up to the end of the first ANC item, measured by writing it again.
    const std::size_t first_anc_end = mxfw::MxfWriter().descriptor(mxfw::sample_rate_item(50, 1)).anc(gyro_packet(1)).bytes().size();
    for (std::size_t n = 0; n < all.size(); ++n) {
        const Bytes cut(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        // Cuts under four bytes are replaced by the opening bytes of a key, so that is the
        // shortest input tried.
        auto c = read_bytes(cut.size() < 4 ? Bytes{0x06, 0x0E, 0x2B, 0x34} : cut);
        if (c.samples) {
            EXPECT_LE(c.samples->size(), 2u);
            if (n >= first_anc_end) {
                // From here on the first frame is complete, so a reading that succeeds may not
                // lose it. A reading that fails is allowed, as the cut may fall inside a length.
                EXPECT_GE(c.samples->size(), 1u) << n;
            }
        }
    }
    // Cut inside the essence value: both frames before it, the walk ends normally.
    const std::size_t essence_end = first_anc_end + 16 + 5 + 64;
    r = read_bytes(Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(essence_end - 10)));
    ASSERT_TRUE(r.samples.has_value());
    EXPECT_EQ(r.samples->size(), 1u);
    // Cut inside the last ANC value: the reading fails.
    EXPECT_FALSE(read_bytes(Bytes(all.begin(), all.end() - 1)).samples.has_value());
}

// Essence items are skipped without being read: after each skip the reader fills only
// a small window, so a clip of 200 KB frames costs a few KiB of reading per frame.
TEST(SonyMxf, SkippedEssenceIsNotRead) {
    constexpr int kFrames = 200;
    const Bytes packet = RtmdWriter()
                             .item(0x8000, {0x80, 0x00})
                             .item(0xE43B, rtmd::imu_block(std::vector<std::array<std::int16_t, 3>>(16, {1, 2, 3})))
                             .bytes();
    // The clip is nominally over 40 MB, 200 times 200,000 bytes of essence, and is described by a
    // layout instead of one buffer.
    mxfw::SparseMxfWriter w;
    w.item(mxfw::descriptor_key(), mxfw::sample_rate_item(50, 1));
    for (int i = 0; i < kFrames; ++i) w.anc(packet).essence(200'000);
    motion_meta::test::LayoutStream stream(w.layout());
    // Calls the MXF reader directly, with no cancel flag; null is accepted there.
    auto samples = sony::mxf::parse(stream, stream.size(), kOptions, nullptr, ProgressCallback([](double) {}));
    ASSERT_TRUE(samples.has_value()) << samples.error().text();
    ASSERT_EQ(samples->size(), static_cast<std::size_t>(kFrames));
    // The last frame is number 199, at 199 * 20 = 3980 ms.
    EXPECT_EQ(samples->back().timestamp_ms, (kFrames - 1) * 20.0);
    // Five percent of some 40 MB is about 2 MB, or 10 KB per frame. Reading the essence through,
    // instead of seeking past it, would exceed that many times over.
    EXPECT_LT(static_cast<double>(stream.bytes_read), 0.05 * static_cast<double>(stream.size()));
}

// ---- MP4 -----------------------------------------------------------------------

TEST(SonyMp4, HeaderRuleAndIndices) {
    namespace mt = motion_meta::test;
    mt::Mp4Writer w;
    // The four numbers are the track's matrix, which comes out as a rotation of 90 on the metadata
    // samples below.
    mt::Mp4Track video = mt::video_track(0, 1, -1, 0);
    mt::Mp4Track m = mt::metadata_track(0);
    // The track has no name, so its samples have to be found without one.
    m.name = "";
    m.sample_entry = "rtmd";
    const Bytes packet = RtmdWriter().item(0x8000, {0x80, 0x00}).bytes();
    // Six samples of 40 ms, of which the second and the last are good. The others each break one
    // rule: too short, a header with no packet, a wrong header mark, and a packet that fails to
    // parse.
    m.samples = {mt::sample({1, 2, 3, 4}, 40),
                 mt::sample(rtmd::mp4_rtmd_sample(packet), 40),
                 mt::sample(rtmd::mp4_rtmd_sample({}), 40),          // 28 bytes
                 mt::sample(rtmd::mp4_rtmd_sample(packet, 0x1D), 40),  // not 00 1C
                 mt::sample(rtmd::mp4_rtmd_sample({0xFF}), 40),        // 29 bytes: a packet that fails
                 mt::sample(rtmd::mp4_rtmd_sample(packet), 40)};
    w.tracks = {video, m};
    w.udta = mt::bytes_of("<NonRealTimeMeta><Device manufacturer=\"Sony\" modelName=\"ILME-FX6\"/></NonRealTimeMeta>");
    const Bytes file = w.bytes();
    auto r = read_bytes(file);
    ASSERT_TRUE(r.samples.has_value()) << r.error->text();
    // A bad sample is left out and does not fail the file.
    ASSERT_EQ(r.samples->size(), 2u);
    EXPECT_EQ((*r.samples)[0].sample_index, 0u);
    // The three rejected samples between the good ones use up the numbers 1 to 3, while the
    // four-byte one at the start takes none.
    EXPECT_EQ((*r.samples)[1].sample_index, 4u);
    EXPECT_EQ((*r.samples)[0].track_index, 1u);
    // Time comes from the track and not from the index: five samples of 40 ms lie before the last
    // one.
    EXPECT_EQ((*r.samples)[1].timestamp_ms, 200.0);
    EXPECT_EQ((*r.samples)[0].duration_ms, 40.0);
    EXPECT_EQ((*r.samples)[0].video_rotation, 90u);

    InputOptions first;
    first.first_sample_only = true;
    auto cancel = make_cancel_flag();
    EXPECT_EQ(read_bytes(file, first, cancel).samples->size(), 1u);
    EXPECT_TRUE(cancel->load());

    // Through the detection chain: the Sony row, its record and samples.
    filesystem::MemoryStream stream(file);
    // Detection has to find the manufacturer in the udta text, because no record is handed in
    // here.
    auto input = detect_and_parse(stream, file.size(), "clip.MP4", ProgressCallback([](double) {}), make_cancel_flag(),
                                  InputOptions{});
    ASSERT_TRUE(input.has_value());
    const auto* record = std::get_if<sony::SonyRecord>(&input->format);
    // Null would mean that another format's row claimed the file.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->model, "ILME-FX6");
    ASSERT_TRUE(input->samples.has_value());
    EXPECT_EQ(input->samples->size(), 2u);
}

}  // namespace
