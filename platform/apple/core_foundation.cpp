#include "platform/apple/core_foundation.h"

#include "support/ascii.h"
#include "support/utf8.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::apple {

struct UrlObject {
    std::string text;
};
struct DataObject {
    std::vector<std::uint8_t> bytes;
};
struct ErrorObject {
    std::string description;
};
struct StringObject {
    std::string text;  // valid UTF-8
};

namespace {

constexpr std::string_view kBookmarkTag = "TVBM";

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_file_url(std::string_view url) { return support::ascii::starts_with_ignoring_case(url, "file://"); }

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTF-16 units of one code point.
Index utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

}  // namespace

StandInCoreFoundation::~StandInCoreFoundation() {
    for (const auto& [ref, kind] : live_) {
        switch (kind) {
        case Kind::Url: delete static_cast<const UrlObject*>(ref); break;
        case Kind::Data: delete static_cast<const DataObject*>(ref); break;
        case Kind::Error: delete static_cast<const ErrorObject*>(ref); break;
        case Kind::String: delete static_cast<const StringObject*>(ref); break;
        }
    }
}

template <class T>
const T* StandInCoreFoundation::make(T object, Kind kind) {
    auto owned = std::make_unique<T>(std::move(object));
    std::lock_guard lock(mutex_);
    live_.emplace(owned.get(), kind);
    return owned.release();
}

