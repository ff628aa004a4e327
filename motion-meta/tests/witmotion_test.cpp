/*
 * Checks how the bytes of a probe choose a WitMotion layout, and how that choice carries through
 * parsing into the finished input. The parameterised cases call detect() directly, the parse test
 * hands witmotion::parse a layout chosen by hand, and the large-file and chain tests go through
 * detect_and_parse, where the path and the file size take part as well. Streams live in memory,
 * and a new one is built for each parse call.
 */
#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/witmotion/mod.h"
#include "motion-meta/src/witmotion/txt3.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace motion_meta;
using witmotion::WitmotionFormat;
using witmotion::WitmotionReader;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// 0x55, the tag, nine more bytes, then `next` at byte 11.
std::string head(char tag, char next = '\x55') { return std::string("\x55") + tag + std::string(9, '\x01') + next; }

// `want` is empty where no layout may be named. `name` ends up in the generated test name, so it
// has to be unique and made of letters, digits and underscores.
struct DetectCase {
    const char* name;
    std::string probe;
    std::optional<WitmotionFormat> want;
};

class WitmotionDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(WitmotionDetect, FirstTestThatHoldsDecides) {
    const auto got = witmotion::detect(bytes_of(GetParam().probe));
    ASSERT_EQ(got.has_value(), GetParam().want.has_value());
    // The assertion above matched presence with presence, so an empty result here is the wanted
    // one and there is no format to compare.
    if (!got) return;
    EXPECT_EQ(got->format, *GetParam().want);
    EXPECT_FALSE(got->model);
}

// head() gives 12 bytes with the second 0x55 at index 11, so cutting it to 11 bytes drops that
// byte and nothing is detected. Tags 0x50 and 0x51 are accepted while 0x52 and 0x53 are not, with
// the same bytes around them. Letter case counts in the words: "time" with AsX and AsY gives Txt3,
// "TIME" with the same words gives nothing. Where several layouts would fit, Binary comes before
// Txt, and Txt2 before Txt3 and Txt4.
INSTANTIATE_TEST_SUITE_P(
    Witmotion, WitmotionDetect,
    ::testing::Values(
        DetectCase{"empty", "", std::nullopt}, DetectCase{"ten_bytes_of_time", "timeAsXAsY", WitmotionFormat::Txt3},
        DetectCase{"nine_bytes", "timeAsXAs", std::nullopt},
        DetectCase{"one_whole_packet", head('\x51').substr(0, 11), std::nullopt},
        DetectCase{"time_packet_head", head('\x50'), WitmotionFormat::Binary},
        DetectCase{"acceleration_head", head('\x51'), WitmotionFormat::Binary},
        DetectCase{"angular_velocity_head", head('\x52'), std::nullopt},
        DetectCase{"angle_head", head('\x53'), std::nullopt},
        DetectCase{"no_second_start", head('\x51', '\x54'), std::nullopt},
        DetectCase{"head_before_txt_words", head('\x51') + "Time(s)\tAngleX(deg)", WitmotionFormat::Binary},
        DetectCase{"txt_on_two_lines", "AngleX(deg)\n1\t2\nTime(s)\n", WitmotionFormat::Txt},
        DetectCase{"txt_with_angle_y", "Time(s) AngleX(deg) AngleY(deg)", WitmotionFormat::Txt},
        DetectCase{"txt2", "Date Time ax AngleX AngleY", WitmotionFormat::Txt2},
        DetectCase{"txt2_before_txt3_and_txt4", "Time AngleX AngleY time AsX AsY Angular velocity X Quaternions 0",
                   WitmotionFormat::Txt2},
        DetectCase{"lower_time_without_asx", "time AngleX AngleY", std::nullopt},
        DetectCase{"txt3", "time\tAsX(\xC2\xB0/s)\tAsY(\xC2\xB0/s)", WitmotionFormat::Txt3},
        DetectCase{"upper_case_time", "TIME AsX AsY Angular velocity X Quaternions 0", std::nullopt},
        DetectCase{"txt4", "Chip Time()\tAngular velocity X(\xC2\xB0/s)\tQuaternions 0()", WitmotionFormat::Txt4},
        DetectCase{"txt4_without_quaternions", "Chip Time()\tAngular velocity X(\xC2\xB0/s)", std::nullopt},
        DetectCase{"words_over_the_join", std::string("AngleX(deg)") + std::string(100, 'x') + "Time(s)",
                   WitmotionFormat::Txt}),
    [](const auto& i) { return std::string(i.param.name); });

