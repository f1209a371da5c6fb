/*
 * Turns Gate frames into ticks and builds Gate's outgoing texts. parse scans the frame as one JSON
 * object into an Envelope, keeping channel, event, time_ms and result and skipping every other
 * member. It accepts the frame only as a "spot.book_ticker" "update" that carries a result.
 * subscribe_msg and ping_msg read the clock at each call, so each text carries the Unix seconds of
 * the moment it is built.
 */
#include "veltrano-core/src/feeds/gate.hpp"

#include "base/numbers.hpp"
#include "veltrano-core/src/feeds/book_ticker.hpp"
#include "veltrano-core/src/feeds/json_scan.hpp"

namespace veltrano_core::feeds::gate {
namespace {

struct Envelope {
    std::optional<std::int64_t> time_ms;
    std::optional<std::string_view> channel;
    std::optional<std::string_view> event;
    std::optional<BookTickerText> result;
};

// The first member that does not read fails the whole frame; each named member is read through a
// helper together with its own seen-flag.
bool read_envelope(json::Scanner& scanner, Envelope& envelope) {
    if (!scanner.begin_object()) return false;
    std::string_view name;
    bool has_time = false, has_channel = false, has_event = false, has_result = false;
    int step;
    while ((step = scanner.next_member(name)) == 1) {
        bool read = true;
        if (name == "channel") {
            read = json::read_nullable_once(scanner, has_channel, envelope.channel);
        } else if (name == "event") {
            read = json::read_nullable_once(scanner, has_event, envelope.event);
        } else if (name == "time_ms") {
            read = json::read_nullable_once(scanner, has_time, envelope.time_ms);
        } else if (name == "result") {
            // A null result leaves envelope.result empty, so parse yields nothing for such a
            // frame.
            read = json::first_sighting(has_result) &&
                   (scanner.take_null() || read_book_ticker(scanner, envelope.result.emplace()));
        } else {
            read = scanner.skip_value();
        }
        if (!read) return false;
    }
    // Only a step of 0 counts as a proper end of the object; any other value from next_member
    // fails the frame.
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
    // A missing channel or event is an empty optional, which compares unequal to the text, so such
    // frames yield nothing.
    if (envelope.channel != "spot.book_ticker" || envelope.event != "update") return std::nullopt;
    if (!envelope.result) return std::nullopt;
    return priced_tick(envelope.result->market, envelope.time_ms, envelope.result->bid, envelope.result->ask);
}

}  // namespace veltrano_core::feeds::gate
