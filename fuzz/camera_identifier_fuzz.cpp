// The camera identifier on arbitrary texts. The input is lines: brand, model (absent
// without a line break), a JSON text for the metadata records, the EISA, EISE, VFOV and
// PRJT texts, the lens's display name and name, then the focal length, frame rate,
// width and height as decimal texts; a missing or unreadable line leaves its tag out.
// The same tags go to every group the brands read, so each brand's path sees them.
// An identifier made is blank-free and neither starts nor ends with a dash.

#include "fuzz/fuzz_check.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "src/core/gyro_source/camera_identifier.h"
#include "support/json.h"
#include "support/number_text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using motion_meta::GroupId;
using motion_meta::SampleInfo;
using motion_meta::TagDescription;
using motion_meta::TagId;
using motion_meta::TagKind;
using motion_meta::TagValue;
using tarvelon_fuzz::check;

namespace {

enum Line : std::size_t {
    Brand, Model, Metadata, Eisa, Eise, Vfov, Prjt, DisplayName, LensName, FocalLength, FrameRate, Width, Height,
    LineCount
};

void put(motion_meta::GroupedTagMap& map, const GroupId& group, const TagId& id, TagValue value) {
    map[group].insert_or_assign(id, TagDescription{group, id, std::nullopt, "fuzz", std::move(value)});
}

TagId gopro(std::string_view key) { return TagId::unknown(motion_meta::fourcc(key)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool muted = (tarvelon_fuzz::mute_log_output(), true);
    (void)muted;

    std::vector<std::string> lines;
    std::string_view rest = tarvelon_fuzz::text_of(data, size);
    for (;;) {
        const std::size_t end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos || lines.size() == LineCount) break;
        rest.remove_prefix(end + 1);
    }
    auto line = [&lines](Line l) -> const std::string* { return l < lines.size() ? &lines[l] : nullptr; };
    auto number = [&](Line l) { return line(l) ? support::parse_decimal(*line(l)) : std::nullopt; };

    motion_meta::GroupedTagMap map;
    if (line(Metadata)) {
        if (auto meta = support::json::parse(*line(Metadata))) {
            put(map, GroupId::Default, TagId::Metadata, TagValue::ready<TagKind::Json>(*meta, nullptr));
            put(map, GroupId::custom("LensDistortion"), TagId::Data, TagValue::ready<TagKind::Json>(*meta, nullptr));
        }
    }
    const std::pair<Line, TagId> gopro_texts[] = {
        {Eisa, gopro("EISA")}, {Eise, gopro("EISE")}, {Vfov, gopro("VFOV")}, {Prjt, gopro("PRJT")}};
    for (const auto& [l, id] : gopro_texts) {
        if (line(l)) put(map, GroupId::Default, id, TagValue::ready<TagKind::String>(*line(l), nullptr));
    }
    if (line(DisplayName)) put(map, GroupId::Lens, TagId::DisplayName, TagValue::ready<TagKind::String>(*line(DisplayName), nullptr));
    if (line(LensName)) put(map, GroupId::Lens, TagId::Name, TagValue::ready<TagKind::String>(*line(LensName), nullptr));
    if (const auto focal = number(FocalLength)) {
        // A real beyond float's range becomes infinite (the plain conversion is undefined).
        const double v = *focal;
        constexpr float kInf = std::numeric_limits<float>::infinity();
        const float f = std::fabs(v) > std::numeric_limits<float>::max() ? (v > 0 ? kInf : -kInf)
                                                                          : static_cast<float>(v);
        put(map, GroupId::Lens, TagId::FocalLength, TagValue::ready<TagKind::f32>(f, nullptr));
        put(map, GroupId::Default, gopro("ZFOV"), TagValue::ready<TagKind::f32>(f, nullptr));
    }
    SampleInfo sample;
    if (!map.empty()) sample.tag_map = std::move(map);
    // A second sample without tags: readers that look past the first find nothing more.
    const std::vector<SampleInfo> samples{sample, SampleInfo{}};

    auto size_of = [&](Line l) -> std::uint64_t {
        const auto n = line(l) ? support::parse_u64(*line(l)) : std::nullopt;
        return n ? *n : 0;
    };
    const auto id = tarvelon_core::identify_camera(line(Brand) ? *line(Brand) : std::string(), line(Model), &samples,
                                                   size_of(Width), size_of(Height), number(FrameRate).value_or(0.0));
    (void)tarvelon_core::debug_text(id);
    (void)tarvelon_core::normalize_gopro_model(id.identifier);

    const std::string& key = id.identifier;
    check(key.find(' ') == std::string::npos, "an identifier holds a blank");
    check(key.empty() || (key.front() != '-' && key.back() != '-'), "an identifier starts or ends with a dash");
    return 0;
}
