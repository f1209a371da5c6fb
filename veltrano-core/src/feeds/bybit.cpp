/*
 * Parses Bybit's orderbook.1 messages and keeps the best bid and ask per market in `books`. The
 * envelope is scanned with each known member read at most once, and each may be null. The first
 * level of each side becomes a Top: a price, a cleared level (zero size) or nothing. A snapshot
 * replaces both sides, while a delta changes only the sides it prices or clears. A tick is
 * produced only once both sides of a market are known, and reset clears every market.
 */
#include "veltrano-core/src/feeds/bybit.hpp"

#include "veltrano-core/src/feeds/json_scan.hpp"

namespace veltrano_core::feeds::bybit {
namespace {

constexpr std::string_view topic_prefix = "orderbook.1.";

struct Level {
    std::string_view price;
    std::string_view size;
};

// A list of levels, each exactly [price, size] as two strings; keeps the first.
bool read_levels(json::Scanner& scanner, std::optional<Level>& first) {
    if (!scanner.begin_array()) return false;
    int step;
    while ((step = scanner.next_element()) == 1) {
        Level level;
        if (!scanner.begin_array()) return false;
        if (scanner.next_element() != 1 || !scanner.read_string(level.price)) return false;
        if (scanner.next_element() != 1 || !scanner.read_string(level.size)) return false;
        // A third entry or a non-string fails the whole message, not just that level.
        if (scanner.next_element() != 0) return false;  // exactly two entries
        if (!first) first = level;
    }
    return step == 0;
}

struct Book {
    std::optional<Level> bid;
    std::optional<Level> ask;
};

bool read_book(json::Scanner& scanner, Book& book) {
    if (!scanner.begin_object()) return false;
    std::string_view name;
    bool has_b = false, has_a = false;
    int step;
    while ((step = scanner.next_member(name)) == 1) {
        if (name == "b") {
            // A repeated side fails the book. A missing side leaves its level unset, which later
            // reads as nothing.
            if (has_b || !read_levels(scanner, book.bid)) return false;
            has_b = true;
        } else if (name == "a") {
            if (has_a || !read_levels(scanner, book.ask)) return false;
            has_a = true;
        } else if (!scanner.skip_value()) {
            return false;
        }
    }
    return step == 0;
}

struct Envelope {
    std::optional<std::string_view> topic;
    std::optional<std::int64_t> ts;
    std::optional<std::string_view> type;
    std::optional<Book> data;
};

bool read_envelope(json::Scanner& scanner, Envelope& envelope) {
    if (!scanner.begin_object()) return false;
    std::string_view name;
    bool has_topic = false, has_ts = false, has_type = false, has_data = false;
    int step;
    while ((step = scanner.next_member(name)) == 1) {
        bool read = true;
        if (name == "topic") {
            read = json::read_nullable_once(scanner, has_topic, envelope.topic);
        } else if (name == "type") {
            read = json::read_nullable_once(scanner, has_type, envelope.type);
        } else if (name == "ts") {
            read = json::read_nullable_once(scanner, has_ts, envelope.ts);
        } else if (name == "data") {
            // A null "data" is accepted and leaves data unset. A second "data" member fails.
            read = json::first_sighting(has_data) &&
                   (scanner.take_null() || read_book(scanner, envelope.data.emplace()));
        } else {
            read = scanner.skip_value();
        }
        if (!read) return false;
    }
    return step == 0 && scanner.finish();
}

std::optional<LevelText> text_of(const std::optional<Level>& level) {
    if (!level) return std::nullopt;
    return LevelText{level->price, level->size};
}

}  // namespace

// An unreadable size or price gives an empty Top, which merge treats like an absent level. A zero
// size is a clear, whatever the price text says.
Top top(const std::optional<LevelText>& first) {
    if (!first) return {};
    const auto size_is_zero = venue_decimal_is_zero(first->size);
    if (!size_is_zero) return {};
    if (*size_is_zero) return {Top::Kind::cleared, 0};
    const auto price = venue_decimal(first->price);
    if (!price) return {};
    return {Top::Kind::price, *price};
}

std::string Bybit::market(std::string_view asset) const {
    std::string market(asset);
    market += "USDT";
    return market;
}

// For example, "SOLUSDT" gives {"op":"subscribe","args":["orderbook.1.SOLUSDT"]}.
std::string Bybit::subscribe_msg(std::string_view market) const {
    std::string text = R"({"op":"subscribe","args":["orderbook.1.)";
    json::append_escaped(text, market);
    text += "\"]}";
    return text;
}

std::optional<std::string> Bybit::ping_msg() const { return std::string(R"({"op":"ping"})"); }

std::optional<FeedTick> Bybit::parse(std::string_view text) {
    json::Scanner scanner(text);
    Envelope envelope;
    if (!read_envelope(scanner, envelope)) return std::nullopt;
    // Messages without a topic, with another topic, or without book data give nothing and leave
    // `books` untouched.
    if (!envelope.topic) return std::nullopt;
    const std::string_view topic = *envelope.topic;
    if (!topic.starts_with(topic_prefix)) return std::nullopt;
    const std::string_view market = topic.substr(topic_prefix.size());
    if (!envelope.data) return std::nullopt;

    auto entry = books.find(market);
    // A market's sides are created when it is first seen and keyed by the topic's suffix.
    if (entry == books.end()) entry = books.emplace(std::string(market), Sides{}).first;
    Sides& sides = entry->second;

    const Top bid = top(text_of(envelope.data->bid));
    const Top ask = top(text_of(envelope.data->ask));
    // An absent type compares unequal, so it is handled as a delta.
    const bool snapshot = envelope.type == "snapshot";
    // For example, a delta with bid level ["150.1","0"] clears the bid, and a delta without "b"
    // keeps it. A snapshot without "b" clears it.
    const auto merge = [snapshot](std::optional<double>& side, const Top& outcome) {
        if (outcome.kind == Top::Kind::price) {
            side = outcome.price;
        } else if (snapshot || outcome.kind == Top::Kind::cleared) {
            side.reset();  // a snapshot states the whole side; a cleared level leaves it unknown
        }
    };
    merge(sides.bid, bid);
    merge(sides.ask, ask);

    // After a clear, the market gives no tick until that side is priced again.
    if (!sides.bid || !sides.ask) return std::nullopt;
    // Bybit's "ts" becomes the exchange time and stays absent when the message has none.
    return priced_tick(std::string(market), envelope.ts, *sides.bid, *sides.ask);
}

void Bybit::reset() { books.clear(); }

}  // namespace veltrano_core::feeds::bybit
