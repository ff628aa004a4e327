/*
 * Turns one RTMD tag number and its bytes into a TagDescription by looking the tag up in a
 * constant table. row_of searches the table, which has to stay sorted, and falls back to a default
 * row for a tag it does not list. rtmd_tag_info then builds the owning group and identifier from
 * the row's light forms, G and I, and has the row's make function wrap the bytes. A typed row
 * names the functions that parse and format its value, but nothing here calls them directly. No
 * state changes, so calls do not depend on one another.
 */
#include "motion-meta/src/sony/rtmd_tags.h"

#include "motion-meta/src/sony/rtmd_texts.h"
#include "motion-meta/src/sony/rtmd_values.h"
#include "motion-meta/src/tags_impl/value_format.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace motion_meta::sony {

namespace {

// A row's group and identifier without the strings they would own: made per call.
struct G {
    // Says which of the other two fields counts: text for Custom, number for UnknownGroup, neither
    // for the rest. A row with the wrong combination would not be noticed at compile time; the
    // three factories below keep the fields in step.
    GroupId::Kind kind;
    // Not owned. The rows pass string literals, which last for the whole program; a view of a
    // temporary string would dangle by the time make copies it. The empty default lets named leave
    // it out.
    std::string_view text = {};
    // The group number handed to GroupId::unknown_group. Unlike an unknown identifier's number,
    // which comes from the tag being described, it is fixed in the row, so several tags can share
    // one unknown group.
    std::uint32_t number = 0;
    // For kinds that are complete in themselves. Given Custom or UnknownGroup it would compile,
    // but make would then build a group with an empty text or the number 0; those two kinds have
    // their own factories.
    static constexpr G named(GroupId::Kind k) { return {k}; }
    // For groups without an enumerator. Only equal text brings such tags together: the rows
    // 0xE424, 0xE425 and 0xE42F all spell MeshCorrection, and a different spelling in one of them
    // would give it a group with another name.
    static constexpr G custom(std::string_view t) { return {GroupId::Kind::Custom, t}; }
    // The empty braces fill text so that n lands in number. 0xF010 and 0xF020 both use 0xF000 and
    // so share a group, while kDefaultRow uses 0.
    static constexpr G unknown(std::uint32_t n) { return {GroupId::Kind::UnknownGroup, {}, n}; }
    GroupId make() const {
        switch (kind) {
        case GroupId::Kind::Custom: return GroupId::custom(std::string(text));
        case GroupId::Kind::UnknownGroup: return GroupId::unknown_group(number);
        // A kind without data of its own is built from the enumerator alone. A new kind that
        // carries data needs its own case above, since this branch would drop the data without a
        // word.
        default: return GroupId(kind);
        }
    }
};

// The identifier's counterpart of G. It has no number field, because an unknown identifier is
// numbered with the tag that make receives; that is what lets one row, kDefaultRow, serve every
// unlisted tag and still give each its own identifier.
struct I {
    TagId::Kind kind;
    std::string_view text = {};
    // Equal enumerators may recur in different groups: Data is used for the gyroscope,
    // accelerometer, IBIS and lens tables alike, and the group tells them apart.
    static constexpr I named(TagId::Kind k) { return {k}; }
    // For identifiers without an enumerator. The text is what separates related readings in one
    // group: Exposure holds the named ISOValue from 0x810B beside the custom ISOValue2, ISOValue4,
    // ISOValue5 and ISOSensitivity from 0x8115, 0x8119, 0x811E and 0xE301. Giving two of them the
    // same text would remove that difference.
    static constexpr I custom(std::string_view t) { return {TagId::Kind::Custom, t}; }
    // Unknown with the RTMD tag itself as its number.
    static constexpr I own() { return {TagId::Kind::Unknown}; }
    // The argument is the number being described, not a field of the row. The difference shows
    // only for kDefaultRow, whose own tag is 0; for a row found by lookup the two are equal.
    TagId make(std::uint16_t tag) const {
        switch (kind) {
        case TagId::Kind::Custom: return TagId::custom(std::string(text));
        // Rows that look alike stay distinct through this number: 0xE401 and 0xE403 share the
        // group IBIS and the description, and only the identifiers, Unknown 0xE401 and Unknown
        // 0xE403, differ.
        case TagId::Kind::Unknown: return TagId::unknown(tag);
        default: return TagId(kind);
        }
    }
};

using MakeValue = TagValue (*)(RawBytes);

// Parse and Format are template arguments, so each combination used in the table becomes a plain
// function with the one signature MakeValue asks for, and rows of different value types can sit in
// one constant array. Both must fit the ParseFn and FormatFn that KindValue gives for K; a row
// pairing a kind with a function that does not fit fails to compile. 0x8106, for example, combines
// f64, rtmd_read_rational and rtmd_format_fps.
template <TagKind K, typename KindValue<K>::ParseFn Parse, typename KindValue<K>::FormatFn Format>
TagValue make_value(RawBytes raw) {
    // lazy takes Format before Parse, the reverse of the template's order. The bytes are moved in
    // along with the two pointers, and this function does not look at them, so it makes no check
    // of their length or content.
    return TagValue::lazy<K>(std::move(raw), Format, Parse);
}

// Unknown keeps only the bytes; rtmd_read_nothing and rtmd_format_empty have nothing
// to add to that.
TagValue make_unknown(RawBytes raw) { return TagValue::unknown(std::move(raw)); }

// One table entry. Its members are constants that own nothing, which lets the table be constexpr
// and be checked while compiling. The order of the members matters, since the rows fill them by
// position.
struct Row {
    // The search key, unique in the table. It is not used after the lookup: rtmd_tag_info goes on
    // with its own argument.
    std::uint16_t tag;
    // Text for people, not a key: 0x8000 and 0x8008 are both Iris, one an f-number and one a
    // T-number, and 0xE208 and 0xE209 have an empty one.
    std::string_view description;
    // Where the tag is filed, which need not follow the tag number: 0x8103 to 0x8107 lie between
    // Colors and Exposure rows and go to Default. Code that looks a value up has to use this
    // group; the MXF walk, for one, asks for FrameRate in Default, the group given to 0x8106.
    G group;
    // Not unique, even together with the group: 0x8001 and 0x8002 are both FocusDistance in Lens,
    // and only their tags and descriptions tell them apart.
    I id;
    // Also fixes the kind of the value, on which typed lookups depend: take_anc in mxf.cpp accepts
    // FrameRate as f64 or f32, and 0x8106 makes an f64. Must not be null, because rtmd_tag_info
    // calls it without a test; rows that give no typed value use make_unknown instead.
    MakeValue make;
};

// Sorted by tag.
constexpr std::array<Row, 143> kRows = {{
    {0x3210, "Capture Gamma Equation", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::CaptureGammaEquation), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_gamma_equation>},
    {0x3219, "Color Primaries", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::ColorPrimaries), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_color_primaries>},
    {0x321A, "Coding Equations", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::CodingEquation), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_coding_equations>},
    {0x8000, "Iris", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::IrisFStop), &make_value<TagKind::f32, &rtmd_read_iris, &rtmd_format_f_number>},
    {0x8001, "Focus Position (Image Plane)", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::FocusDistance), &make_value<TagKind::f32, &rtmd_read_focus_position, &rtmd_format_metres>},
    {0x8002, "Focus Position (Front Lens Vertex)", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::FocusDistance), &make_value<TagKind::f32, &rtmd_read_focus_position, &rtmd_format_metres>},
    {0x8003, "Macro Setting", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::MacroEnabled), &make_value<TagKind::Bool, &rtmd_read_macro, &rtmd_format_plain>},
    {0x8004, "LensZoom (35mm Still Camera Equivalent)", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::LensZoom35mm), &make_value<TagKind::f32, &rtmd_read_lens_zoom, &format_mm>},
    {0x8005, "LensZoom (Actual Focal Length)", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::FocalLength), &make_value<TagKind::f32, &rtmd_read_lens_zoom, &format_mm>},
    {0x8006, "Optical Extender Magnification", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::OpticalZoomPercent), &make_value<TagKind::u16, &rtmd_read_u16, &rtmd_format_percent>},
    {0x8007, "Lens Attributes", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::LensAttributes), &make_value<TagKind::String, &rtmd_read_utf8, &rtmd_format_plain>},
    {0x8008, "Iris", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::IrisTStop), &make_value<TagKind::f32, &rtmd_read_iris, &rtmd_format_t_number>},
    {0x8009, "Iris Ring Position", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::IrisRingPosition), &make_value<TagKind::f32, &rtmd_read_ring_position, &rtmd_format_percent_2dp>},
    {0x800A, "Focus Ring Position", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::FocusRingPosition), &make_value<TagKind::f32, &rtmd_read_ring_position, &rtmd_format_percent_2dp>},
    {0x800B, "Zoom Ring Position", G::named(GroupId::Kind::Lens), I::named(TagId::Kind::ZoomRingPosition), &make_value<TagKind::f32, &rtmd_read_ring_position, &rtmd_format_percent_2dp>},
    {0x8100, "AutoExposure Mode", G::named(GroupId::Kind::Exposure), I::named(TagId::Kind::AutoExposureMode), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_exposure_mode>},
    {0x8101, "Auto Focus Sensing Area Setting", G::named(GroupId::Kind::Autofocus), I::named(TagId::Kind::AutoFocusMode), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_focus_area>},
    {0x8102, "Color Correction Filter Wheel Setting", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::ColorCorrectionSetting), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_cc_filter>},
    {0x8103, "Neutral Density Filter Wheel Setting", G::named(GroupId::Kind::Default), I::named(TagId::Kind::NDFilterSetting), &make_value<TagKind::u16, &rtmd_read_u16, &rtmd_format_nd_filter>},
    {0x8104, "Imager Dimension (Effective Width)", G::named(GroupId::Kind::Default), I::named(TagId::Kind::SensorWidth), &make_value<TagKind::f32, &rtmd_read_imager_dimension, &format_mm>},
    {0x8105, "Imager Dimension (Effective Height)", G::named(GroupId::Kind::Default), I::named(TagId::Kind::SensorHeight), &make_value<TagKind::f32, &rtmd_read_imager_dimension, &format_mm>},
    {0x8106, "Capture Frame Rate", G::named(GroupId::Kind::Default), I::named(TagId::Kind::FrameRate), &make_value<TagKind::f64, &rtmd_read_rational, &rtmd_format_fps>},
    {0x8107, "Image Sensor Readout Mode", G::named(GroupId::Kind::Default), I::named(TagId::Kind::SensorReadoutMode), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_readout_mode>},
    {0x8108, "Shutter Angle", G::named(GroupId::Kind::Exposure), I::named(TagId::Kind::ShutterAngle), &make_value<TagKind::f32, &rtmd_read_shutter_angle, &rtmd_format_degrees>},
    {0x8109, "Shutter Speed", G::named(GroupId::Kind::Exposure), I::named(TagId::Kind::ShutterSpeed), &make_value<TagKind::u32x2, &rtmd_read_u32_pair, &rtmd_format_shutter_speed>},
    {0x810A, "Camera Master Gain Adjustment", G::named(GroupId::Kind::Exposure), I::custom("MasterGainAdjustment"), &make_value<TagKind::f32, &rtmd_read_hundredths, &rtmd_format_percent_2dp>},
    {0x810B, "ISO Sensitivity", G::named(GroupId::Kind::Exposure), I::named(TagId::Kind::ISOValue), &make_value<TagKind::u16, &rtmd_read_u16, &rtmd_format_plain>},
    {0x810C, "Electrical Extender Magnification", G::named(GroupId::Kind::Default), I::custom("ElectricalExtenderMagnification"), &make_value<TagKind::u16, &rtmd_read_u16, &rtmd_format_percent>},
    {0x810D, "Auto White Balance Mode", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::AutoWBMode), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_wb_mode>},
    {0x810E, "White Balance", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::WhiteBalance), &make_value<TagKind::u16, &rtmd_read_u16, &rtmd_format_kelvin>},
    {0x810F, "Camera Master BlackLevel", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::MasterBlackLevel), &make_value<TagKind::f32, &rtmd_read_tenths, &rtmd_format_2dp>},
    {0x8110, "Camera Knee Point", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::KneePoint), &make_value<TagKind::f32, &rtmd_read_tenths, &rtmd_format_2dp>},
    {0x8111, "Camera Knee Slope", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::KneeSlope), &make_value<TagKind::f64, &rtmd_read_rational, &rtmd_format_2dp>},
    {0x8112, "Camera Luminance Dynamic Range", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::LuminanceDynamicRange), &make_value<TagKind::f32, &rtmd_read_tenths, &rtmd_format_2dp>},
    {0x8113, "Camera Setting File URI", G::named(GroupId::Kind::Default), I::custom("SettingFileURI"), &make_value<TagKind::String, &rtmd_read_utf8, &rtmd_format_plain>},
    {0x8114, "Camera Attributes", G::named(GroupId::Kind::Default), I::named(TagId::Kind::CameraAttributes), &make_value<TagKind::String, &rtmd_read_utf8, &rtmd_format_plain>},
    {0x8115, "Exposure Index of Photo Meter", G::named(GroupId::Kind::Exposure), I::custom("ISOValue2"), &make_value<TagKind::u16, &rtmd_read_u16, &rtmd_format_plain>},
    {0x8116, "Gamma for CDL", G::named(GroupId::Kind::Colors), I::custom("GammaforCDL"), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_cdl_gamma>},
    {0x8117, "ASC CDL V1.2", G::named(GroupId::Kind::Colors), I::custom("ASCCDLValue"), &make_value<TagKind::Json, &rtmd_read_asc_cdl, &format_json>},
    {0x8118, "Color matrix", G::named(GroupId::Kind::Colors), I::named(TagId::Kind::ColorMatrix), &make_value<TagKind::Json, &rtmd_read_color_matrix, &format_json>},
    {0x8119, "ISO value", G::named(GroupId::Kind::Exposure), I::custom("ISOValue4"), &make_value<TagKind::u32, &rtmd_read_u32, &rtmd_format_plain>},
    {0x811E, "ISO value", G::named(GroupId::Kind::Exposure), I::custom("ISOValue5"), &make_value<TagKind::u32, &rtmd_read_u32, &rtmd_format_plain>},
    {0x8500, "GPS version ID", G::named(GroupId::Kind::GPS), I::custom("GPSVersionID"), &make_value<TagKind::u32, &rtmd_read_u32, &rtmd_format_gps_version>},
    {0x8501, "GPS latitude ref", G::named(GroupId::Kind::GPS), I::custom("GPSLatitudeRef"), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_latitude_ref>},
    {0x8502, "GPS latitude", G::named(GroupId::Kind::GPS), I::custom("GPSLatitude"), &make_value<TagKind::f64x3, &rtmd_read_rational3, &rtmd_format_sexagesimal>},
    {0x8503, "GPS longitude ref", G::named(GroupId::Kind::GPS), I::custom("GPSLongitudeRef"), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_longitude_ref>},
    {0x8504, "GPS longitude", G::named(GroupId::Kind::GPS), I::custom("GPSLongitude"), &make_value<TagKind::f64x3, &rtmd_read_rational3, &rtmd_format_sexagesimal>},
    {0x8505, "GPS altitude ref", G::named(GroupId::Kind::GPS), I::custom("GPSAltitudeRef"), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_plain>},
    {0x8506, "GPS altitude", G::named(GroupId::Kind::GPS), I::custom("GPSAltitude"), &make_value<TagKind::f64, &rtmd_read_rational, &rtmd_format_plain>},
    {0x8507, "GPS timestamp", G::named(GroupId::Kind::GPS), I::custom("GPSTimeStamp"), &make_value<TagKind::f64x3, &rtmd_read_rational3, &rtmd_format_sexagesimal>},
    {0x8509, "GPS status", G::named(GroupId::Kind::GPS), I::custom("GPSStatus"), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_gps_status>},
    {0x850A, "GPS measure mode", G::named(GroupId::Kind::GPS), I::custom("GPSMeasureMode"), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_measure_mode>},
    {0x850B, "DOP", G::named(GroupId::Kind::GPS), I::custom("DOP"), &make_value<TagKind::f64, &rtmd_read_rational, &rtmd_format_plain>},
    {0x850C, "GPS speed ref", G::named(GroupId::Kind::GPS), I::custom("GPSSpeedRef"), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_speed_ref>},
    {0x850D, "GPS speed", G::named(GroupId::Kind::GPS), I::custom("GPSSpeed"), &make_value<TagKind::f64, &rtmd_read_rational, &rtmd_format_plain>},
    {0x850E, "GPS track ref", G::named(GroupId::Kind::GPS), I::custom("GPSTrackRef"), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_track_ref>},
    {0x8512, "GPS map datum", G::named(GroupId::Kind::GPS), I::custom("GPSMapDatum"), &make_value<TagKind::String, &rtmd_read_utf8, &rtmd_format_plain>},
    {0x851D, "GPS date stamp", G::named(GroupId::Kind::GPS), I::custom("GPSDateStamp"), &make_value<TagKind::String, &rtmd_read_utf8, &rtmd_format_plain>},
    {0xE000, "UDAM Set Identifier", G::named(GroupId::Kind::Default), I::named(TagId::Kind::GroupIdentifier), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_ul>},
    {0xE101, "Effective marker coverage", G::named(GroupId::Kind::Default), I::custom("EffectiveMarkerCoverage"), &make_value<TagKind::u32x2, &rtmd_read_u32_pair, &rtmd_format_dimensions>},
    {0xE102, "Effective marker aspect ratio", G::named(GroupId::Kind::Default), I::custom("EffectiveMarkerAspectRatio"), &make_value<TagKind::u32x2, &rtmd_read_u32_pair, &rtmd_format_dimensions>},
    {0xE103, "Camera process discrimination code", G::named(GroupId::Kind::Default), I::custom("CameraProcessDiscriminationCode"), &make_value<TagKind::u16, &rtmd_read_u16, &rtmd_format_process_code>},
    {0xE104, "Rotary shutter mode", G::named(GroupId::Kind::Default), I::custom("RotaryShutterMode"), &make_value<TagKind::Bool, &rtmd_read_bool, &rtmd_format_plain>},
    {0xE105, "RawBlack code value", G::named(GroupId::Kind::Default), I::custom("RawBlackCodeValue"), &make_value<TagKind::u16, &rtmd_read_u16, &rtmd_format_plain>},
    {0xE106, "RawGray code value", G::named(GroupId::Kind::Default), I::custom("RawGrayCodeValue"), &make_value<TagKind::u16, &rtmd_read_u16, &rtmd_format_plain>},
    {0xE107, "RawWhite code value", G::named(GroupId::Kind::Default), I::custom("RawWhiteCodeValue"), &make_value<TagKind::u16, &rtmd_read_u16, &rtmd_format_plain>},
    {0xE108, "Unknown_e108", G::named(GroupId::Kind::Default), I::own(), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_ul>},
    {0xE109, "Monitoring descriptions", G::named(GroupId::Kind::Default), I::custom("MonitoringDescriptions"), &make_value<TagKind::String, &rtmd_read_utf8, &rtmd_format_plain>},
    {0xE10B, "Monitoring base curve", G::named(GroupId::Kind::Default), I::custom("MonitoringBaseCurve"), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_gamma_equation>},
    {0xE10D, "Unknown_e10d", G::named(GroupId::Kind::Default), I::own(), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_ul>},
    {0xE10E, "Unknown_e10e", G::named(GroupId::Kind::Default), I::own(), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_ul>},
    {0xE10F, "Unknown_e10f", G::named(GroupId::Kind::Default), I::own(), &make_value<TagKind::u32x2, &rtmd_read_u32_pair, &rtmd_format_dimensions>},
    {0xE111, "Unknown_e111", G::named(GroupId::Kind::Default), I::own(), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_ul>},
    {0xE112, "Unknown_e112", G::named(GroupId::Kind::Default), I::own(), &make_value<TagKind::Uuid, &rtmd_read_ul, &rtmd_format_ul>},
    {0xE113, "Unknown_e113", G::named(GroupId::Kind::Default), I::own(), &make_value<TagKind::String, &rtmd_read_utf8, &rtmd_format_plain>},
    {0xE114, "Post-CDL transform", G::named(GroupId::Kind::Default), I::custom("PostCDLTransform"), &make_value<TagKind::String, &rtmd_read_utf8, &rtmd_format_plain>},
    {0xE201, "BinaryMetadata", G::named(GroupId::Kind::Cooke), I::named(TagId::Kind::Data), &make_value<TagKind::Json, &rtmd_read_cooke_binary, &format_debug_value>},
    {0xE202, "UserMetadata", G::named(GroupId::Kind::Cooke), I::custom("UserMetadata"), &make_value<TagKind::String, &rtmd_read_utf8, &rtmd_format_plain>},
    {0xE203, "CalibrationType", G::named(GroupId::Kind::Cooke), I::custom("CalibrationType"), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_lens_units>},
    {0xE208, "", G::named(GroupId::Kind::Cooke), I::own(), &make_unknown},
    {0xE209, "", G::named(GroupId::Kind::Cooke), I::own(), &make_unknown},
    {0xE300, "ImageStabilizer", G::named(GroupId::Kind::Default), I::named(TagId::Kind::ImageStabilizer), &make_value<TagKind::Bool, &rtmd_read_stabilizer, &rtmd_format_plain>},
    {0xE301, "ISO Sensitivity", G::named(GroupId::Kind::Exposure), I::custom("ISOSensitivity"), &make_value<TagKind::u32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE302, "Gain Setting Type", G::named(GroupId::Kind::Default), I::custom("GainSettingType"), &make_value<TagKind::String, &rtmd_read_gain_type, &rtmd_format_plain>},
    {0xE303, "Lighting Preset", G::named(GroupId::Kind::Default), I::custom("LightingPreset"), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_plain>},
    {0xE304, "Capture timestamp", G::named(GroupId::Kind::Default), I::named(TagId::Kind::CaptureTimestamp), &make_value<TagKind::u64, &rtmd_read_bcd_datetime, &rtmd_format_utc>},
    {0xE400, "IBIS position/rotation 3xi32", G::named(GroupId::Kind::IBIS), I::own(), &make_value<TagKind::Vector3_i32, &rtmd_read_vector3_i32, &format_debug_value>},
    {0xE401, "IBIS position/rotation u8", G::named(GroupId::Kind::IBIS), I::own(), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_plain>},
    {0xE402, "IBIS position/rotation i32", G::named(GroupId::Kind::IBIS), I::own(), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE403, "IBIS position/rotation u8", G::named(GroupId::Kind::IBIS), I::own(), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_plain>},
    {0xE404, "IBIS position/rotation 3xi16", G::named(GroupId::Kind::IBIS), I::own(), &make_value<TagKind::Vector3_i16, &rtmd_read_vector3_i16, &format_debug_value>},
    {0xE405, "Sensor pixel size", G::named(GroupId::Kind::Imager), I::named(TagId::Kind::SensorSizePixels), &make_value<TagKind::u32x2, &rtmd_read_pixel_size, &format_debug_value>},
    {0xE406, "Imager i32", G::named(GroupId::Kind::Imager), I::own(), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE407, "Pixel pitch", G::named(GroupId::Kind::Imager), I::named(TagId::Kind::PixelPitch), &make_value<TagKind::u32x2, &rtmd_read_pixel_pitch, &format_debug_value>},
    {0xE408, "Crop scaler", G::named(GroupId::Kind::Imager), I::own(), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE409, "Sensor crop origin", G::named(GroupId::Kind::Imager), I::named(TagId::Kind::CaptureAreaOrigin), &make_value<TagKind::f32x2, &rtmd_read_crop_area, &format_debug_value>},
    {0xE40A, "Sensor crop size", G::named(GroupId::Kind::Imager), I::named(TagId::Kind::CaptureAreaSize), &make_value<TagKind::f32x2, &rtmd_read_crop_area, &format_debug_value>},
    {0xE40B, "Imager i32", G::named(GroupId::Kind::Imager), I::own(), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE40C, "First frame timestamp", G::named(GroupId::Kind::Imager), I::named(TagId::Kind::FirstFrameTimestamp), &make_value<TagKind::f64, &rtmd_read_millis, &rtmd_format_ms>},
    {0xE40D, "Exposure time", G::named(GroupId::Kind::Imager), I::named(TagId::Kind::ExposureTime), &make_value<TagKind::f64, &rtmd_read_millis, &rtmd_format_ms>},
    {0xE40E, "Frame readout time", G::named(GroupId::Kind::Imager), I::named(TagId::Kind::FrameReadoutTime), &make_value<TagKind::f64, &rtmd_read_millis, &rtmd_format_ms>},
    {0xE40F, "IBIS TimeOffset table 1", G::named(GroupId::Kind::IBIS), I::named(TagId::Kind::Data), &make_value<TagKind::Vec_TimeVector3_i32, &rtmd_read_ibis_table, &format_debug_value>},
    {0xE410, "Lens OSS position/rotation 3xi32", G::named(GroupId::Kind::LensOSS), I::own(), &make_value<TagKind::String, &rtmd_read_vector3_i32_text, &rtmd_format_plain>},
    {0xE411, "Lens OSS position/rotation u8", G::named(GroupId::Kind::LensOSS), I::own(), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_plain>},
    {0xE412, "Lens OSS position/rotation i32", G::named(GroupId::Kind::LensOSS), I::own(), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE413, "Lens OSS position/rotation u8", G::named(GroupId::Kind::LensOSS), I::own(), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_plain>},
    {0xE414, "Lens OSS position/rotation 3xi16", G::named(GroupId::Kind::LensOSS), I::own(), &make_value<TagKind::String, &rtmd_read_vector3_i16_text, &rtmd_format_plain>},
    {0xE415, "Lens OSS i32", G::named(GroupId::Kind::LensOSS), I::own(), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE416, "Lens OSS TimeOffset table", G::named(GroupId::Kind::LensOSS), I::named(TagId::Kind::Data), &make_value<TagKind::Vec_TimeVector3_i32, &rtmd_read_oss_table, &format_debug_value>},
    {0xE420, "LensDistortion bool", G::custom("LensDistortion"), I::named(TagId::Kind::Enabled), &make_value<TagKind::Bool, &rtmd_read_bool, &rtmd_format_plain>},
    {0xE421, "LensDistortion Table", G::custom("LensDistortion"), I::named(TagId::Kind::Data), &make_value<TagKind::Json, &rtmd_read_lens_distortion, &format_json>},
    {0xE422, "FocalPlaneDistortion bool", G::custom("FocalPlaneDistortion"), I::named(TagId::Kind::Enabled), &make_value<TagKind::Bool, &rtmd_read_bool, &rtmd_format_plain>},
    {0xE423, "FocalPlaneDistortion Table", G::custom("FocalPlaneDistortion"), I::named(TagId::Kind::Data), &make_value<TagKind::Json, &rtmd_read_focal_plane_distortion, &format_json>},
    {0xE424, "MeshCorrection::Mesh bool", G::custom("MeshCorrection"), I::named(TagId::Kind::Enabled), &make_value<TagKind::Bool, &rtmd_read_bool, &rtmd_format_plain>},
    {0xE425, "MeshCorrection::Mesh i16", G::custom("MeshCorrection"), I::own(), &make_value<TagKind::i16, &rtmd_read_u16, &rtmd_format_plain>},
    {0xE42F, "MeshCorrection::Mesh", G::custom("MeshCorrection"), I::named(TagId::Kind::Data), &make_value<TagKind::Json, &rtmd_read_mesh_correction, &format_json>},
    {0xE430, "Gyro position/rotation 3xi32", G::named(GroupId::Kind::Gyroscope), I::own(), &make_value<TagKind::Vector3_i32, &rtmd_read_vector3_i32, &rtmd_format_triple>},
    {0xE431, "Gyro position/rotation u8", G::named(GroupId::Kind::Gyroscope), I::own(), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_plain>},
    {0xE432, "Gyro position/rotation i32", G::named(GroupId::Kind::Gyroscope), I::own(), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE433, "Gyro position/rotation u8", G::named(GroupId::Kind::Gyroscope), I::own(), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_plain>},
    {0xE434, "Gyro position/rotation 3xi16", G::named(GroupId::Kind::Gyroscope), I::own(), &make_value<TagKind::Vector3_i16, &rtmd_read_vector3_i16, &rtmd_format_triple>},
    {0xE435, "Gyroscope frequency", G::named(GroupId::Kind::Gyroscope), I::named(TagId::Kind::Frequency), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_hz>},
    {0xE436, "Sampling scaler (1000000)", G::named(GroupId::Kind::Gyroscope), I::own(), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE437, "Gyroscope offset", G::named(GroupId::Kind::Gyroscope), I::named(TagId::Kind::TimeOffset), &make_value<TagKind::f64, &rtmd_read_millis, &rtmd_format_ms>},
    {0xE438, "Gyroscope is radians", G::named(GroupId::Kind::Gyroscope), I::own(), &make_value<TagKind::Bool, &rtmd_read_bool, &rtmd_format_plain>},
    {0xE439, "Gyroscope scale", G::named(GroupId::Kind::Gyroscope), I::named(TagId::Kind::Scale), &make_value<TagKind::f32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE43A, "Gyroscope orientation", G::named(GroupId::Kind::Gyroscope), I::named(TagId::Kind::Orientation), &make_value<TagKind::String, &rtmd_read_imu_orientation, &rtmd_format_plain>},
    {0xE43B, "Gyroscope data", G::named(GroupId::Kind::Gyroscope), I::named(TagId::Kind::Data), &make_value<TagKind::Vec_Vector3_i16, &rtmd_read_gyro_block, &format_debug_value>},
    {0xE440, "Accelerometer position/rotation 3xi32", G::named(GroupId::Kind::Accelerometer), I::own(), &make_value<TagKind::Vector3_i32, &rtmd_read_vector3_i32, &rtmd_format_triple>},
    {0xE441, "Accelerometer position/rotation u8", G::named(GroupId::Kind::Accelerometer), I::own(), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_plain>},
    {0xE442, "Accelerometer position/rotation i32", G::named(GroupId::Kind::Accelerometer), I::own(), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE443, "Accelerometer position/rotation u8", G::named(GroupId::Kind::Accelerometer), I::own(), &make_value<TagKind::u8, &rtmd_read_u8, &rtmd_format_plain>},
    {0xE444, "Accelerometer position/rotation 3xi16", G::named(GroupId::Kind::Accelerometer), I::own(), &make_value<TagKind::Vector3_i16, &rtmd_read_vector3_i16, &rtmd_format_triple>},
    {0xE445, "Accelerometer frequency", G::named(GroupId::Kind::Accelerometer), I::named(TagId::Kind::Frequency), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_hz>},
    {0xE446, "Sampling scaler (1000000)", G::named(GroupId::Kind::Accelerometer), I::own(), &make_value<TagKind::i32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE447, "Accelerometer offset", G::named(GroupId::Kind::Accelerometer), I::named(TagId::Kind::TimeOffset), &make_value<TagKind::f64, &rtmd_read_millis, &rtmd_format_ms>},
    {0xE448, "Accelerometer is m/s²", G::named(GroupId::Kind::Accelerometer), I::own(), &make_value<TagKind::Bool, &rtmd_read_bool, &rtmd_format_plain>},
    {0xE449, "Accelerometer scale", G::named(GroupId::Kind::Accelerometer), I::named(TagId::Kind::Scale), &make_value<TagKind::f32, &rtmd_read_u32, &rtmd_format_plain>},
    {0xE44A, "Accelerometer orientation", G::named(GroupId::Kind::Accelerometer), I::named(TagId::Kind::Orientation), &make_value<TagKind::String, &rtmd_read_imu_orientation, &rtmd_format_plain>},
    {0xE44B, "Accelerometer data", G::named(GroupId::Kind::Accelerometer), I::named(TagId::Kind::Data), &make_value<TagKind::Vec_Vector3_i16, &rtmd_read_accel_block, &format_debug_value>},
    {0xE450, "IBIS TimeOffset table 2", G::named(GroupId::Kind::IBIS), I::named(TagId::Kind::Data2), &make_value<TagKind::Vec_TimeVector3_i32, &rtmd_read_ibis_table_short, &format_debug_value>},
    {0xF010, "Large unknown", G::unknown(0xF000), I::own(), &make_unknown},
    {0xF020, "Large unknown", G::unknown(0xF000), I::own(), &make_unknown},
}};

