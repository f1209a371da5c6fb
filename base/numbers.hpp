#pragma once
// Numbers to and from text, independent of the process locale (GTK sets it). Data never goes through printf, iostream
// or strtod.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Reads the whole text as the standard text-to-double conversion does, without trimming: an optional sign ("+" too),
// decimal or hexadecimal digits with an optional exponent, or "inf"/"infinity"/"nan" in any case. Values too large
// become ±infinity and values too small ±0, as the standard conversion gives. Anything else (empty text, spaces,
// trailing characters) is nullopt.
std::optional<double> parse_double(std::string_view text);

// A plain decimal number only: optional "-" or "+", digits, optional "." and digits; no exponent, no inf or nan,
// at least one digit. The result is finite (nullopt when it overflows).
std::optional<double> parse_plain_decimal(std::string_view text);

// Whole-text integers. The unsigned reader refuses any sign, so "-1" never wraps around.
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

// Fixed notation with exactly `decimals` digits after the point ("{:.2f}"), rounded to nearest; `show_plus` writes a
// "+" before non-negative values ("{:+.2f}"). Not-a-number is "NaN", infinities "inf" and "-inf" ("+inf" with
// show_plus).
std::string format_fixed(double value, int decimals, bool show_plus = false);

// The shortest text that reads back as the same double, in plain positional notation without exponent
// ("0.1", "100", "1e-7" is written "0.0000001"). Same spellings as format_fixed for NaN and infinities.
std::string format_shortest(double value);

// Decimal text of an integer.
std::string format_int(std::int64_t value);
std::string format_uint(std::uint64_t value);

}  // namespace base
