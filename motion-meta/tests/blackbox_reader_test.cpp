/*
 * Reads whole flight logs, binary and CSV, and checks detection, the resulting samples and their
 * tags. Binary inputs are built in memory: log_header supplies the header, main_groups the
 * matching field encodings, and write_log appends one log to a writer, so several can share a
 * file. CSV inputs are plain text sent through the same parse helper with its flag set. The
 * lookups tag, gyro and motors give null or an empty series when something is absent. Stream
 * wrappers that fail or cancel during reading, and runs over every prefix of a file, cover input
 * that stops early.
 */
#include "motion-meta/src/blackbox/binary.h"
#include "motion-meta/src/blackbox/header_tags.h"
#include "motion-meta/src/blackbox/mod.h"
#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/util/csv.h"
#include "rotorlog/tests/log_writer.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

using namespace motion_meta;
namespace rl = rotorlog::testing;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;
using Frame = std::vector<std::int64_t>;
using Vec3 = std::vector<TimeVector3<double>>;

constexpr std::string_view kTarget = "motion_meta::blackbox";
// Has to equal the "Firmware revision" line of the writer's base header; the dispatch test expects
// it as the camera model.
constexpr std::string_view kFirmware = "Betaflight 4.4.2 (test) STM32F405";

// Each char is converted to an unsigned byte, so "\xFF" arrives as 255 whether or not char is
// signed.
Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// ---- binary logs from the decoder's test writer

// Main fields written as I frames with no predictor, so each frame holds its values.
std::vector<rl::MainField> main_fields() {
    using E = rotorlog::FieldEncoding;
    // The order here is the column order of frame(), and the two must change together. Gyroscope
    // and accelerometer fields name a signed encoding because their values can be negative; the
    // rest use the default of MainField.
    std::vector<rl::MainField> f = {{"loopIteration"}, {"time"}};
    for (const char* name : {"gyroADC[0]", "gyroADC[1]", "gyroADC[2]", "accSmooth[0]", "accSmooth[1]", "accSmooth[2]"}) {
        f.push_back({name, E::SignedVB});
    }
    for (const char* name : {"motor[0]", "motor[1]", "motor[2]", "motor[3]"}) f.push_back({name});
    return f;
}

// Built from the same list as the header, so the encodings used to write a frame cannot drift from
// those the header declares.
std::vector<rotorlog::FieldGroup> main_groups() {
    std::vector<rotorlog::FieldEncoding> e;
    for (const rl::MainField& f : main_fields()) e.push_back(f.i_encoding);
    return rl::groups_of(e);
}

// Passing extra lines replaces the default ones: a test that gives its own "acc_1G" also loses the
// "Craft name" line.
rl::HeaderLines log_header(rl::HeaderLines extra = {{"acc_1G", "2048"}, {"Craft name", "quad"}}) {
    rl::HeaderLines h = rl::base_header();
    rl::add_main_fields(h, main_fields());
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
}

// One frame of iteration, time, gyroscope, accelerometer and four motors.
Frame frame(std::int64_t iteration, std::int64_t time_us, std::int64_t gyro = 0) {
    // The three axes differ by one, so swapped components would be noticed and one argument can
    // straddle a limit: 3599 gives 3599, 3600 and 3601. The twelve values match the twelve main
    // fields.
    return {iteration, time_us, gyro, gyro + 1, gyro + 2, 100, 200, 300, 1000, 1100, 1200, 1300};
}

// Tells whether a log is closed by the end-of-log event or just stops after its last frame.
enum class End { Event, None };

// Appends to the given writer and returns it, so calls can put several logs into one file and
// one_log can take the bytes directly.
rl::LogWriter& write_log(rl::LogWriter& w, const std::vector<Frame>& frames, End end = End::Event,
                         const rl::HeaderLines& header = log_header()) {
    w.header(header);
    for (const Frame& f : frames) w.frame('I', main_groups(), f);
    if (end == End::Event) w.log_end();
    return w;
}

Bytes one_log(const std::vector<Frame>& frames, End end = End::Event, const rl::HeaderLines& header = log_header()) {
    rl::LogWriter w;
    return write_log(w, frames, end, header).bytes;
}

// Three logs: two frames; an unusable header; only the end-of-log event; a time drop
// after three frames, with frames after it.
Bytes three_logs() {
    rl::LogWriter w;
    // The times are 1.0 s and 3.5 s, which give the first sample its start of 1000 ms and its
    // duration of 2500 ms.
    write_log(w, {frame(0, 1000000, 10), frame(1, 3500000, 11)});
    w.text("H Product:Blackbox flight data recorder by Nicholas Sherlock\nH Data version:2\n").text("\x01junk");
    write_log(w, {});
    // The second frame repeats the time of the first, and the fourth falls from 5001000 back to
    // 4000000. The fifth rises again, but only relative to the fourth.
    write_log(w, {frame(0, 5000000, 1), frame(1, 5000000, 2), frame(2, 5001000, 3), frame(3, 4000000, 4),
                  frame(4, 4001000, 5)});
    return w.bytes;
}

support::Expected<std::vector<SampleInfo>, IoError> parse(const Bytes& bytes, bool is_csv, InputOptions options = {},
                                                          CancelFlag cancel = make_cancel_flag()) {
    filesystem::MemoryStream s(bytes);
    // No firmware revision is passed, so reading does not depend on detection having run; the flag
    // alone selects the binary or the CSV path.
    return blackbox::parse(blackbox::BlackboxReader{std::nullopt, is_csv}, s, std::move(cancel), std::move(options));
}

