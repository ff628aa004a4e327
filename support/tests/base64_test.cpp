#include "support/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The RFC 4648 vectors, both ways.
TEST(Base64, RfcVectorsRoundTrip) {
    const std::pair<const char*, const char*> cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), coded);
        std::vector<std::uint8_t> out;
        EXPECT_EQ(base64_decode(coded, out), std::string_view(plain).size()) << coded;
        EXPECT_EQ(out, bytes_of(plain)) << coded;
    }
    EXPECT_EQ(base64_encode({}), "");
    const std::vector<std::uint8_t> all = [] {
        std::vector<std::uint8_t> v;
        for (int i = 0; i < 256; ++i) v.push_back(static_cast<std::uint8_t>(i));
        return v;
    }();
    std::vector<std::uint8_t> out;
    EXPECT_EQ(base64_decode(base64_encode(all), out), 256u);
    EXPECT_EQ(out, all);
}

TEST(Base64, MalformedTextFailsAndLeavesTheOutput) {
    const char* cases[] = {
        "",          // nothing to decode
        "Zm9",       // not a multiple of four
        "Zm9vY",     // same, longer
        "Zm9v\n",    // a line break
        "Zm 9",      // a blank
        "Zm-_",      // the URL alphabet
        "Z===",      // three pads
        "====",      // only padding
        "Zg=a",      // padding before data
        "Zm=v",      // padding inside
        "Zh==",      // bits set under the padding
        "Zm9=",      // same, one pad
        "Zg==Zg==",  // padding before the end
        "\xc3\xa9Zg=",
    };
    for (const char* c : cases) {
        std::vector<std::uint8_t> out{7, 7};
        EXPECT_EQ(base64_decode(c, out), 0u) << c;
        EXPECT_EQ(out, (std::vector<std::uint8_t>{7, 7})) << c;
    }
}

}  // namespace
}  // namespace support
