// The RTMD tag table: every row's group, identifier, description and kind, the default
// row, and what the rows' parse and format functions make of an item's bytes.

#include "motion-meta/src/sony/rtmd_tags.h"
#include "motion-meta/src/util/hex.h"
#include "motion-meta/tests/writers/rtmd_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using writers::rtmd::be;
using writers::rtmd::Bytes;
using writers::rtmd::cat;

// One expected row of the table, written out a second time so that a slip in the real table shows
// up as a difference. The tests below compare it field by field, and also use the list as the set
// of known tags.
struct Row {
    std::uint16_t tag;
    // May be empty: 0xE208 and 0xE209 have rows but no text. Those two are the raw Cooke halves
    // that the post-pass joins into Data2.
    const char* description;
    // Where the tag lands in a grouped map. It does not follow from the number range: 0x8101 goes
    // to Autofocus while its neighbour 0x8100 goes to Exposure.
    GroupId group;
    // A named identifier, a custom one made from a text, or unknown(tag) where the number itself
    // is the identity. Code that looks a tag up has to use the same form: 0xE408 is found through
    // unknown(0xE408) and not through its description.
    TagId id;
    // The type of the parsed value, which can differ from the layout of the bytes. 0xE410 and
    // 0xE430 both hold three 32-bit numbers, yet the first is a String and the second a
    // Vector3_i32.
    TagKind kind;
};

