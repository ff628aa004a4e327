// The clip's QuickTime metadata box and the per-frame "bmdf" records.
#include "motion-meta/src/blackmagic/mod.h"

#include "motion-meta/src/util/hex.h"
#include "motion-meta/src/util/mp4.h"
#include "motion-meta/src/util/numbers.h"
#include "support/byte_cursor.h"
#include "support/endian.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace motion_meta::blackmagic {

namespace {

using support::load_be;
using support::unexpected;
using Json = support::json::Value;

// 4 shifted left by 20 bits is 4194304 bytes.
constexpr std::uint64_t kWindow = std::uint64_t{4} << 20;

// The view shares the span's bytes and copies nothing, so it may not outlive the buffer; text kept
// in a JSON object is first copied into a std::string.
std::string_view chars(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

bool utf8(std::span<const std::uint8_t> b) { return support::utf8::is_valid(chars(b)); }

// One item-list value by its type code: none for a code outside the table.
support::Expected<std::optional<Json>, IoError> item_value(std::uint32_t code, std::span<const std::uint8_t> b) {
    support::ByteCursor c(b);
    // Three outcomes leave this switch: a value, an empty optional for an unknown code, and a
    // break to the short-read error at the end. Each numeric case tests need() first, which is
    // what makes the unchecked dereferences of the cursor's results valid. Bytes beyond the type's
    // width are ignored: code 23 with 6 bytes reads the first 4.
    const auto need = [&](std::size_t n) { return c.remaining() >= n; };
    switch (code) {
    // Text has no length test. Zero bytes give an empty string, and bytes that are not UTF-8 also
    // become an empty string instead of an error, so the key still appears in the object.
    case 1: return std::optional<Json>(utf8(b) ? Json(std::string(chars(b))) : Json(""));
    case 23:
        if (!need(4)) break;
        return std::optional<Json>(support::json::real(static_cast<double>(*c.f32_be())));
    case 24:
        if (!need(8)) break;
        return std::optional<Json>(support::json::real(*c.f64_be()));
    case 65:
        if (!need(1)) break;
        return std::optional<Json>(util::integer(*c.i8()));
    case 66:
        if (!need(2)) break;
        return std::optional<Json>(util::integer(*c.i16_be()));
    case 67:
        if (!need(4)) break;
        return std::optional<Json>(util::integer(*c.i32_be()));
    case 74:
        if (!need(8)) break;
        return std::optional<Json>(util::integer(*c.i64_be()));
    case 75:
        if (!need(1)) break;
        return std::optional<Json>(Json(static_cast<std::uint64_t>(*c.u8())));
    case 76:
        if (!need(2)) break;
        return std::optional<Json>(Json(static_cast<std::uint64_t>(*c.u16_be())));
    case 77:
        if (!need(4)) break;
        return std::optional<Json>(Json(static_cast<std::uint64_t>(*c.u32_be())));
    case 78:
        if (!need(8)) break;
        return std::optional<Json>(Json(*c.u64_be()));
    case 70:
    case 71: {
        if (!need(8)) break;
        // Two statements fix the reading order, x before y. The result is a two-element array, the
        // shape that float_pair and the readout calculation in read_metadata expect.
        const double x = static_cast<double>(*c.f32_be());
        const double y = static_cast<double>(*c.f32_be());
        return std::optional<Json>(Json::array({support::json::real(x), support::json::real(y)}));
    }
    default: return std::optional<Json>();
    }
    return unexpected(short_read());
}

void log_unknown_code(std::string_view key, std::uint32_t code, std::span<const std::uint8_t> value) {
    spdlog::logger& log = support::logger(kTarget);
    // The level is tested before anything else so that no hex dump is built when debug lines are
    // off.
    if (!log.should_log(spdlog::level::debug)) return;
    // The empty case is split off because size() - 1 would wrap round to a huge number. A value of
    // 200 bytes is cut to 128 for the log.
    const std::size_t shown = value.empty() ? 0 : std::min<std::size_t>(value.size() - 1, 128);
    support::log_debug(kTarget, "{}({}): {}", key, code, util::hex_dump(value.first(shown)));
}

// The items of one item list, into the object; the data atom is bounded by the list.
support::Expected<void, IoError> read_items(std::span<const std::uint8_t> list, const std::vector<std::string>& keys,
                                            Json& object) {
    BoxWalk walk = iter_boxes(list);
    while (auto item = walk.next()) {
        // Offsets from i: item size at 0, key index at 4, data atom size at 8, its type at 12,
        // value code at 16, locale at 20, value at 24. The item's type field is thus a number, not
        // four letters.
        const std::size_t i = item->start;
        // The data atom's header (size, type) and the value header (code, locale).
        if (list.size() - i < 24) continue;
        const std::uint64_t d = load_be<std::uint32_t>(list, i + 8);
        // The atom's size counts its 16 header bytes. Below 16 the subtraction for the value
        // length would wrap; above the upper limit the subspan would run past the list. A 4-byte
        // float has d = 20, which leaves 4 value bytes.
        if (d < 16 || d > list.size() - i - 8) continue;
        if (!utf8(list.subspan(i + 12, 4))) continue;
        const std::uint32_t k = load_be<std::uint32_t>(list, i + 4);
        // Key indexes start at 1, so index 3 names keys[2]. Index 0, or one beyond the names
        // gathered so far, skips the item.
        if (k == 0 || k > keys.size()) continue;
        const std::uint32_t code = load_be<std::uint32_t>(list, i + 16);
        const auto value_bytes = list.subspan(i + 24, static_cast<std::size_t>(d - 16));
        auto value = item_value(code, value_bytes);
        // One value shorter than its type gives up the whole metadata object, whereas an unknown
        // code only loses its own item.
        if (!value) return unexpected(std::move(value.error()));
        const std::string& key = keys[k - 1];
        if (!*value) {
            log_unknown_code(key, code, value_bytes);
            continue;
        }
        // A key that comes up again overwrites the earlier value.
        object[key] = std::move(**value);
    }
    return {};
}

}  // namespace

std::optional<ChildBox> BoxWalk::next() {
    // offset_ can lie beyond the range after a box with an excessive size, so the first comparison
    // must come before the subtraction, which would otherwise wrap.
    while (range_.size() > offset_ && range_.size() - offset_ > 8) {
        const std::uint64_t o = offset_;
        const std::uint64_t e = o + load_be<std::uint32_t>(range_, static_cast<std::size_t>(o));
        if (e == o) {
            // Moving to the end, not just returning, makes later calls return nothing too.
            offset_ = range_.size();
            return std::nullopt;
        }
        // The position moves before the box is judged, so a rejected size still makes progress: a
        // size of 3 moves 3 bytes on and the next header is read from there. The sum is kept in 64
        // bits, so a 32-bit size added to an offset in memory cannot wrap.
        offset_ = e;
        if (o + 8 <= e && e <= range_.size()) {
            const auto at = static_cast<std::size_t>(o);
            const auto n = static_cast<std::size_t>(e - o);
            return ChildBox{at, n, range_.subspan(at + 4, 4), range_.subspan(at + 8, n - 8)};
        }
    }
    return std::nullopt;
}

support::Expected<Json, IoError> read_metadata(BrawReader& reader, filesystem::ReadSeek& stream, std::uint64_t size) {
    auto read = util::read_beginning_and_end(stream, size, kWindow);
    if (!read) return unexpected(std::move(read.error()));
    const std::span<const std::uint8_t> window(*read);
    const std::string_view text = chars(window);

    // The QuickTime form has its handler right after the header; an ISO-style box puts
    // version and flags first, and a match with no room for the size before it is not
    // a box.
    std::optional<std::size_t> found;
    // The word can also turn up in unrelated bytes, so a match counts only if its first child is a
    // handler. With the type at p, the box size is at p - 4, the first child's size at p + 4 and
    // that child's type at p + 8. A rejected match resumes the search 4 bytes on.
    for (std::size_t p = text.find("meta"); p != std::string_view::npos; p = text.find("meta", p + 4)) {
        if (p >= 4 && window.size() > p + 12 && text.substr(p + 8, 4) == "hdlr") {
            found = p - 4;
            break;
        }
    }
    if (!found) return unexpected(IoError(IoErrorKind::InvalidData));
    const std::size_t start = *found;
    const std::uint64_t declared = load_be<std::uint32_t>(window, start);
    // A box that runs beyond the window is cut, and the children that fit are still read. With
    // start 100, a declared size of 5000 and a window of 4000 bytes, the end is 4000 and the
    // children take the 3892 bytes from 108.
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(start + declared, window.size()));
    // A declared size under 8 leaves no children, and the result is then an empty object, not an
    // error.
    const std::span<const std::uint8_t> children =
        end >= start + 8 ? window.subspan(start + 8, end - start - 8) : std::span<const std::uint8_t>();

