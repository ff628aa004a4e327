#pragma once
// The lens-profile database: every profile the system knows, from the user's
// lens_profiles folder (JSON profiles, .tarvelon presets, at most one compressed set)
// and otherwise the built-in compressed set, keyed by identifier or path.

#include "src/core/lens/derived_budget.h"
#include "src/core/lens/lens_profile.h"
#include "support/expected.h"
#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvelon_core {

// One profile file's JSON text, as opposed to a value tree from a compressed set.
struct JsonText {
    std::string_view text;
};

// Why a compressed set was refused; nothing of it was added.
enum class CompressedSetError {
    NotGzip,       // not gzip, or its compressed data is corrupt
    Truncated,     // the gzip stream ends early
    TooLarge,      // it inflates beyond the size a set may have
    OutOfMemory,   // zlib could not get the memory it needs
    BadCbor,       // the inflated bytes are not one well-formed CBOR item
    TooDeep,       // the CBOR nests deeper than the limit
    TooManyItems,  // the CBOR holds more items than the caller allows
    NotAnArray,    // the CBOR item is not an array
};

constexpr std::string_view message(CompressedSetError e) {
    switch (e) {
    case CompressedSetError::NotGzip: return "not gzip data, or the compressed data is corrupt";
    case CompressedSetError::Truncated: return "the gzip data ends early";
    case CompressedSetError::TooLarge: return "inflates beyond the size limit";
    case CompressedSetError::OutOfMemory: return "out of memory while inflating";
    case CompressedSetError::BadCbor: return "not well-formed CBOR";
    case CompressedSetError::TooDeep: return "CBOR nesting limit exceeded";
    case CompressedSetError::TooManyItems: return "more CBOR items than the limit";
    case CompressedSetError::NotAnArray: return "the CBOR item is not an array";
    }
    return "unknown";  // unreachable
}

// Not shareable by itself: the owner keeps it behind a reader-writer lock, loads it
// once under the write lock and looks up under the read lock.
class LensProfileDatabase {
public:
    using ProfileMap = std::unordered_map<std::string, LensProfile>;

    // Fills the database from `<data_dir>/lens_profiles` and a compressed set (the first
    // .cbor.gz of that folder, else the built-in one), resolves the interpolations of
    // every profile (a table beyond what its source may still derive is left out) and
    // marks the database loaded. Problems are logged or skipped.
    void load_all(const std::filesystem::path& data_dir);

    // One file's or one set entry's profiles, under `path` (the file path or entry key).
    // A path ending ".tarvelon" is a preset: stored as text and as a placeholder profile.
    // Compatible-settings copies beyond what the profile may derive (DerivedBudget) are
    // left out with a warning.
    void add_profile(JsonText data, const std::string& path);
    void add_profile(support::json::Value data, const std::string& path);

    // Processes the pairs of one gzip-compressed set; an error (nothing added) when it
    // does not decompress, decode (within `item_limit` CBOR items) or hold an array.
    support::Expected<void, CompressedSetError> add_compressed_set(std::span<const std::uint8_t> gz,
                                                                   std::size_t item_limit = kMaxSetItems);

    // A decoded item takes about 90 bytes, so a small hostile set could otherwise inflate
    // into tens of gigabytes. Measured sets run at 6 to 11 CBOR bytes an item: the desktop
    // application's whole set (8.8 MB) is about a million items.
    static constexpr std::size_t kMaxSetItems = std::size_t{8} << 20;

    // By exact key, else the first profile (in key order) whose path contains `id`,
    // backslashes read as slashes. An empty id matches only an empty key.
    const LensProfile* get_by_id(std::string_view id) const;
    // By exact key: a path or URL text, or a normalised camera identifier.
    const LensProfile* find(std::string_view key) const;

    const ProfileMap& profiles() const { return profiles_; }
    // Preset path (or entry key) -> the preset's JSON text.
    const std::unordered_map<std::string, std::string>& presets() const { return presets_; }
    // `__version` of the last compressed set read; 0 when missing or not an unsigned
    // integer; a larger number keeps its low 32 bits (with a warning).
    std::uint32_t version() const { return version_; }
    bool loaded() const { return loaded_; }

    // The compressed set load_all reads when the user folder has none; the built-in one
    // unless replaced (tests).
    void set_builtin_set(std::span<const std::uint8_t> gz) { builtin_ = gz; }

    // What the derived profiles of all sources may take together beyond their own shares.
    static constexpr std::size_t kDerivedReserveBytes = std::size_t{64} << 20;
    // Replaces what is left of that reserve (tests).
    void set_derived_reserve(std::size_t bytes) { derived_reserve_ = bytes; }

private:
    void add_parsed(LensProfile profile, const std::string& path);
    // True when `key` is taken; reported while loading (the profile from `path` is dropped).
    bool taken(const std::string& key, const std::string& path) const;
    // With its checksum when the camera matrix has two rows.
    void insert_with_checksum(std::string key, LensProfile profile);
    void insert(std::string key, LensProfile profile);

    ProfileMap profiles_;
    std::set<std::string, std::less<>> keys_in_order_;  // the substring scan's fixed order
    std::unordered_map<std::string, std::string> presets_;
    // Path of each profile file or entry read -> bytes its derived profiles may still
    // take; the interpolation tables are charged to it when load_all resolves them.
    std::unordered_map<std::string, std::size_t> derived_left_;
    // What the derived profiles of all sources together may take beyond their own
    // shares: room for the rare large zoom profile whose copies each get a table, a
    // fixed amount so that the whole stays linear in the input.
    std::size_t derived_reserve_ = kDerivedReserveBytes;
    std::uint32_t version_ = 0;
    bool loaded_ = false;
    std::optional<std::span<const std::uint8_t>> builtin_;
};

// The canonical path of the camera-presets folder beside the host executable (or below
// the working folder), or an empty text.
std::string find_lens_directory();

namespace detail {
// Gzip (one member) inflated in 32 KiB steps; an error when it is not gzip, is cut short
// or inflates beyond `limit` bytes.
support::Expected<std::string, CompressedSetError> gunzip(std::span<const std::uint8_t> gz, std::size_t limit);
// find_lens_directory for the executable at `exe` (empty when unknown).
std::string find_lens_directory_from(const std::filesystem::path& exe);
// CRC-32 (zlib's) as eight lowercase hexadecimal digits.
std::string crc32_hex(std::string_view bytes);
}  // namespace detail

}  // namespace tarvelon_core
