/*
 * Builds an in-memory table of lens profiles from a folder tree and a gzip-compressed CBOR set,
 * then finds them by key or part of a path. Files and set entries meet in add_profile, which keeps
 * presets as raw text plus a placeholder and hands parsed profiles to add_parsed, where derived
 * copies are made within a memory budget. insert keeps the profile map and the ordered key set in
 * step, as get_by_id requires. load_all resolves interpolations last, when the profiles they may
 * refer to are present. The camera-presets folder search at the end shares no database state.
 */
#include "src/core/lens/lens_profile_database.h"

#include "src/core/lens/lens_profile_interpolation.h"
#include "src/core/lens_profiles/builtin_lens_set.h"
#include "support/cast.h"
#include "support/cbor.h"
#include "support/crc32.h"
#include "support/debug_text.h"
#include "support/log.h"
#include "support/number_text.h"
#include "support/utf8.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace tarvelon_core {

namespace fs = std::filesystem;
using support::json::Value;

namespace {

constexpr std::string_view kTarget = "tarvelon_core::lens_profile_database";

// Profile folders are outside input: a file or set larger than this is skipped rather
// than read. The built-in set of the desktop application inflates to under 9 MB.
constexpr std::size_t kMaxFileBytes = 256u << 20;

std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Gives the whole file or nothing: a file that shrinks between the size query and the read comes
// up short and is refused. An empty file yields an empty text, not nullopt.
std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxFileBytes) return std::nullopt;
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::string data(static_cast<std::size_t>(size), '\0');
    f.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (static_cast<std::size_t>(f.gcount()) != data.size()) return std::nullopt;
    return data;
}

// The checksum text of a profile: {identifier}|{w}{h}|{fx}{fy}|{cx}{cy}|{k0}{k1}{k2}{k3}.
std::string checksum_text(const LensProfile& p) {
    // The caller must have checked that the matrix has at least two rows, since m[0] and m[1] are
    // read without a test.
    const auto& m = p.fisheye_params.camera_matrix;
    const auto& k = p.fisheye_params.distortion_coeffs;
    auto d8 = [](double v) { return support::fixed_decimal(v, 8); };
    // Missing coefficients count as 0.0, so a profile with two coefficients gives the same text as
    // one that spells out two trailing zeros.
    auto coeff = [&](std::size_t i) { return d8(i < k.size() ? k[i] : 0.0); };
    return fmt::format("{}|{}{}|{}{}|{}{}|{}{}{}{}", p.identifier, p.calib_dimension.w, p.calib_dimension.h,
                       d8(m[0][0]), d8(m[1][1]), d8(m[0][2]), d8(m[1][2]), coeff(0), coeff(1), coeff(2),
                       coeff(3));
}

// The comparison is case-sensitive, and the whole suffix including the dot must match.
bool is_preset_path(std::string_view path) { return path.ends_with(".tarvelon"); }

LensProfile preset_placeholder(const std::string& path) {
    LensProfile p;
    const auto slash = path.rfind('/');
    // The suffix is 9 characters long, so "presets/wide.tarvelon" gives the name "wide". Callers
    // pass only paths that end in the suffix, which keeps the subtraction from going below zero.
    const std::string_view file = slash == std::string::npos ? std::string_view(path)
                                                              : std::string_view(path).substr(slash + 1);
    // A file named just ".tarvelon" is a dot-file whose stem is its whole name.
    p.name = file == ".tarvelon" ? std::string(file) : std::string(file.substr(0, file.size() - 9));
    p.path_to_file = path;
    // The checksum covers the path, not the preset's content, which is not parsed here.
    p.checksum = detail::crc32_hex(path);
    return p;
}

// A set's version: an unsigned integer kept to its low 32 bits, anything else 0. A
// version does not reach 2^32 in practice; one that does is reported, not wrapped
// silently.
std::uint32_t set_version(const support::cbor::Item& value) {
    if (value.kind != support::cbor::Item::Kind::Unsigned) return 0;
    if (auto v = support::checked_cast<std::uint32_t>(value.number)) return *v;
    // Masking keeps the low half of the number: 4294967301, which is 2^32 + 5, is read as 5.
    const auto low = static_cast<std::uint32_t>(value.number & 0xFFFF'FFFFu);
    support::log_warn(kTarget, "Lens profile set version {} does not fit in 32 bits, read as {}", value.number, low);
    return low;
}

}  // namespace

