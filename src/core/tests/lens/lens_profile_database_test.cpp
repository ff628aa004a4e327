/*
 * Feeds LensProfileDatabase profile texts, presets and gzip-compressed CBOR sets, straight through
 * its add methods or from a temporary data folder through load_all, then checks lookups, the set
 * version and the exact log texts. In load_all the user's files count before the built-in set: the
 * first profile under a key stays, and a user set that could be read takes the place of the
 * built-in one. The log capture has to exist before the call whose messages are checked, and a
 * changed reserve or built-in set has to be in place before load_all.
 */
#include "src/core/lens/lens_profile_database.h"

#include "support/log.h"
#include "support/number_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using support::LogLevel;
using support::json::Value;
using tarvelon_core::JsonText;
using tarvelon_core::LensProfile;
using tarvelon_core::LensProfileDatabase;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

namespace {

// The log target the captures are filtered by. It has to match the one the database logs under, or
// the text lists come back empty and the exact comparisons fail.
constexpr const char* kTarget = "tarvelon_core::lens_profile_database";
constexpr const char* kSonyId = "sony-ilce-6700-15.00mm-3840x2160@59940";

// A fresh folder, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() /
                ("lens_db_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code reports a failed removal through that code instead of
        // throwing, which would end the program from inside a destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before a database reads it. Binary mode and the view's length keep gzip
    // bytes, zeros included, unchanged.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string gzip(const std::vector<std::uint8_t>& in) {
    z_stream z{};
    // A window of 15 bits plus 16 makes zlib write a gzip header and trailer instead of its own
    // format.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound covers the worst case, so one call with Z_FINISH can take all the input and
    // must return Z_STREAM_END; the unused tail is cut off by the resize to total_out.
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 64, '\0');
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string compressed_set(const Value& pairs) { return gzip(Value::to_cbor(pairs)); }

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    // The span only points into the string. A temporary lasts until the end of the full
    // expression, enough for a direct add_compressed_set call; bytes given to set_builtin_set sit
    // in named strings that live through load_all.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string crc(std::string_view text) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    return buf;
}

// The arguments are pasted in without escaping, so they must not contain quotes or backslashes.
std::string profile_json(const std::string& identifier, const std::string& name = "user") {
    return R"({"name": ")" + name + R"(", "calib_dimension": {"w": 1920, "h": 1080},
        "fisheye_params": {"RMS_error": 0, "camera_matrix": [[1000, 0, 960], [0, 1000, 540], [0, 0, 1]],
                           "distortion_coeffs": [0.5, 0.25]},
        "identifier": ")" + identifier + R"("})";
}

fs::path no_data_dir() { return fs::path("/nonexistent-tarvelon-data-dir"); }

// ---- The built-in set -------------------------------------------------------------

TEST(LensProfileDatabase, BuiltInSetAlone) {
    support::LogCapture logs;
    LensProfileDatabase db;
    db.load_all(no_data_dir());
    EXPECT_TRUE(db.loaded());
    EXPECT_EQ(db.version(), 23u);
    std::vector<std::string> keys;
    for (const auto& [k, p] : db.profiles()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    EXPECT_THAT(keys, ElementsAre("Generic/Pinhole_1080p_no_identifier.json",
                                  "gopro-hero11black-wide-2704x2366@59940-no-eis",
                                  "gopro-hero11black-wide-5312x4648@29970-no-eis",
                                  "gopro-hero5black-linear-1920x1440@59940-no-eis",
                                  "gopro-hero5black-linear-2704x2028@59940-no-eis", kSonyId));
    EXPECT_TRUE(db.presets().empty());

    // Keyed by its path when the identifier is empty; the path is the entry key.
    const LensProfile* generic = db.find("Generic/Pinhole_1080p_no_identifier.json");
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->path_to_file, "Generic/Pinhole_1080p_no_identifier.json");
    EXPECT_EQ(generic->distortion_model, "opencv_standard");

    // Compatible settings become entries of their own.
    const LensProfile* copy = db.find("gopro-hero5black-linear-1920x1440@59940-no-eis");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->is_copy);
    EXPECT_EQ(copy->calib_dimension, (tarvelon_core::Dimensions{1920, 1440}));
    EXPECT_EQ(copy->path_to_file, "GoPro/HERO5_Black_Linear_2.7K_4by3.json");

    const LensProfile* sony = db.find(kSonyId);
    ASSERT_NE(sony, nullptr);
    LensProfile expected_limit = *sony;
    expected_limit.fisheye_params.radial_distortion_limit.reset();
    expected_limit.update_radial_distortion_limit();
    EXPECT_EQ(sony->fisheye_params.radial_distortion_limit, expected_limit.fisheye_params.radial_distortion_limit);
    // The checksum covers identifier, width and height, the two focal lengths, the two centre
    // values and four distortion coefficients. Numbers within a group have no separator: 3840 and
    // 2160 give 38402160, and 2100.125 twice, with eight decimals, gives
    // 2100.125000002100.12500000.
    EXPECT_EQ(sony->checksum,
              crc(std::string(kSonyId) + "|38402160|2100.125000002100.12500000|1920.000000001080.00000000|"
                                         "0.015625000.001953120.000000000.00000000"));

    EXPECT_THAT(logs.texts(kTarget, LogLevel::Info),
                ElementsAre(MatchesRegex("Lens profiles directory: .*"),
                            MatchesRegex("Loaded 6 lens profiles in [0-9]+\\.[0-9]{3}ms")));
    // The set holds no duplicates (the folder search may warn that it found no folder).
    for (const auto& t : logs.texts(kTarget, LogLevel::Warn)) EXPECT_THAT(t, ::testing::StartsWith("Unknown lens"));
}

