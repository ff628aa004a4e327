#pragma once
// The lazily parsed cell of a tag value: the raw bytes a reader cut out of a file, the
// function that parses them and the write-once result. Most tags are never read, so
// readers only cut byte ranges; the first access parses, every later one reads the
// stored result.

#include "support/byte_cursor.h"
#include "support/expected.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace motion_meta {

// The bytes kept for one value. Either a view into a buffer the reader already owns,
// kept alive by shared ownership (no copy), or a copy of temporary bytes: inline up to
// kInline bytes, else one heap block. Copying a RawBytes never copies a shared buffer.
class RawBytes {
public:
    static constexpr std::size_t kInline = 16;

    RawBytes() noexcept = default;
    RawBytes(const RawBytes&) = default;
    RawBytes& operator=(const RawBytes&) = default;
    // A moved-from value must read as empty: keeping its size without the owner would
    // make span() read that many bytes of the inline store.
    RawBytes(RawBytes&& o) noexcept
        : owner_(std::move(o.owner_)), store_(o.store_), size_(std::exchange(o.size_, 0)) {}
    RawBytes& operator=(RawBytes&& o) noexcept {
        if (this != &o) {
            owner_ = std::move(o.owner_);
            store_ = o.store_;
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }

    static RawBytes copy(std::span<const std::uint8_t> bytes) {
        RawBytes r;
        r.size_ = bytes.size();
        if (bytes.size() <= kInline) {
            if (!bytes.empty()) std::memcpy(r.store_.small, bytes.data(), bytes.size());
        } else {
            auto block = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
            std::memcpy(block.get(), bytes.data(), bytes.size());
            r.store_.ptr = block.get();
            r.owner_ = std::move(block);
        }
        return r;
    }

    // `view` must lie inside memory that `owner` keeps alive (such as the reader's
    // whole-file buffer); the value then shares that buffer.
    template <class Owner>
    static RawBytes shared(std::shared_ptr<Owner> owner, std::span<const std::uint8_t> view) {
        if (!owner) return copy(view);
        RawBytes r;
        r.size_ = view.size();
        r.store_.ptr = view.data();
        r.owner_ = std::shared_ptr<const void>(std::move(owner));
        return r;
    }

    std::span<const std::uint8_t> span() const noexcept {
        return owner_ ? std::span<const std::uint8_t>(store_.ptr, size_)
                      : std::span<const std::uint8_t>(store_.small, size_);
    }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // True when the bytes live in a shared buffer or heap block rather than inline.
    bool is_shared() const noexcept { return static_cast<bool>(owner_); }

private:
    std::shared_ptr<const void> owner_;  // null: the bytes are inline
    union Store {
        const std::uint8_t* ptr;
        std::uint8_t small[kInline];
    } store_{};
    std::size_t size_ = 0;
};

// What a parse function reports; shaped like an I/O error: a kind and an optional text.
enum class ParseErrorKind { UnexpectedEof, InvalidData, InvalidInput, Unsupported, Other };

struct ParseError {
    ParseErrorKind kind = ParseErrorKind::Other;
    std::string message;  // empty: the kind's own text is the error's text

    ParseError() = default;
    ParseError(ParseErrorKind k, std::string m = {}) : kind(k), message(std::move(m)) {}
    // A cursor read that ran out of bytes (or seeked past them), so that parse
    // functions can hand cursor errors straight on.
    ParseError(support::CursorError e)
        : kind(e == support::CursorError::Truncated ? ParseErrorKind::UnexpectedEof
                                                    : ParseErrorKind::InvalidInput) {}

    std::string text() const;
    bool operator==(const ParseError&) const = default;
};

std::string_view message(ParseErrorKind kind);

// The state that the two ways of building a ValueType exclude.
enum class ValueError { NotParsed };

constexpr std::string_view message(ValueError e) {
    switch (e) {
    case ValueError::NotParsed: return "value not parsed";
    }
    return "unknown";
}

namespace detail {
// Logs "Parsing error {}: {}" at error level with the hex dump of the bytes; the dump is
// built only when the record will be written. Never throws: the cell must settle even
// when the dump cannot be allocated, or threads waiting on it would hang.
void log_parse_error(const ParseError& error, std::span<const std::uint8_t> raw) noexcept;
// The same for a parse function that threw (`e` null: not a std::exception).
void log_parse_exception(const std::exception* e, std::span<const std::uint8_t> raw) noexcept;
}  // namespace detail

// Shareable between threads: the first get() from any thread parses, concurrent callers
// wait for it, and the cell is written once. get_mut() and assignment need the caller
// to hold the only reference. The parse-failure default is a value-initialised T.
template <class T>
class ValueType {
public:
    using value_type = T;
    // Makes the value's formatted text (a unit, a plain debug text...); keeps no state.
    using FormatFn = std::string (*)(const T&);
    // Reads a T from a cursor at position 0 over exactly the raw bytes; bytes left
    // unread are ignored.
    using ParseFn = support::Expected<T, ParseError> (*)(support::ByteCursor&);

