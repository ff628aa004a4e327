#pragma once
// ArduPilot DataFlash logs: a plain run of messages "A3 95 <type> <columns>", laid out
// by the FMT messages (type 128) that the log carries, with unit and multiplier names
// learnt from its UNIT, MULT and FMTU messages on top of two built-in tables. The
// decoder learns as it reads and hands out every message with a usable definition, in
// file order; the FMT messages themselves are not handed out. Values are never scaled
// by their multipliers; only "c", "C", "e" and "E" carry the format's factor 100.
//
// Runs on the caller's thread and keeps nothing between calls; errors and warnings go to
// motion_meta::ardupilot::bin, each kind capped per call (support::LogLimiter).

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "support/expected.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace motion_meta::ardupilot::bin {

inline constexpr std::string_view kTarget = "motion_meta::ardupilot::bin";

// The decoder's read buffer: one large read serves many small messages.
inline constexpr std::size_t kBufferCapacity = std::size_t{16} << 20;

// One message definition, as an FMT message gives it and FMTU messages complete it.
struct Format {
    std::uint8_t typ = 0;
    std::uint8_t length = 0;  // whole message, header included
    std::string name;
    std::string format;                      // one character per column
    std::optional<std::string> multipliers;  // one multiplier id per column, from FMTU
    std::optional<std::string> units;        // one unit id per column, from FMTU
    std::vector<std::string> labels;

    bool operator==(const Format&) const = default;
};

// `Format { typ: 3, length: 12, name: "ABC", format: "Qf", multipliers: None,
// units: Some("s-"), labels: ["TimeUS", "V"] }`, texts in their quoted debug form.
std::string debug_text(const Format& f);

// The variants in this order; FieldKind names the index.
using FieldValue = std::variant<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t, std::uint32_t,
                                std::int32_t, std::uint64_t, std::int64_t, float, double, std::string,
                                std::vector<std::int16_t>>;

enum class FieldKind : std::uint8_t { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64, Text, I16Array };

struct Field {
    std::optional<double> multiplier;
    std::optional<std::string> unit;
    FieldValue value;

    bool operator==(const Field&) const = default;
};

// How a column's bytes become its value: the format characters grouped by what they do.
enum class ColumnCode : std::uint8_t {
    I8, U8, I16, U16, I32, U32, I16x100, U16x100, I32x100, U32x100, I64, U64, F32, F64, Text, I16Array,
};

// One column of a message as the layout shares it: its label, names and where its bytes lie
// in the message.
struct ColumnInfo {
    std::string label;
    std::optional<double> multiplier;
    std::optional<std::string> unit;
    ColumnCode code = ColumnCode::U8;
    FieldKind kind = FieldKind::U8;
    std::uint16_t offset = 0;  // in the message's column bytes
    std::uint16_t size = 0;    // bytes; an "a" column cut short holds fewer than 64
};

// What every message of one definition shares, built once per definition and vocabulary:
// the columns in ascending label order, one per label (the later column of a label wins).
// Immutable once built; shared by the messages that use it.
struct MessageLayout {
    std::uint8_t typ = 0;
    std::string name;
    std::vector<ColumnInfo> columns;

    // The column of a label, or none.
    std::optional<std::size_t> find(std::string_view label) const noexcept;
};

namespace detail {
struct MessageAccess;
}  // namespace detail

// One decoded message: the layout it shares with the other messages of its definition and
// its own column bytes, from which values are read on access. `fields()` is the message
// as an ordered map of label to Field; two messages compare equal when their type, name
// and fields do.
class LogMessage {
public:
    std::uint8_t typ() const noexcept { return layout_ ? layout_->typ : 0; }
    const std::string& name() const noexcept;
    // None for a default message; the same for every message of one definition and
    // vocabulary within a decoding.
    const std::shared_ptr<const MessageLayout>& layout() const noexcept { return layout_; }

    // Fields in ascending label order.
    std::size_t size() const noexcept { return layout_ ? layout_->columns.size() : 0; }
    std::string_view label(std::size_t i) const noexcept { return layout_->columns[i].label; }
    FieldKind kind(std::size_t i) const noexcept { return layout_->columns[i].kind; }
    FieldValue value(std::size_t i) const;
    Field field(std::size_t i) const;
    std::optional<std::size_t> find(std::string_view label) const noexcept {
        return layout_ ? layout_->find(label) : std::nullopt;
    }
    // The value of column i when it is a T (a FieldValue alternative); numbers are read
    // without building the variant.
    template <class T>
    std::optional<T> get(std::size_t i) const noexcept;
    template <class T>
    std::optional<T> get(std::string_view label) const noexcept {
        const auto i = find(label);
        if (!i) return std::nullopt;
        return get<T>(*i);
    }

    std::vector<std::pair<std::string, Field>> fields() const;

    // The column bytes as read, in file order; the layout's offsets point into them.
    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

    bool operator==(const LogMessage& other) const;

private:
    friend struct detail::MessageAccess;

    std::int64_t signed_at(const ColumnInfo& c) const noexcept;
    std::uint64_t unsigned_at(const ColumnInfo& c) const noexcept;

    std::shared_ptr<const MessageLayout> layout_;
    std::vector<std::uint8_t> bytes_;
};

// Each message in file order, lent to the handler as it is decoded (it is reused
// afterwards; copy it to keep it). Ends at the end of the data
// (fewer than 3 bytes before `size` or the stream's end, or a message whose columns run
// past it, which is dropped with a warning), when `cancel` is set (a success),
// or with the I/O error of a header or FMT read or of a seek; an error drops nothing
// already handed over, which the caller then discards. `progress` (may be empty) gets
// the position over `size` once per step.
using MessageHandler = std::function<void(const LogMessage&)>;
support::Expected<void, IoError> read_messages(filesystem::ReadSeek& stream, std::uint64_t size,
                                               const ProgressCallback& progress, CancelFlag cancel,
                                               const MessageHandler& on_message);

// The messages of the stream from its position on, in file order; nothing on an error.
support::Expected<std::vector<LogMessage>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel);

// The one sample of a binary log: gyroscope and accelerometer series of VSTB, else IMU,
// else GYR (ACC) messages, chosen per sensor, and the attitude quaternions of the
// messages that carry Q1..Q4, turned into the camera's frame. The decoder's error is
// returned unchanged.
support::Expected<std::vector<SampleInfo>, IoError> read_samples(filesystem::ReadSeek& stream, std::uint64_t size,
                                                                 const ProgressCallback& progress, CancelFlag cancel,
                                                                 const InputOptions& options);

// --- inline ---

namespace detail {
template <class T, std::size_t I = 0>
constexpr FieldKind kind_of() {
    static_assert(I < std::variant_size_v<FieldValue>, "not a FieldValue alternative");
    if constexpr (std::is_same_v<T, std::variant_alternative_t<I, FieldValue>>) {
        return static_cast<FieldKind>(I);
    } else {
        return kind_of<T, I + 1>();
    }
}
}  // namespace detail

template <class T>
std::optional<T> LogMessage::get(std::size_t i) const noexcept {
    if (layout_ == nullptr || i >= layout_->columns.size()) return std::nullopt;
    const ColumnInfo& c = layout_->columns[i];
    if (c.kind != detail::kind_of<T>()) return std::nullopt;
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<float>(static_cast<std::uint32_t>(unsigned_at(c)));
    } else if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<double>(unsigned_at(c));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return static_cast<T>(signed_at(c));
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(unsigned_at(c));
    } else {
        return std::get<T>(value(i));
    }
}

}  // namespace motion_meta::ardupilot::bin