namespace detail {

support::Expected<std::string, CompressedSetError> gunzip(std::span<const std::uint8_t> gz, std::size_t limit) {
    using support::unexpected;
    z_stream z{};
    // 15 is the largest window size and the added 16 makes zlib accept only a gzip wrapper, so raw
    // deflate or zlib-wrapped data is refused.
    if (const int rc = inflateInit2(&z, 15 + 16); rc != Z_OK) {
        return unexpected(rc == Z_MEM_ERROR ? CompressedSetError::OutOfMemory : CompressedSetError::NotGzip);
    }
    std::string out;
    std::array<unsigned char, 32 * 1024> step{};
    std::size_t offered = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // New input is offered only once zlib has used up the last piece. Pieces of at most 32 KiB
        // also keep the length within uInt, which can be narrower than size_t.
        if (z.avail_in == 0 && offered < gz.size()) {
            const std::size_t n = std::min<std::size_t>(gz.size() - offered, step.size());
            z.next_in = const_cast<Bytef*>(gz.data() + offered);  // zlib does not write input
            z.avail_in = static_cast<uInt>(n);
            offered += n;
        }
        z.next_out = step.data();
        z.avail_out = static_cast<uInt>(step.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // The output buffer is offered in full on each pass, so whatever zlib left unused tells
        // how much it wrote.
        const std::size_t produced = step.size() - z.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            // Z_BUF_ERROR: no progress possible, the input ended inside the stream.
            if (rc == Z_BUF_ERROR) return unexpected(CompressedSetError::Truncated);
            if (rc == Z_MEM_ERROR) return unexpected(CompressedSetError::OutOfMemory);
            return unexpected(CompressedSetError::NotGzip);
        }
        // Checked before the append, so the result does not grow past the limit, however strongly
        // the input is compressed. Output of exactly `limit` bytes is still accepted.
        if (out.size() + produced > limit) {
            inflateEnd(&z);
            return unexpected(CompressedSetError::TooLarge);
        }
        out.append(reinterpret_cast<const char*>(step.data()), produced);
        // All input is used and nothing came out, yet the stream has not ended, so another pass
        // could make no progress.
        if (rc == Z_OK && produced == 0 && z.avail_in == 0 && offered == gz.size()) {
            inflateEnd(&z);
            return unexpected(CompressedSetError::Truncated);
        }
    }
    // Reached only at the end of the first gzip member; bytes after it are not looked at.
    inflateEnd(&z);
    return out;
}

// Padding to eight digits keeps leading zeros: a CRC of 0x1a becomes "0000001a".
std::string crc32_hex(std::string_view bytes) { return fmt::format("{:08x}", support::crc32(bytes)); }

CompressedSetError to_set_error(support::cbor::CborError e) {
    using support::cbor::CborError;
    switch (e) {
    case CborError::TooDeep: return CompressedSetError::TooDeep;
    case CborError::TooManyItems: return CompressedSetError::TooManyItems;
    case CborError::Truncated:
    case CborError::ReservedInfo:
    case CborError::UnexpectedBreak:
    case CborError::BadChunk:
    case CborError::InvalidUtf8:
    case CborError::BadSimple:
    case CborError::TrailingBytes:
    case CborError::NonTextKey:
    case CborError::NotJson: return CompressedSetError::BadCbor;
    }
    return CompressedSetError::BadCbor;  // unreachable
}

}  // namespace detail

void LensProfileDatabase::insert(std::string key, LensProfile profile) {
    // The set takes a copy first because the next statement moves the key away. Both containers
    // must hold the same keys, as get_by_id looks up each ordered key with at().
    keys_in_order_.insert(key);
    profiles_.insert_or_assign(std::move(key), std::move(profile));
}

void LensProfileDatabase::add_profile(JsonText data, const std::string& path) {
    if (is_preset_path(path)) {
        // Presets skip the check for a taken key: a later preset under the same path replaces both
        // the placeholder and the text.
        insert(path, preset_placeholder(path));
        presets_.insert_or_assign(path, std::string(data.text));
        return;
    }
    auto parsed = LensProfile::from_json(data.text);
    if (!parsed) {
        support::log_error(kTarget, "Error parsing lens profile: {}: {}", path, parsed.error().to_string());
        return;
    }
    add_parsed(std::move(*parsed), path);
}

