/*
 * Turns numbers into text and text back into numbers. The shortest forms share one path:
 * shortest_digits reduces std::to_chars output to bare digits and a decimal exponent, and
 * decimal_form or exponent_form lays them out, so the public functions differ mainly in when they
 * use which. Fixed-place output goes straight to std::to_chars. The parsers check the grammar
 * themselves around the library conversion and refuse text with anything left over.
 */
#include "support/number_text.h"

#include "support/ascii.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace support {
namespace {

// Shortest round-trip digits of a finite value: value = 0.d1d2..dn x 10^k.
struct Digits {
    char d[32];
    int n = 0;
    int k = 0;
    bool negative = false;
};

// Splits the scientific form at 'e' and drops the point: 123.5 is written as 1.235e+02, which
// gives the digits 1235, n = 4 and k = 3.
template <class F>
Digits shortest_digits(F v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    Digits out;
    if (p < r.ptr && *p == '-') {
        out.negative = true;
        ++p;
    }
    const char* e = std::find(p, static_cast<const char*>(r.ptr), 'e');
    for (const char* q = p; q < e; ++q) {
        if (*q != '.') out.d[out.n++] = *q;
    }
    int exp = 0;
    if (e < r.ptr) {
        const char* q = e + 1;
        if (q < r.ptr && *q == '+') ++q;  // from_chars takes '-' but not '+'
        std::from_chars(q, r.ptr, exp);
    }
    // to_chars writes trailing zeros only for zero itself ("0e+00").
    while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
    // The point moves from after the first digit to before it, which raises the exponent by one.
    out.k = exp + 1;
    return out;
}

std::string non_finite(double v) {
    if (std::isnan(v)) return "NaN";
    return v < 0 ? "-inf" : "inf";
}

// Digits without exponent; `point_zero` adds ".0" to whole numbers.
std::string decimal_form(const Digits& g, bool point_zero) {
    std::string s;
    if (g.negative) s += '-';
    if (g.k <= 0) {
        s += "0.";
        // For 1e-7, k is -6, so six zeros stand between the point and the 1.
        s.append(static_cast<std::size_t>(-g.k), '0');
        s.append(g.d, static_cast<std::size_t>(g.n));
    } else if (g.k >= g.n) {
        s.append(g.d, static_cast<std::size_t>(g.n));
        // The digits end before the units place: 1200 has digits 12 and k = 4, so two zeros
        // follow.
        s.append(static_cast<std::size_t>(g.k - g.n), '0');
        if (point_zero) s += ".0";
    } else {
        s.append(g.d, static_cast<std::size_t>(g.k));
        s += '.';
        s.append(g.d + g.k, static_cast<std::size_t>(g.n - g.k));
    }
    return s;
}

// d1[.d2..dn]e<k-1>, no '+', no leading zeros in the exponent.
std::string exponent_form(const Digits& g) {
    std::string s;
    if (g.negative) s += '-';
    s += g.d[0];
    if (g.n > 1) {
        s += '.';
        s.append(g.d + 1, static_cast<std::size_t>(g.n - 1));
    }
    s += 'e';
    s += std::to_string(g.k - 1);
    return s;
}

// F stays float for a float: 0.1f gives 0.1, while widening it first would give
// 0.10000000149011612.
template <class F>
std::string plain_impl(F v) {
    if (!std::isfinite(v)) return non_finite(static_cast<double>(v));
    return decimal_form(shortest_digits(v), false);
}

template <class F>
std::string debug_impl(F v) {
    if (!std::isfinite(v)) return non_finite(static_cast<double>(v));
    // Zero would fall below 1e-4 and come out as 0e0.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    const F a = std::fabs(v);
    const Digits g = shortest_digits(v);
    // The bounds are cast to F so that 0.0001f equals its own bound and stays decimal.
    if (a < static_cast<F>(1e-4) || a >= static_cast<F>(1e16)) return exponent_form(g);
    return decimal_form(g, true);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string plain_decimal(double v) { return plain_impl(v); }
std::string plain_decimal(float v) { return plain_impl(v); }
std::string debug_real(double v) { return debug_impl(v); }
std::string debug_real(float v) { return debug_impl(v); }

void append_fixed_decimal(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) {
        out += non_finite(v);
        return;
    }
    if (decimals < 0) decimals = 0;
    // Past 1074 places every digit of a double is zero; pad instead of asking for more.
    constexpr int kMaxExact = 1100;
    const int exact = std::min(decimals, kMaxExact);
    // 309 integer digits, a sign and a point at most; the common case stays on the stack.
    constexpr std::size_t kStack = 400;
    // 340 leaves room for the integer part, sign and point, so to_chars cannot run out; up to 60
    // places fit the stack buffer.
    const std::size_t need = static_cast<std::size_t>(exact) + 340;
    if (need <= kStack) {
        char buf[kStack];
        auto r = std::to_chars(buf, buf + need, v, std::chars_format::fixed, exact);
        out.append(buf, r.ptr);
    } else {
        const std::size_t at = out.size();
        // The string grows to the worst case, is written in place and then cut back to where
        // to_chars stopped.
        out.resize(at + need);
        auto r = std::to_chars(out.data() + at, out.data() + out.size(), v, std::chars_format::fixed, exact);
        out.resize(static_cast<std::size_t>(r.ptr - out.data()));
    }
    if (decimals > exact) out.append(static_cast<std::size_t>(decimals - exact), '0');
}

std::string fixed_decimal(double v, int decimals) {
    std::string s;
    append_fixed_decimal(s, v, decimals);
    return s;
}

std::string json_real(double v) {
    if (!std::isfinite(v)) return non_finite(v);
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    const Digits g = shortest_digits(v);
    // 0.00001 has k = -4 and stays decimal, though debug_real writes it as 1e-5; 1e15 has k = 16
    // and 1e16 has k = 17, so only the latter takes an exponent.
    if (g.k > -5 && g.k <= 16) return decimal_form(g, true);
    return exponent_form(g);
}

std::optional<double> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // The sign is taken off because fast_float refuses a leading '+', and put back at the end,
        // so -0 keeps its sign. A second sign fails the digit count below.
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view body = text.substr(i);
    if (ascii::equals_ignoring_case(body, "inf") || ascii::equals_ignoring_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (ascii::equals_ignoring_case(body, "nan")) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }
    // The grammar is checked here; fast_float only converts.
    std::size_t j = 0;
    std::size_t digits = 0;
    while (j < body.size() && is_digit(body[j])) ++j, ++digits;
    if (j < body.size() && body[j] == '.') {
        ++j;
        while (j < body.size() && is_digit(body[j])) ++j, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
        ++j;
        if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < body.size() && is_digit(body[j])) ++j, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (j != body.size()) return std::nullopt;
    double value = 0;
    const char* first = body.data();
    const char* last = body.data() + body.size();
    auto r = fast_float::from_chars(first, last, value);
    // Only the end pointer is checked, not r.ec, so 1e999 gives infinity instead of no value.
    if (r.ptr != last) return std::nullopt;
    // Out-of-range results still carry the rounded value (infinity or zero).
    return negative ? -value : value;
}

namespace {
template <class T>
std::optional<T> parse_integer(std::string_view text, bool allow_plus) {
    bool plus = false;
    if (allow_plus && !text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Remembered so that +-5 is refused: the minus then has to pass as a digit.
        plus = true;
    }
    if (text.empty()) return std::nullopt;
    if (text.front() == '-' && !plus) {
        // Even -0 is refused for an unsigned type.
        if constexpr (std::is_unsigned_v<T>) return std::nullopt;
        if (text.size() < 2 || !is_digit(text[1])) return std::nullopt;
    } else if (!is_digit(text.front())) {
        return std::nullopt;
    }
    T value{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow sets r.ec, and trailing text such as the x in 12x leaves r.ptr short of the end;
    // both give no value.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}
}  // namespace

std::optional<long long> parse_i64(std::string_view text, bool allow_plus) {
    return parse_integer<long long>(text, allow_plus);
}

std::optional<unsigned long long> parse_u64(std::string_view text, bool allow_plus) {
    return parse_integer<unsigned long long>(text, allow_plus);
}

}  // namespace support
