#pragma once
// The CoreFoundation calls the engine makes for security-scoped access and bookmarks,
// one member per call (CFURLCreateWithBytes is url_create_with_bytes, and so on), and the
// stand-in that serves them on systems without CoreFoundation.
//
// Objects follow CoreFoundation's rule: whatever a create or copy call hands out is
// released exactly once through release(); a null reference means "none". The allocator
// and resource-property arguments are left out: the engine always passes the default
// allocator and no properties.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace platform::apple {

using Index = std::int64_t;  // CFIndex
using OptionFlags = std::uint64_t;

struct Range {
    Index location = 0;
    Index length = 0;
};

enum class StringEncoding : std::uint32_t { Utf8 = 0x08000100 };  // kCFStringEncodingUTF8

inline constexpr OptionFlags kBookmarkCreationWithSecurityScope = 0x800;
inline constexpr OptionFlags kBookmarkResolutionWithSecurityScope = 0x400;

// Opaque to callers; each implementation defines them.
struct UrlObject;
struct DataObject;
struct ErrorObject;
struct StringObject;
using UrlRef = const UrlObject*;
using DataRef = const DataObject*;
using ErrorRef = const ErrorObject*;
using StringRef = const StringObject*;

// Shareable: every call may come from any thread.
class CoreFoundation {
public:
    virtual ~CoreFoundation() = default;

    // CFURLCreateWithBytes, without a base URL.
    virtual UrlRef url_create_with_bytes(std::span<const std::uint8_t> bytes, StringEncoding encoding) = 0;
    // CFURLStartAccessingSecurityScopedResource, CFURLStopAccessingSecurityScopedResource.
    virtual bool url_start_accessing_security_scoped_resource(UrlRef url) = 0;
    virtual void url_stop_accessing_security_scoped_resource(UrlRef url) = 0;
    // CFURLCreateBookmarkData: data, or null with *error set (when error is given).
    virtual DataRef url_create_bookmark_data(UrlRef url, OptionFlags options, UrlRef relative_to,
                                             ErrorRef* error) = 0;
    // CFDataGetLength, CFDataGetBytePtr, CFDataCreate.
    virtual Index data_get_length(DataRef data) = 0;
    virtual const std::uint8_t* data_get_byte_ptr(DataRef data) = 0;
    virtual DataRef data_create(std::span<const std::uint8_t> bytes) = 0;
    // CFURLCreateByResolvingBookmarkData, without a stale-flag out-parameter.
    virtual UrlRef url_create_by_resolving_bookmark_data(DataRef data, OptionFlags options, UrlRef relative_to,
                                                         ErrorRef* error) = 0;
    // CFURLGetBytes: with a null buffer the length the URL's bytes need; otherwise the
    // number of bytes copied, or -1 when they do not fit.
    virtual Index url_get_bytes(UrlRef url, std::uint8_t* buffer, Index buffer_length) = 0;
    // CFErrorCopyDescription.
    virtual StringRef error_copy_description(ErrorRef error) = 0;
    // CFStringGetCStringPtr: the text in the encoding without copying, when the string
    // holds it that way; null otherwise.
    virtual const char* string_get_cstring_ptr(StringRef string, StringEncoding encoding) = 0;
    // CFStringGetLength: in UTF-16 code units.
    virtual Index string_get_length(StringRef string) = 0;
    // CFStringGetBytes: converts the characters of `range` (UTF-16 units) while they fit
    // in max_length bytes (any number with a null buffer); answers the characters
    // converted and puts the bytes written (or needed) in *used_length.
    virtual Index string_get_bytes(StringRef string, Range range, StringEncoding encoding,
                                   std::uint8_t loss_byte, bool external_representation,
                                   std::uint8_t* buffer, Index max_length, Index* used_length) = 0;
    // CFRelease.
    virtual void release(UrlRef object) = 0;
    virtual void release(DataRef object) = 0;
    virtual void release(ErrorRef object) = 0;
    virtual void release(StringRef object) = 0;
};

// The stand-in. URLs are made from any valid UTF-8 (none for other bytes); access always
// succeeds and is counted per URL text; bookmark data is a record of our own, the tag
// "TVBM", a folder byte (1 when the URL ends in "/") and the URL's bytes, which resolves
// back to that URL. Only file URLs get bookmarks, as on the real platform; malformed
// bookmark data gives an error whose description says so.
class StandInCoreFoundation final : public CoreFoundation {
public:
    StandInCoreFoundation() = default;
    ~StandInCoreFoundation() override;
    StandInCoreFoundation(const StandInCoreFoundation&) = delete;
    StandInCoreFoundation& operator=(const StandInCoreFoundation&) = delete;

    UrlRef url_create_with_bytes(std::span<const std::uint8_t> bytes, StringEncoding encoding) override;
    bool url_start_accessing_security_scoped_resource(UrlRef url) override;
    void url_stop_accessing_security_scoped_resource(UrlRef url) override;
    DataRef url_create_bookmark_data(UrlRef url, OptionFlags options, UrlRef relative_to,
                                     ErrorRef* error) override;
    Index data_get_length(DataRef data) override;
    const std::uint8_t* data_get_byte_ptr(DataRef data) override;
    DataRef data_create(std::span<const std::uint8_t> bytes) override;
    UrlRef url_create_by_resolving_bookmark_data(DataRef data, OptionFlags options, UrlRef relative_to,
                                                 ErrorRef* error) override;
    Index url_get_bytes(UrlRef url, std::uint8_t* buffer, Index buffer_length) override;
    StringRef error_copy_description(ErrorRef error) override;
    const char* string_get_cstring_ptr(StringRef string, StringEncoding encoding) override;
    Index string_get_length(StringRef string) override;
    Index string_get_bytes(StringRef string, Range range, StringEncoding encoding, std::uint8_t loss_byte,
                           bool external_representation, std::uint8_t* buffer, Index max_length,
                           Index* used_length) override;
    void release(UrlRef object) override;
    void release(DataRef object) override;
    void release(ErrorRef object) override;
    void release(StringRef object) override;

    // What the stand-in was asked, for tests: starts and stops of one URL text, and the
    // objects handed out and not yet released.
    std::int64_t start_count(std::string_view url) const;
    std::int64_t stop_count(std::string_view url) const;
    std::int64_t live_objects() const;

    // The bookmark record of a URL text, as url_create_bookmark_data makes it.
    static std::string bookmark_record(std::string_view url);

private:
    enum class Kind { Url, Data, Error, String };
    template <class T>
    const T* make(T object, Kind kind);
    // The live object behind a reference of that kind, or null (a null reference, a
    // released one, or one of another kind).
    template <class T>
    const T* find(const T* ref, Kind kind) const;
    template <class T>
    void drop(const T* ref, Kind kind);
    ErrorRef make_error(std::string description);

    mutable std::mutex mutex_;  // guards everything below
    std::map<const void*, Kind> live_;
    std::map<std::string, std::int64_t, std::less<>> starts_;
    std::map<std::string, std::int64_t, std::less<>> stops_;
};

// The process's implementation: the stand-in on this system. Never destroyed.
CoreFoundation& core_foundation();
std::shared_ptr<CoreFoundation> shared_core_foundation();

}  // namespace platform::apple
