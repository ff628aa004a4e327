// The lens-profile database is filled once per process from a gzip-compressed CBOR set
// of several thousand profiles, then looked up per clip by identifier (hash lookup) or,
// failing that, by a substring of a path (a scan of every profile).
#include "src/core/lens/lens_profile_database.h"
#include "src/core/lens/lens_profile_interpolation.h"

#include "support/cbor.h"
#include "support/json.h"

#include "bench/peak_memory.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using support::json::Value;
using tarvelon_core::LensProfileDatabase;

// Builds synthetic lens profiles in memory and times decoding them, looking them up and expanding
// them into derived profiles. For the decoding and lookup benchmarks, numbered profiles become
// CBOR, which is gzipped where a whole set is loaded; the lookups share the one database that
// loaded_database() fills. They rebuild identifiers and paths from the same number i that made the
// entries, so both sides must keep using these helpers. The later benchmarks assemble JSON text
// around one oversized member or list, and the last two also record peak heap use.
std::string identifier(int i) { return "brand" + std::to_string(i % 40) + "-model" + std::to_string(i) + "-wide-3840x2160@29970"; }
// Holds exactly one slash, which BM_GetByIdPathSubstring finds and replaces; without it the search
// would give npos and the write would be out of range. For i = 41 this is
// Brand1/Model_41_Wide_4K.json.
std::string path(int i) { return "Brand" + std::to_string(i % 40) + "/Model_" + std::to_string(i) + "_Wide_4K.json"; }

// One entry shaped like a measured profile: the keys every entry holds, most of the
// usual ones, a compatible setting (a second database entry), and varied reals.
Value profile(int i) {
    // Used for both focal entries of the camera matrix, so the reals differ from profile to
    // profile: i = 1000 gives 2170.
    const double f = 1800.0 + i * 0.37;
    return {
        {"name", "Model_" + std::to_string(i) + "_Wide_4K"},
        {"note", ""},
        {"calibrated_by", "bench"},
        {"camera_brand", "Brand" + std::to_string(i % 40)},
        {"camera_model", "Model " + std::to_string(i)},
        {"lens_model", "Wide"},
        {"camera_setting", ""},
        {"calib_dimension", {{"w", 3840}, {"h", 2160}}},
        {"orig_dimension", {{"w", 3840}, {"h", 2160}}},
        {"output_dimension", {{"w", 3840}, {"h", 2160}}},
        {"frame_readout_time", 15.5 + (i % 7)},
        {"input_horizontal_stretch", 1},
        {"input_vertical_stretch", 1},
        {"num_images", 12 + i % 20},
        {"fps", 29.97},
        {"official", i % 3 == 0},
        {"asymmetrical", false},
        {"fisheye_params",
         {{"RMS_error", 0.5 + i * 1e-4},
          {"camera_matrix", {{f, 0, 1920.0 + i * 0.01}, {0, f * 1.0001, 1080.0 - i * 0.01}, {0, 0, 1}}},
          {"distortion_coeffs", {0.01 + i * 1e-6, -0.003 - i * 1e-7, 0.0011, -0.0002}}}},
        {"identifier", identifier(i)},
        {"calibrator_version", "1.4.0"},
        {"date", "2024-01-01"},
        {"compatible_settings",
         Value::array({{{"width", 1920}, {"height", 1080}, {"identifier", identifier(i) + "-half"}}})},
        {"sync_settings", nullptr},
        {"distortion_model", nullptr},
        {"digital_lens", nullptr},
    };
}