// An error is recorded as a test failure and an empty vector returned, so callers assert the size
// before they index.
std::vector<SampleInfo> parse_ok(const Bytes& bytes, bool is_csv, InputOptions options = {}) {
    auto r = parse(bytes, is_csv, std::move(options));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? std::move(*r) : std::vector<SampleInfo>{};
}

// A missing tag map or group gives null, so callers can tell an absent tag from one that is
// present but empty.
template <TagKind K>
const kind_type_t<K>* tag(const SampleInfo& s, const GroupId& g, const TagId& id) {
    if (!s.tag_map) return nullptr;
    const TagMap* m = grouped_tag_map_get(*s.tag_map, g);
    return m ? get_t<K>(*m, id) : nullptr;
}

// Returns a static empty series when the tag is absent. Where the difference between absent and
// empty matters, tests call tag() instead.
const Vec3& gyro(const SampleInfo& s) {
    static const Vec3 none;
    const Vec3* v = tag<TagKind::Vec_TimeVector3_f64>(s, GroupId::Gyroscope, TagId::Data);
    return v ? *v : none;
}

const std::vector<TimeArray8>& motors(const SampleInfo& s) {
    static const std::vector<TimeArray8> none;
    const auto* v = tag<TagKind::Vec_TimeArray8_f64>(s, GroupId::custom("motor"), TagId::custom("motor"));
    return v ? *v : none;
}

// Elements in all series of all samples.
std::size_t elements(const std::vector<SampleInfo>& samples) {
    // Used as a size measure for the prefix tests: input that was cut short must not produce more
    // than the whole.
    std::size_t n = 0;
    for (const SampleInfo& s : samples) {
        if (!s.tag_map) continue;
        for (const auto& [group, map] : *s.tag_map) {
            for (const auto& [id, t] : map) {
                std::visit(
                    [&](const auto& cell) {
                        // Storage alternatives without a get() are left out at compile time, so
                        // the visitor compiles for each of them.
                        if constexpr (requires { cell.get(); }) {
                            using V = std::decay_t<decltype(**cell.get())>;
                            // Strings and JSON values have a size() as well, but it counts
                            // characters or members and not series elements, so they are excluded
                            // by type.
                            if constexpr (requires(const V& v) { v.size(); } && !std::is_same_v<V, std::string> &&
                                          !std::is_same_v<V, Json>) {
                                // A cell that holds no value adds nothing to the count.
                                if (auto v = cell.get()) n += (*v)->size();
                            }
                        }
                    },
                    t.value.storage());
            }
        }
    }
    return n;
}

TEST(BlackboxDetect, Vectors) {
    struct Case {
        const char* name;
        std::string probe;
        bool found;
        bool is_csv;
        std::optional<std::string> firmware;
    };
    // Both markers, "H Product:Blackbox" and "loopIteration,time", are 18 bytes long, so the
    // 17-byte cases miss by one. A marker may stand anywhere in the probe, and the binary one wins
    // when both are present. The revision is optional: the binary form needs its line end and the
    // CSV form its quotes, and a cut-off revision is left unset rather than returned in part.
    const Case cases[] = {
        {"binary", "H Product:Blackbox flight data recorder\nH Firmware revision:Betaflight 4.4.2\n", true, false,
         "Betaflight 4.4.2"},
        {"binary_marker_alone", "H Product:Blackbox", true, false, std::nullopt},
        {"binary_17_bytes", "H Product:Blackbo", false, false, std::nullopt},
        {"binary_revision_without_line_end", "H Product:Blackbox\nH Firmware revision:Betaflight", true, false,
         std::nullopt},
        {"binary_before_csv", "loopIteration,time\nH Product:Blackbox\n\"Firmware revision\",\"x\"\n", true, false,
         std::nullopt},
        {"binary_lowercase", "h product:blackbox and more", false, false, std::nullopt},
        {"csv_quoted", "\"Firmware revision\",\"Betaflight 4.3.0\"\n\"loopIteration\",\"time\",\"gyroADC[0]\"\n", true,
         true, "Betaflight 4.3.0"},
        {"csv_plain", "loopIteration,time", true, true, std::nullopt},
        {"csv_plain_revision_unquoted", "Firmware revision,Betaflight\nloopIteration,time,x\n", true, true,
         std::nullopt},
        {"csv_spaced", "loopIteration, time, gyroADC[0]", false, false, std::nullopt},
        {"csv_revision_unclosed", "loopIteration,time\n\"Firmware revision\",\"Betaflight", true, true, std::nullopt},
        {"csv_17_bytes", "oopIteration,time", false, false, std::nullopt},
        {"nothing", "a log of something else entirely", false, false, std::nullopt},
        {"empty", "", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = blackbox::detect(bytes_of(c.probe));
        // Stops the test on a mismatch, so beyond the next line r is known to hold a result.
        ASSERT_EQ(r.has_value(), c.found) << c.name;
        if (!r) continue;
        EXPECT_EQ(r->is_csv, c.is_csv) << c.name;
        EXPECT_EQ(r->firmware_revision, c.firmware) << c.name;
    }
}

TEST(BlackboxBinary, ThreeLogsInFileOrder) {
    support::LogCapture logs;
    const auto samples = parse_ok(three_logs(), false);
    ASSERT_EQ(samples.size(), 3u);
    // The file has four log starts but gives three samples: the unusable header takes no index,
    // while the log with only an end event does.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(samples[i].sample_index, i);
        EXPECT_EQ(samples[i].track_index, 0u);
        EXPECT_EQ(samples[i].video_rotation, std::nullopt);
    }

    const SampleInfo& first = samples[0];
    // The start is the time of the first frame, and the duration runs from there to the last
    // accepted frame: 3.5 s - 1.0 s = 2500 ms.
    EXPECT_EQ(first.timestamp_ms, 1000.0);
    EXPECT_EQ(first.duration_ms, 2500.0);
    EXPECT_THAT(gyro(first), ElementsAre(TimeVector3<double>{1.0, 10, 11, 12}, TimeVector3<double>{3.5, 11, 12, 13}));
    EXPECT_THAT(motors(first), ElementsAre(TimeArray8{1.0, {1000, 1100, 1200, 1300, 0, 0, 0, 0}},
                                           TimeArray8{3.5, {1000, 1100, 1200, 1300, 0, 0, 0, 0}}));
    const auto* time = tag<TagKind::Vec_TimeScalar_i64>(first, GroupId::custom("time"), TagId::custom("time"));
    ASSERT_NE(time, nullptr);
    // The field keeps its raw microseconds, next to the element time already converted to seconds.
    EXPECT_THAT(*time, ElementsAre(TimeScalar<std::int64_t>{1.0, 1000000}, TimeScalar<std::int64_t>{3.5, 3500000}));

    // Only the end-of-log event: no tag map, nothing timed, and still an index.
    EXPECT_FALSE(samples[1].tag_map.has_value());
    EXPECT_EQ(samples[1].timestamp_ms, 0.0);
    EXPECT_EQ(samples[1].duration_ms, 0.0);

    // The time drop ends the log at the frame before it; equal times are both accepted.
    EXPECT_THAT(gyro(samples[2]), ElementsAre(TimeVector3<double>{5.0, 1, 2, 3}, TimeVector3<double>{5.0, 2, 3, 4},
                                              TimeVector3<double>{5.001, 3, 4, 5}));
    EXPECT_EQ(samples[2].timestamp_ms, 5000.0);
    // Written as the same subtraction because 5.001 - 5.0 is not exactly 0.001 in binary floating
    // point, and the comparison is exact.
    EXPECT_EQ(samples[2].duration_ms, (5.001 - 5.0) * 1000.0);
    // An unusable log among usable ones is passed over without a message.
    EXPECT_TRUE(logs.texts(kTarget).empty());
}

