#pragma once
// Group and tag identifiers of the tag model. Plain values: copyable, hashable and
// totally ordered by variant position, then by payload (number, or text byte by byte),
// which is the key order of every tag map. `Any` is a value like the others: it equals
// only itself and sorts last.

#include "support/fourcc.h"

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace motion_meta {

// The payload-less groups, in order; UnknownGroup, Custom and Any follow them.
#define MOTION_META_NAMED_GROUPS(X)                                                        \
    X(Default) X(Exposure) X(Autofocus) X(Colors) X(Lens) X(GPS) X(Gyroscope)               \
    X(Accelerometer) X(Magnetometer) X(Quaternion) X(Position3D) X(IBIS) X(Imager)         \
    X(LensOSS) X(GravityVector) X(CameraOrientation) X(ImageOrientation) X(Cooke)

// The payload-less tags, in order; Unknown, File, Custom and Any follow them.
#define MOTION_META_NAMED_TAGS(X)                                                          \
    X(Metadata) X(IrisFStop) X(IrisTStop) X(FocusDistance) X(MacroEnabled) X(FocalLength)   \
    X(LensZoom35mm) X(LensZoomNative) X(OpticalZoomPercent) X(LensAttributes)              \
    X(IrisRingPosition) X(FocusRingPosition) X(ZoomRingPosition) X(ColorPrimaries)         \
    X(CodingEquation) X(CaptureGammaEquation) X(AutoExposureMode) X(AutoFocusMode)         \
    X(ColorCorrectionSetting) X(NDFilterSetting) X(SensorWidth) X(SensorHeight)            \
    X(FrameRate) X(SensorReadoutMode) X(ShutterAngle) X(ShutterSpeed) X(ISOValue)          \
    X(AutoWBMode) X(WhiteBalance) X(MasterBlackLevel) X(KneePoint) X(KneeSlope)            \
    X(LuminanceDynamicRange) X(CameraAttributes) X(ColorMatrix) X(GroupIdentifier)         \
    X(ImageStabilizer) X(CaptureTimestamp) X(FirstFrameTimestamp) X(FrameReadoutTime)      \
    X(ExposureTime) X(TimeOffset) X(SensorSizePixels) X(PixelPitch) X(CaptureAreaOrigin)   \
    X(CaptureAreaSize) X(Shading) X(Distortion) X(Name) X(DisplayName) X(Enabled) X(Data)  \
    X(Data2) X(Unit) X(Matrix) X(Temperature) X(Scale) X(Frequency) X(TimestampMs)         \
    X(TimestampUs) X(Offset) X(Count) X(Orientation) X(OrientationIn) X(OrientationOut)

#define MOTION_META_ENUM_ITEM(name) name,

class GroupId {
public:
    enum class Kind : std::uint8_t { MOTION_META_NAMED_GROUPS(MOTION_META_ENUM_ITEM) UnknownGroup, Custom, Any };

    // A payload-less group; UnknownGroup and Custom are made by their factories.
    constexpr GroupId(Kind kind) noexcept : kind_(kind) {}
    static GroupId unknown_group(std::uint32_t number) { return GroupId(Kind::UnknownGroup, number, {}); }
    static GroupId custom(std::string text) { return GroupId(Kind::Custom, 0, std::move(text)); }

#define MOTION_META_GROUP_CONST(name) static const GroupId name;
    MOTION_META_NAMED_GROUPS(MOTION_META_GROUP_CONST)
    static const GroupId Any;
#undef MOTION_META_GROUP_CONST

    constexpr Kind kind() const noexcept { return kind_; }
    // The reader's number of an UnknownGroup; 0 for every other variant.
    constexpr std::uint32_t number() const noexcept { return number_; }
    // The text of a Custom group; empty for every other variant.
    constexpr const std::string& text() const noexcept { return text_; }

    // Payload-less variants keep number 0 and an empty text, so comparing all three
    // members is the variant-then-payload order.
    bool operator==(const GroupId&) const = default;
    std::strong_ordering operator<=>(const GroupId& o) const noexcept {
        if (auto c = kind_ <=> o.kind_; c != 0) return c;
        if (auto c = number_ <=> o.number_; c != 0) return c;
        return text_.compare(o.text_) <=> 0;
    }

private:
    GroupId(Kind kind, std::uint32_t number, std::string text)
        : kind_(kind), number_(number), text_(std::move(text)) {}

    Kind kind_;
    std::uint32_t number_ = 0;
    std::string text_;
};

class TagId {
public:
    enum class Kind : std::uint8_t { MOTION_META_NAMED_TAGS(MOTION_META_ENUM_ITEM) Unknown, File, Custom, Any };

    constexpr TagId(Kind kind) noexcept : kind_(kind) {}
    // As a rule the format's own tag code; a four-character key is its bytes read
    // big-endian (see fourcc).
    static TagId unknown(std::uint32_t number) { return TagId(Kind::Unknown, number, {}); }
    static TagId file(std::string name) { return TagId(Kind::File, 0, std::move(name)); }
    static TagId custom(std::string text) { return TagId(Kind::Custom, 0, std::move(text)); }

#define MOTION_META_TAG_CONST(name) static const TagId name;
    MOTION_META_NAMED_TAGS(MOTION_META_TAG_CONST)
    static const TagId Any;
#undef MOTION_META_TAG_CONST

    constexpr Kind kind() const noexcept { return kind_; }
    constexpr std::uint32_t number() const noexcept { return number_; }
    // The text of File and Custom; empty for every other variant.
    constexpr const std::string& text() const noexcept { return text_; }

    bool operator==(const TagId&) const = default;
    std::strong_ordering operator<=>(const TagId& o) const noexcept {
        if (auto c = kind_ <=> o.kind_; c != 0) return c;
        if (auto c = number_ <=> o.number_; c != 0) return c;
        return text_.compare(o.text_) <=> 0;
    }

private:
    TagId(Kind kind, std::uint32_t number, std::string text)
        : kind_(kind), number_(number), text_(std::move(text)) {}

    Kind kind_;
    std::uint32_t number_ = 0;
    std::string text_;
};

#undef MOTION_META_ENUM_ITEM

// clang cannot evaluate libstdc++'s std::string in a constant expression, so there the
// constants are initialised when the program starts (inline variables: before any
// variable defined after this header in the same file).
#if defined(__clang__)
#define MOTION_META_ID_CONSTANT inline const
#else
#define MOTION_META_ID_CONSTANT inline constexpr
#endif
#define MOTION_META_GROUP_DEF(name) MOTION_META_ID_CONSTANT GroupId GroupId::name{GroupId::Kind::name};
MOTION_META_NAMED_GROUPS(MOTION_META_GROUP_DEF)
MOTION_META_GROUP_DEF(Any)
#undef MOTION_META_GROUP_DEF
#define MOTION_META_TAG_DEF(name) MOTION_META_ID_CONSTANT TagId TagId::name{TagId::Kind::name};
MOTION_META_NAMED_TAGS(MOTION_META_TAG_DEF)
MOTION_META_TAG_DEF(Any)
#undef MOTION_META_TAG_DEF
#undef MOTION_META_ID_CONSTANT

inline constexpr std::size_t kGroupIdVariants = static_cast<std::size_t>(GroupId::Kind::Any) + 1;
inline constexpr std::size_t kTagIdVariants = static_cast<std::size_t>(TagId::Kind::Any) + 1;
static_assert(kGroupIdVariants == 21);
static_assert(kTagIdVariants == 69);

// A four-character key as the number the readers store in Unknown: "TICK" is the
// number whose bytes, most significant first, are T, I, C, K.
using support::fourcc;

// Variant names ("Gyroscope", "UnknownGroup", "Custom").
std::string_view name(GroupId::Kind kind) noexcept;
std::string_view name(TagId::Kind kind) noexcept;

// Debug texts: the name, and for a payload its number in decimal or its text quoted,
// in parentheses: Gyroscope, UnknownGroup(61440), Custom("Angle"), Unknown(5).
std::string debug_text(const GroupId& id);
std::string debug_text(const TagId& id);
void append_debug(std::string& out, const GroupId& id);
void append_debug(std::string& out, const TagId& id);

}  // namespace motion_meta

template <>
struct std::hash<motion_meta::GroupId> {
    std::size_t operator()(const motion_meta::GroupId& id) const noexcept;
};
template <>
struct std::hash<motion_meta::TagId> {
    std::size_t operator()(const motion_meta::TagId& id) const noexcept;
};

// "{}" of an identifier writes its debug text, for log messages.
template <>
struct fmt::formatter<motion_meta::GroupId> : fmt::formatter<std::string_view> {
    auto format(const motion_meta::GroupId& id, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(motion_meta::debug_text(id), ctx);
    }
};
template <>
struct fmt::formatter<motion_meta::TagId> : fmt::formatter<std::string_view> {
    auto format(const motion_meta::TagId& id, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(motion_meta::debug_text(id), ctx);
    }
};
