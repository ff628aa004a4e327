#include "motion-meta/src/gopro/klv.h"

#include "motion-meta/src/gopro/klv_values.h"
#include "support/log.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <utility>

namespace motion_meta::gopro {
namespace {
// Payloads are padded to 4 bytes; the length field counts unpadded bytes.
constexpr std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }
}  // namespace
}  // namespace motion_meta::gopro

namespace motion_meta::gopro::klv {

std::string key_text(const std::array<std::uint8_t, 4>& key) {
    return support::utf8::lossy(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

KlvHeader decode_header(std::span<const std::uint8_t, kHeaderSize> bytes) {
    KlvHeader h;
    std::copy(bytes.begin(), bytes.begin() + 4, h.key.begin());
    h.type_char = bytes[4];
    h.struct_size = bytes[5];
    h.repeat = support::load_be<std::uint16_t>(bytes.data() + 6);
    return h;
}

support::Expected<KlvHeader, ParseError> parse_header(support::ByteCursor& cursor) {
    if (cursor.size() < kHeaderSize) return support::unexpected(ParseError(ParseErrorKind::UnexpectedEof));
    auto bytes = cursor.bytes(kHeaderSize);
    if (!bytes) return support::unexpected(short_parse(cursor));
    KlvHeader h = decode_header(bytes->first<kHeaderSize>());
    const std::size_t len = h.payload_size();
    const std::size_t available = cursor.remaining();
    if (len > available) {
        support::log_error(kTarget, "Invalid tag: {}, len: {}, Available: {}", key_text(h.key),
                           len, available);
        return support::unexpected(ParseError(ParseErrorKind::UnexpectedEof));
    }
    return h;
}

std::size_t whole_items_length(std::span<const std::uint8_t> block) {
    support::ByteCursor c(block);
    std::size_t whole = 0;
    while (c.remaining() >= kHeaderSize) {
        auto bytes = c.bytes(kHeaderSize);
        if (!bytes) break;
        const std::size_t n = decode_header(bytes->first<kHeaderSize>()).payload_size();
        if (n > c.remaining()) break;
        (void)c.skip(std::min(padded(n), c.remaining()));
        whole = c.position();
    }
    return whole;
}

TagId tag_id_for_key(const std::array<std::uint8_t, 4>& key) {
    const std::uint32_t code = key_code(key);
    switch (code) {
    case fourcc("AALP"):
    case fourcc("ACCL"):
    case fourcc("CORI"):
    case fourcc("FASC"):
    case fourcc("GPS5"):
    case fourcc("GRAV"):
    case fourcc("GYRO"):
    case fourcc("IORI"):
    case fourcc("ISOE"):
    case fourcc("MWET"):
    case fourcc("SHUT"):
    case fourcc("UNIF"):
    case fourcc("WBAL"):
    case fourcc("WNDM"):
    case fourcc("WRGB"): return TagId::Data;
    // "MAGN" chooses the Magnetometer group but is not listed here: its samples are
    // Unknown like any other key, which later stages rely on.
    case fourcc("DVNM"):
    case fourcc("STNM"): return TagId::Name;
    case fourcc("MTRX"): return TagId::Matrix;
    case fourcc("ORIN"): return TagId::OrientationIn;
    case fourcc("ORIO"): return TagId::OrientationOut;
    case fourcc("SCAL"): return TagId::Scale;
    case fourcc("SIUN"):
    case fourcc("UNIT"): return TagId::Unit;
    case fourcc("STMP"): return TagId::TimestampUs;
    case fourcc("TMPC"): return TagId::Temperature;
    case fourcc("TSMP"): return TagId::Count;
    default: return TagId::unknown(code);
    }
}

GroupId group_for_key(const std::array<std::uint8_t, 4>& key) {
    switch (key_code(key)) {
    case fourcc("AALP"): return GroupId::custom("AGCAudioLevel");
    case fourcc("ACCL"): return GroupId::Accelerometer;
    case fourcc("CORI"): return GroupId::CameraOrientation;
    case fourcc("FASC"): return GroupId::custom("FovAdaptationScore");
    case fourcc("GPS5"): return GroupId::GPS;
    case fourcc("GRAV"): return GroupId::GravityVector;
    case fourcc("GYRO"): return GroupId::Gyroscope;
    case fourcc("IORI"): return GroupId::ImageOrientation;
    case fourcc("ISOE"): return GroupId::custom("SensorISO");
    case fourcc("MAGN"): return GroupId::Magnetometer;
    case fourcc("MWET"): return GroupId::custom("MicrophoneWet");
    case fourcc("SHUT"): return GroupId::Exposure;
    case fourcc("UNIF"): return GroupId::custom("ImageUniformity");
    case fourcc("WBAL"): return GroupId::custom("WhiteBalanceTemperature");
    case fourcc("WNDM"): return GroupId::custom("WindProcessing");
    case fourcc("WRGB"): return GroupId::custom("WhiteBalanceRGBGains");
    default: return GroupId::custom(latin1_text(key));
    }
}

}  // namespace motion_meta::gopro::klv

namespace motion_meta::gopro {

namespace {

using klv::KlvHeader;

// Moves past a payload and its padding; padding missing at the very end is allowed.
void skip_padded(support::ByteCursor& c, std::size_t n) {
    (void)c.skip(std::min(padded(n), c.remaining()));
}

// The group of a nested block: that of the key of its last item, zero-size items
// included. Every header is decoded, so a rest too short for one fails the block.
support::Expected<GroupId, IoError> scan_group(std::span<const std::uint8_t> payload) {
    support::ByteCursor c(payload);
    std::array<std::uint8_t, 4> last{};
    while (c.position() < c.size()) {
        auto h = klv::parse_header(c);
        if (!h) return support::unexpected(to_io_error(h.error()));
        last = h->key;
        skip_padded(c, h->payload_size());
    }
    return klv::group_for_key(last);
}

// One level of the walk: a block, the group of its value items and its current TYPE.
// A level starts with no TYPE and never sees its parent's.
struct Level {
    support::ByteCursor cursor;
    GroupId group = GroupId::Default;
    std::optional<std::string> type;
};

constexpr std::uint32_t kTypeKey = fourcc("TYPE");

// The walk keeps one map for all levels: a nested block's tags would be merged into
// its parent's map in the parent's order anyway, and filtering happens on insertion.
support::Expected<GroupedTagMap, IoError> walk(std::span<const std::uint8_t> block, GroupId group, bool single_group,
                                               const InputOptions& options) {
    GroupedTagMap map;
    if (block.size() < klv::kHeaderSize) return map;

    std::array<Level, klv::kMaxDepth> levels;
    levels[0].cursor = support::ByteCursor(block);
    levels[0].group = std::move(group);
    std::size_t depth = 1;

    while (depth > 0) {
        Level& level = levels[depth - 1];
        support::ByteCursor& c = level.cursor;
        if (c.remaining() < klv::kHeaderSize) {
            level.type.reset();
            --depth;
            continue;
        }
        const std::size_t start = c.position();
        auto parsed = klv::parse_header(c);
        if (!parsed) return support::unexpected(to_io_error(parsed.error()));
        KlvHeader& h = *parsed;
        const std::size_t n = h.payload_size();
        if (n == 0) continue;  // no tag, no descent, no TYPE
        const auto item = c.data().subspan(start, klv::kHeaderSize + n);
        const auto payload = item.subspan(klv::kHeaderSize);
        skip_padded(c, n);

        if (h.type_char == 0) {
            if (depth == klv::kMaxDepth) {
                return support::unexpected(
                    IoError(IoErrorKind::InvalidData, fmt::format("nesting deeper than {} levels", klv::kMaxDepth)));
            }
            GroupId child_group = GroupId::Default;
            if (single_group) {
                child_group = level.group;
            } else {
                auto scanned = scan_group(payload);
                if (!scanned) return support::unexpected(std::move(scanned).error());
                child_group = std::move(*scanned);
            }
            Level& child = levels[depth];
            child.cursor = support::ByteCursor(payload);
            child.group = std::move(child_group);
            child.type.reset();
            ++depth;
            continue;
        }

        if (h.key_code() == kTypeKey) {
            TagValue v = klv::parse_value(h, item);
            if (const auto* text = v.as<TagKind::String>()) {
                auto got = text->get();
                level.type = got ? **got : std::string();
                continue;
            }
            // Not a text: stored under its own key like any other item.
        }
        if (h.type_char == '?' && level.type) h.complex_type = level.type;
        insert_tag(map,
                   TagDescription{level.group, klv::tag_id_for_key(h.key), h.key_code(),
                                  klv::key_text(h.key), klv::parse_value(h, item)},
                   options);
    }
    return map;
}

}  // namespace

support::Expected<GroupedTagMap, IoError> parse_klv(std::span<const std::uint8_t> block, GroupId group,
                                                    bool single_group, const InputOptions& options) {
    // Every value is an allocation; running out of memory is this block's failure.
    try {
        return walk(block, std::move(group), single_group, options);
    } catch (const std::bad_alloc&) {
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    }
}

}  // namespace motion_meta::gopro