    Json object = Json::object();
    std::vector<std::string> keys;
    BoxWalk walk = iter_boxes(children);
    while (auto child = walk.next()) {
        if (!utf8(child->type)) continue;
        const std::string_view type = chars(child->type);
        if (type == "keys") {
            if (child->payload.size() < 8) continue;
            // The first 8 bytes hold version, flags and the entry count. The count is not used;
            // the walk runs until the payload ends.
            BoxWalk entries = iter_boxes(child->payload.subspan(8));
            while (auto entry = entries.next()) {
                // The entry's "type" is its namespace.
                if (utf8(entry->type) && utf8(entry->payload)) keys.emplace_back(chars(entry->payload));
            }
        } else if (type == "ilst" && child->payload.size() > 8) {
            // The names must have been gathered by now: an item list ahead of the keys box finds
            // no names, and its items are all skipped by the index check.
            if (auto r = read_items(child->payload, keys, object); !r) return unexpected(std::move(r.error()));
        }
    }

    // The second element of the area is the height in lines. 2160 lines with a line time of 7.5
    // give 2160 * 7.5 / 1000 = 16.2 ms. If either member is missing or not a number, the reader
    // keeps what it had.
    const auto area = object.find("sensor_area_captured");
    const auto line = object.find("sensor_line_time");
    if (area != object.end() && line != object.end() && area->is_array() && area->size() >= 2) {
        const auto lines = support::json::as_f64((*area)[1]);
        const auto line_time = support::json::as_f64(*line);
        if (lines && line_time) reader.frame_readout_time = (*lines * *line_time) / 1000.0;
    }
    return object;
}