void LensProfileDatabase::add_profile(Value data, const std::string& path) {
    if (is_preset_path(path)) {
        std::string text;
        try {
            // The text is written before anything is stored, so a failure here leaves neither a
            // placeholder nor a preset entry.
            text = support::json::write(data);
        } catch (const std::exception&) {
            return;  // a value with no JSON text: the entry is skipped
        }
        insert(path, preset_placeholder(path));
        presets_.insert_or_assign(path, std::move(text));
        return;
    }
    auto parsed = LensProfile::from_value(std::move(data));
    if (!parsed) {
        support::log_error(kTarget, "Error parsing lens profile: {}: {}", path, parsed.error().to_string());
        return;
    }
    // from_value leaves the radial limit alone, unlike from_json in the other overload. It has to
    // be set before add_parsed, which builds the copies from this profile.
    parsed->update_radial_distortion_limit();
    add_parsed(std::move(*parsed), path);
}

bool LensProfileDatabase::taken(const std::string& key, const std::string& path) const {
    auto existing = profiles_.find(key);
    if (existing == profiles_.end()) return false;
    // The answer is the same in either state; only the warning depends on loading still being in
    // progress.
    if (!loaded_) {
        support::log_warn(kTarget, "Lens profile already present: {}, path_to_file: {} from {}", key, path,
                          existing->second.path_to_file);
    }
    return true;
}

void LensProfileDatabase::insert_with_checksum(std::string key, LensProfile profile) {
    // The checksum is taken over the final field values, just before the profile is moved into the
    // map. With fewer than two matrix rows, the checksum field stays as it came.
    if (profile.fisheye_params.camera_matrix.size() >= 2) profile.checksum = detail::crc32_hex(checksum_text(profile));
    insert(std::move(key), std::move(profile));
}

void LensProfileDatabase::add_parsed(LensProfile profile, const std::string& path) {
    profile.path_to_file = path;
    auto key_of = [&](const std::string& identifier) { return identifier.empty() ? path : identifier; };
    // The profile itself, then its compatible-settings copies one at a time, each checked
    // for its key before it is built and charged to what the profile may derive.
    DerivedBudget budget = DerivedBudget::for_source(profile, derived_reserve_);
    const Shared<std::vector<Value>> settings = profile.compatible_settings;  // shared, not copied
    std::optional<CompatibleCopies> copies;
    if (!settings.empty()) copies.emplace(profile);
    // The first profile to claim a key keeps it. When the source profile is dropped here, its
    // copies are still tried under their own keys.
    if (std::string key = key_of(profile.identifier); !taken(key, path)) {
        insert_with_checksum(std::move(key), std::move(profile));
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const Value& e = settings[i];
        if (!e.is_object()) continue;
        // A copy with an empty identifier falls back to the path. If the source profile has no
        // identifier either, that key is already taken and the copy is skipped.
        std::string key = key_of(copies->identifier(e));
        // Tested before the budget is charged, so an entry dropped as a duplicate uses up none of
        // it.
        if (taken(key, path)) continue;
        // The first copy that does not fit ends the loop, so later entries are left out even if
        // they are smaller.
        if (!budget.take(copies->size(e))) {
            support::log_warn(kTarget,
                              "Compatible settings of lens profile {} left out from entry {} on: the copies would take "
                              "too much memory",
                              path, i);
            break;
        }
        insert_with_checksum(std::move(key), copies->make(e));
    }
    // What remains is kept by path, so that load_all can charge interpolation tables to the same
    // allowance.
    derived_left_.insert_or_assign(path, budget.left());
}

support::Expected<void, CompressedSetError> LensProfileDatabase::add_compressed_set(std::span<const std::uint8_t> gz,
                                                                                   std::size_t item_limit) {
    auto bytes = detail::gunzip(gz, kMaxFileBytes);
    if (!bytes) return support::unexpected(bytes.error());
    auto decoded = support::cbor::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
        support::cbor::kDepthLimit, item_limit);
    *bytes = std::string();
    // The inflated bytes have been released by now, so they do not occupy memory beside the
    // decoded tree while profiles are built. The refusals up to here come before the first
    // insertion, which is why an error means nothing was added.
    if (!decoded) return support::unexpected(detail::to_set_error(decoded.error().kind));
    if (decoded->kind != support::cbor::Item::Kind::Array) return support::unexpected(CompressedSetError::NotAnArray);

    for (support::cbor::Item& pair : decoded->items) {
        // A malformed pair is local to itself.
        if (pair.kind != support::cbor::Item::Kind::Array || pair.items.size() != 2 || !pair.items[0].is_text()) {
            continue;
        }
        // Key and value are moved out and the pair is emptied, so the decoded tree shrinks as the
        // profiles grow.
        const std::string key = std::move(pair.items[0].text);
        support::cbor::Item value = std::move(pair.items[1]);
        pair.items.clear();
        // If the key occurs more than once, the last one decides the version.
        if (key == "__version") {
            version_ = set_version(value);
            continue;
        }
        // Other keys with this prefix are passed over and do not become profiles.
        if (key.starts_with("__")) continue;
        auto json = support::cbor::to_json(std::move(value));
        if (!json) {
            if (!is_preset_path(key)) {
                support::log_error(kTarget, "Error parsing lens profile: {}: {}", key, message(json.error().kind));
            }
            continue;
        }
        add_profile(std::move(*json), key);
    }
    // Success means the set itself could be read; entries may still have been skipped on the way.
    return {};
}

