/*
 * Decodes OKX "bbo-tbt" pushes into ticks and builds the market name, subscribe text and ping text
 * for the OKX adapter. `parse` runs one `json::Scanner` through `read_envelope`. That reads "arg"
 * with `read_arg` and each "data" element with `read_bbo`, which reads "bids" and "asks" with
 * `read_levels`. Any reader returning false (wrong type, repeated member, unfinished container)
 * drops the whole push. Only the first data element's first bid string, first ask string and "ts"
 * survive, as views into the text, and they are handed to `priced_tick` with the instrument.
 */
#include "veltrano-core/src/feeds/okx.hpp"

#include "base/numbers.hpp"
#include "veltrano-core/src/feeds/json_scan.hpp"

namespace veltrano_core::feeds::okx {
namespace {

// A list of levels, each an array of strings of any length; keeps the first string of the first level, or notes that
// the first level is empty.
struct Side {
    // Set by any level, even an empty one, so only the first level can supply the price.
    bool has_level = false;
    std::optional<std::string_view> first_price;  // absent when the first level holds no string
};

// Every entry of every level must be a string, or the push is rejected. `next_element` gives 1
// while elements follow, and 0 at a clean end. For [["1.5","2"],[]] the price is "1.5". For
// [[],["1"]] the first level is empty, so `first_price` stays absent even though a later level has
// one.
bool read_levels(json::Scanner& scanner, Side& side) {
    if (!scanner.begin_array()) return false;
    int step;
    while ((step = scanner.next_element()) == 1) {
        const bool first_level = !side.has_level;
        side.has_level = true;
        if (!scanner.begin_array()) return false;
        int inner;
        bool first_entry = true;
        while ((inner = scanner.next_element()) == 1) {
            if (first_level && first_entry) {
                // The optional is engaged before reading; a failed read returns false, so the
                // half-filled value is never used.
                if (!scanner.read_string(side.first_price.emplace())) return false;
            } else {
                std::string_view ignored;
                if (!scanner.read_string(ignored)) return false;
            }
            first_entry = false;
        }
        if (inner != 0) return false;
    }
    return step == 0;
}

struct Bbo {
    Side bids;
    Side asks;
    std::optional<std::string_view> ts;
};

// Bbo: "bids" and "asks" required (not null), "ts" an optional string.
bool read_bbo(json::Scanner& scanner, Bbo& bbo) {
    if (!scanner.begin_object()) return false;
    std::string_view name;
    bool has_bids = false, has_asks = false, has_ts = false;
    int step;
    while ((step = scanner.next_member(name)) == 1) {
        if (name == "bids") {
            if (has_bids || !read_levels(scanner, bbo.bids)) return false;
            has_bids = true;
        } else if (name == "asks") {
            if (has_asks || !read_levels(scanner, bbo.asks)) return false;
            has_asks = true;
        } else if (name == "ts") {
            if (has_ts) return false;
            has_ts = true;
            // A null "ts" still counts as given, so a second "ts" is rejected, but the time stays
            // absent.
            if (scanner.take_null()) continue;
            if (!scanner.read_string(bbo.ts.emplace())) return false;
        } else if (!scanner.skip_value()) {
            return false;
        }
    }
    // "bids" and "asks" must both appear, and neither may be null.
    return step == 0 && has_bids && has_asks;
}

// Arg: "instId", a required string; the channel and everything else skipped.
bool read_arg(json::Scanner& scanner, std::string_view& inst_id) {
    if (!scanner.begin_object()) return false;
    std::string_view key;
    bool has_inst_id = false;
    int step;
    while ((step = scanner.next_member(key)) == 1) {
        if (key == "instId") {
            if (has_inst_id || !scanner.read_string(inst_id)) return false;
            has_inst_id = true;
        } else if (!scanner.skip_value()) {
            return false;
        }
    }
    return step == 0 && has_inst_id;
}

struct Envelope {
    std::optional<std::string_view> inst_id;  // from "arg"
    bool data = false;  // "data" present and not null
};

// `first` and `has_first` belong to the caller so the first element survives past this reader. A
// repeated "data" fails earlier, so the reset below happens at most once.
bool read_envelope(json::Scanner& scanner, Envelope& envelope, Bbo& first, bool& has_first) {
    if (!scanner.begin_object()) return false;
    std::string_view name;
    bool has_arg = false, has_data = false;
    int step;
    while ((step = scanner.next_member(name)) == 1) {
        if (name == "arg") {
            if (has_arg) return false;
            has_arg = true;
            // A null "arg" leaves `inst_id` absent, and `parse` then yields nothing.
            if (scanner.take_null()) continue;
            if (!read_arg(scanner, envelope.inst_id.emplace())) return false;
        } else if (name == "data") {
            if (has_data) return false;
            has_data = true;
            if (scanner.take_null()) continue;
            if (!scanner.begin_array()) return false;
            // Every element must read as a Bbo, but only the first is kept.
            has_first = false;
            int element;
            while ((element = scanner.next_element()) == 1) {
                Bbo bbo;
                if (!read_bbo(scanner, bbo)) return false;
                if (!has_first) {
                    first = std::move(bbo);
                    has_first = true;
                }
            }
            if (element != 0) return false;
            envelope.data = true;
        } else if (!scanner.skip_value()) {
            return false;
        }
    }
    // Success also needs the scanner's `finish` to accept what follows the closing brace.
    return step == 0 && scanner.finish();
}

}  // namespace

std::string Okx::market(std::string_view asset) const {
    std::string market(asset);
    market += "-USDT";
    return market;
}

std::string Okx::subscribe_msg(std::string_view market) const {
    // The market goes through `append_escaped`, so a quote or backslash in it cannot end the JSON
    // string early.
    std::string text = R"({"op":"subscribe","args":[{"channel":"bbo-tbt","instId":")";
    json::append_escaped(text, market);
    text += "\"}]}";
    return text;
}

std::optional<std::string> Okx::ping_msg() const { return std::string("ping"); }

std::optional<FeedTick> Okx::parse(std::string_view text) {
    Envelope envelope;
    Bbo first;
    bool has_first = false;
    json::Scanner scanner(text);
    if (!read_envelope(scanner, envelope, first, has_first)) return std::nullopt;
    if (!envelope.inst_id) return std::nullopt;
    if (!envelope.data || !has_first) return std::nullopt;
    // `{"arg":{"instId":"SOL-USDT"},"data":[{"bids":[["150.1","3"]],"asks":[["150.2","1"]],"ts":"17"}]}`
    // gives bid "150.1", ask "150.2" and time 17.
    if (!first.bids.first_price || !first.asks.first_price) return std::nullopt;  // no level, or an empty one
    std::optional<std::int64_t> ts_ms;
    if (first.ts) ts_ms = base::parse_i64(*first.ts);  // an unreadable time drops only the time
    return priced_tick(*envelope.inst_id, ts_ms, *first.bids.first_price, *first.asks.first_price);
}

}  // namespace veltrano_core::feeds::okx