TEST(LensProfileDatabase, ChecksumMatchesZlibCrc32) {
    EXPECT_EQ(tarvelon_core::detail::crc32_hex("123456789"), "cbf43926");
    EXPECT_EQ(tarvelon_core::detail::crc32_hex(""), "00000000");
}

// ---- User folder ------------------------------------------------------------------

TEST(LensProfileDatabase, UserProfileBeatsBuiltIn) {
    TempDir data;
    const fs::path file = data.path() / "lens_profiles" / "mine" / "sony.json";
    write_file(file, profile_json(kSonyId));
    support::LogCapture logs;
    LensProfileDatabase db;
    db.load_all(data.path());

    const LensProfile* sony = db.find(kSonyId);
    ASSERT_NE(sony, nullptr);
    EXPECT_EQ(sony->name, "user");
    EXPECT_EQ(sony->path_to_file, file.string());
    EXPECT_EQ(db.version(), 23u);
    // The message names the refused profile's path first, then the path of the one that was kept.
    // The user file is read earlier, so here the built-in entry is refused.
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Warn),
                ElementsAre("Lens profile already present: " + std::string(kSonyId) +
                            ", path_to_file: Sony/ILCE-6700_15mm.json from " + file.string()));
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Info),
                ::testing::Contains("Loading lens profiles from " + (data.path() / "lens_profiles").string()));
}

// A preset file goes under its path into two places: its text, byte for byte, into presets, and a
// placeholder profile with a name and a checksum but no camera matrix, so that it can be found
// like a profile.
TEST(LensProfileDatabase, PresetsAreStoredTwice) {
    TempDir data;
    const fs::path preset = data.path() / "lens_profiles" / "My Preset.v2.tarvelon";
    const std::string text = "{ \"version\": 2,\n  \"x\": [1, 2] }";
    write_file(preset, text);
    LensProfileDatabase db;
    db.load_all(data.path());

    const std::string key = preset.string();
    ASSERT_EQ(db.presets().count(key), 1u);
    EXPECT_EQ(db.presets().at(key), text);
    const LensProfile* placeholder = db.find(key);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->name, "My Preset.v2");
    EXPECT_EQ(placeholder->path_to_file, key);
    // With no matrix to cover, the checksum is that of the key alone, not of the preset's text.
    EXPECT_EQ(placeholder->checksum, crc(key));
    EXPECT_TRUE(placeholder->fisheye_params.camera_matrix.empty());
}

TEST(LensProfileDatabase, PresetNames) {
    LensProfileDatabase db;
    db.add_profile(JsonText{"{}"}, "dir/.tarvelon");
    db.add_profile(JsonText{"{}"}, "a.tarvelon");
    db.add_profile(JsonText{"{}"}, ".tarvelon");
    db.add_profile(JsonText{"not json at all"}, "dir/b.tarvelon");  // presets are not parsed
    // The leading dot starts the file name here and not an extension, so the name is kept whole.
    EXPECT_EQ(db.find("dir/.tarvelon")->name, ".tarvelon");
    EXPECT_EQ(db.find("dir/b.tarvelon")->name, "b");
    EXPECT_EQ(db.find("a.tarvelon")->name, "a");
    EXPECT_EQ(db.find(".tarvelon")->name, ".tarvelon");
    // A preset replaces an earlier one under the same path.
    db.add_profile(JsonText{"[1]"}, "dir/b.tarvelon");
    // Unlike a profile, where the first one under a key stays, the latest preset text wins.
    EXPECT_EQ(db.presets().at("dir/b.tarvelon"), "[1]");
}