// Compresses the whole input with a single deflate call, which works because the output buffer is
// sized for the worst case beforehand and trimmed to the bytes written afterwards.
std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& in) {
    z_stream z{};
    // Window bits of 15 are the largest window; adding 16 makes zlib write a gzip header and
    // trailer instead of its own.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, since the bound depends on the settings chosen
    // above. With that much room, Z_FINISH can complete in one call.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
    // zlib declares next_in without const by default, but deflate only reads from it.
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// [["__version", 23], [path, profile] ...] in CBOR (smallest exact number forms), gzipped.
std::vector<std::uint8_t> compressed_set(int profiles) {
    // Value::array is spelled out because a braced pair that starts with a string is read as an
    // object member, as in profile(). The version pair comes first and is not a profile, so it
    // does not enter the count checked after loading.
    Value pairs = Value::array({Value::array({"__version", 23})});
    for (int i = 0; i < profiles; ++i) pairs.push_back(Value::array({path(i), profile(i)}));
    return gzip(Value::to_cbor(pairs));
}

void BM_DecodeCompressedSet(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto gz = compressed_set(n);
    for (auto _ : state) {
        LensProfileDatabase db;
        const bool ok = db.add_compressed_set(std::span<const std::uint8_t>(gz)).has_value();
        // Each profile yields two entries, its own and the one for its "-half" compatible setting,
        // so 1000 profiles must give 2000. The check keeps a load that dropped entries from
        // passing as a fast one.
        if (!ok || db.profiles().size() != static_cast<std::size_t>(2 * n)) state.SkipWithError("set not read");
        benchmark::DoNotOptimize(db);
    }
    state.counters["gz_bytes"] = static_cast<double>(gz.size());
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DecodeCompressedSet)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The CBOR decoding alone, without the profile reading, and the item count the set's
// limit has to leave room for.
void BM_DecodeCborOnly(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Value pairs = Value::array();
    for (int i = 0; i < n; ++i) pairs.push_back(Value::array({path(i), profile(i)}));
    const std::vector<std::uint8_t> cbor = Value::to_cbor(pairs);
    std::size_t items = 0;
    // Doubles the item limit until the decoder accepts the set, so the counter is an upper bound
    // within a factor of two: a set of 300,000 items would be reported as 524,288. The loop ends
    // only on a successful decode, so it relies on the set being valid CBOR within the depth
    // limit.
    for (std::size_t limit = 1024;; limit *= 2) {
        if (support::cbor::decode(std::span<const std::uint8_t>(cbor), support::cbor::kDepthLimit, limit)) {
            items = limit;
            break;
        }
    }
    for (auto _ : state) {
        // Decodes with the default limits, unlike the search above, and leaves out both the
        // unzipping and the building of profiles.
        auto item = support::cbor::decode(std::span<const std::uint8_t>(cbor));
        benchmark::DoNotOptimize(item);
    }
    state.counters["cbor_bytes"] = static_cast<double>(cbor.size());
    state.counters["items_at_most"] = static_cast<double>(items);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cbor.size()));
}
BENCHMARK(BM_DecodeCborOnly)->Arg(4000)->Unit(benchmark::kMillisecond);

// Filled on the first call and then shared by the lookup benchmarks, which call it before their
// timed loops. The 4000 here must match the modulus they use for i, or some lookups would ask for
// profiles that were never loaded.
LensProfileDatabase& loaded_database() {
    static LensProfileDatabase db = [] {
        LensProfileDatabase d;
        const auto gz = compressed_set(4000);
        // Without a filled database the lookups would have nothing to find, so the process stops
        // here.
        if (!d.add_compressed_set(std::span<const std::uint8_t>(gz))) std::abort();
        return d;
    }();
    return db;
}

void BM_GetByIdExact(benchmark::State& state) {
    const LensProfileDatabase& db = loaded_database();
    int i = 0;
    for (auto _ : state) {
        // Walks through the loaded identifiers in turn and starts over after 4000. Building the
        // identifier string is inside the timed loop, so it is part of the reported cost.
        const auto* p = db.get_by_id(identifier(i % 4000));
        if (!p) state.SkipWithError("not found");
        benchmark::DoNotOptimize(p);
        ++i;
    }
}
BENCHMARK(BM_GetByIdExact);

// A path written with backslashes: found by the scan, at a varying place in key order.
void BM_GetByIdPathSubstring(benchmark::State& state) {
    const LensProfileDatabase& db = loaded_database();
    int i = 0;
    for (auto _ : state) {
        std::string id = path(i % 4000);
        // Stored paths use a forward slash, so the altered text equals none of them as written. As
        // the lookup is still expected to succeed, it has to treat the two separators alike.
        id[id.find('/')] = '\\';
        const auto* p = db.get_by_id(id);
        if (!p) state.SkipWithError("not found");
        benchmark::DoNotOptimize(p);
        ++i;
    }
}
BENCHMARK(BM_GetByIdPathSubstring)->Unit(benchmark::kMicrosecond);

// An id that matches nothing scans every profile.
void BM_GetByIdMiss(benchmark::State& state) {
    const LensProfileDatabase& db = loaded_database();
    for (auto _ : state) {
        const auto* p = db.get_by_id("no-such-camera-anywhere");
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_GetByIdMiss)->Unit(benchmark::kMicrosecond);

// Profiles from outside input whose derived profiles once grew with the square of the
// file: many compatible settings, a large merge of sync settings, many focal lengths.

std::string small_profile(const std::string& extra) {
    return R"({"name": "p", "identifier": "p-id", "calib_dimension": {"w": 1920, "h": 1080},
        "fisheye_params": {"RMS_error": 0, "camera_matrix": [[1000, 0, 960], [0, 1000, 540], [0, 0, 1]],
                           "distortion_coeffs": [0.1, 0.2, 0.3, 0.4]}, )" +
           extra + "}";
}