support::Expected<Json, IoError> read_frame_metadata(std::span<const std::uint8_t> bytes) {
    // The record starts with a 4-byte big-endian size and then its type; at least one byte must
    // follow these 8.
    if (bytes.size() <= 8 || chars(bytes.subspan(4, 4)) != "bmdf") return unexpected(IoError(IoErrorKind::InvalidData));
    Json object = Json::object();
    const std::uint64_t declared = load_be<std::uint32_t>(bytes, 0);
    if (declared < 8) return object;
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(declared, bytes.size()));
    const auto payload = bytes.subspan(8, end - 8);
    // BoxWalk yields nothing from 8 bytes or fewer, so the empty object is already the answer.
    if (payload.size() <= 8) return object;

    enum class Form { U32Pair, F32, U32, U16, Text };
    struct Member {
        std::string_view type, key;
        Form form;
    };
    // Each row ties a child's four-letter type to its JSON key and the way its bytes are read.
    // frame_pass looks up "sensor_rate" and "focal_length" by these names, so a rename has to be
    // made there as well.
    static constexpr Member kMembers[] = {
        {"srte", "sensor_rate", Form::U32Pair},  {"innd", "internal_nd", Form::F32},
        {"agpf", "analog_gain", Form::F32},      {"expo", "exposure", Form::F32},
        {"isoe", "iso", Form::U32},              {"wkel", "white_balance_kelvin", Form::U32},
        {"wtin", "white_balance_tint", Form::U16}, {"asct", "as_shot_kelvin", Form::U32},
        {"asti", "as_shot_tint", Form::U16},     {"shtv", "shutter_value", Form::Text},
        {"aptr", "aperture", Form::Text},        {"dsnc", "distance", Form::Text},
        {"fcln", "focal_length", Form::Text},
    };

    BoxWalk walk = iter_boxes(payload);
    while (auto child = walk.next()) {
        const std::string_view type = chars(child->type);
        const auto m = std::find_if(std::begin(kMembers), std::end(kMembers),
                                    [&](const Member& e) { return e.type == type; });
        // Children outside the table are passed over without an error or a log line.
        if (m == std::end(kMembers)) continue;
        support::ByteCursor c(child->payload);
        Json value;
        switch (m->form) {
        case Form::U32Pair:
            if (c.remaining() < 8) return unexpected(short_read());
            // Elements of a braced list are evaluated left to right, so the first number read
            // becomes element 0. Both stay unsigned, which frame_pass checks before it divides
            // them.
            value = Json::array({Json(std::uint64_t{*c.u32_be()}), Json(std::uint64_t{*c.u32_be()})});
            break;
        case Form::F32:
            if (c.remaining() < 4) return unexpected(short_read());
            value = support::json::real(static_cast<double>(*c.f32_be()));
            break;
        case Form::U32:
            if (c.remaining() < 4) return unexpected(short_read());
            value = std::uint64_t{*c.u32_be()};
            break;
        case Form::U16:
            if (c.remaining() < 2) return unexpected(short_read());
            value = std::uint64_t{*c.u16_be()};
            break;
        case Form::Text: {
            std::string_view t = chars(child->payload);
            // Validity is tested on the full payload, before the padding goes. Only NULs at the
            // end are removed: "f4" followed by two NULs becomes "f4", and a payload of NULs alone
            // becomes an empty string.
            if (!support::utf8::is_valid(t)) return unexpected(IoError(IoErrorKind::InvalidData));
            while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
            value = std::string(t);
            break;
        }
        }
        // If a child type occurs twice, the later one wins.
        object[std::string(m->key)] = std::move(value);
    }
    return object;
}

std::optional<BrawReader> detect(std::span<const std::uint8_t> probe) {
    // This is a plain text search at any position; no box structure is read. The reader gets its
    // model and readout time later, in parse.
    const std::string_view text = chars(probe);
    if (text.find("Blackmagic Design") == std::string_view::npos) return std::nullopt;
    if (text.find("braw_codec_bitrate") == std::string_view::npos) return std::nullopt;
    return BrawReader{};
}

}  // namespace motion_meta::blackmagic