// The table as the format documents it.
const std::vector<Row>& rows() {
    // Built once on first use and handed out by reference. The order matters in one place: 0x8002
    // has to follow 0x8001, because the test on shared identifiers expects the second of the pair
    // to be the repeat.
    static const std::vector<Row> kRows = {
    {0x3210, "Capture Gamma Equation", GroupId::Colors, TagId::CaptureGammaEquation, TagKind::Uuid},
    {0x3219, "Color Primaries", GroupId::Colors, TagId::ColorPrimaries, TagKind::Uuid},
    {0x321A, "Coding Equations", GroupId::Colors, TagId::CodingEquation, TagKind::Uuid},
    {0x8000, "Iris", GroupId::Lens, TagId::IrisFStop, TagKind::f32},
    {0x8001, "Focus Position (Image Plane)", GroupId::Lens, TagId::FocusDistance, TagKind::f32},
    {0x8002, "Focus Position (Front Lens Vertex)", GroupId::Lens, TagId::FocusDistance, TagKind::f32},
    {0x8003, "Macro Setting", GroupId::Lens, TagId::MacroEnabled, TagKind::Bool},
    {0x8004, "LensZoom (35mm Still Camera Equivalent)", GroupId::Lens, TagId::LensZoom35mm, TagKind::f32},
    {0x8005, "LensZoom (Actual Focal Length)", GroupId::Lens, TagId::FocalLength, TagKind::f32},
    {0x8006, "Optical Extender Magnification", GroupId::Lens, TagId::OpticalZoomPercent, TagKind::u16},
    {0x8007, "Lens Attributes", GroupId::Lens, TagId::LensAttributes, TagKind::String},
    {0x8008, "Iris", GroupId::Lens, TagId::IrisTStop, TagKind::f32},
    {0x8009, "Iris Ring Position", GroupId::Lens, TagId::IrisRingPosition, TagKind::f32},
    {0x800A, "Focus Ring Position", GroupId::Lens, TagId::FocusRingPosition, TagKind::f32},
    {0x800B, "Zoom Ring Position", GroupId::Lens, TagId::ZoomRingPosition, TagKind::f32},
    {0x8100, "AutoExposure Mode", GroupId::Exposure, TagId::AutoExposureMode, TagKind::Uuid},
    {0x8101, "Auto Focus Sensing Area Setting", GroupId::Autofocus, TagId::AutoFocusMode, TagKind::u8},
    {0x8102, "Color Correction Filter Wheel Setting", GroupId::Colors, TagId::ColorCorrectionSetting, TagKind::u8},
    {0x8103, "Neutral Density Filter Wheel Setting", GroupId::Default, TagId::NDFilterSetting, TagKind::u16},
    {0x8104, "Imager Dimension (Effective Width)", GroupId::Default, TagId::SensorWidth, TagKind::f32},
    {0x8105, "Imager Dimension (Effective Height)", GroupId::Default, TagId::SensorHeight, TagKind::f32},
    {0x8106, "Capture Frame Rate", GroupId::Default, TagId::FrameRate, TagKind::f64},
    {0x8107, "Image Sensor Readout Mode", GroupId::Default, TagId::SensorReadoutMode, TagKind::u8},
    {0x8108, "Shutter Angle", GroupId::Exposure, TagId::ShutterAngle, TagKind::f32},
    {0x8109, "Shutter Speed", GroupId::Exposure, TagId::ShutterSpeed, TagKind::u32x2},
    {0x810A, "Camera Master Gain Adjustment", GroupId::Exposure, TagId::custom("MasterGainAdjustment"), TagKind::f32},
    {0x810B, "ISO Sensitivity", GroupId::Exposure, TagId::ISOValue, TagKind::u16},
    {0x810C, "Electrical Extender Magnification", GroupId::Default, TagId::custom("ElectricalExtenderMagnification"), TagKind::u16},
    {0x810D, "Auto White Balance Mode", GroupId::Colors, TagId::AutoWBMode, TagKind::u8},
    {0x810E, "White Balance", GroupId::Colors, TagId::WhiteBalance, TagKind::u16},
    {0x810F, "Camera Master BlackLevel", GroupId::Colors, TagId::MasterBlackLevel, TagKind::f32},
    {0x8110, "Camera Knee Point", GroupId::Colors, TagId::KneePoint, TagKind::f32},
    {0x8111, "Camera Knee Slope", GroupId::Colors, TagId::KneeSlope, TagKind::f64},
    {0x8112, "Camera Luminance Dynamic Range", GroupId::Colors, TagId::LuminanceDynamicRange, TagKind::f32},
    {0x8113, "Camera Setting File URI", GroupId::Default, TagId::custom("SettingFileURI"), TagKind::String},
    {0x8114, "Camera Attributes", GroupId::Default, TagId::CameraAttributes, TagKind::String},
    {0x8115, "Exposure Index of Photo Meter", GroupId::Exposure, TagId::custom("ISOValue2"), TagKind::u16},
    {0x8116, "Gamma for CDL", GroupId::Colors, TagId::custom("GammaforCDL"), TagKind::u8},
    {0x8117, "ASC CDL V1.2", GroupId::Colors, TagId::custom("ASCCDLValue"), TagKind::Json},
    {0x8118, "Color matrix", GroupId::Colors, TagId::ColorMatrix, TagKind::Json},
    {0x8119, "ISO value", GroupId::Exposure, TagId::custom("ISOValue4"), TagKind::u32},
    {0x811E, "ISO value", GroupId::Exposure, TagId::custom("ISOValue5"), TagKind::u32},
    {0x8500, "GPS version ID", GroupId::GPS, TagId::custom("GPSVersionID"), TagKind::u32},
    {0x8501, "GPS latitude ref", GroupId::GPS, TagId::custom("GPSLatitudeRef"), TagKind::u8},
    {0x8502, "GPS latitude", GroupId::GPS, TagId::custom("GPSLatitude"), TagKind::f64x3},
    {0x8503, "GPS longitude ref", GroupId::GPS, TagId::custom("GPSLongitudeRef"), TagKind::u8},
    {0x8504, "GPS longitude", GroupId::GPS, TagId::custom("GPSLongitude"), TagKind::f64x3},
    {0x8505, "GPS altitude ref", GroupId::GPS, TagId::custom("GPSAltitudeRef"), TagKind::u8},
    {0x8506, "GPS altitude", GroupId::GPS, TagId::custom("GPSAltitude"), TagKind::f64},
    {0x8507, "GPS timestamp", GroupId::GPS, TagId::custom("GPSTimeStamp"), TagKind::f64x3},
    {0x8509, "GPS status", GroupId::GPS, TagId::custom("GPSStatus"), TagKind::u8},
    {0x850A, "GPS measure mode", GroupId::GPS, TagId::custom("GPSMeasureMode"), TagKind::u8},
    {0x850B, "DOP", GroupId::GPS, TagId::custom("DOP"), TagKind::f64},
    {0x850C, "GPS speed ref", GroupId::GPS, TagId::custom("GPSSpeedRef"), TagKind::u8},
    {0x850D, "GPS speed", GroupId::GPS, TagId::custom("GPSSpeed"), TagKind::f64},
    {0x850E, "GPS track ref", GroupId::GPS, TagId::custom("GPSTrackRef"), TagKind::u8},
    {0x8512, "GPS map datum", GroupId::GPS, TagId::custom("GPSMapDatum"), TagKind::String},
    {0x851D, "GPS date stamp", GroupId::GPS, TagId::custom("GPSDateStamp"), TagKind::String},
    {0xE000, "UDAM Set Identifier", GroupId::Default, TagId::GroupIdentifier, TagKind::Uuid},
    {0xE101, "Effective marker coverage", GroupId::Default, TagId::custom("EffectiveMarkerCoverage"), TagKind::u32x2},
    {0xE102, "Effective marker aspect ratio", GroupId::Default, TagId::custom("EffectiveMarkerAspectRatio"), TagKind::u32x2},
    {0xE103, "Camera process discrimination code", GroupId::Default, TagId::custom("CameraProcessDiscriminationCode"), TagKind::u16},
    {0xE104, "Rotary shutter mode", GroupId::Default, TagId::custom("RotaryShutterMode"), TagKind::Bool},
    {0xE105, "RawBlack code value", GroupId::Default, TagId::custom("RawBlackCodeValue"), TagKind::u16},
    {0xE106, "RawGray code value", GroupId::Default, TagId::custom("RawGrayCodeValue"), TagKind::u16},
    {0xE107, "RawWhite code value", GroupId::Default, TagId::custom("RawWhiteCodeValue"), TagKind::u16},
    {0xE108, "Unknown_e108", GroupId::Default, TagId::unknown(0xE108), TagKind::Uuid},
    {0xE109, "Monitoring descriptions", GroupId::Default, TagId::custom("MonitoringDescriptions"), TagKind::String},
    {0xE10B, "Monitoring base curve", GroupId::Default, TagId::custom("MonitoringBaseCurve"), TagKind::Uuid},
    {0xE10D, "Unknown_e10d", GroupId::Default, TagId::unknown(0xE10D), TagKind::Uuid},
    {0xE10E, "Unknown_e10e", GroupId::Default, TagId::unknown(0xE10E), TagKind::Uuid},
    {0xE10F, "Unknown_e10f", GroupId::Default, TagId::unknown(0xE10F), TagKind::u32x2},
    {0xE111, "Unknown_e111", GroupId::Default, TagId::unknown(0xE111), TagKind::Uuid},
    {0xE112, "Unknown_e112", GroupId::Default, TagId::unknown(0xE112), TagKind::Uuid},
    {0xE113, "Unknown_e113", GroupId::Default, TagId::unknown(0xE113), TagKind::String},
    {0xE114, "Post-CDL transform", GroupId::Default, TagId::custom("PostCDLTransform"), TagKind::String},
    {0xE201, "BinaryMetadata", GroupId::Cooke, TagId::Data, TagKind::Json},
    {0xE202, "UserMetadata", GroupId::Cooke, TagId::custom("UserMetadata"), TagKind::String},
    {0xE203, "CalibrationType", GroupId::Cooke, TagId::custom("CalibrationType"), TagKind::u8},
    {0xE208, "", GroupId::Cooke, TagId::unknown(0xE208), TagKind::Unknown},
    {0xE209, "", GroupId::Cooke, TagId::unknown(0xE209), TagKind::Unknown},
    {0xE300, "ImageStabilizer", GroupId::Default, TagId::ImageStabilizer, TagKind::Bool},
    {0xE301, "ISO Sensitivity", GroupId::Exposure, TagId::custom("ISOSensitivity"), TagKind::u32},
    {0xE302, "Gain Setting Type", GroupId::Default, TagId::custom("GainSettingType"), TagKind::String},
    {0xE303, "Lighting Preset", GroupId::Default, TagId::custom("LightingPreset"), TagKind::u8},
    {0xE304, "Capture timestamp", GroupId::Default, TagId::CaptureTimestamp, TagKind::u64},
    {0xE400, "IBIS position/rotation 3xi32", GroupId::IBIS, TagId::unknown(0xE400), TagKind::Vector3_i32},
    {0xE401, "IBIS position/rotation u8", GroupId::IBIS, TagId::unknown(0xE401), TagKind::u8},
    {0xE402, "IBIS position/rotation i32", GroupId::IBIS, TagId::unknown(0xE402), TagKind::i32},
    {0xE403, "IBIS position/rotation u8", GroupId::IBIS, TagId::unknown(0xE403), TagKind::u8},
    {0xE404, "IBIS position/rotation 3xi16", GroupId::IBIS, TagId::unknown(0xE404), TagKind::Vector3_i16},
    {0xE405, "Sensor pixel size", GroupId::Imager, TagId::SensorSizePixels, TagKind::u32x2},
    {0xE406, "Imager i32", GroupId::Imager, TagId::unknown(0xE406), TagKind::i32},
    {0xE407, "Pixel pitch", GroupId::Imager, TagId::PixelPitch, TagKind::u32x2},
    {0xE408, "Crop scaler", GroupId::Imager, TagId::unknown(0xE408), TagKind::i32},
    {0xE409, "Sensor crop origin", GroupId::Imager, TagId::CaptureAreaOrigin, TagKind::f32x2},
    {0xE40A, "Sensor crop size", GroupId::Imager, TagId::CaptureAreaSize, TagKind::f32x2},
    {0xE40B, "Imager i32", GroupId::Imager, TagId::unknown(0xE40B), TagKind::i32},
    {0xE40C, "First frame timestamp", GroupId::Imager, TagId::FirstFrameTimestamp, TagKind::f64},
    {0xE40D, "Exposure time", GroupId::Imager, TagId::ExposureTime, TagKind::f64},
    {0xE40E, "Frame readout time", GroupId::Imager, TagId::FrameReadoutTime, TagKind::f64},
    {0xE40F, "IBIS TimeOffset table 1", GroupId::IBIS, TagId::Data, TagKind::Vec_TimeVector3_i32},
    {0xE410, "Lens OSS position/rotation 3xi32", GroupId::LensOSS, TagId::unknown(0xE410), TagKind::String},
    {0xE411, "Lens OSS position/rotation u8", GroupId::LensOSS, TagId::unknown(0xE411), TagKind::u8},
    {0xE412, "Lens OSS position/rotation i32", GroupId::LensOSS, TagId::unknown(0xE412), TagKind::i32},
    {0xE413, "Lens OSS position/rotation u8", GroupId::LensOSS, TagId::unknown(0xE413), TagKind::u8},
    {0xE414, "Lens OSS position/rotation 3xi16", GroupId::LensOSS, TagId::unknown(0xE414), TagKind::String},
    {0xE415, "Lens OSS i32", GroupId::LensOSS, TagId::unknown(0xE415), TagKind::i32},
    {0xE416, "Lens OSS TimeOffset table", GroupId::LensOSS, TagId::Data, TagKind::Vec_TimeVector3_i32},
    {0xE420, "LensDistortion bool", GroupId::custom("LensDistortion"), TagId::Enabled, TagKind::Bool},
    {0xE421, "LensDistortion Table", GroupId::custom("LensDistortion"), TagId::Data, TagKind::Json},
    {0xE422, "FocalPlaneDistortion bool", GroupId::custom("FocalPlaneDistortion"), TagId::Enabled, TagKind::Bool},
    {0xE423, "FocalPlaneDistortion Table", GroupId::custom("FocalPlaneDistortion"), TagId::Data, TagKind::Json},
    {0xE424, "MeshCorrection::Mesh bool", GroupId::custom("MeshCorrection"), TagId::Enabled, TagKind::Bool},
    {0xE425, "MeshCorrection::Mesh i16", GroupId::custom("MeshCorrection"), TagId::unknown(0xE425), TagKind::i16},
    {0xE42F, "MeshCorrection::Mesh", GroupId::custom("MeshCorrection"), TagId::Data, TagKind::Json},
    {0xE430, "Gyro position/rotation 3xi32", GroupId::Gyroscope, TagId::unknown(0xE430), TagKind::Vector3_i32},
    {0xE431, "Gyro position/rotation u8", GroupId::Gyroscope, TagId::unknown(0xE431), TagKind::u8},
    {0xE432, "Gyro position/rotation i32", GroupId::Gyroscope, TagId::unknown(0xE432), TagKind::i32},
    {0xE433, "Gyro position/rotation u8", GroupId::Gyroscope, TagId::unknown(0xE433), TagKind::u8},
    {0xE434, "Gyro position/rotation 3xi16", GroupId::Gyroscope, TagId::unknown(0xE434), TagKind::Vector3_i16},
    {0xE435, "Gyroscope frequency", GroupId::Gyroscope, TagId::Frequency, TagKind::i32},
    {0xE436, "Sampling scaler (1000000)", GroupId::Gyroscope, TagId::unknown(0xE436), TagKind::i32},
    {0xE437, "Gyroscope offset", GroupId::Gyroscope, TagId::TimeOffset, TagKind::f64},
    {0xE438, "Gyroscope is radians", GroupId::Gyroscope, TagId::unknown(0xE438), TagKind::Bool},
    {0xE439, "Gyroscope scale", GroupId::Gyroscope, TagId::Scale, TagKind::f32},
    {0xE43A, "Gyroscope orientation", GroupId::Gyroscope, TagId::Orientation, TagKind::String},
    {0xE43B, "Gyroscope data", GroupId::Gyroscope, TagId::Data, TagKind::Vec_Vector3_i16},
    {0xE440, "Accelerometer position/rotation 3xi32", GroupId::Accelerometer, TagId::unknown(0xE440), TagKind::Vector3_i32},
    {0xE441, "Accelerometer position/rotation u8", GroupId::Accelerometer, TagId::unknown(0xE441), TagKind::u8},
    {0xE442, "Accelerometer position/rotation i32", GroupId::Accelerometer, TagId::unknown(0xE442), TagKind::i32},
    {0xE443, "Accelerometer position/rotation u8", GroupId::Accelerometer, TagId::unknown(0xE443), TagKind::u8},
    {0xE444, "Accelerometer position/rotation 3xi16", GroupId::Accelerometer, TagId::unknown(0xE444), TagKind::Vector3_i16},
    {0xE445, "Accelerometer frequency", GroupId::Accelerometer, TagId::Frequency, TagKind::i32},
    {0xE446, "Sampling scaler (1000000)", GroupId::Accelerometer, TagId::unknown(0xE446), TagKind::i32},
    {0xE447, "Accelerometer offset", GroupId::Accelerometer, TagId::TimeOffset, TagKind::f64},
    {0xE448, "Accelerometer is m/s²", GroupId::Accelerometer, TagId::unknown(0xE448), TagKind::Bool},
    {0xE449, "Accelerometer scale", GroupId::Accelerometer, TagId::Scale, TagKind::f32},
    {0xE44A, "Accelerometer orientation", GroupId::Accelerometer, TagId::Orientation, TagKind::String},
    {0xE44B, "Accelerometer data", GroupId::Accelerometer, TagId::Data, TagKind::Vec_Vector3_i16},
    {0xE450, "IBIS TimeOffset table 2", GroupId::IBIS, TagId::Data2, TagKind::Vec_TimeVector3_i32},
    {0xF010, "Large unknown", GroupId::unknown_group(0xF000), TagId::unknown(0xF010), TagKind::Unknown},
    {0xF020, "Large unknown", GroupId::unknown_group(0xF000), TagId::unknown(0xF020), TagKind::Unknown},
    };
    return kRows;
}