// Puts a comma before each item but the first: three items of {} give {},{},{} and n = 0 gives an
// empty string. The plain function pointer accepts lambdas only if they capture nothing.
std::string joined(int n, std::string (*item)(int)) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + item(i);
    return out;
}

// Empty settings: every copy has the profile's key and is dropped, after being built.
void BM_AddProfileWithEmptySettings(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Each setting takes three bytes with its comma, so 16,000 of them are about 48 kB of text,
    // yet each asks for a copy of the profile.
    const std::string text =
        small_profile(R"("compatible_settings": [)" + joined(n, [](int) { return std::string("{}"); }) + "]");
    for (auto _ : state) {
        LensProfileDatabase db;
        db.add_profile(tarvelon_core::JsonText{text}, "p.json");
        benchmark::DoNotOptimize(db);
    }
    state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_AddProfileWithEmptySettings)->Arg(16000)->Unit(benchmark::kMillisecond);

// One setting whose sync settings of n keys merge into the profile's n other keys.
void BM_MergeLargeSyncSettings(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // The prefixes a and b keep the two key sets apart, so nothing is overwritten in the merge and
    // the result has exactly 2n keys.
    const std::string text = small_profile(
        R"("sync_settings": {)" + joined(n, [](int i) { return "\"a" + std::to_string(i) + "\":0"; }) +
        R"(}, "compatible_settings": [{"identifier": "c", "sync_settings": {)" +
        joined(n, [](int i) { return "\"b" + std::to_string(i) + "\":0"; }) + "}}]");
    // Parsed once outside the loop, so the time covers the expansion and not the JSON reading. The
    // result is dereferenced directly, so the text must be a valid profile.
    const auto profile = *tarvelon_core::LensProfile::from_json(text);
    for (auto _ : state) {
        auto out = profile.expand_compatible_settings();
        // Two results are expected, the profile itself and the merged copy for its one setting;
        // with n = 40,000 that copy must hold 80,000 keys. The size is tested first so that out[1]
        // is not read when it does not exist.
        if (out.size() != 2 || out[1].sync_settings->size() != static_cast<std::size_t>(2 * n)) {
            state.SkipWithError("not merged");
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_MergeLargeSyncSettings)->Arg(40000)->Unit(benchmark::kMillisecond);

// n focal lengths without overrides: each entry a copy of the profile.
void BM_ResolveManyInterpolations(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = small_profile(
        R"("interpolations": {)" + joined(n, [](int i) { return "\"" + std::to_string(i + 1) + "\":{}"; }) + "}");
    const auto profile = *tarvelon_core::LensProfile::from_json(text);
    const std::unordered_map<std::string, tarvelon_core::LensProfile> none;
    for (auto _ : state) {
        // Resolving fills parsed_interpolations in the profile it is given, so each pass starts
        // from an unresolved copy. Making that copy counts toward the time.
        auto p = profile;
        tarvelon_core::resolve_interpolations(p, none);
        if (p.parsed_interpolations.size() != static_cast<std::size_t>(n)) state.SkipWithError("not resolved");
        benchmark::DoNotOptimize(p);
    }
    state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ResolveManyInterpolations)->Arg(5000)->Unit(benchmark::kMillisecond);

// Derived profiles of a profile whose bulk is in one member that no copy changes: each
// compatible-settings copy, and each zoom entry, carries that member. The peak heap is
// set against the profile's text.
enum class Bulk : std::int64_t { SyncSettings, Note, CameraMatrix, CompatibleSettings };

// Returns one JSON member of at least the given size, without a trailing comma. The loops append
// whole elements until the size is reached, so the text can run slightly over but is never cut
// inside an element.
std::string bulk_member(Bulk bulk, std::size_t bytes) {
    std::string out;
    switch (bulk) {
    case Bulk::SyncSettings:
        out = R"("sync_settings": {"a": [)";
        while (out.size() < bytes) out += "0,";
        // The loop leaves a comma at the end, so one more 0 closes the list validly.
        out += "0]}";
        break;
    case Bulk::Note:
        out = R"("note": ")" + std::string(bytes, 'n') + "\"";
        break;
    case Bulk::CameraMatrix:
        // Starts with a usable 3 by 3 matrix and grows by rows of zeros, eight bytes each, so
        // 800,000 bytes hold about 100,000 rows. The member is the whole fisheye_params object, so
        // the caller must not write another.
        out = R"("fisheye_params": {"RMS_error": 0, "distortion_coeffs": [0.1, 0.2, 0.3, 0.4], "camera_matrix": [[1000, 0, 960], [0, 1000, 540], [0, 0, 1])";
        while (out.size() < bytes) out += ",[0,0,0]";
        out += "]}";
        break;
    case Bulk::CompatibleSettings:
        out = R"("compatible_settings": [{"identifier": "p-id"})";
        while (out.size() < bytes) out += R"(,{"identifier":"p-id"})";  // copies under the profile's own key
        out += "]";
        break;
    }
    return out;
}

std::string bulky_profile(Bulk bulk, std::size_t bytes, const std::string& extra) {
    std::string text = R"({"name": "p", "identifier": "p-id", "calib_dimension": {"w": 1920, "h": 1080}, )";
    // For CameraMatrix the bulky member already is fisheye_params; writing the ordinary one as
    // well would put the same key into the object twice.
    if (bulk != Bulk::CameraMatrix) {
        text += R"("fisheye_params": {"RMS_error": 0, "camera_matrix": [[1000, 0, 960], [0, 1000, 540], [0, 0, 1]],
                   "distortion_coeffs": [0.1, 0.2, 0.3, 0.4]}, )";
    }
    // As in small_profile, extra comes last and must contain at least one member.
    return text + bulk_member(bulk, bytes) + ", " + extra + "}";
}

