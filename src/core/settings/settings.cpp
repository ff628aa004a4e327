/*
 * Works out one per-user data folder, creates it, and reads a settings file in it into a store
 * that is only read afterwards; separately, it turns basE91 text back into the bytes of the zlib
 * stream it holds. The folder rule, the parser and the loader take their inputs as arguments,
 * while the two init functions run them once per process and keep the result. Asking for the
 * settings first also resolves and creates the folder, because the store is loaded from its path.
 * Missing or malformed settings give an empty store rather than an error, whereas inflating
 * reports why it failed.
 */
#include "src/core/settings/settings.h"

#include "motion-meta/src/io_error.h"
#include "motion-meta/src/util/debug_text.h"
#include "support/base91.h"
#include "support/log.h"
#include "support/text_file.h"
#include "support/utf8.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

namespace tarvelon_core::settings {
namespace {

constexpr std::string_view kTarget = "tarvelon_core::settings";

// `part` after `base`, with a "/" between them unless base already ends in one.
std::string join(std::string_view base, std::string_view part) {
    std::string out(base);
    // An empty base gets no separator, so the result would be a relative path; callers rule out an
    // empty folder first. Both "/a" and "/a/" joined with "b" give "/a/b".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
    return out;
}

std::optional<std::string_view> non_empty(std::optional<std::string_view> s) {
    return s && !s->empty() ? s : std::nullopt;
}

// The home folder of the user database's entry for `uid`, read with a buffer of the size
// the system recommends (`fallback` when it gives none); an entry too large for that
// buffer counts as none.
std::optional<std::string> user_home(uid_t uid, long fallback) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = fallback;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 alone does not mean success: getpwuid_r also returns 0 when the user has no
    // entry and then leaves found null.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        entry.pw_dir == nullptr) {
        return std::nullopt;
    }
    // pw_dir points into the local buffer, so the text has to be copied before returning.
    return std::string(entry.pw_dir);
}

std::string compute_data_dir() {
    const char* home = std::getenv("HOME");
    // The real user's entry is looked up only when HOME gives no home.
    const bool home_set = home != nullptr && *home != '\0';
    const std::optional<std::string> real_home = home_set ? std::nullopt : user_home(::getuid(), 512);
    const std::optional<std::string> effective_home = user_home(::geteuid(), 1024);
    // The views point into real_home and effective_home, which outlive the call below; its result
    // is a string of its own.
    auto view = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    return data_dir_for(home_set ? std::optional<std::string_view>(home) : std::nullopt, view(real_home),
                        view(effective_home));
}

}  // namespace

std::string data_dir_for(std::optional<std::string_view> home_env, std::optional<std::string_view> real_user_home,
                         std::optional<std::string_view> effective_user_home) {
    std::optional<std::string_view> home = non_empty(home_env) ? non_empty(home_env) : non_empty(real_user_home);
    // With HOME "/Users/a" and an effective home of "/var/root", the result is
    // "/var/root/Library/Application Support/Tarvelon"; HOME counts only when this lookup gives
    // nothing.
    if (non_empty(effective_user_home)) home = effective_user_home;
    if (!home) return {};
    return join(join(join(*home, "Library"), "Application Support"), "Tarvelon");
}

void create_data_dir(const std::string& data_dir) {
    if (data_dir.empty()) return;
    std::error_code ignored;
    // An existing folder is no error here. The lens-profile folder lies below this one, so a
    // parent that cannot be created normally shows up in the logged failure of the second call.
    std::filesystem::create_directories(data_dir, ignored);
    const std::string lens_dir = join(data_dir, kLensProfilesFolderName);
    std::error_code ec;
    std::filesystem::create_directories(lens_dir, ec);
    if (ec) {
        support::log_error(kTarget, "Failed to create lens profiles directory at {}: {}",
                           motion_meta::util::debug_str(lens_dir), motion_meta::IoError::from_errno(ec.value()).text());
    }
}

const std::string& init_data_dir() {
    // The static is initialised once, with concurrent first callers waiting for it, so a later
    // change of HOME has no effect.
    static const std::string dir = [] {
        std::string d = compute_data_dir();
        create_data_dir(d);
        return d;
    }();
    return dir;
}

std::optional<support::json::Value> SettingsStore::get(std::string_view key) const {
    std::shared_lock lock(lock_);
    const auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    // The copy is made while the lock is still held, so the caller's value does not depend on it
    // afterwards.
    return it->second;
}

