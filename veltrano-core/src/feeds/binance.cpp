/*
 * Builds Binance's subscription text and turns its bookTicker messages into ticks. Markets are the
 * upper-case asset plus USDT, and stream names need them lower-cased.
 */
#include "veltrano-core/src/feeds/binance.hpp"

#include "veltrano-core/src/feeds/book_ticker.hpp"
#include "veltrano-core/src/feeds/json_scan.hpp"

namespace veltrano_core::feeds::binance {

std::string Binance::market(std::string_view asset) const {
    std::string market(asset);
    market += "USDT";
    return market;
}

std::vector<std::string> Binance::subscribe_msgs(std::span<const std::string> markets) const {
    // Keys in sorted order, no white space: the form Binance documents.
    std::string text = R"({"id":1,"method":"SUBSCRIBE","params":[)";
    bool first = true;
    for (const auto& market : markets) {
        if (!first) text.push_back(',');
        first = false;
        text.push_back('"');
        std::string stream;
        stream.reserve(market.size());
        // Lower-cases ASCII A to Z only; every other byte passes through unchanged.
        for (const char c : market) stream.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
        json::append_escaped(text, stream);
        text += "@bookTicker\"";
    }
    text += "]}";
    return {std::move(text)};
}

std::optional<FeedTick> Binance::parse(std::string_view text) {
    json::Scanner scanner(text);
    BookTickerText ticker;
    // Both the record and the scanner's finish must succeed. Any other message, such as a reply
    // without "s", "b" and "a", gives nothing.
    if (!read_book_ticker(scanner, ticker) || !scanner.finish()) return std::nullopt;
    return priced_tick(ticker.market, std::nullopt, ticker.bid, ticker.ask);
}

}  // namespace veltrano_core::feeds::binance