TEST(LensProfileDatabase, BadFilesAreSkipped) {
    TempDir data;
    const fs::path dir = data.path() / "lens_profiles";
    write_file(dir / "broken.json", "{\"name\": ");
    // A lone E9 byte is not valid UTF-8. This file is skipped without an entry, and the list of
    // errors below does not mention it either.
    write_file(dir / "latin1.json", "{\"name\": \"caf\xE9\"}");
    write_file(dir / "ignored.txt", profile_json("txt-id"));
    write_file(dir / "corrupt.cbor.gz", "\x1f\x8b not really gzip");
    write_file(dir / "deep" / "er" / "ok.json", profile_json("deep-id"));
    support::LogCapture logs;
    LensProfileDatabase db;
    db.load_all(data.path());

    EXPECT_NE(db.find("deep-id"), nullptr);
    EXPECT_EQ(db.find("txt-id"), nullptr);
    EXPECT_EQ(db.find((dir / "latin1.json").string()), nullptr);
    // The corrupt set does not count: the built-in set still loads.
    EXPECT_EQ(db.version(), 23u);
    EXPECT_NE(db.find(kSonyId), nullptr);
    // The broken text is 9 characters long, counting the space after the colon, so the end is
    // reported at column 9. The exact list also shows that a corrupt set logs no error.
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Error),
                ElementsAre("Error parsing lens profile: " + (dir / "broken.json").string() +
                            ": EOF while parsing a value at line 1 column 9"));
}

TEST(LensProfileDatabase, FolderWithoutEntriesIsNotLogged) {
    TempDir data;
    fs::create_directories(data.path() / "lens_profiles");
    support::LogCapture logs;
    LensProfileDatabase db;
    db.load_all(data.path());
    // The prefix is Loading, so the closing summary, which starts with Loaded, may still appear.
    for (const auto& t : logs.texts(kTarget)) EXPECT_THAT(t, ::testing::Not(::testing::StartsWith("Loading")));
}

// ---- Compressed sets ----------------------------------------------------------------

Value user_set(unsigned version, const std::string& id) {
    // A set is an array of pairs of a key and a value; __version and __comment do not become
    // profiles. Value::array is spelled out because a plain brace list of pairs that start with a
    // string becomes an object, as the A/p.tarvelon entry in SetEntries shows.
    return Value::array({Value::array({"__version", version}),
                         Value::array({"Brand/a.json", *support::json::parse(profile_json(id))}),
                         Value::array({"__comment", "ignored"})});
}

TEST(LensProfileDatabase, UserSetReplacesTheBuiltInSet) {
    TempDir data;
    const fs::path dir = data.path() / "lens_profiles";
    write_file(dir / "one.cbor.gz", compressed_set(user_set(7, "set-one")));
    write_file(dir / "sub" / "two.cbor.gz", compressed_set(user_set(9, "set-two")));
    LensProfileDatabase db;
    db.load_all(data.path());

    EXPECT_EQ(db.find(kSonyId), nullptr);
    // The order in which the folder is walked is not fixed, so either set may be the one that is
    // read. Their versions differ, which ties the reported version to the set that was found.
    const bool one = db.find("set-one") != nullptr;
    const bool two = db.find("set-two") != nullptr;
    EXPECT_NE(one, two) << "exactly one set is read";
    EXPECT_EQ(db.version(), one ? 7u : 9u);
    EXPECT_EQ(db.profiles().size(), 1u);
    EXPECT_EQ(db.find(one ? "set-one" : "set-two")->path_to_file, "Brand/a.json");
}

