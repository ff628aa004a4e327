/*
 * Checks how binary RED metadata records and XML sidecars become tags in a GroupedTagMap. The
 * decode helper feeds one record to insert_metadata_tags with the caller's reader, and metadata
 * turns the resulting JSON object into text for comparison. The reader carries the camera model
 * and frame rate from one record to the next, so the table tests build a new one per case while
 * one test reuses it on purpose. The sidecar tests parse XML into a SidecarMap and then merge that
 * into a map a record has already filled.
 */
#include "motion-meta/src/red/mod.h"

#include "motion-meta/tests/writers/r3d_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace {

namespace red = motion_meta::red;
namespace mt = motion_meta::test;
using motion_meta::GroupedTagMap;
using motion_meta::GroupId;
using motion_meta::TagId;
using motion_meta::TagKind;
using mt::Bytes;

struct Decoded {
    support::Expected<void, motion_meta::IoError> result;
    GroupedTagMap map;
};

Decoded decode(red::R3dReader& reader, const Bytes& record) {
    GroupedTagMap map;
    auto r = red::insert_metadata_tags(reader, record, map, {});
    return {r, std::move(map)};
}

// A missing group or tag comes back as a marker text, so it shows up as a plain mismatch and not
// as a null dereference. Tests compare the whole text, which means the order of the JSON keys
// counts as well.
std::string metadata(const GroupedTagMap& map) {
    const auto* d = motion_meta::grouped_tag_map_get(map, GroupId::Default);
    if (d == nullptr) return "<none>";
    const auto* tag = motion_meta::tag_map_get(*d, TagId::Metadata);
    return tag ? tag->value.to_string() : "<none>";
}

Bytes be32(std::uint32_t v) {
    Bytes b;
    mt::put32(b, v);
    return b;
}
Bytes f32_be(float v) { return be32(std::bit_cast<std::uint32_t>(v)); }

TEST(RedMetadataRecord, ItemsToTheMetadataObject) {
    struct Case {
        const char* name;
        Bytes record;
        const char* json;
    };
    // Two big-endian bytes give an item's length, themselves included; a type byte, an id byte and
    // the value follow. So 00 05 30 3B 64 is five bytes long and sets iso to 0x64, which is 100,
    // and the length 0 after it ends the record without an error. In the rotation case 00 0A
    // leaves six value bytes, read as three signed 16-bit numbers with FFFF as -1. An id without a
    // name becomes its hex text.
    const Case cases[] = {
        {"iso_then_zero_length", Bytes{0x00, 0x05, 0x30, 0x3B, 0x64, 0x00, 0x00}, R"({"iso":100})"},
        {"rotation_triple", Bytes{0x00, 0x0A, 0x40, 0x80, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x0A},
         R"({"camera_rotation":[-1,2,10]})"},
        {"unknown_id", mt::red_item(0x30, 0x05, Bytes{7}), R"({"0x5":7})"},
        {"unknown_id_two_digits", mt::red_item(0x60, 0xC2, be32(9)), R"({"0xc2":9})"},
        {"unknown_type_left_out", mt::red_record({mt::red_item(0x50, 0x3B, Bytes{1}), mt::red_item(0x30, 0x3B, Bytes{2})}),
         R"({"iso":2})"},
        {"repeated_key_keeps_place",
         mt::red_record({mt::red_item(0x30, 0x3B, Bytes{1}), mt::red_text_item(0x70, "L"), mt::red_item(0x30, 0x3B, Bytes{3})}),
         R"({"iso":3,"lens_name":"L"})"},
        {"bad_utf8_text", mt::red_item(0x10, 0x56, Bytes{0xC3, 0x28}), R"({"file_name":""})"},
        {"nan_float", mt::red_item(0x20, 0x08, f32_be(std::nanf(""))), R"({"exposure_time":null})"},
    };
    // A repeated key takes the later value but stays at its first place. Text that is not UTF-8
    // turns into an empty string, and NaN into null because JSON has no such number.
    for (const Case& c : cases) {
        red::R3dReader reader;
        auto d = decode(reader, c.record);
        ASSERT_TRUE(d.result.has_value()) << c.name;
        EXPECT_EQ(metadata(d.map), c.json) << c.name;
    }
}