TEST(RtmdTagTable, EveryRow) {
    // Guards the list above, not the table itself: a row dropped here by accident would otherwise
    // just go untested. Adding a row means raising this number too.
    ASSERT_EQ(rows().size(), 143u);
    // Three bytes suit hardly any of the kinds, which does no harm, as nothing in this test asks
    // for a parsed value.
    const Bytes bytes = {1, 2, 3};
    for (const Row& r : rows()) {
        // The lookup needs only the tag and the bytes, so no packet has to be built around them.
        const TagDescription d = sony::rtmd_tag_info(r.tag, bytes);
        // Names the row in each failure message. The tag is printed as a decimal number, so 0x8000
        // appears as 32768.
        SCOPED_TRACE(r.tag);
        EXPECT_EQ(d.description, r.description);
        EXPECT_EQ(d.group, r.group);
        EXPECT_EQ(d.id, r.id);
        // The kind is known from the row before any parsing, so it is right even for bytes that
        // would not parse.
        EXPECT_EQ(d.value.kind(), r.kind) << kind_name(d.value.kind());
        // The table leaves this empty; the packet reader sets it when it files the tag.
        EXPECT_FALSE(d.native_id.has_value());
        // The bytes are copied and not parsed yet.
        EXPECT_EQ(Bytes(d.value.raw_bytes().begin(), d.value.raw_bytes().end()), bytes);
    }
}