TEST(LensProfileDatabase, SetEntries) {
    // One entry of each kind: a version that is text, a preset, a profile with a null name, a good
    // profile, then entries of the wrong length or key type and a bare string. The malformed ones
    // are passed over without an error, so just the null name is logged.
    Value pairs = Value::array({
        Value::array({"__version", "23"}),
        Value::array({"A/p.tarvelon", {{"k", 1}, {"s", "t"}}}),
        Value::array({"A/bad.json", {{"name", nullptr}}}),
        Value::array({"A/good.json", *support::json::parse(profile_json(""))}),
        Value::array({"only one element"}),
        Value::array({1, "integer key"}),
        Value::array({"A/x.json", {}, "three"}),
        "not a pair",
    });
    support::LogCapture logs;
    LensProfileDatabase db;
    ASSERT_TRUE(db.add_compressed_set(bytes_of(compressed_set(pairs))));
    EXPECT_EQ(db.version(), 0u);  // not an unsigned integer
    // A preset out of a set is a JSON value written back in compact form; a preset file keeps its
    // own spacing.
    EXPECT_EQ(db.presets().at("A/p.tarvelon"), R"({"k":1,"s":"t"})");
    EXPECT_EQ(db.find("A/p.tarvelon")->name, "p");
    EXPECT_NE(db.find("A/good.json"), nullptr);
    EXPECT_EQ(db.find("A/bad.json"), nullptr);
    EXPECT_EQ(db.profiles().size(), 2u);
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Error),
                ElementsAre("Error parsing lens profile: A/bad.json: invalid type: null, expected a string"));
}

// Integer map keys are valid CBOR but have no JSON form, so the set is given as raw bytes. One bad
// value does not reject the set: the preset is dropped without an error, the profile with one, and
// the entry after them is still added.
TEST(LensProfileDatabase, SetValuesWithoutJsonForm) {
    // [["__version", 3], ["A/p.tarvelon", {1: 2}], ["A/q.json", {1: 2}], ["A/r.json", {}]]
    const std::vector<std::uint8_t> cbor{
        0x84, 0x82, 0x69, '_', '_', 'v', 'e', 'r', 's', 'i', 'o', 'n', 0x03,
        0x82, 0x6C, 'A', '/', 'p', '.', 't', 'a', 'r', 'v', 'e', 'l', 'o', 'n', 0xA1, 0x01, 0x02,
        0x82, 0x68, 'A', '/', 'q', '.', 'j', 's', 'o', 'n', 0xA1, 0x01, 0x02,
        0x82, 0x68, 'A', '/', 'r', '.', 'j', 's', 'o', 'n', 0xA0};
    support::LogCapture logs;
    LensProfileDatabase db;
    ASSERT_TRUE(db.add_compressed_set(bytes_of(gzip(cbor))));
    EXPECT_EQ(db.version(), 3u);
    EXPECT_TRUE(db.presets().empty());
    EXPECT_EQ(db.find("A/p.tarvelon"), nullptr);
    EXPECT_EQ(db.find("A/q.json"), nullptr);
    EXPECT_NE(db.find("A/r.json"), nullptr);
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Error),
                ElementsAre("Error parsing lens profile: A/q.json: map key is not a text string"));
}

TEST(LensProfileDatabase, CorruptSetsAddNothing) {
    const std::string good = compressed_set(user_set(5, "x"));
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"empty", ""},
        {"cut_short", good.substr(0, good.size() / 2)},
        {"not_gzip", "plain bytes"},
        {"cbor_not_an_array", gzip(Value::to_cbor(Value::object()))},
        {"cbor_truncated", gzip({0x82, 0x82})},
        {"cbor_too_deep", gzip(std::vector<std::uint8_t>(200, 0x81))},
    };
    for (const auto& c : cases) {
        LensProfileDatabase db;
        EXPECT_FALSE(db.add_compressed_set(bytes_of(c.bytes))) << c.name;
        EXPECT_TRUE(db.profiles().empty()) << c.name;
        EXPECT_EQ(db.version(), 0u) << c.name;
    }
}

TEST(LensProfileDatabase, SetBeyondTheItemLimitAddsNothing) {
    const std::string gz = compressed_set(user_set(5, "x"));
    std::size_t needed = 0;
    // Looks for the smallest limit that lets the set through, instead of fixing how many items it
    // has. If none below 200 works, needed stays 0 and the assertion after the loop stops the
    // test.
    for (std::size_t limit = 1; limit < 200 && needed == 0; ++limit) {
        LensProfileDatabase probe;
        if (probe.add_compressed_set(bytes_of(gz), limit)) needed = limit;
    }
    // The outer array, three pairs and their six members make 10 values, so needing more means
    // that the contents of the profile count too.
    ASSERT_GT(needed, 10u);
    // One item short: the whole set fails, nothing of it is kept.
    LensProfileDatabase db;
    EXPECT_FALSE(db.add_compressed_set(bytes_of(gz), needed - 1));
    EXPECT_TRUE(db.profiles().empty());
    EXPECT_EQ(db.version(), 0u);
}