void LensProfileDatabase::load_all(const fs::path& data_dir) {
    // The level is tested first because the directory search touches the file system and can log a
    // warning of its own, work that is wasted when the message is not shown.
    if (support::logger(kTarget).should_log(spdlog::level::info)) {
        support::log_info(kTarget, "Lens profiles directory: {}", find_lens_directory());
    }
    const auto start = std::chrono::steady_clock::now();

    bool set_read = false;
    const fs::path folder = data_dir / "lens_profiles";
    std::error_code ec;
    // The folder must exist, open without error and hold at least one entry.
    const bool listable = fs::exists(fs::status(folder, ec)) && !ec &&
                          fs::directory_iterator(folder, ec) != fs::directory_iterator() && !ec;
    if (listable) {
        support::log_info(kTarget, "Loading lens profiles from {}", support::utf8::lossy(folder.string()));
        // Depth first, in listing order, links not followed; a failing entry is skipped.
        std::vector<fs::directory_iterator> walk;
        walk.emplace_back(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) walk.clear();
        while (!walk.empty()) {
            auto& it = walk.back();
            if (it == fs::directory_iterator()) {
                walk.pop_back();
                continue;
            }
            // The entry is copied because advancing the iterator would change what it refers to.
            const fs::directory_entry entry = *it;
            // The iterator advances before a subfolder is pushed: growing `walk` may move its
            // elements and leave `it` dangling, so `it` must not be used after the push.
            it.increment(ec);
            // An end iterator makes the next pass drop this folder and continue with its parent.
            if (ec) walk.back() = fs::directory_iterator();

            const fs::path& p = entry.path();
            const std::string text = slashes(support::utf8::lossy(p.native()));
            if (text.ends_with(".json") || text.ends_with(".tarvelon")) {
                auto data = read_file(p);
                // Text that is not valid UTF-8 is skipped without a message. The key is the path
                // with forward slashes, whatever the platform writes.
                if (data && support::utf8::is_valid(*data)) add_profile(JsonText{*data}, text);
            } else if (text.ends_with(".cbor.gz") && !set_read) {
                if (auto data = read_file(p)) {
                    // A refused set is skipped without a message and does not count as read.
                    set_read = add_compressed_set(std::span<const std::uint8_t>(
                                                      reinterpret_cast<const std::uint8_t*>(data->data()), data->size()))
                                   .has_value();
                }
            }

            std::error_code sec;
            if (entry.is_directory(sec) && !entry.is_symlink(sec)) {
                fs::directory_iterator sub(p, fs::directory_options::skip_permission_denied, sec);
                if (!sec) walk.push_back(std::move(sub));
            }
        }
    }

    // Runs after the folder walk, so for parsed profiles the user's files claim their keys before
    // the built-in entries. The result is ignored: a refused set leaves the profiles loaded so far
    // usable.
    if (!set_read) (void)add_compressed_set(builtin_ ? *builtin_ : detail::builtin_lens_set());

    // Lookups read this copy while the loop changes the originals, so a profile does not pick up
    // tables that were resolved earlier in the same loop. The copy must outlive the loop, since
    // `lookup` returns pointers into it.
    const ProfileMap snapshot = profiles_;
    auto lookup = [&snapshot](const std::string& key) -> const LensProfile* {
        auto it = snapshot.find(key);
        return it == snapshot.end() ? nullptr : &it->second;
    };
    SizeCache snapshot_sizes;
    for (auto& [key, profile] : profiles_) {
        // A file's or entry's tables share what its profile may derive with its copies.
        auto left = derived_left_.find(profile.path_to_file);
        // Preset placeholders do not pass through add_parsed and may have no stored remainder, so
        // they get a fresh budget.
        DerivedBudget budget = left != derived_left_.end() ? DerivedBudget(left->second, derived_reserve_)
                                                           : DerivedBudget::for_source(profile, derived_reserve_);
        if (!resolve_interpolations_within(profile, lookup, budget, snapshot_sizes)) {
            support::log_warn(kTarget, "Interpolations of lens profile {} left out: the table would take too much memory",
                              key);
        }
        // The remainder is written back for the next profile from the same path: if 1000 bytes
        // were left and this table leaves 400, the next one starts from 400.
        if (left != derived_left_.end()) left->second = budget.left();
    }
    derived_left_.clear();

    if (support::logger(kTarget).should_log(spdlog::level::info)) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const double ms = std::max(0.0, std::chrono::duration<double, std::milli>(elapsed).count());
        support::log_info(kTarget, "Loaded {} lens profiles in {}ms", profiles_.size(), support::fixed_decimal(ms, 3));
    }
    loaded_ = true;
}

