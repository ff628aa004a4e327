#pragma once
// What the effect shares with the companion desktop application: its data folder (user
// lens profiles, the default preset, the log file) and its settings file, read once per
// process into a read-only store; and the compact byte text of project files (a zlib
// stream written as basE91).

#include "support/expected.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvelon_core::settings {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kLensProfilesFolderName = "lens_profiles";

// The data folder's path, computed (and created) on the first call and the same text for
// the life of the process; empty when no home folder can be found at all, in which case
// nothing is created. Thread-safe.
const std::string& init_data_dir();

// The data-folder rule: the home is HOME, else the real user's home from the user
// database; the effective user's home from the user database replaces it whenever there
// is one. Each argument is none when unset or without an entry; an empty text counts as
// none, so a folder is never placed relative to the working folder. Empty when no home
// is left.
std::string data_dir_for(std::optional<std::string_view> home_env, std::optional<std::string_view> real_user_home,
                         std::optional<std::string_view> effective_user_home);

// Creates the folder and its lens-profile folder with all missing parents. A failure for
// the folder is ignored, one for the lens-profile folder is logged. An empty path
// creates nothing.
void create_data_dir(const std::string& data_dir);

using SettingsMap = std::unordered_map<std::string, support::json::Value>;

// The desktop application's settings: filled once, then only read. Shareable.
class SettingsStore {
public:
    explicit SettingsStore(SettingsMap values) : values_(std::move(values)) {}

    // A copy of the value under `key`; none when the key is absent.
    std::optional<support::json::Value> get(std::string_view key) const;
    std::size_t size() const;

private:
    mutable std::shared_mutex lock_;  // guards values_
    SettingsMap values_;
};

// The store, read from the data folder's settings file on the first call; the same
// store for the life of the process. Thread-safe.
std::shared_ptr<const SettingsStore> init_settings();

// The store of the settings file in `data_dir` (logged at Info); empty when the file is
// missing, unreadable, not UTF-8 or not one JSON object, or when data_dir is empty.
std::shared_ptr<const SettingsStore> load_settings(const std::string& data_dir);

// The members of one JSON object (surrounding whitespace allowed), a later member
// replacing an earlier one of the same key; empty for text that is not UTF-8 or not
// exactly one object.
SettingsMap parse_settings(std::string_view text);

// No more is inflated from one text: a few kilobytes of zlib stream could otherwise ask
// for any amount of memory.
inline constexpr std::size_t kMaxInflatedBytes = std::size_t{1} << 30;

// The bytes of one complete zlib stream (bytes after its end are ignored), grown as they
// come, or the reason it cannot be inflated: a damaged stream, one that ends before its
// end marker, or more than `limit` bytes.
support::Expected<std::vector<std::uint8_t>, std::string> inflate_zlib(std::span<const std::uint8_t> bytes,
                                                                       std::size_t limit = kMaxInflatedBytes);

// The bytes of a compact byte text: basE91 (characters outside the alphabet skipped)
// holding a zlib stream. None for the empty text and for any fault of the stream.
std::optional<std::vector<std::uint8_t>> inflate_base91(std::string_view text);

}  // namespace tarvelon_core::settings
