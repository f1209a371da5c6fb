/*
 * Decides whether text is a plain http or https address and, if it is, hands it to the window
 * runtime's URL opener. is_web_url trims the text, checks the scheme without regard to letter case
 * through web_scheme_length, then decodes every code point and refuses invalid UTF-8, white space,
 * C0 and C1 controls, DEL and a few quoting and redirection characters. open runs the same check
 * first, then lower-cases only the scheme bytes before handing the address over.
 */
#include "desktop-kit/src/browser.hpp"

#include <string>

#include "base/utf8.hpp"
#include "webui/runtime.hpp"

namespace desktop_kit::browser {

namespace {

// The scheme's length including "://", or 0 when it is neither http nor https.
std::size_t web_scheme_length(std::string_view text) {
    auto starts_with = [&](std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (starts_with("https://")) return 8;
    if (starts_with("http://")) return 7;
    return 0;
}

}  // namespace

bool is_web_url(std::string_view text) {
    const std::string_view trimmed = base::utf8::trim(text);
    if (trimmed.empty() || web_scheme_length(trimmed) == 0) return false;
    // The position moves by each decoded length, so every byte is checked as part of a code point;
    // one undecodable sequence refuses the whole text.
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const auto decoded = base::utf8::decode(trimmed, pos);
        if (!decoded) return false;
        const char32_t c = decoded->code;
        // Control characters too: the opener refuses them, so the answer would otherwise claim an open that never
        // happens.
        if (base::utf8::is_space(c) || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
        if (c == '"' || c == '\'' || c == '`' || c == '|' || c == '^' || c == '<' || c == '>') return false;
        pos += decoded->length;
    }
    return true;
}

bool open(std::string_view url) {
    if (!is_web_url(url)) return false;
    std::string address(base::utf8::trim(url));
    for (std::size_t i = 0, n = web_scheme_length(address); i < n; ++i) {
        if (address[i] >= 'A' && address[i] <= 'Z') address[i] = static_cast<char>(address[i] - 'A' + 'a');
    }
    webui::open_url(address);
    return true;
}

}  // namespace desktop_kit::browser