TEST(LensProfileDatabase, GunzipStopsAtItsLimit) {
    const std::vector<std::uint8_t> zeros(100'000, 0);
    const std::string gz = gzip(zeros);
    // The limit is inclusive: output of exactly 100'000 bytes passes, one byte less room fails.
    EXPECT_EQ(tarvelon_core::detail::gunzip(bytes_of(gz), 100'000)->size(), 100'000u);
    EXPECT_FALSE(tarvelon_core::detail::gunzip(bytes_of(gz), 99'999));
}

struct SetErrorCase {
    const char* name;
    std::string bytes;
    tarvelon_core::CompressedSetError want;
};

class CompressedSetRefused : public ::testing::TestWithParam<SetErrorCase> {};

TEST_P(CompressedSetRefused, SaysWhy) {
    LensProfileDatabase db;
    auto added = db.add_compressed_set(bytes_of(GetParam().bytes));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), GetParam().want);
    EXPECT_TRUE(db.profiles().empty());
}

using tarvelon_core::CompressedSetError;
// The 40 bytes kept in cut_short reach past the 10-byte gzip header, so the input counts as
// truncated and not as foreign. Bytes that start like gzip but cannot be inflated are reported as
// NotGzip, the same as plain text. The last three unpack well and fail in the CBOR stage.
INSTANTIATE_TEST_SUITE_P(
    Lens, CompressedSetRefused,
    ::testing::Values(
        SetErrorCase{"empty", "", CompressedSetError::Truncated},
        SetErrorCase{"cut_short", compressed_set(user_set(5, "x")).substr(0, 40), CompressedSetError::Truncated},
        SetErrorCase{"not_gzip", "plain bytes", CompressedSetError::NotGzip},
        SetErrorCase{"corrupt_deflate", "\x1f\x8b\x08garbage", CompressedSetError::NotGzip},
        SetErrorCase{"cbor_not_an_array", gzip(Value::to_cbor(Value::object())), CompressedSetError::NotAnArray},
        SetErrorCase{"cbor_truncated", gzip({0x82, 0x82}), CompressedSetError::BadCbor},
        SetErrorCase{"cbor_too_deep", gzip(std::vector<std::uint8_t>(200, 0x81)), CompressedSetError::TooDeep}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(LensProfileDatabase, SetBeyondTheItemLimitSaysSo) {
    LensProfileDatabase db;
    auto added = db.add_compressed_set(bytes_of(compressed_set(user_set(5, "x"))), 3);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), CompressedSetError::TooManyItems);
}

TEST(LensProfileDatabase, GunzipBeyondItsLimitSaysSo) {
    const std::string gz = gzip(std::vector<std::uint8_t>(1000, 0));
    auto out = tarvelon_core::detail::gunzip(bytes_of(gz), 999);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), CompressedSetError::TooLarge);
}

// A refused user set is skipped without a message and does not count as read: the
// built-in set loads instead.
TEST(LensProfileDatabase, RefusedUserSetIsSkippedQuietly) {
    TempDir data;
    write_file(data.path() / "lens_profiles" / "corrupt.cbor.gz", "\x1f\x8b not really gzip");
    const std::string builtin = compressed_set(user_set(3, "built-in"));
    support::LogCapture logs;
    LensProfileDatabase db;
    db.set_builtin_set(bytes_of(builtin));
    db.load_all(data.path());
    EXPECT_NE(db.find("built-in"), nullptr);
    EXPECT_EQ(db.version(), 3u);
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Warn), testing::IsEmpty());
}

TEST(LensProfileDatabase, VersionBeyond32BitsKeepsItsLowBitsAndWarns) {
    struct Case {
        std::uint64_t stored;
        std::uint32_t want;
        bool warned;
    };
    // 4294967295 is the largest version that fits and passes without a warning. 4294967296 + 5
    // keeps its low 32 bits, 5, and is still accepted, with a warning.
    for (const Case& c : {Case{0xFFFF'FFFFu, 0xFFFF'FFFFu, false}, Case{(std::uint64_t{1} << 32) + 5, 5, true}}) {
        const Value pairs = Value::array({Value::array({"__version", c.stored})});
        support::LogCapture logs;
        LensProfileDatabase db;
        ASSERT_TRUE(db.add_compressed_set(bytes_of(compressed_set(pairs))));
        EXPECT_EQ(db.version(), c.want) << c.stored;
        if (c.warned) {
            EXPECT_THAT(logs.texts(kTarget, LogLevel::Warn),
                        ElementsAre("Lens profile set version 4294967301 does not fit in 32 bits, read as 5"));
        } else {
            EXPECT_THAT(logs.texts(kTarget, LogLevel::Warn), IsEmpty());
        }
    }
}

