/*
 * Pins the names and numbers of ParamId, going from number to id to name and back, together with
 * the texts returned for an unknown name and a number past the end. The loop covers the whole
 * range, and fixed pairs then tie some entries to their exact place.
 */
#include "common/src/param_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarvelon_plugin_base {
namespace {

// Saved projects and sequence data hold the names and numbers: both must stay put.
TEST(ParamId, NamesAndNumbersRoundTrip) {
    for (std::uint64_t i = 0; i < kParamIdCount; ++i) {
        const auto id = param_id_from_number(i);
        ASSERT_TRUE(id.has_value()) << i;
        EXPECT_EQ(static_cast<std::uint64_t>(*id), i);
        const auto back = param_id_from_name(name(*id));
        ASSERT_TRUE(back.has_value()) << name(*id);
        EXPECT_EQ(*back, *id);
    }
    // The loop above would still pass if an entry were inserted or moved, since names and numbers
    // shift together. These fixed values catch that.
    EXPECT_EQ(kParamIdCount, 52u);
    EXPECT_EQ(name(ParamId::Logo), "Logo");
    EXPECT_EQ(name(ParamId::HorizonLockAmount), "HorizonLockAmount");
    EXPECT_EQ(static_cast<int>(ParamId::Fov), 17);
    EXPECT_EQ(static_cast<int>(ParamId::VideoSpeed), 27);
    EXPECT_EQ(static_cast<int>(ParamId::Interpolation), 50);
    EXPECT_EQ(name(ParamId::FusionStartFrame), "FusionStartFrame");
}

TEST(ParamId, NameIsReadAsAJsonStringBody) {
    EXPECT_EQ(param_id_from_name("Fo\\u0076").value(), ParamId::Fov);
    EXPECT_FALSE(param_id_from_name("fov").has_value());  // byte for byte
    EXPECT_FALSE(param_id_from_name("Fov ").has_value());
}

TEST(ParamId, ErrorTexts) {
    const auto unknown = param_id_from_name("Nope");
    ASSERT_FALSE(unknown.has_value());
    const std::string& text = unknown.error();
    EXPECT_TRUE(text.starts_with("unknown variant `Nope`, expected one of `Logo`, `InstanceId`, `ProjectData`, "))
        << text;
    EXPECT_TRUE(text.ends_with(", `CreateCamera`, `Interpolation`, `FusionStartFrame`")) << text;
    // All 52 names plus the rejected one are quoted, with two backticks each: 106.
    EXPECT_EQ(std::count(text.begin(), text.end(), '`'), 2 * 53);

    // Valid numbers run from 0 to 51, so 52 is the first one past the end.
    const auto past = param_id_from_number(52);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error(), "invalid value: integer `52`, expected variant index 0 <= i < 52");
}

}  // namespace
}  // namespace tarvelon_plugin_base