// row_of uses a binary search, which could miss rows in a table out of order, so a misplaced row
// stops the build here. is_sorted alone accepts equal neighbours; adjacent_find rejects those, of
// which the search could reach only the first. The check also catches an array size larger than
// the number of rows: the extra entries would be zero-filled, and tag 0 after 0xF020 is out of
// order. A new row therefore goes in at its sorted place and the array size goes up by one.
static_assert(std::is_sorted(kRows.begin(), kRows.end(), [](const Row& a, const Row& b) { return a.tag < b.tag; }) &&
              std::adjacent_find(kRows.begin(), kRows.end(),
                                 [](const Row& a, const Row& b) { return a.tag == b.tag; }) == kRows.end());

// What a tag outside the table becomes. Its group is unknown group 0 and its description Unknown,
// but the identifier still carries the tag: 0x9999 gives TagId::unknown(0x9999). The tag field of
// 0 is only a filler, as the search does not look at this row.
constexpr Row kDefaultRow = {0, "Unknown", G::unknown(0), I::own(), &make_unknown};

// Gives a result for each of the 65536 possible tags and has no failure to report. The reference
// is to the table or to kDefaultRow, both of which last as long as the program, so a caller can
// hold it.
const Row& row_of(std::uint16_t tag) {
    // Finds the first row whose tag is not below the one asked for. The comparison takes the row
    // first and the number second, the order lower_bound calls it in. Halving 143 rows takes about
    // eight steps.
    const auto it = std::lower_bound(kRows.begin(), kRows.end(), tag, [](const Row& r, std::uint16_t t) { return r.tag < t; });
    // lower_bound also stops at a larger neighbour or at the end, hence both tests, the end first
    // so that it is not dereferenced. 0x8508 has no row: the search stops at 0x8509, the tags
    // differ, and kDefaultRow is returned; 0xFFFF runs to the end. Both arms are const Row
    // objects, so the conditional yields a reference; with differing types it could make a
    // temporary, and the returned reference would dangle.
    return it != kRows.end() && it->tag == tag ? *it : kDefaultRow;
}

}  // namespace

// Accepts any tag and does not test the bytes, not even for being empty. For 0x8106 the result has
// the group Default, the identifier FrameRate, the description Capture Frame Rate and an f64
// value; for 0xE108 the identifier is Unknown with the number 0xE108.
TagDescription rtmd_tag_info(std::uint16_t tag, RawBytes value) {
    const Row& row = row_of(tag);
    // Members are filled by position. The third is left empty whatever the tag, as the table has
    // nothing for it. value is moved in the last initialiser and is not used after it.
    return TagDescription{row.group.make(), row.id.make(tag), std::nullopt, std::string(row.description),
                          row.make(std::move(value))};
}

// For callers that only have a view. The bytes are copied first because the description keeps them
// for later parsing, by which time the caller's buffer may hold something else.
TagDescription rtmd_tag_info(std::uint16_t tag, std::span<const std::uint8_t> value) {
    return rtmd_tag_info(tag, RawBytes::copy(value));
}

}  // namespace motion_meta::sony