TEST(LensProfileDatabase, CorruptBuiltInSetLeavesTheUserProfiles) {
    TempDir data;
    write_file(data.path() / "lens_profiles" / "a.json", profile_json("user-a"));
    const std::string corrupt = "\x1f\x8b\x08garbage";
    LensProfileDatabase db;
    db.set_builtin_set(bytes_of(corrupt));
    db.load_all(data.path());
    // A failed built-in set does not stop the load: it still counts as done, with the user's
    // profile as the single entry.
    EXPECT_TRUE(db.loaded());
    EXPECT_EQ(db.profiles().size(), 1u);
    EXPECT_NE(db.find("user-a"), nullptr);
}

// ---- Derived profiles ---------------------------------------------------------------------

// A zoom lens calibrated at `focal_lengths` focal lengths, valid for `settings` other
// camera settings; each setting carries all it usually does, or only its identifier.
std::string zoom_profile_json(int settings, int focal_lengths, bool full_settings = true) {
    Value p = *support::json::parse(profile_json("zoom-base", "Zoom"));
    p["note"] = "calibrated at every marked focal length";
    p["sync_settings"] = Value::object({{"initial_offset", 0}, {"search_size", 5}, {"custom_sync_pattern", {1, 2, 3}}});
    p["compatible_settings"] = Value::array();
    for (int i = 0; i < settings; ++i) {
        if (!full_settings) {
            // With just an identifier the source stays small for the number of copies it asks for,
            // while each copy still carries the full interpolation table.
            p["compatible_settings"].push_back({{"identifier", "zoom-setting-" + std::to_string(i)}});
            continue;
        }
        // Width and height shrink in 16:9 steps, so entry 1 is 3824x2151 at 24.976 fps; both stay
        // above zero for up to 240 settings.
        p["compatible_settings"].push_back({{"width", 3840 - 16 * i},
                                            {"height", 2160 - 9 * i},
                                            {"fps", 23.976 + i},
                                            {"frame_readout_time", 15.5},
                                            {"crop", 1.1},
                                            {"identifier", "zoom-setting-" + std::to_string(i)}});
    }
    p["interpolations"] = Value::object();
    for (int i = 0; i < focal_lengths; ++i) {
        const double f = 16.0 + 2.5 * i;
        // The key is the focal length with one decimal: 16.0, 18.5, 21.0 and so on. The step of
        // 2.5 keeps the keys distinct.
        p["interpolations"][support::fixed_decimal(f, 1)] = {
            {"camera_matrix", {{1000.0 + 40 * i, 0, 960.5}, {0, 1000.0 + 40 * i, 540.25}, {0, 0, 1}}},
            {"distortion_coeffs", {0.01 * i, -0.002, 0.0003, -0.00004}},
            {"focal_length", f}};
    }
    return support::json::write(p);
}

// The copies of a large zoom profile each get a table: beyond the profile's own share
// they draw on the database's reserve.
TEST(LensProfileDatabase, LargeZoomProfileIsKeptWhole) {
    TempDir data;
    // 50 settings with 50 focal lengths: with the base profile that makes 51 tables of 50 entries,
    // 2550 parsed interpolations. The reserve is left at its default.
    write_file(data.path() / "lens_profiles" / "zoom.json", zoom_profile_json(50, 50));
    support::LogCapture logs;
    LensProfileDatabase db;
    db.load_all(data.path());
    ASSERT_NE(db.find("zoom-base"), nullptr);
    EXPECT_EQ(db.find("zoom-base")->parsed_interpolations.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        const LensProfile* copy = db.find("zoom-setting-" + std::to_string(i));
        ASSERT_NE(copy, nullptr) << i;
        EXPECT_EQ(copy->parsed_interpolations.size(), 50u) << i;
    }
    for (const auto& t : logs.texts(kTarget, LogLevel::Warn)) EXPECT_THAT(t, ::testing::StartsWith("Unknown lens"));
}

