/*
 * Holds either a value or an error and carries it through chains of calls. A function returns a
 * plain value or the result of unexpected(), and implicit constructors turn either one into an
 * Expected. The caller tests it and reads the side that is there, or chains and_then, transform
 * and transform_error, which call the given function only for the side they handle and pass the
 * other on. The void specialisation stores nothing but an optional error.
 */
#pragma once
// A value-or-error result shaped like C++23 std::expected, so that it can be swapped
// for the standard one later. Every fallible operation of the project returns it.

#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace support {

// Marks its content as an error, so that an Expected can tell it from a value even when T and E
// are the same type.
template <class E>
class Unexpected {
public:
    constexpr explicit Unexpected(E e) : error_(std::move(e)) {}
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

// The decay drops references and turns arrays into pointers: unexpected("x") is an
// Unexpected<const char*>, which still converts to an Expected whose E is std::string.
template <class E>
constexpr Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}

// Thrown only by value() on an error; contained at every module boundary.
class BadExpectedAccess : public std::exception {
public:
    const char* what() const noexcept override { return "bad expected access"; }
};

// Declared ahead so that is_expected can be specialised for it.
template <class T, class E>
class [[nodiscard]] Expected;

namespace detail {
template <class X>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<Expected<T, E>> : std::true_type {};
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    // A default-constructed result is a success that holds a default T.
    constexpr Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    // Implicit, so that a function can simply return its value. The exclusions keep this greedy
    // template from taking a non-const Expected meant for the copy constructor, or from storing an
    // Unexpected<E> as a value when T could be built from one.
    template <class U = T>
        requires(std::is_constructible_v<T, U> && !std::is_same_v<std::decay_t<U>, Expected> &&
                 !std::is_same_v<std::decay_t<U>, Unexpected<E>>)
    constexpr Expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    template <class G>
        requires std::is_constructible_v<E, const G&>
    constexpr Expected(const Unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    // Accepts another error type G as long as E can be constructed from it; from a temporary the
    // error is moved, not copied.
    template <class G>
        requires std::is_constructible_v<E, G>
    constexpr Expected(Unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    // The alternatives are told apart by index, 0 for the value and 1 for the error, because
    // access by type would be ambiguous when T and E are the same.
    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // Unchecked: on an error get_if yields null and dereferencing it is undefined, so test
    // has_value() first or call value(), which throws instead.
    constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
    constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
    constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
    constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }
    constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }

    constexpr T& value() & { check(); return **this; }
    constexpr const T& value() const& { check(); return **this; }
    constexpr T&& value() && { check(); return std::move(**this); }

    // Unchecked as well; call only after has_value() has returned false.
    constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
    constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
    constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

    // The fallback is an ordinary argument, so the caller evaluates it even when there is a value.
    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr T value_or(U&& fallback) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

    // f(T) -> Expected<U, E>
    template <class F>
    constexpr auto and_then(F&& f) const& {
        using R = std::remove_cvref_t<std::invoke_result_t<F, const T&>>;
        static_assert(detail::is_expected<R>::value, "and_then needs a function returning Expected");
        if (has_value()) return std::invoke(std::forward<F>(f), **this);
        // f is not called on an error. R may have a different error type, provided that it can be
        // constructed from E.
        return R(Unexpected<E>(error()));
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        using R = std::remove_cvref_t<std::invoke_result_t<F, T&&>>;
        static_assert(detail::is_expected<R>::value, "and_then needs a function returning Expected");
        // On a temporary the value is moved into f, so this overload also serves move-only types.
        if (has_value()) return std::invoke(std::forward<F>(f), std::move(**this));
        return R(Unexpected<E>(std::move(error())));
    }
    // f(T) -> U
    template <class F>
    constexpr auto transform(F&& f) const& {
        using U = std::remove_cvref_t<std::invoke_result_t<F, const T&>>;
        // f returns a plain value here: doubling a held 4 gives an Expected holding 8. An f that
        // itself returns an Expected would give a nested one, which and_then avoids.
        if (!has_value()) return Expected<U, E>(Unexpected<E>(error()));
        // A void result cannot be passed to a constructor, so f is run for its effect and an empty
        // success is returned.
        if constexpr (std::is_void_v<U>) {
            std::invoke(std::forward<F>(f), **this);
            return Expected<U, E>();
        } else {
            return Expected<U, E>(std::invoke(std::forward<F>(f), **this));
        }
    }
    // f(E) -> G
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
        // The value is copied because only the error type changes; the overload for temporaries
        // moves it.
        if (has_value()) return Expected<T, G>(**this);
        return Expected<T, G>(Unexpected<G>(std::invoke(std::forward<F>(f), error())));
    }
    template <class F>
    constexpr auto transform_error(F&& f) && {
        using G = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
        if (has_value()) return Expected<T, G>(std::move(**this));
        return Expected<T, G>(Unexpected<G>(std::invoke(std::forward<F>(f), std::move(error()))));
    }

private:
    constexpr void check() const {
        if (!has_value()) throw BadExpectedAccess();
    }
    std::variant<T, E> v_;
};

// A variant cannot hold void, so success is the absence of an error: an empty e_ means success,
// which is also the default-constructed state.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr Expected() noexcept = default;
    template <class G>
        requires std::is_constructible_v<E, const G&>
    constexpr Expected(const Unexpected<G>& u) : e_(u.error()) {}
    template <class G>
        requires std::is_constructible_v<E, G>
    constexpr Expected(Unexpected<G>&& u) : e_(std::move(u).error()) {}

    constexpr bool has_value() const noexcept { return !e_.has_value(); }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr void operator*() const noexcept {}
    constexpr void value() const {
        if (!has_value()) throw BadExpectedAccess();
    }
    // Dereferences the optional without a check, so it is valid only on a failure.
    constexpr E& error() & noexcept { return *e_; }
    constexpr const E& error() const& noexcept { return *e_; }
    constexpr E&& error() && noexcept { return std::move(*e_); }

    template <class F>
    constexpr auto and_then(F&& f) const& {
        using R = std::remove_cvref_t<std::invoke_result_t<F>>;
        // There is no value to hand over, so f is called without arguments.
        if (has_value()) return std::invoke(std::forward<F>(f));
        return R(Unexpected<E>(*e_));
    }
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
        if (has_value()) return Expected<void, G>();
        return Expected<void, G>(Unexpected<G>(std::invoke(std::forward<F>(f), *e_)));
    }

private:
    std::optional<E> e_;
};

}  // namespace support