TEST(RtmdTagTable, TagsWithoutARowAndSharedIdentifiers) {
    // Besides plain strangers, the list tries the edges of known ranges: 0x811A just after a row,
    // 0xDFFF just before one and 0xE44C after the last accelerometer row. 0xF000 is a group number
    // in the table but has no row as a tag.
    for (std::uint16_t tag : {0x1234, 0x0000, 0x8119 + 1, 0xE000 - 1, 0xE44C, 0xF000, 0xFFFF}) {
        const TagDescription d = sony::rtmd_tag_info(tag, Bytes{1, 2, 3});
        EXPECT_EQ(d.description, "Unknown");
        // All tags without a row share group 0.
        EXPECT_EQ(d.group, GroupId::unknown_group(0));
        // The identifier keeps the tag, so two unknown tags in one packet do not replace each
        // other in the shared group.
        EXPECT_EQ(d.id, TagId::unknown(tag));
        EXPECT_EQ(d.value.kind(), TagKind::Unknown);
        // With no parser for the bytes, the text is their count followed by their hex digits.
        EXPECT_EQ(d.value.to_string(), "3 bytes: " + util::to_hex(Bytes{1, 2, 3}));
    }
    // These two do have rows, although their kind is Unknown as well. What sets them apart from
    // the tags above is the group, 0xF000 instead of 0, and the description.
    for (std::uint16_t tag : {0xF010, 0xF020}) {
        // No bytes at all are fine here, since the row is chosen by the tag alone.
        const TagDescription d = sony::rtmd_tag_info(tag, Bytes{});
        EXPECT_EQ(d.group, GroupId::unknown_group(0xF000));
        EXPECT_EQ(d.id, TagId::unknown(tag));
        EXPECT_EQ(d.description, "Large unknown");
    }

    // Every other row has its own group and identifier; 0x8001 and 0x8002 share one, so
    // the later replaces the earlier in a tag map.
    std::set<std::pair<GroupId, TagId>> seen;
    // The pair of group and identifier is what a tag map uses to keep entries apart. Data alone,
    // for example, occurs in the gyroscope, accelerometer and Cooke groups, which is harmless
    // because the groups differ.
    for (const Row& r : rows()) {
        // False when the pair was in the set before.
        const bool fresh = seen.insert({r.group, r.id}).second;
        // Holds for both directions: 0x8002 has to be a repeat, and every other row has to be new.
        // A new row that reuses a pair fails here, because its value would silently overwrite
        // another one in the map.
        EXPECT_EQ(fresh, r.tag != 0x8002) << r.tag;
    }
    // Replays what happens when both focus tags arrive in one packet: they are stored under their
    // identifier one after the other, in file order.
    TagMap lens;
    for (std::uint16_t tag : {0x8001, 0x8002}) {
        // The two values differ, so the surviving one can be recognised: 0xF010 for the first tag
        // and 0xF020 for the second.
        TagDescription d = sony::rtmd_tag_info(tag, Bytes{0xF0, static_cast<std::uint8_t>(tag == 0x8001 ? 0x10 : 0x20)});
        lens.insert_or_assign(d.id, std::move(d));
    }
    // Two tags went in and one entry is left. The check stops the test before the lookups below.
    ASSERT_EQ(lens.size(), 1u);
    EXPECT_EQ(lens.at(TagId::FocusDistance).description, "Focus Position (Front Lens Vertex)");
    // The top four bits are a signed power of ten and the rest is the number: 0xF is -1 and 0x020
    // is 32, so 32 * 0.1 = 3.2 metres. The first tag's 0xF010 would have read 1.60m.
    EXPECT_EQ(lens.at(TagId::FocusDistance).value.to_string(), "3.20m");
}

