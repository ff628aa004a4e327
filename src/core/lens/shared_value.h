#pragma once
// Members of lens profiles that derived profiles (compatible-settings copies, zoom
// entries) nearly always keep as they are: copies share one instance, which is copied
// only when a copy changes it. They read and compare as the plain value, so a profile
// keeps the meaning of a deep copy; changing a profile never changes another.
//
// Sharing is read-only across threads: a profile is changed only by its owner, and a
// change replaces the owner's reference, never the shared instance.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace tarvelon_core {

// A T whose copies share it until one is changed. No instance: the default T.
template <class T>
class Shared {
public:
    Shared() = default;
    Shared(T value) : ptr_(std::make_shared<T>(std::move(value))) {}  // NOLINT: reads as a T
    Shared& operator=(T value) {
        ptr_ = std::make_shared<T>(std::move(value));
        return *this;
    }

    // A list in braces is the container's elements.
    template <class U = T>
        requires requires { typename U::value_type; }
    Shared& operator=(std::initializer_list<typename U::value_type> items) {
        ptr_ = std::make_shared<T>(items);
        return *this;
    }

    const T& get() const { return ptr_ ? *ptr_ : none(); }
    operator const T&() const { return get(); }  // NOLINT: reads as a T
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }
    // For a change: this copy's own instance, copied first when it is shared.
    T& edit() {
        if (!ptr_ || ptr_.use_count() != 1) ptr_ = std::make_shared<T>(get());
        return const_cast<T&>(*ptr_);  // made as a T, and owned by this copy alone
    }

    // The containers' reading members, and changing ones that go through edit().
    bool empty() const
        requires requires(const T& t) { t.empty(); }
    {
        return get().empty();
    }
    std::size_t size() const
        requires requires(const T& t) { t.size(); }
    {
        return get().size();
    }
    auto begin() const
        requires requires(const T& t) { t.begin(); }
    {
        return get().begin();
    }
    auto end() const
        requires requires(const T& t) { t.end(); }
    {
        return get().end();
    }
    decltype(auto) operator[](std::size_t i) const
        requires requires(const T& t) { t[i]; }
    {
        return get()[i];
    }
    auto begin()
        requires requires(T& t) { t.begin(); }
    {
        return edit().begin();
    }
    auto end()
        requires requires(T& t) { t.end(); }
    {
        return edit().end();
    }
    decltype(auto) operator[](std::size_t i)
        requires requires(T& t) { t[i]; }
    {
        return edit()[i];
    }

    friend bool operator==(const Shared& a, const Shared& b) { return a.ptr_ == b.ptr_ || a.get() == b.get(); }

private:
    static const T& none() {
        static const T none{};
        return none;
    }
    std::shared_ptr<const T> ptr_;
};

// An optional T whose copies share it until one is changed; absent is no instance.
template <class T>
class SharedOptional {
public:
    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}  // NOLINT: reads as an optional
    SharedOptional(T value) : ptr_(std::make_shared<T>(std::move(value))) {}  // NOLINT
    SharedOptional(std::optional<T> value) {  // NOLINT
        if (value) ptr_ = std::make_shared<T>(std::move(*value));
    }
    SharedOptional& operator=(std::nullopt_t) {
        ptr_.reset();
        return *this;
    }
    SharedOptional& operator=(T value) {
        ptr_ = std::make_shared<T>(std::move(value));
        return *this;
    }

    bool has_value() const { return ptr_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    void reset() { ptr_.reset(); }
    // Must hold a value.
    const T& operator*() const { return *ptr_; }
    const T* operator->() const { return ptr_.get(); }
    // For a change: this copy's own instance, copied first when it is shared. Must hold
    // a value.
    T& edit() {
        if (ptr_.use_count() != 1) ptr_ = std::make_shared<T>(*ptr_);
        return const_cast<T&>(*ptr_);  // made as a T, and owned by this copy alone
    }
    std::optional<T> copy() const { return ptr_ ? std::optional<T>(*ptr_) : std::nullopt; }

    friend bool operator==(const SharedOptional& a, const SharedOptional& b) {
        if (a.ptr_ == b.ptr_) return true;
        return a.ptr_ && b.ptr_ && *a.ptr_ == *b.ptr_;
    }

private:
    std::shared_ptr<const T> ptr_;
};

}  // namespace tarvelon_core
