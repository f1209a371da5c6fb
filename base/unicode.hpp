#pragma once
// Locale-free Unicode character properties and case conversion, from tables generated out of the Unicode Character
// Database (scripts/gen_unicode_tables.py). Nothing here looks at the process locale, so every process and every
// machine agrees on the result.

#include <string>
#include <string_view>

namespace base::unicode {

// Unicode's full lower-case mapping of a text, with the Final_Sigma rule (Σ at the end of a word becomes ς). One
// character may map to several (İ becomes i and a combining dot). Bytes that are not UTF-8 pass through unchanged.
std::string to_lower(std::string_view text);

// Unicode's full upper-case mapping of a text (ß becomes SS, ﬁ becomes FI). Bytes that are not UTF-8 pass through
// unchanged.
std::string to_upper(std::string_view text);

// The Alphabetic property (letters, letter numbers and the marks that belong to letters).
bool is_alphabetic(char32_t code);

// A number character: general category Nd, Nl or No.
bool is_numeric(char32_t code);

}  // namespace base::unicode