// Every copy of a profile with many settings carries its large table, and gets a table
// of its own from it: what the copies and tables may take together is bounded by the
// profile's own size, so the rest is left out, with a warning.
TEST(LensProfileDatabase, DerivedProfilesStayWithinWhatTheirSourceMayTake) {
    TempDir data;
    const fs::path file = data.path() / "lens_profiles" / "zoom.json";
    write_file(file, zoom_profile_json(200, 100, false));
    support::LogCapture logs;
    LensProfileDatabase db;
    // Without a reserve the profile's own share is the single source. This has to come before
    // load_all, which does the spending.
    db.set_derived_reserve(0);
    db.load_all(data.path());

    std::size_t copies = 0;
    std::size_t tables = 0;
    for (int i = 0; i < 200; ++i) {
        const LensProfile* copy = db.find("zoom-setting-" + std::to_string(i));
        if (!copy) continue;
        ++copies;
        if (!copy->parsed_interpolations.empty()) ++tables;
    }
    EXPECT_GT(copies, 0u);
    EXPECT_LT(copies, 200u);
    EXPECT_EQ(db.find("zoom-setting-" + std::to_string(copies)), nullptr);  // the first ones are kept
    EXPECT_LT(tables, copies);
    std::vector<std::string> warnings;
    for (const auto& t : logs.texts(kTarget, LogLevel::Warn)) {
        if (!t.starts_with("Unknown lens")) warnings.push_back(t);
    }
    // One warning for the shortened list of settings and one for each kept profile without a
    // table. The loop counted copies, so + 1 adds the base profile, which is expected to have no
    // table either: 30 copies without tables would give 1 + 31 = 32.
    ASSERT_EQ(warnings.size(), 1 + (copies + 1 - tables)) << ::testing::PrintToString(warnings);
    // Entries are numbered from 0, so the first one left out has the number of copies kept: after
    // entries 0 to 29 it is 30.
    EXPECT_EQ(warnings[0], "Compatible settings of lens profile " + file.string() + " left out from entry " +
                               std::to_string(copies) + " on: the copies would take too much memory");
    for (std::size_t i = 1; i < warnings.size(); ++i) {
        EXPECT_THAT(warnings[i], MatchesRegex("Interpolations of lens profile zoom-.* left out: the table would take too much memory"));
    }
    // The built-in profiles are not affected.
    EXPECT_NE(db.find(kSonyId), nullptr);
}

// ---- add_profile and lookups ------------------------------------------------------------

TEST(LensProfileDatabase, ChecksumNeedsTwoMatrixRows) {
    LensProfileDatabase db;
    db.add_profile(JsonText{R"({"identifier": "one-row", "checksum": "kept",
        "fisheye_params": {"RMS_error": 0, "camera_matrix": [[1, 0, 2]], "distortion_coeffs": []}})"},
                   "p1.json");
    db.add_profile(JsonText{R"({"identifier": "two-rows", "checksum": "replaced", "calib_dimension": {"w": 4, "h": 3},
        "fisheye_params": {"RMS_error": 0, "camera_matrix": [[1.5, 0, 2], [0, 2.5, 3]], "distortion_coeffs": [0.125]}})"},
                   "p2.json");
    // With one matrix row there is no second focal length to cover, so the checksum from the text
    // stays.
    EXPECT_EQ(db.find("one-row")->checksum, "kept");
    // 4 and 3 become 43, 1.5 and 2.5 come from the matrix diagonal, 2 and 3 from the third column,
    // and the single coefficient 0.125 is filled up to four with zeros.
    EXPECT_EQ(db.find("two-rows")->checksum,
              crc("two-rows|43|1.500000002.50000000|2.000000003.00000000|0.125000000.000000000.000000000.00000000"));
}

TEST(LensProfileDatabase, DuplicatesWarnOnlyWhileLoading) {
    LensProfileDatabase db;
    support::LogCapture logs;
    db.add_profile(JsonText{profile_json("dup", "first")}, "a.json");
    db.add_profile(JsonText{profile_json("dup", "second")}, "b.json");
    EXPECT_EQ(db.find("dup")->name, "first");
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Warn),
                ElementsAre("Lens profile already present: dup, path_to_file: b.json from a.json"));
    // With an empty built-in set load_all adds nothing here; what matters is that it ends the
    // loading phase. The profiles added before it stay.
    db.set_builtin_set({});
    db.load_all(no_data_dir());
    logs.clear();
    db.add_profile(JsonText{profile_json("dup", "third")}, "c.json");
    EXPECT_EQ(db.find("dup")->name, "first");
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Warn), IsEmpty());
}