TEST(BlackboxBinary, ImuSeriesKeepNoSpareRoom) {
    // Each log reserves for the frames its data could hold; what it did not use goes.
    for (const SampleInfo& s : parse_ok(three_logs(), false)) {
        if (!s.tag_map) continue;
        const auto* accl = tag<TagKind::Vec_TimeVector3_f64>(s, GroupId::Accelerometer, TagId::Data);
        ASSERT_NE(accl, nullptr);
        // Twice the size is the slack that a vector growing by doubling may leave; a larger
        // reservation must have been given back.
        EXPECT_LE(gyro(s).capacity(), 2 * gyro(s).size());
        EXPECT_LE(accl->capacity(), 2 * accl->size());
    }
}

TEST(BlackboxBinary, HeaderTags) {
    const auto samples = parse_ok(one_log({frame(0, 1000000)}), false);
    ASSERT_EQ(samples.size(), 1u);
    const SampleInfo& s = samples[0];
    const auto* extra = tag<TagKind::Json>(s, GroupId::Default, TagId::Metadata);
    ASSERT_NE(extra, nullptr);
    // Only header lines without another use land here, in file order. "acc_1G" is missing because
    // it became the accelerometer scale.
    EXPECT_EQ(support::json::write(*extra),
              R"({"Firmware revision":"Betaflight 4.4.2 (test) STM32F405","Craft name":"quad"})");
    const TagDescription& d = s.tag_map->at(GroupId::Default).at(TagId::Metadata);
    EXPECT_EQ(d.description, "Extra metadata");
    EXPECT_EQ(d.value.to_string(),
              R"(Object {"Firmware revision": String("Betaflight 4.4.2 (test) STM32F405"), "Craft name": String("quad")})");
    const auto* gyro_scale = tag<TagKind::f64>(s, GroupId::Gyroscope, TagId::Scale);
    ASSERT_NE(gyro_scale, nullptr);
    EXPECT_EQ(*gyro_scale, 1.0);
    const auto* accl_scale = tag<TagKind::f64>(s, GroupId::Accelerometer, TagId::Scale);
    ASSERT_NE(accl_scale, nullptr);
    EXPECT_EQ(*accl_scale, 2048.0);
    const auto* unit = tag<TagKind::String>(s, GroupId::Accelerometer, TagId::Unit);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(*unit, "g");
    EXPECT_EQ(s.tag_map->at(GroupId::Accelerometer).at(TagId::Unit).description, "Accelerometer unit");
    EXPECT_EQ(s.tag_map->at(GroupId::Gyroscope).at(TagId::Scale).description, "Gyroscope scale");
    EXPECT_EQ(s.tag_map->at(GroupId::Accelerometer).at(TagId::Scale).description, "Accelerometer scale");
    // Groups hold only these and the field series.
    EXPECT_EQ(s.tag_map->at(GroupId::Gyroscope).size(), 2u);
    EXPECT_EQ(s.tag_map->at(GroupId::Accelerometer).size(), 3u);

    // The float of the line's bits, not the decoder's radians; no "acc_1G" is 1.0.
    rl::HeaderLines h = log_header({{"acc_1G", "many"}});
    // Only the value is replaced, so the header keeps its keys and their order.
    for (auto& [k, v] : h) {
        if (k == "gyro_scale") v = "0x40490fdb";
    }
    const auto pi = parse_ok(one_log({frame(0, 1000000)}, End::Event, h), false);
    ASSERT_EQ(pi.size(), 1u);
    // The hexadecimal text holds the bits of a 32-bit float. Widened to double it gives
    // 3.14159274..., not the double closest to pi, so the expected value is written as a float
    // first.
    EXPECT_EQ(*tag<TagKind::f64>(pi[0], GroupId::Gyroscope, TagId::Scale), static_cast<double>(3.14159274101257324f));
    EXPECT_EQ(*tag<TagKind::f64>(pi[0], GroupId::Accelerometer, TagId::Scale), 1.0);
    // "acc_1G" stays out of the JSON even when its text is not a number and the scale falls back
    // to 1.0.
    EXPECT_EQ(support::json::write(*tag<TagKind::Json>(pi[0], GroupId::Default, TagId::Metadata)),
              R"({"Firmware revision":"Betaflight 4.4.2 (test) STM32F405"})");
}

