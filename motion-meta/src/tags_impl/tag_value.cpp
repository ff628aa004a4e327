/*
 * Holds the parts of TagValue that depend on the full list of kinds, together with the names of
 * kinds and errors and the logging of failed parses. The macro list drives the name table, the
 * variant and the instantiations, so all three agree on each kind's position. Logging swallows its
 * own exceptions, so a failure to report does not reach the code that was reading the value.
 */
#include "motion-meta/src/tags_impl/tag_value.h"

#include "motion-meta/src/util/hex.h"
#include "support/log.h"

namespace motion_meta {

namespace {

constexpr std::string_view kTarget = "motion_meta::tags_impl";

#define MOTION_META_KIND_NAME(id, text, type) text,
// Indexed by kind, so "Unknown" must stay last, at position 75.
constexpr std::array<std::string_view, kTagKinds> kKindNames = {
    MOTION_META_TAG_KINDS(MOTION_META_KIND_NAME) "Unknown"};
#undef MOTION_META_KIND_NAME

}  // namespace

std::string_view kind_name(TagKind kind) noexcept { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string_view message(ParseErrorKind kind) {
    switch (kind) {
    case ParseErrorKind::UnexpectedEof: return "unexpected end of file";
    case ParseErrorKind::InvalidData: return "invalid data";
    case ParseErrorKind::InvalidInput: return "invalid input parameter";
    case ParseErrorKind::Unsupported: return "unsupported";
    case ParseErrorKind::Other: return "other error";
    }
    // Reached only for a number outside the enumerators, since each of them returns above.
    return "unknown";
}

// A stored message wins over the kind's general text. The qualified name is needed because the
// member hides the function of the same name.
std::string ParseError::text() const { return message.empty() ? std::string(motion_meta::message(kind)) : message; }

// Moving must not throw, so that containers of tags move rather than copy them.
static_assert(std::is_nothrow_move_constructible_v<TagValue::Storage> &&
              std::is_nothrow_move_assignable_v<TagValue::Storage>);

TagValue::TagValue(Storage&& s) : storage_(std::move(s)) {}
TagValue::TagValue(const TagValue& o) = default;
// The assertion above backs this noexcept; a move that threw here would end the program.
TagValue::TagValue(TagValue&& o) noexcept = default;
TagValue& TagValue::operator=(const TagValue& o) = default;
TagValue& TagValue::operator=(TagValue&& o) noexcept = default;
TagValue::~TagValue() = default;

// The kind's number is used directly as the variant index, so the enum and the storage must list
// kinds in the same order.
template <TagKind K>
TagValue TagValue::from(KindValue<K> cell) {
    return TagValue(Storage(std::in_place_index<static_cast<std::size_t>(K)>, std::move(cell)));
}

// The template's body is visible only here, so other files link against these instantiations. A
// kind added to the list gets one automatically.
#define MOTION_META_KIND_FROM(id, text, type) template TagValue TagValue::from<TagKind::id>(KindValue<TagKind::id>);
MOTION_META_TAG_KINDS(MOTION_META_KIND_FROM)
#undef MOTION_META_KIND_FROM

TagValue TagValue::unknown(RawBytes raw) {
    return TagValue(Storage(std::in_place_index<kTagKinds - 1>, UnknownValue{std::move(raw)}));
}

// The span owns nothing; the bytes must outlive its use.
std::span<const std::uint8_t> TagValue::raw_bytes() const noexcept {
    return std::visit(
        [](const auto& cell) -> std::span<const std::uint8_t> {
            // UnknownValue is a plain struct without the accessor that the other cells have.
            if constexpr (std::is_same_v<std::decay_t<decltype(cell)>, UnknownValue>) {
                return cell.raw.span();
            } else {
                return cell.raw_bytes();
            }
        },
        storage_);
}

namespace detail {

void log_parse_error(const ParseError& error, std::span<const std::uint8_t> raw) noexcept {
    try {
        auto& log = support::logger(kTarget);
        // Tested first so that no hex dump is built for a message that would be dropped.
        if (!log.should_log(spdlog::level::err)) return;
        support::log_error(kTarget, "Parsing error {}: {}", error.text(), util::hex_dump(raw));
    } catch (...) {
        // Out of memory for the message: the value still reads as its default.
    }
}

void log_parse_exception(const std::exception* e, std::span<const std::uint8_t> raw) noexcept {
    try {
        // Building the error copies text and may throw before the inner function's own try begins,
        // hence the outer one. A null e gets the fixed text.
        log_parse_error(ParseError(ParseErrorKind::Other, e != nullptr ? e->what() : "parse function failed"), raw);
    } catch (...) {
    }
}

}  // namespace detail

}  // namespace motion_meta
