// GoPro detection from the probe: raw GPMF, the GPMF user-data box, the track name and
// the model text after "GPRO", in their order.

#include "motion-meta/src/gopro/gopro.h"

#include "motion-meta/tests/writers/gopro_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using writers::Bytes;
using writers::GpmfWriter;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes u32(std::uint32_t v) { return writers::be<std::uint32_t>({v}); }

// A device block's contents with an optional model and readout time.
Bytes contents(std::optional<std::string_view> minf, std::optional<float> srot) {
    GpmfWriter w;
    w.text("DVNM", "Camera");
    if (minf) w.text("MINF", *minf);
    if (srot) w.values<float>("SROT", 'f', 1, {*srot});
    GpmfWriter strm;
    strm.values<std::int16_t>("GYRO", 's', 3, {1, 2, 3});
    w.nest("STRM", strm);
    return w.bytes();
}
Bytes raw(std::optional<std::string_view> minf, std::optional<float> srot) {
    GpmfWriter w;
    w.nest("DEVC", GpmfWriter().raw(contents(minf, srot)));
    return w.bytes();
}
// A "GPMF" box of declared size `size` around a DEVC item with `inner` as contents,
// after four bytes of something else.
Bytes gpmf_box(const Bytes& inner, std::optional<std::uint32_t> size = std::nullopt) {
    // The detector's block starts 16 bytes after "GPMF": 4 bytes into the device
    // block's payload.
    GpmfWriter devc;
    devc.nest("DEVC", GpmfWriter().raw(Bytes(4, 0)).raw(inner));
    const Bytes body = cat({text("GPMF"), devc.bytes()});
    // The walked block ends 4 bytes past the box: some bytes must follow it.
    return cat({text("moov"), u32(size.value_or(static_cast<std::uint32_t>(body.size() + 4))), body, text("trak")});
}
// Bytes inside an item of their own, so that a raw walk passes over them.
Bytes hide(const Bytes& b) {
    return GpmfWriter().item("XTRA", 'B', 1, static_cast<std::uint16_t>(b.size()), b).bytes();
}
// A broken item: its header claims more than follows.
Bytes broken() { return GpmfWriter().header("DVNM", 'c', 1, 200).raw(text("abc")).bytes(); }
Bytes gpro(std::size_t filler, std::string_view model) {
    return cat({text("GPRO"), Bytes(filler, '.'), text(model), Bytes{0}, text("tail")});
}

struct Want {
    bool raw = false;
    bool tags = false;
    std::optional<std::string> model;
    std::optional<double> readout;
};
struct Case {
    const char* name;
    Bytes probe;
    std::optional<Want> want;
};

class GoProDetect : public ::testing::TestWithParam<Case> {};

TEST_P(GoProDetect, FindsTheEvidence) {
    const auto& c = GetParam();
    const auto r = gopro::detect(c.probe, InputOptions{});
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (!r) return;
    EXPECT_EQ(r->is_raw_gpmf, c.want->raw);
    EXPECT_EQ(r->probe_tags.has_value(), c.want->tags);
    EXPECT_EQ(r->model, c.want->model);
    EXPECT_EQ(r->frame_readout_time, c.want->readout);
    EXPECT_FALSE(r->has_quaternions);
}

const float kSrot = 8.25f;

