/*
 * Counts the users of each URL location, so that the platform is asked for access on the first
 * start and told to stop only in a later pass over idle entries. The counts sit in a State shared
 * by the registry and its release thread: a mutex covers them, while the deadline can also be read
 * without it. Bookmark creation holds a start and stop pair around its platform calls, and
 * resolution does so for a project file that exists. A start and its stop must name the same
 * location with the same folder flag, since both go into the key.
 */
#include "src/core/filesystem/apple.h"

#include "motion-meta/src/util/debug_text.h"
#include "src/core/filesystem/filesystem.h"
#include "src/core/filesystem/url_pvt.h"
#include "src/core/settings/settings.h"
#include "support/base91.h"
#include "support/crc32.h"
#include "support/log.h"
#include "support/utf8.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvelon_core::filesystem::apple {

namespace cf = platform::apple;

namespace {

constexpr std::string_view kTarget = "tarvelon_core::filesystem::apple";
constexpr std::uint64_t kReleaseDelaySeconds = 10;

// Borrows the text without copying it, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Bookmark texts grant access to files: the log shows their size and checksum only.
std::string secret_summary(std::string_view text) {
    // The checksum lets equal texts be matched across log lines without writing them out.
    return fmt::format("<{} chars, crc32 {:08X}>", text.size(), support::crc32(text));
}

// One zlib stream at level 9; empty when zlib cannot make it.
std::vector<std::uint8_t> deflate9(std::span<const std::uint8_t> bytes) {
    // compressBound returns slightly more than its input; staying below half the range keeps that
    // sum, and the casts to uLong, from overflowing.
    if (bytes.size() > std::numeric_limits<uLong>::max() / 2) return {};
    // In and out value: zlib takes it as the room in the buffer and replaces it with the bytes
    // written, which is why the buffer is cut to it afterwards.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9) != Z_OK) return {};
    out.resize(size);
    return out;
}

}  // namespace

std::string scoped_url_key(std::string_view location, bool folder) {
    if (!is_url(location)) return {};
    auto parsed = detail::parse_url(location);
    if (!parsed) return {};
    std::string key = std::move(parsed->canonical);
    if (folder && (key.empty() || key.back() != '/')) key.push_back('/');
    return key;
}