// A row's parse and format functions at work: the text of given value bytes.
TEST(RtmdTagTable, RowsParseAndFormatTheirValues) {
    struct Case {
        // The tag decides how the same bytes are read. One 16-byte label ending in 01020000
        // appears three times below: it is BT.709 under 0x321A, Full Auto under 0x8100 and plain
        // hex digits under 0xE000.
        std::uint16_t tag;
        // Numbers are big-endian. For example 0x15 0xE0 is 5600 for the white balance, and 0xFF
        // 0xFE is -2 for 0xE425, which is signed. 0xE405 packs two 16-bit numbers into four bytes,
        // 0x0F00 = 3840 and 0x0870 = 2160, although its kind is a pair of u32.
        Bytes bytes;
        // The text includes the unit and the rounding of the row's format function, so a change in
        // either shows up here. 1 / 3 is written as 0.33 for the knee slope, while the frame rate
        // has three decimals and the readout time four.
        std::string text;
    };
    // Some values are scaled: a shutter angle of 10800 is sixtieths of a degree, so 180.0; 0x5DC0
    // is 24000 thousandths, so 24.00 mm; 0xD023 is 35 times ten to the -3 metres, so 35.00 mm. GPS
    // parts are fractions, the last being 125 / 10 = 12.5. The capture time is read from its hex
    // digits as decimal ones, after a leading byte that is not shown. For 0xE300 a zero byte means
    // true. In arrays the element size picks the layout: 16 bytes are four 32-bit numbers, 10
    // bytes are a 32-bit time and three 16-bit axes.
    const std::vector<Case> cases = {
        {0x3219, be<std::uint32_t>({0x060e2b34, 0x04010101, 0x04010101, 0x01030000}), "BT.709"},
        {0x321A, be<std::uint32_t>({0x060e2b34, 0x04010101, 0x04010101, 0x01020000}), "BT.709"},
        {0x3210, be<std::uint32_t>({0x060e2b34, 0x04010101, 0x04010101, 0x01010604}), "S-Gamut3/S-Log3"},
        {0x8000, {0x80, 0x00}, "f/16.0"},
        {0x8008, {0x80, 0x00}, "T/16.0"},
        {0x8003, {0x01}, "true"},
        {0x8004, {0xD0, 0x23}, "35.00 mm"},
        {0x8006, {0x00, 0x64}, "100%"},
        {0x8009, {0xFF, 0xFF}, "100.00%"},
        {0x8100, be<std::uint32_t>({0x060e2b34, 0x04010101, 0x04010101, 0x01020000}), "Full Auto"},
        {0x8103, {0x00, 0x01}, "Clear"},
        {0x8104, {0x5D, 0xC0}, "24.00 mm"},
        {0x8106, be<std::int32_t>({50, 1}), "50.000fps"},
        {0x8108, be<std::int32_t>({10800}), "180.0°"},
        {0x8109, be<std::uint32_t>({1, 50}), "1/50s"},
        {0x810E, {0x15, 0xE0}, "5600K"},
        {0x8111, be<std::int32_t>({1, 3}), "0.33"},
        {0x8500, {0x02, 0x02, 0x00, 0x00}, "2.2.0.0"},
        {0x8502, be<std::int32_t>({35, 1, 41, 1, 125, 10}), "35:41:12.5"},
        {0x850A, {0x02}, "2D"},
        {0xE000, be<std::uint32_t>({0x060e2b34, 0x04010101, 0x04010101, 0x01020000}),
         "{060e2b34-04010101-04010101-01020000}"},
        {0xE101, be<std::uint32_t>({16, 9}), "16 x 9"},
        {0xE103, {0x01, 0x04}, "0x0104"},
        {0xE203, {0x00}, "mm"},
        {0xE300, {0x00}, "true"},
        {0xE302, {0x00}, "dB"},
        {0xE304, {0x00, 0x20, 0x24, 0x01, 0x15, 0x12, 0x30, 0x45}, "2024-01-15 12:30:45 UTC"},
        {0xE402, be<std::int32_t>({-5}), "-5"},
        {0xE405, {0x0F, 0x00, 0x08, 0x70}, "(3840, 2160)"},
        {0xE409, be<std::uint32_t>({4, 8}), "(4.0, 8.0)"},
        {0xE40E, be<std::int32_t>({16500}), "16.5000 ms"},
        {0xE410, be<std::int32_t>({1, -2, 3}), "1 -2 3"},
        {0xE414, be<std::int16_t>({1, -2, 3}), "1 -2 3"},
        {0xE425, {0xFF, 0xFE}, "-2"},
        {0xE430, be<std::int32_t>({1, -2, 3}), "1 -2 3"},
        {0xE435, be<std::int32_t>({800}), "800 Hz"},
        {0xE439, {0x3F, 0x80, 0x00, 0x00}, "1"},
        {0xE43A, {0x04, 0x20}, "XYZ"},
        {0xE43B, cat({writers::rtmd::array_header(1, 6), be<std::int16_t>({1, -2, 3})}), "[Vector3 { x: 1, y: -2, z: 3 }]"},
        {0xE44A, {0x00, 0x42}, "YZX"},
        {0xE40F, cat({writers::rtmd::array_header(1, 16), be<std::int32_t>({1, 2, 3, 4})}),
         "[TimeVector3 { t: 1, x: 2, y: 3, z: 4 }]"},
        {0xE450, cat({writers::rtmd::array_header(1, 10), be<std::int32_t>({1}), be<std::int16_t>({2, 3, -4})}),
         "[TimeVector3 { t: 1, x: 2, y: 3, z: -4 }]"},
        {0xE208, {0xAB}, "1 bytes: " + util::to_hex(Bytes{0xAB})},
        // An empty IMU block fails to parse when read: the tag stays, with the empty list.
        {0xE43B, {}, "[]"},
    };
    for (const auto& c : cases) {
        // Asking for the text is what makes the value parse, so one call runs both the parse and
        // the format function. A parse that fails does not surface as an error: the empty gyro
        // block just gives an empty list. On a mismatch the tag is printed in decimal.
        EXPECT_EQ(sony::rtmd_tag_info(c.tag, c.bytes).value.to_string(), c.text) << c.tag;
    }
}