    // Bytes cut out of a file, parsed on first access.
    static ValueType lazy(RawBytes raw, FormatFn format, ParseFn parse) {
        return ValueType(std::move(raw), format, parse);
    }
    // A value the reader computed itself: no bytes, no parse function, never logs.
    static ValueType ready(T value, FormatFn format) {
        ValueType v(RawBytes{}, format, nullptr);
        v.value_.emplace(std::move(value));
        v.state_.store(kReady, std::memory_order_relaxed);
        return v;
    }

    ValueType(const ValueType& o) : raw_(o.raw_), format_(o.format_), parse_(o.parse_) {
        if (o.settled_state() == kReady) {
            value_ = o.value_;
            state_.store(kReady, std::memory_order_relaxed);
        }
    }
    ValueType(ValueType&& o) noexcept(std::is_nothrow_move_constructible_v<T>)
        : raw_(std::move(o.raw_)), format_(o.format_), parse_(o.parse_) {
        if (o.settled_state() == kReady) {
            value_ = std::move(o.value_);
            state_.store(kReady, std::memory_order_relaxed);
        }
    }
    ValueType& operator=(const ValueType& o) {
        if (this != &o) *this = ValueType(o);
        return *this;
    }
    ValueType& operator=(ValueType&& o) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &o) {
            raw_ = std::move(o.raw_);
            format_ = o.format_;
            parse_ = o.parse_;
            if (o.settled_state() == kReady) {
                value_ = std::move(o.value_);
                state_.store(kReady, std::memory_order_relaxed);
            } else {
                value_.reset();
                state_.store(kEmpty, std::memory_order_relaxed);
            }
        }
        return *this;
    }
    ~ValueType() = default;

    // The value, parsed now when the cell is empty. Bad bytes never fail: they are
    // logged once and the value reads as T's default.
    support::Expected<const T*, ValueError> get() const {
        if (state_.load(std::memory_order_acquire) == kReady) return &*value_;
        if (parse_ == nullptr) return support::unexpected(ValueError::NotParsed);
        settle();
        return &*value_;
    }
    // For readers that change a parsed value in place (they hold the only reference).
    support::Expected<T*, ValueError> get_mut() {
        auto v = get();
        if (!v) return support::unexpected(v.error());
        return &*value_;
    }
    // Replaces the value; the cell counts as settled from now on.
    void set(T value) {
        value_.emplace(std::move(value));
        state_.store(kReady, std::memory_order_release);
    }

    bool is_parsed() const noexcept { return state_.load(std::memory_order_acquire) == kReady; }
    std::span<const std::uint8_t> raw_bytes() const noexcept { return raw_.span(); }
    const RawBytes& raw() const noexcept { return raw_; }
    FormatFn format_fn() const noexcept { return format_; }
    ParseFn parse_fn() const noexcept { return parse_; }

private:
    static constexpr std::uint8_t kEmpty = 0;
    static constexpr std::uint8_t kBusy = 1;
    static constexpr std::uint8_t kReady = 2;

    ValueType(RawBytes raw, FormatFn format, ParseFn parse)
        : raw_(std::move(raw)), format_(format), parse_(parse) {}

    // The state once no other thread is in the middle of parsing this value.
    std::uint8_t settled_state() const noexcept {
        std::uint8_t s = state_.load(std::memory_order_acquire);
        while (s == kBusy) {
            state_.wait(s, std::memory_order_acquire);
            s = state_.load(std::memory_order_acquire);
        }
        return s;
    }

    void settle() const {
        std::uint8_t expected = kEmpty;
        if (!state_.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
            settled_state();  // another thread parses (or has parsed) it
            return;
        }
        // A throwing parse function (allocation, a JSON library) counts as a failed
        // parse: the cell must still settle, or waiting threads would hang.
        try {
            support::ByteCursor cursor(raw_.span());
            auto parsed = parse_(cursor);
            if (parsed) {
                value_.emplace(std::move(*parsed));
            } else {
                detail::log_parse_error(parsed.error(), raw_.span());
                value_.emplace();
            }
        } catch (const std::exception& e) {
            detail::log_parse_exception(&e, raw_.span());
            value_.emplace();
        } catch (...) {
            detail::log_parse_exception(nullptr, raw_.span());
            value_.emplace();
        }
        state_.store(kReady, std::memory_order_release);
        state_.notify_all();
    }

    RawBytes raw_;
    FormatFn format_ = nullptr;
    ParseFn parse_ = nullptr;
    mutable std::optional<T> value_;             // written once, guarded by state_
    mutable std::atomic<std::uint8_t> state_{kEmpty};
};

}  // namespace motion_meta
