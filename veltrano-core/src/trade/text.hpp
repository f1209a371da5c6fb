#pragma once
// Small text helpers of the trading side: number texts as the trade messages print them, UTF-8 checks and the
// debug form of outside text.

#include <string>
#include <string_view>

namespace veltrano_core::trade {

// "{}" of a double: the shortest decimal that reads back as the same value, no exponent, no trailing ".0".
std::string num(double value);
// "{:.N}" of a double: exactly `decimals` digits after the point.
std::string fixed(double value, int decimals);

bool is_valid_utf8(std::string_view text);

// Outside text quoted into one of our messages: capped at about 300 characters, control characters replaced.
std::string outside(std::string_view text);

// A text as a double-quoted literal with quotes, backslashes and control characters escaped ("\"a\\\"b\"").
std::string debug_quoted(std::string_view text);

}  // namespace veltrano_core::trade
