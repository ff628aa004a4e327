// Text forms of tag values.

#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/tag_value.h"
#include "motion-meta/src/util/debug_text.h"
#include "motion-meta/src/util/hex.h"

#include <fmt/format.h>

namespace motion_meta {

namespace {

template <class Cell>
constexpr bool is_unknown = std::is_same_v<std::decay_t<Cell>, UnknownValue>;

std::string unknown_text(const UnknownValue& u) {
    return fmt::format("{} bytes: {}", u.raw.size(), util::to_hex(u.raw.span()));
}

}  // namespace

std::string TagValue::to_string() const {
    return std::visit(
        [](const auto& cell) -> std::string {
            if constexpr (is_unknown<decltype(cell)>) {
                return unknown_text(cell);
            } else {
                auto v = cell.get();
                if (!v || cell.format_fn() == nullptr) return {};
                return cell.format_fn()(**v);
            }
        },
        storage_);
}

std::string TagValue::debug_text() const {
    std::string out = "TagValue(\n\tType: ";
    out.append(kind_name(kind()));
    out.append("\n\tValue: ");
    std::visit(
        [&](const auto& cell) {
            if constexpr (is_unknown<decltype(cell)>) {
                out.append(unknown_text(cell));
            } else {
                // The value first, so that a failing parse logs before the texts exist.
                auto v = cell.get();
                if (v) util::append_debug(out, **v);
                out.append("\n\tFormatted value: ");
                if (v && cell.format_fn() != nullptr) out.append(cell.format_fn()(**v));
            }
        },
        storage_);
    out.append("\n)");
    return out;
}

std::string debug_text(const TagDescription& tag) {
    std::string out = "TagDescription { group: ";
    append_debug(out, tag.group);
    out.append(", id: ");
    append_debug(out, tag.id);
    out.append(", native_id: ");
    if (tag.native_id) {
        fmt::format_to(std::back_inserter(out), "Some({})", *tag.native_id);
    } else {
        out.append("None");
    }
    out.append(", description: ");
    util::append_debug_str(out, tag.description);
    out.append(", value: ");
    out.append(tag.value.debug_text());
    out.append(" }");
    return out;
}

}  // namespace motion_meta
