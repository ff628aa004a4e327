#pragma once
// The engine's errors. CoreError is what the render path, the loaders and the project
// code return; FsError is the error of the file-access layer and travels inside
// CoreError as FilesystemError. Each has a message form (status texts) and a debug
// form (what the plug-in base and the host adapters write to the log).

#include "motion-meta/src/io_error.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvelon_core {

// Why the URL parser refused a text; written by these names.
enum class UrlErrorKind {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
};

std::string_view name(UrlErrorKind kind);

// Bytes that are not UTF-8: how many valid bytes come before the bad sequence, and its
// length; no length when the bytes end inside a sequence that could still be complete.
struct Utf8DecodeError {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;
    bool operator==(const Utf8DecodeError&) const = default;
};

struct FsError {
    struct InvalidUrl {
        std::string url;
        UrlErrorKind kind = UrlErrorKind::EmptyHost;
        bool operator==(const InvalidUrl&) const = default;
    };
    struct NotAFile {
        std::string location;
        bool operator==(const NotAFile&) const = default;
    };
    struct NotAFolder {
        std::string location;
        bool operator==(const NotAFolder&) const = default;
    };
    struct NoParent {
        std::string location;
        bool operator==(const NoParent&) const = default;
    };
    struct InvalidPath {
        std::string location;
        bool operator==(const InvalidPath&) const = default;
    };
    struct InvalidFD {
        std::int32_t fd = -1;
        bool operator==(const InvalidFD&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    struct IOError {
        motion_meta::IoError error;
        bool operator==(const IOError&) const = default;
    };
    struct Utf8Error {
        Utf8DecodeError error;
        bool operator==(const Utf8Error&) const = default;
    };

    // Alternatives in the order of the variants' numbers.
    using Value = std::variant<InvalidUrl, NotAFile, NotAFolder, NoParent, InvalidPath,
                               InvalidFD, Unknown, IOError, Utf8Error>;
    Value value;

    template <class V>
        requires std::is_constructible_v<Value, V&&>
    FsError(V&& v) : value(std::forward<V>(v)) {}  // NOLINT(google-explicit-constructor)

    template <class V>
    const V* get_if() const noexcept {
        return std::get_if<V>(&value);
    }
    bool operator==(const FsError&) const = default;
};

struct CoreError {
    // (width, height)
    using Size = std::pair<std::uint64_t, std::uint64_t>;

    struct NoStabilizationData {
        std::int64_t timestamp_us = 0;
        bool operator==(const NoStabilizationData&) const = default;
    };
    struct BufferTooSmall {
        bool operator==(const BufferTooSmall&) const = default;
    };
    struct SizeTooSmall {
        bool operator==(const SizeTooSmall&) const = default;
    };
    struct SizeMismatch {
        Size first;
        Size second;
        bool operator==(const SizeMismatch&) const = default;
    };
    struct InvalidStride {
        std::int32_t stride = 0;
        std::int32_t width = 0;
        bool operator==(const InvalidStride&) const = default;
    };
    struct InputBufferEmpty {
        bool operator==(const InputBufferEmpty&) const = default;
    };
    struct OutputBufferEmpty {
        bool operator==(const OutputBufferEmpty&) const = default;
    };
    struct NoCachedWgpuInstance {
        std::string key;
        bool operator==(const NoCachedWgpuInstance&) const = default;
    };
    struct UnsupportedFormat {
        std::string format;
        bool operator==(const UnsupportedFormat&) const = default;
    };
    struct InvalidData {
        bool operator==(const InvalidData&) const = default;
    };
    struct JSONError {
        support::json::Error error;
        bool operator==(const JSONError&) const = default;
    };
    struct FilesystemError {
        FsError error;
        bool operator==(const FilesystemError&) const = default;
    };
    struct IOError {
        motion_meta::IoError error;
        bool operator==(const IOError&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };

    // Alternatives in the order of the variants' numbers.
    using Value = std::variant<NoStabilizationData, BufferTooSmall, SizeTooSmall,
                               SizeMismatch, InvalidStride, InputBufferEmpty,
                               OutputBufferEmpty, NoCachedWgpuInstance, UnsupportedFormat,
                               InvalidData, JSONError, FilesystemError, IOError, Unknown>;
    Value value;

    template <class V>
        requires std::is_constructible_v<Value, V&&>
    CoreError(V&& v) : value(std::forward<V>(v)) {}  // NOLINT(google-explicit-constructor)

    template <class V>
    const V* get_if() const noexcept {
        return std::get_if<V>(&value);
    }
    bool operator==(const CoreError&) const = default;
};

// Text forms, appended to `out`.
void append_message(std::string& out, const FsError& e);
void append_debug(std::string& out, const FsError& e);
void append_message(std::string& out, const CoreError& e);
void append_debug(std::string& out, const CoreError& e);
std::string message(const FsError& e);
std::string debug_text(const FsError& e);
std::string message(const CoreError& e);
std::string debug_text(const CoreError& e);

// Debug forms of the inner errors, as the two debug forms above write them.
void append_debug(std::string& out, const Utf8DecodeError& e);
void append_debug(std::string& out, const support::json::Error& e);
void append_debug(std::string& out, const motion_meta::IoError& e);

// The inner error an error wraps, or none. The pointers refer into the error asked.
using FsErrorCause = std::variant<std::monostate, const motion_meta::IoError*,
                                  const Utf8DecodeError*>;
using CoreErrorCause = std::variant<std::monostate, const support::json::Error*,
                                    const FsError*, const motion_meta::IoError*>;
FsErrorCause cause(const FsError& e);
CoreErrorCause cause(const CoreError& e);

CoreError to_core_error(FsError e);
CoreError to_core_error(support::json::Error e);
CoreError to_core_error(motion_meta::IoError e);

}  // namespace tarvelon_core
