#pragma once
// UTF-8 decoding and encoding, strict: overlong forms, surrogates, values past U+10FFFF and cut-off sequences are
// malformed. Outside text (venue names, peers' messages, files users edit) goes through here before we trust it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;  // bytes taken, 1 to 4
};

// The character that starts at `pos` (which must be inside the text); nullopt when the bytes there are malformed.
std::optional<Decoded> decode(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point (the caller passes a valid one).
void append(std::string& out, char32_t code);

bool is_valid(std::string_view text);

// The text with each malformed sequence (its longest start that could still begin a character) replaced by U+FFFD,
// the usual way to show bytes that are not UTF-8, such as file names.
std::string lossy(std::string_view text);

// Unicode's White_Space property.
bool is_space(char32_t code);

// The text without Unicode white space at either end (malformed bytes are not white space).
std::string_view trim(std::string_view text);

}  // namespace base::utf8
