/*
 * Turns a render pass's patch into the JSON array the page runtime reads, and provides the string
 * escaping it uses. Patch::to_json writes each op as a small array: its code letter, its first id,
 * then only the fields that code uses, with every string going through append_json_string. The
 * escaping replaces each malformed UTF-8 byte with U+FFFD and escapes U+2028/U+2029 so the text
 * can sit inside a script; sanitize_utf8 applies the same replacement rule without quoting, so
 * other text matches what the page shows.
 */
#include "webui/patch.hpp"

#include <charconv>

#include "base/utf8.hpp"

namespace webui {

namespace {

void append_uint(std::string& out, std::uint32_t v) {
    // A uint32 has at most 10 decimal digits, so 16 bytes always suffice and the conversion cannot
    // fail; that is why `ec` is ignored.
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there are malformed.
std::size_t utf8_len(std::string_view s, std::size_t i) {
    const auto decoded = base::utf8::decode(s, i);
    return decoded ? decoded->length : 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Printable ASCII other than quote and backslash is copied in whole runs; for example,
        // `ab"c` appends `ab` here and then the escaped quote below.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            // Fast path for plain ASCII runs.
            std::size_t j = i + 1;
            while (j < s.size()) {
                unsigned char d = static_cast<unsigned char>(s[j]);
                if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
                ++j;
            }
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        if (c == '"') { out += "\\\""; ++i; continue; }
        if (c == '\\') { out += "\\\\"; ++i; continue; }
        if (c < 0x20) {
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
            }
            ++i;
            continue;
        }
        std::size_t n = utf8_len(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // These bytes encode U+2028 and U+2029. They are legal raw in JSON but end a line inside a
        // JavaScript string literal, so they are escaped to keep the output embeddable in a
        // script.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.data() + i, n);
        }
        i += n;
    }
    out.push_back('"');
}

std::string sanitize_utf8(std::string_view s) {
    // One replacement character per malformed byte, as the escaping above sends them to the page.
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_len(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    return out;
}

std::string js_string(std::string_view text) {
    std::string out;
    // Two extra bytes for the quotes; escapes can still make the string grow past this.
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

std::string Patch::to_json() const {
    std::string out;
    // A rough size guess of 24 bytes per op; it only affects how often the string reallocates.
    out.reserve(ops.size() * 24);
    out.push_back('[');
    bool first = true;
    for (const auto& op : ops) {
        if (!first) out.push_back(',');
        first = false;
        out += "[\"";
        // The enum's character value is the op letter, so SetAttr on node 5 comes out as
        // ["a",5,"class","x"].
        out.push_back(static_cast<char>(op.code));
        out += "\",";
        append_uint(out, op.a);
        switch (op.code) {
            case PatchOp::Code::CreateElement:
                out.push_back(',');
                append_json_string(out, op.s1);
                // The SVG flag is written only when set, so a plain element stays ["c",id,tag].
                if (op.b) out += ",1";
                break;
            case PatchOp::Code::CreateText:
            case PatchOp::Code::RemoveAttr:
            case PatchOp::Code::SetValue:
            case PatchOp::Code::SetText:
            case PatchOp::Code::Unlisten:
                out.push_back(',');
                append_json_string(out, op.s1);
                break;
            case PatchOp::Code::SetAttr:
                out.push_back(',');
                append_json_string(out, op.s1);
                out.push_back(',');
                append_json_string(out, op.s2);
                break;
            case PatchOp::Code::SetChecked:
                out.push_back(',');
                append_uint(out, op.b);
                break;
            case PatchOp::Code::Insert:
                out.push_back(',');
                append_uint(out, op.b);
                out.push_back(',');
                append_uint(out, op.c);
                break;
            case PatchOp::Code::Listen:
                out.push_back(',');
                append_json_string(out, op.s1);
                out.push_back(',');
                append_uint(out, op.b);
                break;
            case PatchOp::Code::CreatePlaceholder:
            case PatchOp::Code::Remove:
                break;
        }
        out.push_back(']');
    }
    out.push_back(']');
    return out;
}

}  // namespace webui