TEST(BlackboxBinary, Options) {
    InputOptions first;
    // Reading ends after the first frame of the first log, so each series has one element and the
    // duration is 0, while the start time is still set.
    first.first_sample_only = true;
    const auto one = parse_ok(three_logs(), false, first);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_THAT(gyro(one[0]), ElementsAre(TimeVector3<double>{1.0, 10, 11, 12}));
    EXPECT_EQ(motors(one[0]).size(), 1u);
    EXPECT_EQ(one[0].timestamp_ms, 1000.0);
    EXPECT_EQ(one[0].duration_ms, 0.0);

    InputOptions imu;
    // This option stores only the gyroscope and accelerometer values of each frame.
    imu.engine_read = true;
    const auto samples = parse_ok(three_logs(), false, imu);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(gyro(samples[0]).size(), 2u);
    const auto* accl = tag<TagKind::Vec_TimeVector3_f64>(samples[0], GroupId::Accelerometer, TagId::Data);
    ASSERT_NE(accl, nullptr);
    EXPECT_THAT(*accl, ElementsAre(TimeVector3<double>{1.0, 100, 200, 300}, TimeVector3<double>{3.5, 100, 200, 300}));
    // The other tags are there, empty.
    EXPECT_NE(tag<TagKind::Vec_TimeArray8_f64>(samples[0], GroupId::custom("motor"), TagId::custom("motor")), nullptr);
    EXPECT_TRUE(motors(samples[0]).empty());
    // The duration still spans both frames, although only the two sensor series were filled.
    EXPECT_EQ(samples[0].duration_ms, 2500.0);

    InputOptions deny;
    // A denied group is missing from the tag map altogether, unlike with engine_read, where the
    // motor tag stays with an empty series.
    deny.denied_tags.insert(TagFilter::whole_group(GroupId::custom("motor")));
    const auto denied = parse_ok(three_logs(), false, deny);
    ASSERT_EQ(denied.size(), 3u);
    EXPECT_FALSE(denied[0].tag_map->contains(GroupId::custom("motor")));
    EXPECT_EQ(gyro(denied[0]).size(), 2u);
}

TEST(BlackboxBinary, RejectedValuesAreLogged) {
    support::LogCapture logs;
    const auto samples = parse_ok(one_log({frame(0, 1000000, 3599), frame(1, 1001000, 3600), frame(2, 1002000, 5)}), false);
    ASSERT_EQ(samples.size(), 1u);
    // 3600 is kept, 3601 and 3602 of the same frame are not.
    EXPECT_THAT(gyro(samples[0]), ElementsAre(TimeVector3<double>{1.0, 3599, 3600, 0}, TimeVector3<double>{1.001, 3600, 0, 0},
                                              TimeVector3<double>{1.002, 5, 6, 7}));
    // The first frame is 3599, 3600, 3601 and loses its z. The second is 3600, 3601, 3602 and
    // loses y and z. Equal messages are not merged, so 3601 is reported twice.
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Warn),
                ElementsAre("Rejecting gyro 3601", "Rejecting gyro 3601", "Rejecting gyro 3602"));
}

// A file with no usable log gives nothing, and says why when it had a log start: the
// first unusable log's reason, as an old header that writes "gyro.scale" and no
// "looptime" gets.
TEST(BlackboxBinary, NothingUsable) {
    rl::HeaderLines old_header;
    // Builds the old header from the normal one: "gyro_scale" is renamed in place, "looptime" is
    // left out, and every other line keeps its position.
    for (auto& [key, value] : log_header()) {
        if (key == "gyro_scale") old_header.emplace_back("gyro.scale", value);
        if (key != "gyro_scale" && key != "looptime") old_header.emplace_back(key, value);
    }
    rl::LogWriter two_old;
    write_log(two_old, {frame(0, 1000000)}, End::Event, old_header);
    write_log(two_old, {frame(0, 1000000)}, End::Event, old_header);
    rl::LogWriter old_then_good;
    write_log(old_then_good, {frame(0, 1000000)}, End::Event, old_header);
    write_log(old_then_good, {frame(0, 1000000)});
    struct Case {
        const char* name;
        Bytes file;
        std::size_t samples;
        std::vector<std::string> warnings;
    };
    // A warning needs both a log start and no usable log at all. Two bad logs still give one
    // warning, and one good log after a bad one suppresses it. The names of all missing keys are
    // gathered into a single message.
    const std::vector<Case> cases = {
        {"empty", {}, 0, {}},
        {"no_log_start", bytes_of("no log here at all"), 0, {}},
        {"short_header", bytes_of("H Product:Blackbox\nH Data version:2\n\x01"), 0,
         {"No usable log: header keys \"I interval\", \"P interval\", \"gyro_scale\", \"looptime\" missing"}},
        {"old_header", one_log({frame(0, 1000000)}, End::Event, old_header), 0,
         {"No usable log: header keys \"gyro_scale\", \"looptime\" missing"}},
        {"two_old_headers", two_old.bytes, 0, {"No usable log: header keys \"gyro_scale\", \"looptime\" missing"}},
        {"old_then_good", old_then_good.bytes, 1, {}},
    };
    for (const Case& c : cases) {
        support::LogCapture logs;
        EXPECT_EQ(parse_ok(c.file, false).size(), c.samples) << c.name;
        // The texts are the same with and without the level filter, so the warning is the only
        // message logged.
        EXPECT_EQ(logs.texts(kTarget), c.warnings) << c.name;
        EXPECT_EQ(logs.texts(kTarget, support::LogLevel::Warn), c.warnings) << c.name;
    }
}