INSTANTIATE_TEST_SUITE_P(
    Probe, GoProDetect,
    ::testing::Values(
        Case{"eight_byte_devc", cat({text("DEVC"), Bytes{0, 1, 0, 0}}), std::nullopt},
        Case{"raw_walk_fails", cat({text("DEVC"), Bytes{0, 1, 0, 200}, broken()}), std::nullopt},
        Case{"raw", raw("HERO9 Black", kSrot), Want{true, true, "HERO9 Black", kSrot}},
        // MINF without SROT: the model stands and "GPRO" is not searched.
        Case{"raw_minf_only", cat({raw("HERO9 Black", std::nullopt), hide(gpro(0, "HERO6 Black"))}),
             Want{true, true, "HERO9 Black", std::nullopt}},
        Case{"raw_model_from_gpro", cat({raw(std::nullopt, kSrot), hide(gpro(3, "HERO8 Black"))}),
             Want{true, true, "HERO8 Black", kSrot}},
        Case{"raw_with_track_name", cat({raw("HERO9 Black", kSrot), hide(text("GoPro MET"))}), Want{}},
        Case{"track_name_with_gpro", cat({text("..GoPro MET.."), gpro(10, "HERO7 Silver")}),
             Want{false, false, "HERO7 Silver", std::nullopt}},
        Case{"box", gpmf_box(contents("HERO10 Black", kSrot)), Want{false, true, "HERO10 Black", kSrot}},
        // A box without a model skips the track name, so its tags stay.
        Case{"box_without_model", cat({gpmf_box(contents(std::nullopt, std::nullopt)), text("GoPro MET")}),
             Want{false, true, std::nullopt, std::nullopt}},
        Case{"box_replaces_raw", cat({raw("HERO9 Black", std::nullopt), hide(gpmf_box(contents("HERO11 Black", kSrot)))}),
             Want{false, true, "HERO11 Black", kSrot}},
        Case{"box_walk_fails", cat({gpmf_box(broken()), gpro(0, "HERO5 Black")}),
             Want{false, false, "HERO5 Black", std::nullopt}},
        Case{"box_size_15", cat({text("moov"), u32(15), text("GPMFDEVC"), Bytes(20, 0)}), std::nullopt},
        Case{"box_size_16", cat({text("moov"), u32(16), text("GPMFDEVC"), Bytes(20, 0)}), Want{false, true, std::nullopt, std::nullopt}},
        Case{"box_past_the_probe", cat({text("moov"), u32(29), text("GPMFDEVC"), Bytes(20, 0)}), std::nullopt},
        Case{"box_without_size_field", cat({text("GPMFDEVC"), Bytes(20, 0)}), std::nullopt},
        Case{"hero_inside_window", gpro(1024 - 4 - 11 - 1, "HERO5 Black"), Want{false, false, "HERO5 Black", std::nullopt}},
        Case{"zero_beyond_window", gpro(1024 - 4 - 11, "HERO5 Black"), std::nullopt},
        Case{"hero_beyond_window", gpro(1024, "HERO5 Black"), std::nullopt},
        Case{"nothing", text("ftypisom moov trak GoPro AVC"), std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(GoProDetectTags, OneGroupForTheRawProbeAndTheCallersFilters) {
    const Bytes probe = raw("HERO9 Black", kSrot);
    const auto r = gopro::detect(probe, InputOptions{});
    ASSERT_TRUE(r && r->probe_tags);
    ASSERT_EQ(r->probe_tags->size(), 1u);
    const TagMap& tags = r->probe_tags->at(GroupId::Default);
    EXPECT_TRUE(tags.contains(TagId::Data));  // GYRO, nested, still in Default

    // The raw walk takes the caller's filters; the box walk does not.
    InputOptions deny;
    deny.denied_tags.insert(TagFilter::tag_in_any_group(TagId::unknown(fourcc("MINF"))));
    const auto filtered = gopro::detect(probe, deny);
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->model, std::nullopt);
    EXPECT_EQ(filtered->frame_readout_time, kSrot);
    const auto box = gopro::detect(gpmf_box(contents("HERO10 Black", kSrot)), deny);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->model, "HERO10 Black");
}

// A probe of head and tail: only the head's whole items are the raw stream; the block
// cut at the join, and the tail after it, are not walked.
TEST(GoProDetectHeadAndTail, TheHeadsWholeItemsAreTheRawStream) {
    const Bytes first = raw("HERO9 Black", kSrot);
    const Bytes second = raw("HERO10 Black", std::nullopt);
    const Bytes head = cat({first, second});
    // The tail starts inside a block: joined to the head it does not walk.
    const Bytes tail(second.begin() + 12, second.end());
    const std::size_t cut = first.size() + 20;  // inside the second block
    const Bytes probe = cat({Bytes(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(cut)), tail});
    ASSERT_FALSE(gopro::detect(probe, InputOptions{}).has_value());

    const auto r = gopro::detect(probe, InputOptions{}, cut);
    ASSERT_TRUE(r && r->probe_tags);
    EXPECT_TRUE(r->is_raw_gpmf);
    EXPECT_EQ(r->model, "HERO9 Black");
    EXPECT_EQ(r->frame_readout_time, kSrot);

    // A head that holds no whole item is no raw stream.
    EXPECT_FALSE(gopro::detect(probe, InputOptions{}, first.size() - 1).has_value());
    // A head as long as the probe is the whole stream.
    const auto whole = gopro::detect(head, InputOptions{}, head.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->model, "HERO10 Black");
}

}  // namespace