TEST(RedMetadataRecord, EmptyOrTruncatedRecordsStoreNothing) {
    const motion_meta::IoError short_value(motion_meta::IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
    // An item length of 2 covers just the length field itself, and a single byte cannot hold a
    // length. Both end the record quietly, like no bytes at all.
    for (const Bytes& empty : {Bytes{}, Bytes{0x00, 0x02, 0x30, 0x3B, 0x64}, Bytes{0x00}}) {
        red::R3dReader reader;
        auto d = decode(reader, empty);
        EXPECT_TRUE(d.result.has_value());
        EXPECT_TRUE(d.map.empty());
    }
    struct Case {
        const char* name;
        Bytes record;
    };
    // Each length here promises more than there is, or too little: 8 with five bytes present, 3
    // where length, type and id already need 4, two bytes for a four-byte value, and five bytes
    // for three 16-bit ones.
    const Case bad[] = {
        {"past_record", Bytes{0x00, 0x08, 0x30, 0x3B, 0x64}},
        {"length_three", Bytes{0x00, 0x03, 0x30}},
        {"value_past_item", mt::red_item(0x60, 0x3B, Bytes{0, 1})},
        {"third_value_short", mt::red_item(0x40, 0x80, Bytes{0, 1, 0, 2, 0})},
    };
    for (const Case& c : bad) {
        red::R3dReader reader;
        // The model item before the bad one still sets the reader.
        Bytes record = mt::red_text_item(0xA0, "KOMODO 6K");
        mt::put(record, c.record);
        auto d = decode(reader, record);
        ASSERT_FALSE(d.result.has_value()) << c.name;
        EXPECT_EQ(d.result.error(), short_value) << c.name;
        EXPECT_TRUE(d.map.empty()) << c.name;
        EXPECT_EQ(reader.model, "KOMODO 6K") << c.name;
    }
}

TEST(RedMetadataRecord, TagsAndReaderState) {
    red::R3dReader reader;
    auto d = decode(reader, mt::red_record({mt::red_item(0x20, 0x6B, f32_be(50.0f)), mt::red_text_item(0x70, "Zeiss 50"),
                                            mt::red_text_item(0xA0, "KOMODO 6K"),
                                            mt::red_item(0x20, 0x66, f32_be(23.976f))}));
    ASSERT_TRUE(d.result.has_value());
    EXPECT_EQ(reader.model, "KOMODO 6K");
    // The 32-bit float is widened to double without rounding, so the rate is 23.97599983215332 and
    // not 23.976; the JSON text below shows the same digits.
    EXPECT_EQ(reader.frame_rate, static_cast<double>(23.976f));
    const auto& lens = d.map.at(GroupId::Lens);
    EXPECT_EQ(*motion_meta::get_t<TagKind::f32>(lens, TagId::FocalLength), 50.0f);
    EXPECT_EQ(motion_meta::tag_map_get(lens, TagId::FocalLength)->value.to_string(), "50.000");
    EXPECT_EQ(*motion_meta::get_t<TagKind::String>(lens, TagId::Name), "Zeiss 50");
    // No item in the record carries the pixel pitch; it follows from the model name.
    EXPECT_EQ(*motion_meta::get_t<TagKind::u32x2>(d.map.at(GroupId::Imager), TagId::PixelPitch),
              (motion_meta::U32x2{4400, 4400}));
    EXPECT_EQ(metadata(d.map),
              R"({"focal_length":50.0,"lens_name":"Zeiss 50","camera_model":"KOMODO 6K","record_framerate":23.97599983215332})");

    // The model stays on the reader for later records; a text frame rate unsets it.
    auto later = decode(reader, mt::red_text_item(0x66, "fast"));
    EXPECT_TRUE(later.map.count(GroupId::Imager));
    EXPECT_FALSE(reader.frame_rate.has_value());

    red::R3dReader lower;
    // The model name is matched with regard to case, so the small k finds no pixel pitch and no
    // Imager group is made.
    auto other = decode(lower, mt::red_text_item(0xA0, "komodo 6K"));
    EXPECT_FALSE(other.map.count(GroupId::Imager));
}

TEST(RedMetadataRecord, CookePayloadFallsBackToItsPlainValue) {
    red::R3dReader reader;
    auto d = decode(reader, mt::red_text_item(0x39, "not lens data"));
    ASSERT_TRUE(d.result.has_value());
    EXPECT_EQ(metadata(d.map), R"({"lens_cooke_i_static":"not lens data"})");
}

TEST(RedFormat, ThreeDecimals) {
    EXPECT_EQ(red::format_three_decimals(50.0f), "50.000");
    EXPECT_EQ(red::format_three_decimals(23.976f), "23.976");
    EXPECT_EQ(red::format_three_decimals(-0.5f), "-0.500");
}

Bytes xml(std::string_view s) { return mt::bytes_of(s); }

TEST(RedSidecar, ValuesFromTheirElements) {
    // The lens value is unescaped twice: &amp;lt; becomes &lt; and that becomes the less-than
    // sign.
    const Bytes file = xml(R"(<clip><lens type="string" value="A &amp;lt; B"/>)"
                           R"(<take type="string" value=""/><shot value="1" type="string"/>)"
                           R"(<poster_frame type="int" value="12"/><label type="int" value="x"/>)"
                           R"(<frame_rate_override num="24000" den="1001"/></clip>)");
    const red::SidecarMap map = red::parse_xml_bytes(file);
    ASSERT_NE(map.find("lens"), nullptr);
    EXPECT_EQ(*map.find("lens"), "A < B");
    EXPECT_EQ(map.find("take"), nullptr);   // empty
    EXPECT_EQ(map.find("shot"), nullptr);   // attributes in the other order
    EXPECT_EQ(map.find("label"), nullptr);  // another type
    EXPECT_EQ(*map.find("poster_frame"), "12");
    EXPECT_EQ(*map.find("frame_rate_override"), "23.976");

    // A zero divisor, a negative numerator and a missing den leave no entry at all, so no infinite
    // or negative rate reaches a caller. A leading plus is accepted, as the check after the loop
    // shows.
    for (const char* bad : {R"(<frame_rate_override num="24" den="0"/>)", R"(<frame_rate_override num="-24" den="1"/>)",
                            R"(<frame_rate_override num="24"/>)"}) {
        EXPECT_TRUE(red::parse_xml_bytes(xml(bad)).empty()) << bad;
    }
    EXPECT_EQ(*red::parse_xml_bytes(xml(R"(<frame_rate_override num="+25" den="1"/>)")).find("frame_rate_override"),
              "25.000");
    EXPECT_TRUE(red::parse_xml_metadata("/nonexistent/clip.RMD").empty());
}

TEST(RedSidecar, MergeIntoClipMetadata) {
    struct Case {
        const char* fittype;
        const char* json;
    };
    // The number before the x is the stretch, and Width or Height picks the key. Without a
    // direction or a number no stretch is written, and the raw text is not kept either. The
    // stretch stands before lens although the XML has lens first.
    const Case cases[] = {
        {"Fit Width 1.3x", R"({"iso":100,"horizontal_stretch":1.3,"lens":"Prime"})"},
        {"Fit Height 0.5x", R"({"iso":100,"vertical_stretch":0.5,"lens":"Prime"})"},
        {"Fit Both", R"({"iso":100,"lens":"Prime"})"},
        {"Fit Width wide", R"({"iso":100,"lens":"Prime"})"},
    };
    for (const Case& c : cases) {
        red::R3dReader reader;
        auto d = decode(reader, Bytes{0x00, 0x05, 0x30, 0x3B, 0x64});
        const std::string text = std::string(R"(<lens type="string" value="Prime"/><fittype type="string" value=")") +
                                 c.fittype + "\"/>";
        red::merge_sidecar(red::parse_xml_bytes(xml(text)), d.map, {});
        EXPECT_EQ(metadata(d.map), c.json) << c.fittype;
        EXPECT_EQ(*motion_meta::get_t<TagKind::String>(d.map.at(GroupId::Lens), TagId::Name), "Prime");
    }
    // Without a metadata object only the lens name is stored.
    GroupedTagMap bare;
    red::merge_sidecar(red::parse_xml_bytes(xml(R"(<lens type="string" value="P"/><unit type="string" value="A"/>)")),
                       bare, {});
    EXPECT_EQ(bare.size(), 1u);
}

}  // namespace