TEST(BlackboxBinary, StopsAfterSoManyLogStarts) {
    // Each start is unusable: a header without its mandatory lines.
    std::string starts;
    // Each start is 20 bytes: the 18-byte marker, a line end and one byte that is not header text.
    for (std::size_t i = 0; i < blackbox::kMaxLogStarts; ++i) starts += "H Product:Blackbox\n\x01";
    rl::LogWriter w;
    w.text(starts);
    // This usable log is one start past the limit, so it is not reached in the first run.
    write_log(w, {frame(0, 1000000)});
    {
        support::LogCapture logs;
        EXPECT_TRUE(parse_ok(w.bytes, false).empty());
        // The limit message stands alone: no second warning about missing header keys follows it.
        EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Warn), ElementsAre("Stopped after 4096 log starts"));
    }
    // One start fewer, and the log is read.
    const Bytes fewer(w.bytes.begin() + 20, w.bytes.end());
    // Confirms that the 20 bytes cut off were one whole start, so the remaining data still begins
    // at a marker.
    ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(w.bytes.data()), 20), "H Product:Blackbox\n\x01");
    support::LogCapture logs;
    const auto samples = parse_ok(fewer, false);
    ASSERT_EQ(samples.size(), 1u);
    // The unusable starts before it did not use up any sample index.
    EXPECT_EQ(samples[0].sample_index, 0u);
    EXPECT_TRUE(logs.texts(kTarget).empty());
}

// Reads fail after the first `good` bytes.
class FailingStream final : public filesystem::ReadSeek {
public:
    explicit FailingStream(Bytes bytes, std::size_t good) : inner_(std::move(bytes)), good_(good) {}
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        // The position is taken from the inner stream on each read, so the limit also holds after
        // a seek.
        auto pos = inner_.stream_position();
        if (!pos) return support::unexpected(pos.error());
        if (*pos >= good_) return support::unexpected(IoError(IoErrorKind::PermissionDenied, "gone"));
        // The read is shortened to end exactly at the limit. Without this a large buffer would
        // carry bytes from beyond it, and the failure would come later or not at all.
        return inner_.read(buf.first(std::min<std::size_t>(buf.size(), good_ - *pos)));
    }
    // Seeking is never refused, even past the limit; only a read from there fails.
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom w, std::int64_t o) override {
        return inner_.seek(w, o);
    }

private:
    filesystem::MemoryStream inner_;
    std::size_t good_;
};

TEST(BlackboxBinary, StreamErrorsAreReturned) {
    FailingStream s(three_logs(), 100);
    auto r = blackbox::parse(blackbox::BlackboxReader{}, s, make_cancel_flag(), {});
    ASSERT_FALSE(r.has_value());
    // The binary path hands the stream's error on unchanged, both kind and message.
    EXPECT_EQ(r.error(), IoError(IoErrorKind::PermissionDenied, "gone"));
}

TEST(BlackboxBinary, EveryPrefixReadsSafely) {
    const Bytes whole = three_logs();
    const auto all = parse_ok(whole, false);
    const std::size_t all_elements = elements(all);
    // Makes sure that the full file yields data, so the bound used below is a meaningful one.
    ASSERT_GT(all_elements, 0u);
    // Runs from the empty file to the complete one, so each header line, frame and event is cut at
    // every byte.
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        auto r = parse(prefix, false);
        // An error is an acceptable outcome for a cut file. What a successful read returns must
        // not exceed what the whole file gives.
        if (!r) continue;
        EXPECT_LE(r->size(), all.size()) << n;
        EXPECT_LE(elements(*r), all_elements) << n;
    }
}

TEST(BlackboxHeaderTags, TextThatMakesNoJsonFails) {
    GroupedTagMap tags;
    // The byte 0xFF cannot occur in UTF-8, so this value cannot be written as JSON text.
    auto r = blackbox::detail::insert_header_tags(tags, {{"name", "\xFF"}}, 1.0, 1.0, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), IoError(IoErrorKind::Other, "Serialize error"));
    // Nothing was inserted before the failure, not even the scales, so a failed call leaves the
    // caller's map as it was.
    EXPECT_TRUE(tags.empty());
}

TEST(BlackboxHeaderTags, Scales) {
    using blackbox::detail::accelerometer_scale;
    using blackbox::detail::csv_gyro_scale;
    // Text that is missing or not a decimal number gives the neutral scale 1.0. Hexadecimal is not
    // accepted here, so "0x10" is not 16.
    EXPECT_EQ(accelerometer_scale(std::nullopt), 1.0);
    EXPECT_EQ(accelerometer_scale("4096"), 4096.0);
    EXPECT_EQ(accelerometer_scale("0x10"), 1.0);
    EXPECT_EQ(accelerometer_scale(""), 1.0);
    EXPECT_EQ(csv_gyro_scale(std::nullopt), 1.0);
    EXPECT_EQ(csv_gyro_scale("2.5"), 2.5);
    // After "0x" the digits are the bits of a 32-bit float, not an integer: 0x40000000 is 2.0. No
    // digits, nine digits that overflow 32 bits, a sign or a stray letter all fall back to 1.0.
    EXPECT_EQ(csv_gyro_scale("0x40000000"), 2.0);
    EXPECT_EQ(csv_gyro_scale("0x3F800000"), 1.0);
    EXPECT_EQ(csv_gyro_scale("0x"), 1.0);
    EXPECT_EQ(csv_gyro_scale("0x1ffffffff"), 1.0);
    EXPECT_EQ(csv_gyro_scale("0x+40000000"), 1.0);
    EXPECT_EQ(csv_gyro_scale("0x4000000g"), 1.0);
    EXPECT_EQ(csv_gyro_scale("fast"), 1.0);
}