template <class T>
const T* StandInCoreFoundation::find(const T* ref, Kind kind) const {
    if (ref == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    const auto it = live_.find(ref);
    return it != live_.end() && it->second == kind ? ref : nullptr;
}

template <class T>
void StandInCoreFoundation::drop(const T* ref, Kind kind) {
    if (ref == nullptr) return;
    {
        std::lock_guard lock(mutex_);
        const auto it = live_.find(ref);
        // A second release of one object is the caller's fault; the stand-in ignores it
        // rather than freeing twice.
        if (it == live_.end() || it->second != kind) return;
        live_.erase(it);
    }
    delete ref;
}

ErrorRef StandInCoreFoundation::make_error(std::string description) {
    return make(ErrorObject{std::move(description)}, Kind::Error);
}

UrlRef StandInCoreFoundation::url_create_with_bytes(std::span<const std::uint8_t> bytes, StringEncoding encoding) {
    const std::string_view text = as_text(bytes);
    if (encoding != StringEncoding::Utf8 || !support::utf8::is_valid(text)) return nullptr;
    return make(UrlObject{std::string(text)}, Kind::Url);
}

bool StandInCoreFoundation::url_start_accessing_security_scoped_resource(UrlRef url) {
    const UrlObject* u = find(url, Kind::Url);
    if (u == nullptr) return false;
    std::lock_guard lock(mutex_);
    ++starts_[u->text];
    return true;
}

void StandInCoreFoundation::url_stop_accessing_security_scoped_resource(UrlRef url) {
    const UrlObject* u = find(url, Kind::Url);
    if (u == nullptr) return;
    std::lock_guard lock(mutex_);
    ++stops_[u->text];
}

std::string StandInCoreFoundation::bookmark_record(std::string_view url) {
    std::string record(kBookmarkTag);
    record.push_back(!url.empty() && url.back() == '/' ? '\1' : '\0');
    record.append(url);
    return record;
}

DataRef StandInCoreFoundation::url_create_bookmark_data(UrlRef url, OptionFlags /*options*/, UrlRef /*relative_to*/,
                                                        ErrorRef* error) {
    const UrlObject* u = find(url, Kind::Url);
    std::string description;
    if (u == nullptr) {
        description = "No URL was given.";
    } else if (!is_file_url(u->text)) {
        // Curly quotes, as the platform's own descriptions have them.
        description = "Cannot make a bookmark of \u201c" + u->text + "\u201d: it is not a file URL.";
    } else {
        const std::string record = bookmark_record(u->text);
        return make(DataObject{std::vector<std::uint8_t>(record.begin(), record.end())}, Kind::Data);
    }
    if (error != nullptr) *error = make_error(std::move(description));
    return nullptr;
}

Index StandInCoreFoundation::data_get_length(DataRef data) {
    const DataObject* d = find(data, Kind::Data);
    return d == nullptr ? 0 : static_cast<Index>(d->bytes.size());
}

const std::uint8_t* StandInCoreFoundation::data_get_byte_ptr(DataRef data) {
    const DataObject* d = find(data, Kind::Data);
    return d == nullptr ? nullptr : d->bytes.data();
}

DataRef StandInCoreFoundation::data_create(std::span<const std::uint8_t> bytes) {
    return make(DataObject{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}, Kind::Data);
}

UrlRef StandInCoreFoundation::url_create_by_resolving_bookmark_data(DataRef data, OptionFlags /*options*/,
                                                                    UrlRef /*relative_to*/, ErrorRef* error) {
    const DataObject* d = find(data, Kind::Data);
    if (d != nullptr) {
        const std::string_view record = as_text(d->bytes);
        const std::size_t head = kBookmarkTag.size() + 1;
        if (record.size() > head && record.starts_with(kBookmarkTag)) {
            const char folder = record[kBookmarkTag.size()];
            const std::string_view url = record.substr(head);
            const bool ends_in_slash = url.back() == '/';
            if ((folder == '\1' && ends_in_slash) || (folder == '\0' && !ends_in_slash)) {
                if (support::utf8::is_valid(url)) return make(UrlObject{std::string(url)}, Kind::Url);
            }
        }
    }
    if (error != nullptr) *error = make_error("The bookmark data isn't in the correct format.");
    return nullptr;
}

Index StandInCoreFoundation::url_get_bytes(UrlRef url, std::uint8_t* buffer, Index buffer_length) {
    const UrlObject* u = find(url, Kind::Url);
    if (u == nullptr) return -1;
    const auto size = static_cast<Index>(u->text.size());
    if (buffer == nullptr) return size;
    if (buffer_length < size) return -1;
    std::memcpy(buffer, u->text.data(), u->text.size());
    return size;
}

StringRef StandInCoreFoundation::error_copy_description(ErrorRef error) {
    const ErrorObject* e = find(error, Kind::Error);
    if (e == nullptr) return nullptr;
    return make(StringObject{support::utf8::lossy(e->description)}, Kind::String);
}

const char* StandInCoreFoundation::string_get_cstring_ptr(StringRef string, StringEncoding encoding) {
    const StringObject* s = find(string, Kind::String);
    // Like the platform, only a string stored in a plain 8-bit form is handed out
    // directly: here, ASCII.
    if (s == nullptr || encoding != StringEncoding::Utf8 || !is_ascii(s->text)) return nullptr;
    return s->text.c_str();
}

Index StandInCoreFoundation::string_get_length(StringRef string) {
    const StringObject* s = find(string, Kind::String);
    if (s == nullptr) return 0;
    Index units = 0;
    for (std::size_t i = 0; i < s->text.size();) {
        const support::utf8::Decoded d = support::utf8::decode(s->text, i);
        units += utf16_units(d.code_point);
        i += d.length;
    }
    return units;
}

Index StandInCoreFoundation::string_get_bytes(StringRef string, Range range, StringEncoding encoding,
                                              std::uint8_t /*loss_byte*/, bool /*external_representation*/,
                                              std::uint8_t* buffer, Index max_length, Index* used_length) {
    const StringObject* s = find(string, Kind::String);
    Index converted = 0;
    Index used = 0;
    if (s != nullptr && encoding == StringEncoding::Utf8 && range.location >= 0 && range.length >= 0) {
        Index unit = 0;
        for (std::size_t i = 0; i < s->text.size();) {
            const support::utf8::Decoded d = support::utf8::decode(s->text, i);
            const Index units = utf16_units(d.code_point);
            if (unit >= range.location && unit - range.location < range.length) {
                const auto bytes = static_cast<Index>(d.length);
                if (buffer != nullptr) {
                    if (max_length - used < bytes) break;
                    std::memcpy(buffer + used, s->text.data() + i, d.length);
                }
                used += bytes;
                converted += units;
            }
            unit += units;
            i += d.length;
        }
    }
    if (used_length != nullptr) *used_length = used;
    return converted;
}

void StandInCoreFoundation::release(UrlRef object) { drop(object, Kind::Url); }
void StandInCoreFoundation::release(DataRef object) { drop(object, Kind::Data); }
void StandInCoreFoundation::release(ErrorRef object) { drop(object, Kind::Error); }
void StandInCoreFoundation::release(StringRef object) { drop(object, Kind::String); }

std::int64_t StandInCoreFoundation::start_count(std::string_view url) const {
    std::lock_guard lock(mutex_);
    const auto it = starts_.find(url);
    return it == starts_.end() ? 0 : it->second;
}

std::int64_t StandInCoreFoundation::stop_count(std::string_view url) const {
    std::lock_guard lock(mutex_);
    const auto it = stops_.find(url);
    return it == stops_.end() ? 0 : it->second;
}

std::int64_t StandInCoreFoundation::live_objects() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(live_.size());
}

std::shared_ptr<CoreFoundation> shared_core_foundation() {
    // Never destroyed: the release thread of security-scoped access may still run at exit.
    static auto* instance = new std::shared_ptr<CoreFoundation>(std::make_shared<StandInCoreFoundation>());
    return *instance;
}

CoreFoundation& core_foundation() { return *shared_core_foundation(); }

}  // namespace platform::apple