// Null when the key is unknown. Later insertions under other keys leave the returned pointer
// valid, but one under the same key overwrites the profile it points to.
const LensProfile* LensProfileDatabase::find(std::string_view key) const {
    auto it = profiles_.find(std::string(key));
    return it == profiles_.end() ? nullptr : &it->second;
}

const LensProfile* LensProfileDatabase::get_by_id(std::string_view id) const {
    if (const LensProfile* p = find(id)) return p;
    // Every path contains the empty text; matching it would pick an arbitrary profile.
    if (id.empty()) return nullptr;
    // Only the search text and the path are converted, not the key tried above. For example,
    // "sets\wide" finds a profile whose path contains "sets/wide".
    const std::string needle = slashes(std::string(id));
    // The ordered keys make the choice repeatable when several paths match; the hash map's own
    // order could vary.
    for (const std::string& key : keys_in_order_) {
        const LensProfile& p = profiles_.at(key);
        const std::string& path = p.path_to_file;
        // Copy only the rare path that has backslashes to turn.
        const bool found = path.find('\\') == std::string::npos ? path.find(needle) != std::string::npos
                                                                 : slashes(path).find(needle) != std::string::npos;
        if (found) return &p;
    }
    return nullptr;
}

// ---- Camera-presets folder --------------------------------------------------------------

namespace {

std::optional<fs::path> executable_path() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    // Called with no room, this only reports the size needed, including the terminating zero that
    // the resize below removes.
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (size == 0 || _NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return fs::path(buf);
#else
    std::error_code ec;
    // Where this link cannot be read, the executable counts as unknown.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
#endif
}

// The canonical form of `p` when it exists and its metadata can be read.
std::optional<fs::path> existing_canonical(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    (void)fs::status(c, ec);
    if (ec) return std::nullopt;
    return c;
}

}  // namespace

// An unknown executable becomes an empty path, which leaves only the working folder to search.
std::string find_lens_directory() { return detail::find_lens_directory_from(executable_path().value_or(fs::path())); }

std::string detail::find_lens_directory_from(const fs::path& exe) {
    static constexpr std::array<std::string_view, 4> kCandidates{
        "../Resources/camera_presets/", "./resources/camera_presets/", "./camera_presets/", "./lens_profiles/"};
    std::optional<fs::path> exe_dir;
    if (exe.has_parent_path()) exe_dir = exe.parent_path();

    for (std::string_view candidate : kCandidates) {
        // Each candidate is tried against the working folder and then the executable's folder
        // before the next candidate. With /opt/app/bin/host, the first one also covers
        // /opt/app/Resources/camera_presets.
        if (auto c = existing_canonical(fs::path(candidate))) return c->string();
        if (exe_dir) {
            if (auto c = existing_canonical(*exe_dir / fs::path(candidate))) return c->string();
        }
    }

    std::error_code ec;
    std::optional<fs::path> beside;
    if (exe_dir) {
        auto c = fs::canonical(*exe_dir / "./camera_presets/", ec);
        if (!ec) beside = c;
    }
    if (!beside) {
        support::log_warn(kTarget, "Unknown lens directory: {}, exe: {}", kCandidates[0],
                          exe_dir ? "Some(" + support::debug_str(exe_dir->string()) + ")" : std::string("None"));
        if (auto c = existing_canonical(fs::path(kCandidates[0]))) return c->string();
        return {};
    }
    (void)fs::status(*beside, ec);
    if (ec) {
        std::error_code ignored;
        fs::create_directories(*beside, ignored);
    }
    return beside->string();
}

}  // namespace tarvelon_core
