#pragma once
// Security-scoped access and bookmarks. Every file operation brackets its work with a
// start and a stop of access to its URL; the registry counts the uses of each location,
// asks the platform for access on the first, and gives it back only about 10 seconds
// after the count last fell to zero, so that opening one file several times in a row
// (video metadata, motion data, the motion readers' own reads) costs one platform start
// and one stop. Bookmarks carry that right across launches inside project files.

#include "platform/apple/core_foundation.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelon_core::filesystem::apple {

// The key of a location: the canonical text of a URL the parser accepts (with a "/"
// appended for a folder), else the empty text (a plain path, or a refused URL).
std::string scoped_url_key(std::string_view location, bool folder);

// Where the release thread gets its time from, how it waits and how it is started; tests
// give a clock of their own.
struct ReleaseTiming {
    std::function<std::uint64_t()> now_s;     // whole seconds since 1970-01-01 UTC
    std::function<void()> sleep_one_second;   // resumed when interrupted
    // Runs the function on a new detached thread; false when none could be started.
    std::function<bool(std::function<void()>)> start_thread;

    // The system clock, a real sleep and std::thread.
    static ReleaseTiming system();
};

// The use counts of security-scoped locations and the pending release. Shareable; its
// mutex is never held together with another lock of the file-access layer.
class ScopedUrlRegistry {
public:
    ScopedUrlRegistry(std::shared_ptr<platform::apple::CoreFoundation> cf, ReleaseTiming timing);

    // Only locations holding "://" are counted.
    void start_accessing_url(std::string_view location, bool folder);
    void stop_accessing_url(std::string_view location, bool folder);
    // The release thread's body: waits for the deadline, then gives back every idle
    // location at once.
    void release_scoped_urls();
    // Gives back every idle location now, without waiting (module set-down, tests).
    void flush_scoped_urls();

    // The use count of a key; none when the key has no entry.
    std::optional<std::int64_t> use_count(std::string_view key) const;
    // Whole seconds; 0 when no release is pending.
    std::uint64_t release_deadline() const;

private:
    struct State;
    static void release_pass(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;  // shared with the release thread, which may outlive a stop
};

// The process's registry, over the process's platform calls and the system clock.
ScopedUrlRegistry& scoped_url_registry();

// On the process's registry.
void start_accessing_url(std::string_view location, bool folder);
void stop_accessing_url(std::string_view location, bool folder);
void flush_scoped_urls();

// The bookmark text of a location: the platform's security-scoped bookmark data,
// compressed as a zlib stream at level 9 and written as basE91; empty when none could be
// made.
std::string create_bookmark(std::string_view location, bool folder);

struct ResolvedBookmark {
    std::string location;  // empty when the bookmark could not be resolved
    bool is_stale = false;  // the platform is not asked
};

// The location a bookmark text stands for. `relative_to` (the project file) is used
// only when it exists; nothing is created for it.
ResolvedBookmark resolve_bookmark(std::string_view bookmark, std::optional<std::string_view> relative_to);

// The error's description; the error stays with the caller.
std::string cf_error_to_string(platform::apple::ErrorRef error,
                               platform::apple::CoreFoundation& cf = platform::apple::core_foundation());

}  // namespace tarvelon_core::filesystem::apple
