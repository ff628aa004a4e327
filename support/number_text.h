#pragma once
// Text forms of numbers used everywhere in the project, and the strict decimal parser of
// the text-log readers. Built on std::to_chars / fast_float: no hand-made digit loops.

#include <optional>
#include <string>
#include <string_view>

namespace support {

// Fewest digits that read back to the same value, never an exponent, whole values
// without a fraction: 1e-7 -> "0.0000001", 2.0 -> "2", 1e16 -> "10000000000000000",
// -0.0 -> "-0". Non-finite: "NaN", "inf", "-inf".
std::string plain_decimal(double v);
std::string plain_decimal(float v);  // shortest digits of the 32-bit value

// Debug form of a real: shortest round-trip digits, always a fraction or an exponent.
// Decimal for 1e-4 <= |v| < 1e16 ("2.0", "0.0001", "123.5"), else exponent form
// ("1e16", "1e-5", "1.5e-7"); 0.0 -> "0.0", -0.0 -> "-0.0"; "NaN", "inf", "-inf".
std::string debug_real(double v);
std::string debug_real(float v);

// Exactly `decimals` digits after the point, rounded from the exact binary value
// (ties to even, as printf does): fixed_decimal(1.005, 2) -> "1.00" (1.005 is below).
std::string fixed_decimal(double v, int decimals);
// The same text appended to `out`, without a temporary string (the writers of long
// tables call it per cell).
void append_fixed_decimal(std::string& out, double v, int decimals);

// The JSON writer's form of a real: shortest round-trip digits; decimal when the decimal
// exponent k (value = 0.d1d2... x 10^k) satisfies -5 < k <= 16, else exponent form;
// a whole number in decimal form gets ".0": 1.0 -> "1.0", 0.1 -> "0.1", 1e16 -> "1e16",
// 1e15 -> "1000000000000000.0", 1.5e-7 -> "1.5e-7", 0.00001 -> "0.00001", 1e-6 -> "1e-6".
// Exponents carry no "+" and no leading zeros. Only finite values.
std::string json_real(double v);

// Strict decimal number: optional sign, digits with an optional point and fraction (at
// least one digit in all: "1.", ".5" and "1" are numbers, "." is not), optional exponent
// ('e' or 'E', optional sign, at least one digit); or, after the optional sign, one of
// the words "inf", "infinity", "nan" in any case. Nothing else: no blanks, no hex,
// not the empty text. Rounds to nearest like the standard library's parsers.
std::optional<double> parse_decimal(std::string_view text);

// Integers in plain decimal, optional leading '-' (and '+' only where allowed); the whole
// text must be the number and fit the type.
std::optional<long long> parse_i64(std::string_view text, bool allow_plus = false);
std::optional<unsigned long long> parse_u64(std::string_view text, bool allow_plus = false);

}  // namespace support