ReleaseTiming ReleaseTiming::system() {
    ReleaseTiming t;
    t.now_s = [] {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
        // A clock set before 1970 gives 0. Cast as it is, a negative count would become a huge
        // number and end every wait at once.
        return s > 0 ? static_cast<std::uint64_t>(s) : std::uint64_t{0};
    };
    // sleep_for resumes an interrupted sleep by itself.
    t.sleep_one_second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    // The thread is detached, so nobody joins it: the body must own whatever it touches.
    t.start_thread = [](std::function<void()> body) {
        try {
            std::thread(std::move(body)).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
    return t;
}

// An entry exists from the first start until a release pass or a flush finds it idle, so a key
// that is present needs no new platform start.
struct ScopedUrlRegistry::State {
    std::shared_ptr<cf::CoreFoundation> cf;
    ReleaseTiming timing;
    mutable std::mutex mutex;                     // guards counts and every change of deadline
    std::map<std::string, std::int64_t> counts;   // key -> uses; 0: idle, access still held
    // Atomic because the waiting loop reads it without the mutex, which lets later stops move it
    // while the thread sleeps.
    std::atomic<std::uint64_t> deadline{0};       // whole seconds; 0: no release pending

    // With the mutex held.
    void platform_call(std::string_view key, bool start) {
        // The URL object lives for this call only: the start and the stop of one key use separate
        // objects made from the same text.
        cf::UrlRef url = cf->url_create_with_bytes(bytes_of(key), cf::StringEncoding::Utf8);
        if (url == nullptr) return;
        if (start) {
            cf->url_start_accessing_security_scoped_resource(url);
        } else {
            cf->url_stop_accessing_security_scoped_resource(url);
        }
        cf->release(url);
    }

    // With the mutex held.
    void release_idle() {
        for (auto it = counts.begin(); it != counts.end();) {
            // The key is logged and passed on before the erase, which destroys it; erase returns
            // the next entry, so the walk goes on from there.
            if (it->second < 1) {
                support::log_info(kTarget, "stop_accessing_url: {} - CLOSE", it->first);
                platform_call(it->first, false);
                it = counts.erase(it);
            } else {
                ++it;
            }
        }
    }
};

// The state is held by shared_ptr so that a release thread can keep it alive after the registry
// itself is gone.
ScopedUrlRegistry::ScopedUrlRegistry(std::shared_ptr<cf::CoreFoundation> cf, ReleaseTiming timing)
    : state_(std::make_shared<State>()) {
    state_->cf = std::move(cf);
    state_->timing = std::move(timing);
}

void ScopedUrlRegistry::start_accessing_url(std::string_view location, bool folder) {
    if (!is_url(location)) return;
    const std::string key = scoped_url_key(location, folder);
    support::log_debug(kTarget, "start_accessing_url | url: {}", key);
    State& s = *state_;
    // One lock covers the lookup, the platform call and the insertion; otherwise two first starts
    // of a key could both open it.
    std::lock_guard lock(s.mutex);
    if (auto it = s.counts.find(key); it != s.counts.end()) {
        // An idle entry still holds its access: no platform call.
        ++it->second;
        return;
    }
    support::log_info(kTarget, "start_accessing_url: {} - OPEN", key);
    s.platform_call(key, true);
    s.counts.emplace(key, 1);
}

// Lowers the count and, at zero, only schedules the release. With start, start, stop, stop the
// count runs 1, 2, 1, 0; a start before the pass makes it 1 again, and the pass then leaves the
// entry alone.
void ScopedUrlRegistry::stop_accessing_url(std::string_view location, bool folder) {
    if (!is_url(location)) return;
    const std::string key = scoped_url_key(location, folder);
    support::log_debug(kTarget, "stop_accessing_url | url: {}", key);
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    const auto it = s.counts.find(key);
    // A stop with no entry, or one on an idle entry just below, is logged and changes nothing, so
    // a count does not fall below zero.
    if (it == s.counts.end()) {
        support::log_error(kTarget, "Stop accessing url without starting! {}", key);
        return;
    }
    if (it->second <= 0) {
        support::log_error(kTarget, "Cannot happen!");
        return;
    }
    --it->second;
    support::log_debug(kTarget, "stop_accessing_url: {} - count: {}", key, it->second);
    if (it->second != 0) return;
    // The exchange sets the new deadline and tells whether one was pending. A stop to zero at
    // second 1000 sets 1010 and starts a thread; another at 1005 sets 1015, sees 1010 and starts
    // none.
    const std::uint64_t pending = s.deadline.exchange(s.timing.now_s() + kReleaseDelaySeconds);
    if (pending != 0) return;  // the thread already waiting takes the new deadline
    std::shared_ptr<State> keep = state_;
    // The mutex is held here and the pass locks it too, so start_thread must not run the body on
    // the calling thread.
    const bool started = s.timing.start_thread([keep] { ScopedUrlRegistry::release_pass(keep); });
    // Without a thread nothing is pending, so that the next stop to zero tries again.
    if (!started) s.deadline.store(0);
}

// Runs the pass on the caller's thread, which blocks until the deadline; with none pending it goes
// straight to the release.
void ScopedUrlRegistry::release_scoped_urls() { release_pass(state_); }

void ScopedUrlRegistry::release_pass(const std::shared_ptr<State>& state) {
    State& s = *state;
    // The deadline is read without the mutex and not compared again once it is held: an
    // entry that went idle just before the pass is released in it.
    while (s.timing.now_s() < s.deadline.load()) s.timing.sleep_one_second();
    // Locked only after the wait, so that starts and stops are not held up while this thread
    // sleeps.
    std::lock_guard lock(s.mutex);
    s.release_idle();
    // Cleared in the same hold of the mutex as the release. A stop that comes next sees 0 and
    // starts a new thread instead of relying on this one, which is about to end.
    s.deadline.store(0);
}

// Entries with a count above zero are left as they are.
void ScopedUrlRegistry::flush_scoped_urls() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // The deadline stays: a pending thread still makes its pass, finding less to do.
    s.release_idle();
}

// Takes a key as scoped_url_key makes it, not a raw location. A result of 0 means idle with access
// still held, unlike no result at all.
std::optional<std::int64_t> ScopedUrlRegistry::use_count(std::string_view key) const {
    const State& s = *state_;
    std::lock_guard lock(s.mutex);
    const auto it = s.counts.find(std::string(key));
    if (it == s.counts.end()) return std::nullopt;
    return it->second;
}

std::uint64_t ScopedUrlRegistry::release_deadline() const { return state_->deadline.load(); }

ScopedUrlRegistry& scoped_url_registry() {
    // Never destroyed: a release thread may still be waiting at exit.
    static auto* registry = new ScopedUrlRegistry(cf::shared_core_foundation(), ReleaseTiming::system());
    return *registry;
}

void start_accessing_url(std::string_view location, bool folder) {
    scoped_url_registry().start_accessing_url(location, folder);
}

void stop_accessing_url(std::string_view location, bool folder) {
    scoped_url_registry().stop_accessing_url(location, folder);
}

void flush_scoped_urls() { scoped_url_registry().flush_scoped_urls(); }

std::string cf_error_to_string(cf::ErrorRef error, cf::CoreFoundation& platform) {
    cf::StringRef description = platform.error_copy_description(error);
    if (description == nullptr) return {};
    std::string out;
    // The direct pointer belongs to the description, so its text is copied before the description
    // is released.
    if (const char* direct = platform.string_get_cstring_ptr(description, cf::StringEncoding::Utf8)) {
        out = support::utf8::lossy(direct);
    } else {
        // Without a direct pointer the text is fetched in two calls: the first, with no buffer,
        // yields the byte count, and the second fills a buffer of that size. The length counts
        // UTF-16 units, so it cannot serve as the byte size.
        const cf::Index length = platform.string_get_length(description);
        cf::Index needed = 0;
        platform.string_get_bytes(description, {0, length}, cf::StringEncoding::Utf8, 0, false, nullptr, 0, &needed);
        if (needed > 0) {
            std::string bytes(static_cast<std::size_t>(needed), '\0');
            cf::Index used = 0;
            platform.string_get_bytes(description, {0, length}, cf::StringEncoding::Utf8, 0, false,
                                      reinterpret_cast<std::uint8_t*>(bytes.data()), needed, &used);
            // Keeps the reported count within the buffer before it is used as a size.
            bytes.resize(static_cast<std::size_t>(std::clamp<cf::Index>(used, 0, needed)));
            out = support::utf8::lossy(bytes);
        }
    }
    platform.release(description);
    return out;
}

std::string create_bookmark(std::string_view location, bool folder) {
    if (location.empty()) return {};
    cf::CoreFoundation& platform = cf::core_foundation();
    std::string result;
    // Access is held across the platform calls. There is no early return before the matching stop
    // below, and a new one would leave the count raised.
    start_accessing_url(location, folder);
    if (cf::UrlRef url = platform.url_create_with_bytes(bytes_of(location), cf::StringEncoding::Utf8)) {
        cf::ErrorRef error = nullptr;
        cf::DataRef data =
            platform.url_create_bookmark_data(url, cf::kBookmarkCreationWithSecurityScope, nullptr, &error);
        // An error wins even if data came with it; the data is released separately below in either
        // case.
        if (error != nullptr) {
            support::log_error(kTarget, "Failed to create bookmark: {}", cf_error_to_string(error, platform));
            platform.release(error);
        } else if (data != nullptr) {
            const cf::Index length = platform.data_get_length(data);
            const std::uint8_t* bytes = platform.data_get_byte_ptr(data);
            // The bytes belong to the data object, so they are compressed before it is released.
            if (length > 0 && bytes != nullptr) {
                const std::vector<std::uint8_t> compressed =
                    deflate9(std::span(bytes, static_cast<std::size_t>(length)));
                if (!compressed.empty()) result = support::base91::encode(compressed);
            }
        }
        if (data != nullptr) platform.release(data);
        platform.release(url);
    }
    stop_accessing_url(location, folder);
    support::log_debug(kTarget, "create_bookmark | url: {} -> {}", location, secret_summary(result));
    return result;
}

// Undoes create_bookmark step by step: basE91 text to zlib stream, to bookmark data, to a URL and
// its text. A step that fails leaves the location empty.
ResolvedBookmark resolve_bookmark(std::string_view bookmark, std::optional<std::string_view> relative_to) {
    cf::CoreFoundation& platform = cf::core_foundation();
    std::string result;
    const std::vector<std::uint8_t> decoded = support::base91::decode(bookmark);
    if (!decoded.empty()) {
        auto inflated = settings::inflate_zlib(decoded);
        if (!inflated) {
            support::log_error(kTarget, "Failed to resolve bookmark: {}", inflated.error());
        } else {
            // The project's location comes from host data: it is used when it exists and
            // never created, so that reading a project writes no file.
            const bool use_relative = relative_to.has_value() && !relative_to->empty() && exists(*relative_to);
            cf::UrlRef relative_url = nullptr;
            // The same flag guards the stop below, so the count is lowered exactly when it was
            // raised here.
            if (use_relative) {
                start_accessing_url(*relative_to, false);
                relative_url = platform.url_create_with_bytes(bytes_of(*relative_to), cf::StringEncoding::Utf8);
            }
            if (cf::DataRef data = platform.data_create(*inflated)) {
                cf::ErrorRef error = nullptr;
                cf::UrlRef url = platform.url_create_by_resolving_bookmark_data(
                    data, cf::kBookmarkResolutionWithSecurityScope, relative_url, &error);
                if (error != nullptr) {
                    support::log_error(kTarget, "Failed to resolve bookmark: {}", cf_error_to_string(error, platform));
                    platform.release(error);
                } else if (url != nullptr) {
                    // Called without a buffer, this gives only the size; the second call must then
                    // return exactly that many bytes of valid UTF-8, or the result stays empty.
                    const cf::Index length = platform.url_get_bytes(url, nullptr, 0);
                    if (length > 0) {
                        std::string text(static_cast<std::size_t>(length), '\0');
                        const cf::Index got =
                            platform.url_get_bytes(url, reinterpret_cast<std::uint8_t*>(text.data()), length);
                        if (got == length && support::utf8::is_valid(text)) result = std::move(text);
                    }
                }
                // Reached with or without an error, so a URL that came along with an error is
                // released too.
                if (url != nullptr) platform.release(url);
                platform.release(data);
            }
            if (use_relative) {
                if (relative_url != nullptr) platform.release(relative_url);
                stop_accessing_url(*relative_to, false);
            }
        }
    }
    support::log_debug(kTarget, "resolve_bookmark | bookmark_data: {} -> {}", secret_summary(bookmark),
                       motion_meta::util::debug_str(result));
    return ResolvedBookmark{std::move(result), false};
}

}  // namespace tarvelon_core::filesystem::apple
