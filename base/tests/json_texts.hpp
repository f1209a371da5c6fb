#pragma once
// Texts of many repeated elements, for the JSON readers' tests.

#include <cstddef>
#include <string>
#include <string_view>

namespace base::json::testing {

// `count` copies of `element` inside `open` and `close`, comma-separated; `element` may hold a "#" that takes the
// copy's number, for members whose names must differ.
inline std::string swarm(std::string_view open, std::string_view element, std::size_t count, std::string_view close) {
    std::string text(open);
    const auto mark = element.find('#');
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        if (mark == std::string_view::npos) {
            text += element;
        } else {
            text.append(element.substr(0, mark)).append(std::to_string(i)).append(element.substr(mark + 1));
        }
    }
    return text.append(close);
}

}  // namespace base::json::testing
