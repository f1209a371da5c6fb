#include "veltrano-core/src/feeds/binance.hpp"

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
        for (const char c : market) stream.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
        json::append_escaped(text, stream);
        text += "@bookTicker\"";
    }
    text += "]}";
    return {std::move(text)};
}

std::optional<FeedTick> Binance::parse(std::string_view text) {
    // BookTicker: "s", "b", "a", all required strings; every other member skipped.
    json::Scanner scanner(text);
    if (!scanner.begin_object()) return std::nullopt;
    std::string_view key, s, b, a;
    bool has_s = false, has_b = false, has_a = false;
    int step;
    while ((step = scanner.next_member(key)) == 1) {
        const std::string_view name = key;
        std::string_view* target = nullptr;
        bool* seen = nullptr;
        if (name == "s") target = &s, seen = &has_s;
        else if (name == "b") target = &b, seen = &has_b;
        else if (name == "a") target = &a, seen = &has_a;
        if (!target) {
            if (!scanner.skip_value()) return std::nullopt;
            continue;
        }
        if (*seen || !scanner.read_string(*target)) return std::nullopt;
        *seen = true;
    }
    if (step < 0 || !scanner.finish() || !has_s || !has_b || !has_a) return std::nullopt;
    const auto bid = venue_decimal(b);
    if (!bid) return std::nullopt;
    const auto ask = venue_decimal(a);
    if (!ask) return std::nullopt;
    return priced_tick(std::string(s), std::nullopt, *bid, *ask);
}

}  // namespace veltrano_core::feeds::binance
