#pragma once
// The book-ticker record Binance sends as a whole message and Gate as the result of an update. Inline: it is the
// whole of Binance's parsing and the hot part of Gate's.

#include <string_view>

#include "veltrano-core/src/feeds/json_scan.hpp"

namespace veltrano_core::feeds {

struct BookTickerText {
    std::string_view market;  // "s"
    std::string_view bid;     // "b", the best bid price
    std::string_view ask;     // "a", the best ask price
};

// An object with "s", "b" and "a", each a string given once and required; every other member is skipped (and
// validated). False when the object is anything else.
inline bool read_book_ticker(json::Scanner& scanner, BookTickerText& ticker) {
    if (!scanner.begin_object()) return false;
    std::string_view key;
    bool has_s = false, has_b = false, has_a = false;
    int step;
    while ((step = scanner.next_member(key)) == 1) {
        std::string_view* target = nullptr;
        bool* seen = nullptr;
        if (key == "s") target = &ticker.market, seen = &has_s;
        else if (key == "b") target = &ticker.bid, seen = &has_b;
        else if (key == "a") target = &ticker.ask, seen = &has_a;
        if (!target) {
            if (!scanner.skip_value()) return false;
            continue;
        }
        if (*seen || !scanner.read_string(*target)) return false;
        *seen = true;
    }
    return step == 0 && has_s && has_b && has_a;
}

}  // namespace veltrano_core::feeds