// A file larger than twice the probe: the words of its head and tail count alike.
TEST(WitmotionDetect, TailOfALargeFileCounts) {
    // The two words stand at opposite ends with 9 MiB of filler between them, so a probe of the
    // head alone would see AngleX(deg) without Time(s).
    std::string file = "AngleX(deg)\t";
    file.append(9 * 1024 * 1024, 'x');
    file.append("Time(s)");
    filesystem::MemoryStream s(bytes_of(file));
    auto input = detect_and_parse(s, file.size(), "/logs/imu.txt", {}, make_cancel_flag(), {});
    ASSERT_TRUE(input.has_value());
    // Must be fatal: the std::get below throws if another alternative is held.
    ASSERT_TRUE(std::holds_alternative<WitmotionReader>(input->format));
    EXPECT_EQ(std::get<WitmotionReader>(input->format).format, WitmotionFormat::Txt);
}

TEST(WitmotionParse, RunsTheLayoutsReaderAndDropsTheFlagShare) {
    // 47 bytes without the line end, which is long enough for Txt3 to take it as the header. It
    // names no known column, so the sample has its tags but no readings.
    const std::string text = "a line that is long enough to be the header row\n";
    const CancelFlag flag = make_cancel_flag();
    filesystem::MemoryStream s(bytes_of(text));
    auto r = witmotion::parse(WitmotionReader{std::nullopt, WitmotionFormat::Txt3}, s, text.size(), flag, {});
    // Back at one owner, so neither the result nor the reader has kept a share of the flag. The
    // same is checked below after a failed read.
    EXPECT_EQ(flag.use_count(), 1);
    ASSERT_TRUE(r.has_value());
    filesystem::MemoryStream again(bytes_of(text));
    auto direct = witmotion::txt3::parse(again, text.size(), {});
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().tag_map->size(), direct->front().tag_map->size());

    // 0xB0 is a UTF-8 continuation byte and cannot begin a character, so one byte is enough to
    // make the reader fail.
    filesystem::MemoryStream bad(Bytes{0xB0});
    auto e = witmotion::parse(WitmotionReader{std::nullopt, WitmotionFormat::Txt3}, bad, 1, flag, {});
    EXPECT_EQ(flag.use_count(), 1);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
}

struct ChainCase {
    const char* name;
    std::string path;
    bool witmotion;
};

TEST(WitmotionChain, TenthRowBehindTheTxtBinGate) {
    const std::string text =
        "Date\tTime\tax\tay\taz\tAngleX\tAngleY\tAngleZ\tq0\tq1\tq2\tq3\n2024-01-02\t03:04:05.678\t1\t2\t3\t4\t5\t6\n";
    // The text stays the same and the path alone decides. The extension is compared without regard
    // to case, a name without a dot is let through, and a name ending in a dot is not: its empty
    // extension differs from having none.
    const ChainCase cases[] = {
        {"txt", "/logs/imu.txt", true},  {"upper_bin", "/logs/IMU.BIN", true}, {"no_extension", "/logs/imu", true},
        {"csv", "/logs/imu.csv", false}, {"ends_in_dot", "/logs/imu.", false},
    };
    for (const ChainCase& c : cases) {
        filesystem::MemoryStream s(bytes_of(text));
        auto input = detect_and_parse(s, text.size(), c.path, {}, make_cancel_flag(), {});
        // A failed call and an input of another format both count as "not WitMotion".
        const bool got = input && std::holds_alternative<WitmotionReader>(input->format);
        EXPECT_EQ(got, c.witmotion) << c.name;
        if (!got) continue;
        EXPECT_EQ(input->camera_type(), "WitMotion");
        ASSERT_TRUE(input->samples) << c.name;
        ASSERT_EQ(input->samples->size(), 1u);
        // Seconds since 1970 with the row's date and time read as UTC; the fraction .678 is the
        // milliseconds.
        EXPECT_EQ(input->samples->front().timestamp_ms, 1704164645.678);
    }
}

// A reading's error leaves the input a WitMotion one without samples.
TEST(WitmotionChain, ReaderErrorKeepsTheInput) {
    // The words are enough for detection to settle on Txt3, but the lone 0xB0 at the end is not
    // valid UTF-8, so the reader then fails.
    const std::string text = "time AsX AsY \xB0";
    filesystem::MemoryStream s(bytes_of(text));
    auto input = detect_and_parse(s, text.size(), "/logs/imu.txt", {}, make_cancel_flag(), {});
    ASSERT_TRUE(input.has_value());
    ASSERT_TRUE(std::holds_alternative<WitmotionReader>(input->format));
    EXPECT_EQ(std::get<WitmotionReader>(input->format).format, WitmotionFormat::Txt3);
    EXPECT_FALSE(input->samples);
    EXPECT_FALSE(input->camera_model());
}

}  // namespace
