#pragma once
// The patch one render pass produces: DOM operations on numbered nodes, applied in order by the page runtime
// (js_runtime.hpp) or by the in-memory page. Node 1 is the page's body; 0 means "none" (append at the end).

#include <cstdint>
#include <string>
#include <vector>

namespace webui {

struct PatchOp {
    enum class Code : char {
        CreateElement = 'c',  // a: id, s1: tag, b: 1 in the SVG namespace
        CreateText = 't',     // a: id, s1: text
        CreatePlaceholder = 'm',  // a: id (an empty comment)
        SetAttr = 'a',        // a: id, s1: name, s2: value
        RemoveAttr = 'r',     // a: id, s1: name
        SetValue = 'v',       // a: id, s1: value (the field's value property, typing-safe)
        SetChecked = 'k',     // a: id, b: 0/1
        SetText = 'x',        // a: id, s1: text
        Insert = 'i',         // a: parent, b: id, c: before (0 = append); moves a node that is already placed
        Remove = 'd',         // a: id (its subtree's ids are forgotten)
        Listen = 'h',         // a: id, s1: event type, b: flags
        Unlisten = 'u',       // a: id, s1: event type
    };
    Code code;
    std::uint32_t a = 0, b = 0, c = 0;
    std::string s1, s2;
};

struct Patch {
    std::vector<PatchOp> ops;
    bool empty() const { return ops.empty(); }
    // The JSON array the page runtime takes: [["c",5,"div"],["a",5,"class","x"],...].
    std::string to_json() const;
};

// Appends `text` as a JSON string literal (quoted, escaped; invalid UTF-8 becomes U+FFFD; U+2028/2029 escaped), safe
// to embed in a script.
void append_json_string(std::string& out, std::string_view text);
// `text` with every invalid UTF-8 sequence replaced by U+FFFD, as the page will show it.
std::string sanitize_utf8(std::string_view text);
// The same, returned: build data into a page script only this way.
std::string js_string(std::string_view text);

}  // namespace webui
