/*
 * Gives identifiers their names, debug texts and hashes. The name tables are generated from the
 * same macro lists as the enums, so a kind's position is its index in the table. Both debug
 * writers start from that name and add a payload only for the kinds that carry one, and both
 * hashes share one template.
 */
#include "motion-meta/src/tags_impl/tag_ids.h"

#include "motion-meta/src/util/debug_text.h"

#include <array>

namespace motion_meta {

namespace {

#define MOTION_META_NAME_ITEM(name) #name,
// The names after the list must follow the enum's order: 18 listed groups plus these three fill
// the 21 places. One left out would compile and leave the last entry empty.
constexpr std::array<std::string_view, kGroupIdVariants> kGroupNames = {
    MOTION_META_NAMED_GROUPS(MOTION_META_NAME_ITEM) "UnknownGroup", "Custom", "Any"};
constexpr std::array<std::string_view, kTagIdVariants> kTagNames = {
    MOTION_META_NAMED_TAGS(MOTION_META_NAME_ITEM) "Unknown", "File", "Custom", "Any"};
#undef MOTION_META_NAME_ITEM

// Mixes v into the seed so that the order of the calls affects the result.
std::size_t combine(std::size_t seed, std::size_t v) noexcept {
    return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <class Id>
std::size_t hash_id(const Id& id) noexcept {
    std::size_t h = static_cast<std::size_t>(id.kind());
    h = combine(h, id.number());
    // Skipping an empty text keeps equal identifiers on equal hashes, as their texts are empty
    // together.
    if (!id.text().empty()) h = combine(h, std::hash<std::string>{}(id.text()));
    return h;
}

}  // namespace

// The index is unchecked, so kind must be one of the enumerators.
std::string_view name(GroupId::Kind kind) noexcept { return kGroupNames[static_cast<std::size_t>(kind)]; }
std::string_view name(TagId::Kind kind) noexcept { return kTagNames[static_cast<std::size_t>(kind)]; }

// Appends to what out already holds, so a caller can build a longer text in one string.
void append_debug(std::string& out, const GroupId& id) {
    out.append(name(id.kind()));
    switch (id.kind()) {
    case GroupId::Kind::UnknownGroup: fmt::format_to(std::back_inserter(out), "({})", id.number()); break;
    case GroupId::Kind::Custom:
        out.push_back('(');
        util::append_debug_str(out, id.text());
        out.push_back(')');
        break;
    default: break;
    }
}

void append_debug(std::string& out, const TagId& id) {
    out.append(name(id.kind()));
    switch (id.kind()) {
    case TagId::Kind::Unknown: fmt::format_to(std::back_inserter(out), "({})", id.number()); break;
    // Both text kinds print alike apart from the name, for example File("a") and Custom("a").
    case TagId::Kind::File:
    case TagId::Kind::Custom:
        out.push_back('(');
        util::append_debug_str(out, id.text());
        out.push_back(')');
        break;
    default: break;
    }
}

std::string debug_text(const GroupId& id) {
    std::string out;
    append_debug(out, id);
    return out;
}

std::string debug_text(const TagId& id) {
    std::string out;
    append_debug(out, id);
    return out;
}

}  // namespace motion_meta

std::size_t std::hash<motion_meta::GroupId>::operator()(const motion_meta::GroupId& id) const noexcept {
    return motion_meta::hash_id(id);
}
std::size_t std::hash<motion_meta::TagId>::operator()(const motion_meta::TagId& id) const noexcept {
    return motion_meta::hash_id(id);
}