// ---- CSV exports

constexpr std::string_view kCsvHeader =
    "\"Product\",\"Blackbox flight data recorder by Nicholas Sherlock\"\n"
    "\"Firmware revision\",\"Betaflight 4.3.0\"\n"
    "\"acc_1G\",\"2048\"\n"
    "\"gyro_scale\",\"0x3f000000\"\n";
// Has more than two cells, which is what sets a names row apart from the header entries above it.
constexpr std::string_view kCsvNames =
    "\"loopIteration\",\"time\",\"gyroADC[0]\",\"gyroADC[1]\",\"gyroADC[2]\",\"motor[0]\",\"motor[1]\"\n";

// Rows are 500 microseconds apart and have blanks after the commas, which the reader must strip
// before it parses numbers.
std::string csv_export() {
    return std::string(kCsvHeader) + std::string(kCsvNames) +
           "0, 1000000, 1, 2, 3, 1500, 1510\n"
           "1, 1000500, 4, 5, 6, 1520, 1530\n"
           "2, 1001000, 7, 8, 9, 1540, 1550\n";
}

TEST(BlackboxCsv, ExportAsOneSample) {
    const auto samples = parse_ok(bytes_of(csv_export()), true);
    ASSERT_EQ(samples.size(), 1u);
    const SampleInfo& s = samples[0];
    EXPECT_EQ(s.sample_index, 0u);
    // An export leaves the sample's start and duration at 0 although its rows have times; the
    // times are found only in the series.
    EXPECT_EQ(s.timestamp_ms, 0.0);
    EXPECT_EQ(s.duration_ms, 0.0);
    EXPECT_THAT(gyro(s), ElementsAre(TimeVector3<double>{1.0, 1, 2, 3}, TimeVector3<double>{1.0005, 4, 5, 6},
                                     TimeVector3<double>{1.001, 7, 8, 9}));
    // Two motor columns fill the first two of eight places.
    EXPECT_THAT(motors(s), ElementsAre(TimeArray8{1.0, {1500, 1510, 0, 0, 0, 0, 0, 0}},
                                       TimeArray8{1.0005, {1520, 1530, 0, 0, 0, 0, 0, 0}},
                                       TimeArray8{1.001, {1540, 1550, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(support::json::write(*tag<TagKind::Json>(s, GroupId::Default, TagId::Metadata)),
              R"({"Product":"Blackbox flight data recorder by Nicholas Sherlock","Firmware revision":"Betaflight 4.3.0"})");
    // The header text 0x3f000000 holds the float bits of 0.5.
    EXPECT_EQ(*tag<TagKind::f64>(s, GroupId::Gyroscope, TagId::Scale), 0.5);
    EXPECT_EQ(*tag<TagKind::f64>(s, GroupId::Accelerometer, TagId::Scale), 2048.0);
    EXPECT_EQ(*tag<TagKind::String>(s, GroupId::Accelerometer, TagId::Unit), "g");
}

TEST(BlackboxCsv, Rows) {
    struct Case {
        const char* name;
        std::string text;
        std::string extra;  // the "Extra metadata" JSON
        Vec3 gyro;
        double gyro_scale = 1.0;
    };
    // Unquoted names are recognised as well; most cases put their rows around this line.
    const std::string names = "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2]\n";
    // The number of cells decides what a row is. Two cells are a header entry wherever they
    // appear, even after the data, which is why "2,3000000" ends up in the JSON. Longer rows are
    // data once the names are known and are passed over before that. In
    // "second_names_row_drops_the_first" the new names replace the mapping and its values: 7 goes
    // to x and 8 to the gyroscope's first component. A time must be a whole number, with a plus
    // sign allowed, or the row is skipped.
    const Case cases[] = {
        {"repeated_names_keep_the_last_value_in_the_first_place", "b,x\na,1\nb,y\n" + names + "0,1000000,1,2,3\n",
         R"({"b":"y","a":"1"})", {{1.0, 1, 2, 3}}},
        {"header_rows_after_the_names", names + "0,1000000,1,2,3\ngyro_scale,2\nlate,yes\n", R"({"late":"yes"})",
         {{1.0, 1, 2, 3}}, 2.0},
        {"second_names_row_drops_the_first", names + "0,1000000,1,2,3\nloopIteration,time,x,gyroADC[0]\n1,2000000,7,8\n",
         "{}", {{2.0, 8, 0, 0}}},
        {"extra_cells_ignored", names + "0,1000000,1,2,3,4,5,6\n", "{}", {{1.0, 1, 2, 3}}},
        // A data row of two cells would be a header entry.
        {"missing_cells_no_value", names + "0,1000000,1,2,3\n1,2000000,4\n2,3000000\n", R"({"2":"3000000"})",
         {{1.0, 1, 2, 3}, {2.0, 4, 0, 0}}},
        {"rows_before_the_names_passed_over", "1,2,3\n" + names + "0,1000000,1,2,3\n", "{}", {{1.0, 1, 2, 3}}},
        {"short_rows_passed_over", names + "0\n0,1000000,1,2,3\n", "{}", {{1.0, 1, 2, 3}}},
        {"time_not_an_integer", names + "0,1.5,1,2,3\n0,x,1,2,3\n0,,1,2,3\n0,+2000000,4,5,6\n", "{}", {{2.0, 4, 5, 6}}},
        {"cells_not_numbers_are_nan", names + "0,1000000,1,abc,3\n", "{}", {{1.0, 1, std::nan(""), 3}}},
        {"quotes_and_blanks", "\"a, b\",\" \"\"q\"\" \"\n\t" + names + "0 , 1000000 ,\"1\", 2 ,3\n",
         R"({"a, b":"\"q\""})", {{1.0, 1, 2, 3}}},
        {"crlf", "x,y\r\n" + names + "0,1000000,1,2,3\r\n", R"({"x":"y"})", {{1.0, 1, 2, 3}}},
        {"gyro_scale_decimal", "gyro_scale,0.25\n" + names, "{}", {}, 0.25},
        {"gyro_scale_not_a_number", "gyro_scale,fast\n" + names, "{}", {}, 1.0},
    };
    for (const Case& c : cases) {
        const auto samples = parse_ok(bytes_of(c.text), true);
        ASSERT_EQ(samples.size(), 1u) << c.name;
        const Vec3& got = gyro(samples[0]);
        // Sizes must agree before the loop indexes both lists.
        ASSERT_EQ(got.size(), c.gyro.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].t, c.gyro[i].t) << c.name << " " << i;
            EXPECT_EQ(got[i].x, c.gyro[i].x) << c.name << " " << i;
            // NaN is not equal to itself, so both sides are first compared for being NaN, and the
            // values only when a number is expected. Just y needs this, as no case expects NaN
            // elsewhere.
            EXPECT_EQ(std::isnan(got[i].y), std::isnan(c.gyro[i].y)) << c.name << " " << i;
            if (!std::isnan(c.gyro[i].y)) {
                EXPECT_EQ(got[i].y, c.gyro[i].y) << c.name << " " << i;
            }
            EXPECT_EQ(got[i].z, c.gyro[i].z) << c.name << " " << i;
        }
        EXPECT_EQ(support::json::write(*tag<TagKind::Json>(samples[0], GroupId::Default, TagId::Metadata)), c.extra)
            << c.name;
        // Cases that do not set a scale expect 1.0, the value used when the header has no
        // "gyro_scale".
        EXPECT_EQ(*tag<TagKind::f64>(samples[0], GroupId::Gyroscope, TagId::Scale), c.gyro_scale) << c.name;
    }
}

TEST(BlackboxCsv, TheLaterOfTwoTagsWithOneIdWins) {
    // "gyroADC" makes a scalar tag and "gyroADC[0]" a vector tag, both with the gyroscope group
    // and data id. The sample's map has one place for the pair, so the vector with 6 and 7
    // replaces the scalar holding 5.
    const auto samples = parse_ok(bytes_of("loopIteration,time,gyroADC,gyroADC[0],gyroADC[1]\n0,1000000,5,6,7\n"), true);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_THAT(gyro(samples[0]), ElementsAre(TimeVector3<double>{1.0, 6, 7, 0}));
    EXPECT_EQ(samples[0].tag_map->at(GroupId::Gyroscope).at(TagId::Data).value.kind(), TagKind::Vec_TimeVector3_f64);
}

TEST(BlackboxCsv, Errors) {
    // No names row.
    auto none = parse(bytes_of("a,b\n1,2,3\n"), true);
    // Without a names row there are no columns to map, so reading fails instead of returning an
    // empty sample.
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind, IoErrorKind::InvalidInput);
    // An empty file is an error here, whereas the binary path returns no samples for it.
    EXPECT_FALSE(parse({}, true).has_value());
    // A two-cell names row is a header entry.
    EXPECT_FALSE(parse(bytes_of("loopIteration,time\n0,1\n"), true).has_value());

    // A row that is not UTF-8 is a CSV reader error.
    auto bad = parse(bytes_of(std::string(kCsvNames) + "0,1000000,\xFF\n"), true);
    // The broken row comes after a valid names row, yet the whole read fails and the row is not
    // skipped.
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, IoErrorKind::Other);
    EXPECT_FALSE(bad.error().message.empty());

    // 100 bytes end inside the header rows, before the names have been seen.
    FailingStream s(bytes_of(csv_export()), 100);
    auto failed = blackbox::parse(blackbox::BlackboxReader{std::nullopt, true}, s, make_cancel_flag(), {});
    ASSERT_FALSE(failed.has_value());
    // Unlike the binary path, a stream error arrives wrapped: the kind becomes Other and the
    // original text is kept inside the message.
    EXPECT_EQ(failed.error().kind, IoErrorKind::Other);
    EXPECT_THAT(failed.error().message, ::testing::HasSubstr("gone"));
}