TEST(LensProfileDatabase, GetById) {
    LensProfileDatabase db;
    db.add_profile(JsonText{profile_json("", "b")}, "Brand/sub/b.json");
    db.add_profile(JsonText{profile_json("", "a")}, "Brand/sub/a.json");
    // Stored with backslashes and looked up with forward slashes further down; both spellings
    // count as the same separator.
    db.add_profile(JsonText{profile_json("", "w")}, "C:\\Users\\me\\lens_profiles\\win.json");
    db.add_profile(JsonText{profile_json("exact-id", "e")}, "elsewhere.json");

    EXPECT_EQ(db.get_by_id("exact-id")->name, "e");
    EXPECT_EQ(db.get_by_id("Brand/sub/b.json")->name, "b");
    // Substring of a path; with several matches the first key in order wins.
    EXPECT_EQ(db.get_by_id("sub/")->name, "a");
    EXPECT_EQ(db.get_by_id("Brand\\sub\\b")->name, "b");
    EXPECT_EQ(db.get_by_id("me/lens_profiles/win")->name, "w");
    EXPECT_EQ(db.get_by_id("missing"), nullptr);
    EXPECT_EQ(db.get_by_id(""), nullptr);
}

// ---- Camera-presets folder ----------------------------------------------------------------

class InFolder {
public:
    // Changes the working folder of the whole process. The old one is read before the change, and
    // the destructor puts it back.
    explicit InFolder(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~InFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(FindLensDirectory, WarnsAndGivesNothingWithoutAFolder) {
    TempDir dir;
    fs::create_directories(dir.path() / "bin");
    // Declared after the temporary folder, so it is destroyed first: the working folder is left
    // before it is removed.
    InFolder in(dir.path());
    support::LogCapture logs;
    // The host file does not exist and need not: the search starts from its parent folder, which
    // the warning quotes.
    EXPECT_EQ(tarvelon_core::detail::find_lens_directory_from(dir.path() / "bin" / "host"), "");
    EXPECT_EQ(tarvelon_core::detail::find_lens_directory_from(fs::path()), "");
    EXPECT_THAT(logs.texts(kTarget, LogLevel::Warn),
                ElementsAre("Unknown lens directory: ../Resources/camera_presets/, exe: Some(\"" +
                                (dir.path() / "bin").string() + "\")",
                            "Unknown lens directory: ../Resources/camera_presets/, exe: None"));
}

TEST(FindLensDirectory, CandidatesInOrderBelowTheWorkingFolderThenBesideTheExecutable) {
    TempDir dir;
    const fs::path work = dir.path() / "work";
    const fs::path bin = dir.path() / "app" / "bin";
    fs::create_directories(work);
    fs::create_directories(bin);
    InFolder in(work);
    const fs::path exe = bin / "host";

    // Folders are added from the weakest of these candidates to the strongest, so each check has
    // the weaker ones still in place and shows the new one winning.
    fs::create_directories(bin / "lens_profiles");
    EXPECT_EQ(tarvelon_core::detail::find_lens_directory_from(exe), fs::canonical(bin / "lens_profiles").string());
    // A candidate beside the executable loses to an earlier candidate below the working folder.
    fs::create_directories(work / "camera_presets");
    EXPECT_EQ(tarvelon_core::detail::find_lens_directory_from(exe), fs::canonical(work / "camera_presets").string());
    // ../Resources is taken from the executable's folder: app/bin/../Resources is app/Resources.
    // Beside the executable it still beats camera_presets below the working folder, so this name
    // is tried in both places before the later one.
    fs::create_directories(dir.path() / "app" / "Resources" / "camera_presets");
    EXPECT_EQ(tarvelon_core::detail::find_lens_directory_from(exe),
              fs::canonical(dir.path() / "app" / "Resources" / "camera_presets").string());
    // The same name seen from work, the working folder, comes before the one beside the
    // executable.
    fs::create_directories(dir.path() / "Resources" / "camera_presets");
    EXPECT_EQ(tarvelon_core::detail::find_lens_directory_from(exe),
              fs::canonical(dir.path() / "Resources" / "camera_presets").string());
}

}  // namespace