// Every row and a few unknown tags on values of every length up to 32: each parse and
// format function runs on what the table gives it.
TEST(RtmdTagTable, EveryRowOnCutValues) {
    // Filled once and then only viewed, so it has to stay alive and unchanged while the loops
    // below run.
    Bytes pattern;
    // The bytes cycle through 00, 11, 22, 33 and 44. They are not all equal, and the parsers meet
    // small counts and sizes as well as larger ones, depending on where a field falls.
    for (int i = 0; i < 32; ++i) pattern.push_back(static_cast<std::uint8_t>(0x11 * (i % 5)));
    for (const Row& r : rows()) {
        // Both ends are included, so each row sees 33 lengths from 0 to 32, which makes 143 * 33 =
        // 4719 values. That covers an empty value, values cut inside a field, and values with
        // bytes left over.
        for (std::size_t n = 0; n <= pattern.size(); ++n) {
            // No result is checked. The test fails if a parse or format function throws or crashes
            // on a length it does not expect, so a new row has to cope with short values without
            // help from its caller. The text and the debug text are both asked for, since each has
            // its own way of writing the value.
            const auto d = sony::rtmd_tag_info(r.tag, std::span(pattern).first(n));
            (void)d.value.to_string();
            (void)d.value.debug_text();
        }
    }
}

}  // namespace