// 127 settings of distinct identifiers, added to a database as one file.
void BM_CompatibleCopiesOfABulkyProfile(benchmark::State& state) {
    const auto bulk = static_cast<Bulk>(state.range(0));
    std::string settings;
    for (int i = 0; i < 127; ++i) settings += std::string(i ? "," : "") + R"({"identifier": "c)" + std::to_string(i) + "\"}";
    // When the bulk is itself the compatible_settings array, adding the 127 settings would repeat
    // that key, so a short lens_model member fills the required extra place instead.
    const std::string text =
        bulk == Bulk::CompatibleSettings
            ? bulky_profile(bulk, 800'000, R"("lens_model": "w")")
            : bulky_profile(bulk, 800'000, R"("compatible_settings": [)" + settings + "]");
    peak_memory::MaxPeak peak;
    std::size_t profiles = 0;
    for (auto _ : state) {
        // Opened before the database exists, so that its allocations fall inside the measured
        // span, and passed to peak.add while the database is still alive.
        const peak_memory::Scope scope;
        LensProfileDatabase db;
        db.add_profile(tarvelon_core::JsonText{text}, "p.json");
        profiles = db.profiles().size();
        peak.add(scope);
    }
    state.counters["profiles"] = static_cast<double>(profiles);
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    // Shows whether copies share the bulky member. If each of the 127 copies held its own
    // 800,000-byte note, the ratio would be above 100; with sharing it stays far lower.
    state.counters["peak_per_text_byte"] = static_cast<double>(peak.bytes()) / static_cast<double>(text.size());
    peak.report(state);
}
BENCHMARK(BM_CompatibleCopiesOfABulkyProfile)
    ->Arg(static_cast<std::int64_t>(Bulk::SyncSettings))
    ->Arg(static_cast<std::int64_t>(Bulk::Note))
    ->Arg(static_cast<std::int64_t>(Bulk::CameraMatrix))
    ->Unit(benchmark::kMillisecond);

// A zoom profile of 127 focal lengths without overrides, resolved as the lens loading does.
void BM_ZoomTableOfABulkyProfile(benchmark::State& state) {
    const auto bulk = static_cast<Bulk>(state.range(0));
    std::string table;
    // Gives the keys "10" to "136". The inner parentheses matter: without them the first + would
    // join two character pointers, which does not compile.
    for (int i = 0; i < 127; ++i) table += (i ? "," : "") + ("\"" + std::to_string(10 + i) + "\":{}");
    const std::string text = bulky_profile(bulk, 500'000, R"("interpolations": {)" + table + "}");
    // Parsed before the scope opens, so the peak covers the working copy and its zoom entries
    // rather than the parsing of the text.
    const auto profile = *tarvelon_core::LensProfile::from_json(text);
    const std::unordered_map<std::string, tarvelon_core::LensProfile> none;
    peak_memory::MaxPeak peak;
    std::size_t entries = 0;
    for (auto _ : state) {
        const peak_memory::Scope scope;
        // The copy is made inside the scope on purpose, so whatever it duplicates of the bulky
        // member shows in the peak.
        auto p = profile;
        tarvelon_core::resolve_interpolations(p, none);
        entries = p.parsed_interpolations.size();
        peak.add(scope);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_per_text_byte"] = static_cast<double>(peak.bytes()) / static_cast<double>(text.size());
    peak.report(state);
}
BENCHMARK(BM_ZoomTableOfABulkyProfile)
    ->Arg(static_cast<std::int64_t>(Bulk::SyncSettings))
    ->Arg(static_cast<std::int64_t>(Bulk::Note))
    ->Arg(static_cast<std::int64_t>(Bulk::CameraMatrix))
    ->Arg(static_cast<std::int64_t>(Bulk::CompatibleSettings))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
