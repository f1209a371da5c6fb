#include "veltrano-core/src/feeds/gate.hpp"

#include "base/numbers.hpp"
#include "veltrano-core/src/feeds/json_scan.hpp"

namespace veltrano_core::feeds::gate {
namespace {

struct BookTicker {
    std::string_view s;
    std::string_view b;
    std::string_view a;
};

// BookTicker: "s", "b", "a", all required strings.
bool read_book_ticker(json::Scanner& scanner, BookTicker& ticker) {
    if (!scanner.begin_object()) return false;
    std::string_view key;
    bool has_s = false, has_b = false, has_a = false;
    int step;
    while ((step = scanner.next_member(key)) == 1) {
        const std::string_view name = key;
        std::string_view* target = nullptr;
        bool* seen = nullptr;
        if (name == "s") target = &ticker.s, seen = &has_s;
        else if (name == "b") target = &ticker.b, seen = &has_b;
        else if (name == "a") target = &ticker.a, seen = &has_a;
        if (!target) {
            if (!scanner.skip_value()) return false;
            continue;
        }
        if (*seen || !scanner.read_string(*target)) return false;
        *seen = true;
    }
    return step == 0 && has_s && has_b && has_a;
}

struct Envelope {
    std::optional<std::int64_t> time_ms;
    std::optional<std::string_view> channel;
    std::optional<std::string_view> event;
    std::optional<BookTicker> result;
};

bool read_envelope(json::Scanner& scanner, Envelope& envelope) {
    if (!scanner.begin_object()) return false;
    std::string_view key;
    bool has_time = false, has_channel = false, has_event = false, has_result = false;
    int step;
    while ((step = scanner.next_member(key)) == 1) {
        const std::string_view name = key;
        if (name == "channel" || name == "event") {
            bool& seen = name == "channel" ? has_channel : has_event;
            auto& field = name == "channel" ? envelope.channel : envelope.event;
            if (seen) return false;
            seen = true;
            if (scanner.take_null()) continue;
            if (!scanner.read_string(field.emplace())) return false;
        } else if (name == "time_ms") {
            if (has_time) return false;
            has_time = true;
            if (scanner.take_null()) continue;
            std::int64_t value = 0;
            if (!scanner.read_i64(value)) return false;
            envelope.time_ms = value;
        } else if (name == "result") {
            if (has_result) return false;
            has_result = true;
            if (scanner.take_null()) continue;
            if (!read_book_ticker(scanner, envelope.result.emplace())) return false;
        } else if (!scanner.skip_value()) {
            return false;
        }
    }
    return step == 0 && scanner.finish();
}

}  // namespace

std::string Gate::market(std::string_view asset) const {
    std::string market(asset);
    market += "_USDT";
    return market;
}

std::string Gate::subscribe_msg(std::string_view market) const {
    std::string text = R"({"time":)";
    text += base::format_int(unix_seconds(clock->wall_now()));
    text += R"(,"channel":"spot.book_ticker","event":"subscribe","payload":[")";
    json::append_escaped(text, market);
    text += "\"]}";
    return text;
}

std::optional<std::string> Gate::ping_msg() const {
    std::string text = R"({"time":)";
    text += base::format_int(unix_seconds(clock->wall_now()));
    text += R"(,"channel":"spot.ping"})";
    return text;
}

std::optional<FeedTick> Gate::parse(std::string_view text) {
    json::Scanner scanner(text);
    Envelope envelope;
    if (!read_envelope(scanner, envelope)) return std::nullopt;
    if (envelope.channel != "spot.book_ticker" || envelope.event != "update") return std::nullopt;
    if (!envelope.result) return std::nullopt;
    const auto bid = venue_decimal(envelope.result->b);
    if (!bid) return std::nullopt;
    const auto ask = venue_decimal(envelope.result->a);
    if (!ask) return std::nullopt;
    return priced_tick(std::string(envelope.result->s), envelope.time_ms, *bid, *ask);
}

}  // namespace veltrano_core::feeds::gate