TEST(BlackboxCsv, Options) {
    InputOptions first;
    first.first_sample_only = true;
    const auto one = parse_ok(bytes_of(csv_export()), true, first);
    // Only the first data row is stored, as the binary path stores only the first frame.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_THAT(gyro(one[0]), ElementsAre(TimeVector3<double>{1.0, 1, 2, 3}));
    EXPECT_EQ(motors(one[0]).size(), 1u);

    InputOptions imu;
    imu.engine_read = true;
    support::LogCapture logs;
    // The 1e30 belongs to a motor column, which engine_read does not store. In the second row 9999
    // is rejected as the first gyroscope component, so the 2 and 3 after it are dropped too and
    // only the first row remains.
    const auto samples = parse_ok(bytes_of(std::string(kCsvNames) + "0,1000000,1,2,3,1e30,4\n1,1000100,9999,2,3,5,6\n"),
                                  true, imu);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_THAT(gyro(samples[0]), ElementsAre(TimeVector3<double>{1.0, 1, 2, 3}));
    EXPECT_TRUE(motors(samples[0]).empty());
    const auto* loop = tag<TagKind::Vec_TimeScalar_i64>(samples[0], GroupId::custom("loopIteration"),
                                                         TagId::custom("loopIteration"));
    ASSERT_NE(loop, nullptr);
    // The tag is present with its kind, but no loop counter was stored.
    EXPECT_TRUE(loop->empty());
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Warn), ElementsAre("Rejecting gyro 9999"));
}