std::size_t SettingsStore::size() const {
    std::shared_lock lock(lock_);
    return values_.size();
}

SettingsMap parse_settings(std::string_view text) {
    SettingsMap out;
    if (!support::utf8::is_valid(text)) return out;
    try {
        auto value = support::json::parse(text);
        if (!value || !value->is_object()) return out;
        // The reader already keeps the last value of a repeated key.
        for (auto& [key, member] : value->items()) out.insert_or_assign(key, std::move(member));
    } catch (const std::exception&) {
        // Drops members already moved in, so the result is either the whole object or nothing.
        out.clear();
    }
    return out;
}

std::shared_ptr<const SettingsStore> load_settings(const std::string& data_dir) {
    if (data_dir.empty()) return std::make_shared<const SettingsStore>(SettingsMap{});
    const std::string path = join(data_dir, kSettingsFileName);
    support::log_info(kTarget, "Settings file path: {}", path);
    return std::make_shared<const SettingsStore>(parse_settings(support::read_text_file(path).value_or(std::string())));
}

std::shared_ptr<const SettingsStore> init_settings() {
    static const std::shared_ptr<const SettingsStore> store = load_settings(init_data_dir());
    return store;
}

support::Expected<std::vector<std::uint8_t>, std::string> inflate_zlib(std::span<const std::uint8_t> bytes,
                                                                       std::size_t limit) {
    using support::unexpected;
    // Input is offered 32 KiB at a time; output grows from what actually comes out, never
    // from a size the stream claims.
    constexpr std::size_t kInputStep = 32 * 1024;
    // Zeroed fields select zlib's default allocator and tell inflateInit that no input is
    // available yet.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return unexpected(std::string("cannot start the zlib decoder"));
    // Declared only after inflateInit has succeeded; it frees the decoder state on every return
    // below and when the vector throws.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};

    // Never grows beyond limit. The first reservation is four times the input, capped at limit:
    // 1000 bytes reserve 4000. Comparing with limit / 4 keeps the multiplication from overflowing.
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 64 * 1024> step{};
    std::size_t offered = 0;
    try {
        // Room for a typical ratio, taken from the bytes actually given, saves most of
        // the regrowth copies.
        out.reserve(bytes.size() < limit / 4 ? bytes.size() * 4 : limit);
        for (;;) {
            // New input is handed over only once the last piece is used up: 70000 bytes go in as
            // 32768, 32768 and 4464. After that, inflate may still deliver pending output before
            // it reports that it cannot go on.
            if (z.avail_in == 0 && offered < bytes.size()) {
                const std::size_t n = std::min(bytes.size() - offered, kInputStep);
                z.next_in = const_cast<Bytef*>(bytes.data() + offered);  // zlib does not write input
                z.avail_in = static_cast<uInt>(n);
                offered += n;
            }
            z.next_out = step.data();
            z.avail_out = static_cast<uInt>(step.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            const std::size_t produced = step.size() - z.avail_out;
            switch (rc) {
            case Z_OK:
            case Z_STREAM_END: break;
            // No progress was possible: the input ended inside the stream.
            case Z_BUF_ERROR: return unexpected(std::string("unexpected end of the zlib stream"));
            case Z_NEED_DICT: return unexpected(std::string("the zlib stream needs a preset dictionary"));
            case Z_MEM_ERROR: return unexpected(std::string("out of memory"));
            default: return unexpected(std::string(z.msg != nullptr ? z.msg : "corrupt zlib stream"));
            }
            // Checked before appending, so out.size() stays at or below limit and the subtraction
            // cannot wrap. With a limit of 100000, a first full step of 65536 fits, but a second
            // exceeds the remaining 34464 and is refused.
            if (produced > limit - out.size()) {
                return unexpected(fmt::format("the zlib stream inflates to more than {} bytes", limit));
            }
            out.insert(out.end(), step.data(), step.data() + produced);
            // Tested after the append, because the call that reaches the end can also deliver the
            // last bytes.
            if (rc == Z_STREAM_END) return out;
        }
    } catch (const std::bad_alloc&) {
        return unexpected(std::string("out of memory"));
    } catch (const std::length_error&) {
        return unexpected(std::string("out of memory"));
    }
}

std::optional<std::vector<std::uint8_t>> inflate_base91(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Uses the default limit, kMaxInflatedBytes; the reason for a failure is dropped here.
    auto inflated = inflate_zlib(support::base91::decode(text));
    if (!inflated) return std::nullopt;
    return std::move(*inflated);
}

}  // namespace tarvelon_core::settings
