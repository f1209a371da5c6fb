#include "veltrano-core/src/trade/text.hpp"

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/utf8.hpp"

namespace veltrano_core::trade {

std::string num(double value) { return base::format_shortest(value); }

std::string fixed(double value, int decimals) { return base::format_fixed(value, decimals); }

bool is_valid_utf8(std::string_view text) { return base::utf8::is_valid(text); }

std::string outside(std::string_view text) { return base::log::cap_outside_text(text); }

std::string debug_quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace veltrano_core::trade