// Sets the cancel flag once the reader asks for bytes past the first block.
class CancellingStream final : public filesystem::ReadSeek {
public:
    // The flag is shared with the parse call: storing through this copy is what the reader sees.
    CancellingStream(Bytes bytes, CancelFlag cancel) : inner_(std::move(bytes)), cancel_(std::move(cancel)) {}
    support::Expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        auto pos = inner_.stream_position();
        // A position above 0 means that an earlier read has already delivered bytes. The flag is
        // set before this read, which still returns its data, so the reader has to notice the flag
        // by itself.
        if (pos && *pos > 0) cancel_->store(true);
        return inner_.read(buf);
    }
    support::Expected<std::uint64_t, IoError> seek(filesystem::SeekFrom w, std::int64_t o) override {
        return inner_.seek(w, o);
    }

private:
    filesystem::MemoryStream inner_;
    CancelFlag cancel_;
};

TEST(BlackboxCsv, CancelKeepsTheRowsReadSoFar) {
    std::string text(kCsvNames);
    constexpr int kRows = 2000;  // well past one read block
    for (int i = 0; i < kRows; ++i) text += std::to_string(i) + "," + std::to_string(1000000 + i) + ",1,2,3,4,5\n";
    // With less text the reader might never come back for more bytes, and the flag would not be
    // set.
    ASSERT_GT(text.size(), 2 * util::CsvReader::kBufferSize);
    // Without cancelling, all rows arrive, so a shorter result below can only come from the flag.
    EXPECT_EQ(gyro(parse_ok(bytes_of(text), true).at(0)).size(), static_cast<std::size_t>(kRows));

    CancelFlag cancel = make_cancel_flag();
    CancellingStream s(bytes_of(text), cancel);
    auto r = blackbox::parse(blackbox::BlackboxReader{std::nullopt, true}, s, cancel, {});
    // Cancelling is not an error: the sample is returned with what had been read.
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    const Vec3& got = gyro(r->front());
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), static_cast<std::size_t>(kRows) / 2);
    // Row i has the time 1000000 + i microseconds, so the last time reveals whether a row was
    // lost. With 300 rows stored it must be 1.000299 s, the time of row 299.
    EXPECT_EQ(got.back().t, (1000000 + static_cast<double>(got.size() - 1)) / 1000000.0);
}

TEST(BlackboxCsv, EveryPrefixReadsSafely) {
    const Bytes whole = bytes_of(csv_export());
    const auto all = parse_ok(whole, true);
    const std::size_t all_elements = elements(all);
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        auto r = parse(prefix, true);
        // Prefixes that end before the names row is complete are expected to fail.
        if (!r) continue;
        EXPECT_LE(r->size(), all.size()) << n;
        // A row cut in the middle may still store an element, but never more elements than the
        // full row would.
        EXPECT_LE(elements(*r), all_elements) << n;
    }
}

// ---- the detection chain

TEST(BlackboxDispatch, LogsAndExportsByExtension) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string path;
        bool csv;
        std::size_t samples;
        std::optional<std::string> model;
    };
    // Extensions are matched regardless of case, and an export is accepted as .csv, .txt or with
    // no extension at all. Whether the file is binary or CSV is expected to match its content.
    const Case cases[] = {
        {"bfl_log", three_logs(), "/logs/LOG00001.BFL", false, 3, std::string(kFirmware)},
        {"bbl_log", one_log({frame(0, 1000000)}), "/logs/a.bbl", false, 1, std::string(kFirmware)},
        {"csv_export", bytes_of(csv_export()), "/logs/a.csv", true, 1, "Betaflight 4.3.0"},
        {"txt_export", bytes_of(csv_export()), "/logs/a.txt", true, 1, "Betaflight 4.3.0"},
        {"no_extension", bytes_of(csv_export()), "/logs/a", true, 1, "Betaflight 4.3.0"},
    };
    for (const Case& c : cases) {
        filesystem::MemoryStream s(c.bytes);
        // Goes through the general entry point with the path, since the extension decides whether
        // this format is tried.
        auto r = detect_and_parse(s, c.bytes.size(), c.path, {}, make_cancel_flag(), {});
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->kind(), FormatKind::BlackBox) << c.name;
        EXPECT_EQ(std::get<blackbox::BlackboxReader>(r->format).is_csv, c.csv) << c.name;
        ASSERT_TRUE(r->samples.has_value()) << c.name;
        EXPECT_EQ(r->samples->size(), c.samples) << c.name;
        EXPECT_EQ(r->camera_type(), "BlackBox") << c.name;
        ASSERT_NE(r->camera_model(), nullptr) << c.name;
        // The firmware revision found during detection serves as the camera model.
        EXPECT_EQ(*r->camera_model(), c.model) << c.name;
    }
    // Other extensions do not open the gate.
    const Bytes log = one_log({frame(0, 1000000)});
    filesystem::MemoryStream s(log);
    auto r = detect_and_parse(s, log.size(), "/logs/a.mp4", {}, make_cancel_flag(), {});
    // With this extension the call may fail or find some other format; it just must not report
    // this one, although the bytes are a valid log.
    EXPECT_FALSE(r.has_value() && r->kind() == FormatKind::BlackBox);
}

}  // namespace
