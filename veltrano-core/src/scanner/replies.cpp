// Strict readers of the exchanges' replies. Members are matched by exact name; members we do not list are skipped
// whatever they hold; a listed member given twice or of another type fails the whole reply.

#include "veltrano-core/src/scanner/replies.hpp"

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "veltrano-core/src/scanner/json_cursor.hpp"

namespace veltrano_core::scanner {

namespace {

constexpr std::string_view decode_context = "error decoding response body";

// Wraps a record reader into a decoder whose error carries the decoding context.
template <class T, class Read>
base::Result<T> decode_body(std::string_view body, Read&& read) {
    return decode_with<T>(body, std::forward<Read>(read)).context(std::string(decode_context));
}

template <class T, class ReadOne>
std::vector<T> read_list(JsonCursor& c, ReadOne&& read_one) {
    std::vector<T> out;
    c.array("a sequence", [&] { out.push_back(read_one(c)); });
    return out;
}

BinancePrice read_binance_price(JsonCursor& c) {
    BinancePrice out;
    SeenMembers seen;
    c.object("struct BinancePrice", [&](std::string_view key, std::size_t at) {
        if (key == "symbol") {
            seen.mark(c, 0, key, at);
            out.symbol = c.string();
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "symbol");
    return out;
}

AlphaToken read_alpha_token(JsonCursor& c) {
    AlphaToken out;
    SeenMembers seen;
    c.object("struct AlphaToken", [&](std::string_view key, std::size_t at) {
        if (key == "symbol") {
            seen.mark(c, 0, key, at);
            out.symbol = c.string();
        } else if (key == "name") {
            seen.mark(c, 1, key, at);
            out.name = c.string();
        } else if (key == "marketCap") {
            seen.mark(c, 2, key, at);
            out.market_cap = c.optional_string();
        } else if (key == "holders") {
            seen.mark(c, 3, key, at);
            out.holders = c.optional_string();
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "symbol");
    seen.require(c, 1, "name");
    return out;
}

AlphaList read_alpha_list(JsonCursor& c) {
    AlphaList out;
    SeenMembers seen;
    c.object("struct AlphaList", [&](std::string_view key, std::size_t at) {
        if (key == "data") {
            seen.mark(c, 0, key, at);
            out.data = read_list<AlphaToken>(c, read_alpha_token);
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "data");
    return out;
}

GatePair read_gate_pair(JsonCursor& c) {
    GatePair out;
    SeenMembers seen;
    c.object("struct GatePair", [&](std::string_view key, std::size_t at) {
        if (key == "base") {
            seen.mark(c, 0, key, at);
            out.base = c.string();
        } else if (key == "base_name") {
            seen.mark(c, 1, key, at);
            out.base_name = c.string();
        } else if (key == "quote") {
            seen.mark(c, 2, key, at);
            out.quote = c.string();
        } else if (key == "buy_start") {
            seen.mark(c, 3, key, at);
            out.buy_start = c.integer();
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "base");
    seen.require(c, 1, "base_name");
    seen.require(c, 2, "quote");
    seen.require(c, 3, "buy_start");
    return out;
}

GateTicker read_gate_ticker(JsonCursor& c) {
    GateTicker out;
    SeenMembers seen;
    c.object("struct GateTicker", [&](std::string_view key, std::size_t at) {
        if (key == "currency_pair") {
            seen.mark(c, 0, key, at);
            out.currency_pair = c.string();
        } else if (key == "quote_volume") {
            seen.mark(c, 1, key, at);
            out.quote_volume = c.optional_string();
        } else if (key == "change_percentage") {
            seen.mark(c, 2, key, at);
            out.change_percentage = c.optional_string();
        } else if (key == "highest_bid") {
            seen.mark(c, 3, key, at);
            out.highest_bid = c.optional_string();
        } else if (key == "lowest_ask") {
            seen.mark(c, 4, key, at);
            out.lowest_ask = c.optional_string();
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "currency_pair");
    return out;
}

GateCurrency read_gate_currency(JsonCursor& c) {
    GateCurrency out;
    SeenMembers seen;
    c.object("struct GateCurrency", [&](std::string_view key, std::size_t at) {
        if (key == "currency") {
            seen.mark(c, 0, key, at);
            out.currency = c.string();
        } else if (key == "category") {
            seen.mark(c, 1, key, at);
            out.category = c.strings();
        } else if (key == "market_cap") {
            seen.mark(c, 2, key, at);
            out.market_cap = c.optional_string();
        } else if (key == "deposit_disabled") {
            seen.mark(c, 3, key, at);
            out.deposit_disabled = c.boolean();
        } else if (key == "withdraw_disabled") {
            seen.mark(c, 4, key, at);
            out.withdraw_disabled = c.boolean();
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "currency");
    return out;
}

MexcSymbol read_mexc_symbol(JsonCursor& c) {
    MexcSymbol out;
    SeenMembers seen;
    c.object("struct MexcSymbol", [&](std::string_view key, std::size_t at) {
        if (key == "symbol") {
            seen.mark(c, 0, key, at);
            out.symbol = c.string();
        } else if (key == "status") {
            seen.mark(c, 1, key, at);
            out.status = c.string();
        } else if (key == "baseAsset") {
            seen.mark(c, 2, key, at);
            out.base_asset = c.string();
        } else if (key == "quoteAsset") {
            seen.mark(c, 3, key, at);
            out.quote_asset = c.string();
        } else if (key == "fullName") {
            seen.mark(c, 4, key, at);
            out.full_name = c.optional_string();
        } else if (key == "isSpotTradingAllowed") {
            seen.mark(c, 5, key, at);
            out.is_spot_trading_allowed = c.boolean();
        } else if (key == "conceptPlates") {
            seen.mark(c, 6, key, at);
            if (c.peek() == JsonKind::null) {
                c.skip();
            } else {
                out.concept_plates = c.strings();
            }
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "symbol");
    seen.require(c, 1, "status");
    seen.require(c, 2, "baseAsset");
    seen.require(c, 3, "quoteAsset");
    return out;
}

MexcInfo read_mexc_info(JsonCursor& c) {
    MexcInfo out;
    SeenMembers seen;
    c.object("struct MexcInfo", [&](std::string_view key, std::size_t at) {
        if (key == "symbols") {
            seen.mark(c, 0, key, at);
            out.symbols = read_list<MexcSymbol>(c, read_mexc_symbol);
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "symbols");
    return out;
}

MexcTicker read_mexc_ticker(JsonCursor& c) {
    MexcTicker out;
    SeenMembers seen;
    c.object("struct MexcTicker", [&](std::string_view key, std::size_t at) {
        if (key == "symbol") {
            seen.mark(c, 0, key, at);
            out.symbol = c.string();
        } else if (key == "quoteVolume") {
            seen.mark(c, 1, key, at);
            out.quote_volume = c.optional_string();
        } else if (key == "priceChangePercent") {
            seen.mark(c, 2, key, at);
            out.price_change_percent = c.optional_string();
        } else if (key == "bidPrice") {
            seen.mark(c, 3, key, at);
            out.bid_price = c.optional_string();
        } else if (key == "askPrice") {
            seen.mark(c, 4, key, at);
            out.ask_price = c.optional_string();
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "symbol");
    return out;
}

BybitTicker read_bybit_ticker(JsonCursor& c) {
    BybitTicker out;
    SeenMembers seen;
    c.object("struct BybitTicker", [&](std::string_view key, std::size_t at) {
        if (key == "symbol") {
            seen.mark(c, 0, key, at);
            out.symbol = c.string();
        } else if (key == "turnover24h") {
            seen.mark(c, 1, key, at);
            out.turnover24h = c.optional_string();
        } else if (key == "price24hPcnt") {
            seen.mark(c, 2, key, at);
            out.price24h_pcnt = c.optional_string();
        } else if (key == "bid1Price") {
            seen.mark(c, 3, key, at);
            out.bid1_price = c.optional_string();
        } else if (key == "ask1Price") {
            seen.mark(c, 4, key, at);
            out.ask1_price = c.optional_string();
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "symbol");
    return out;
}

BybitList read_bybit_list(JsonCursor& c) {
    BybitList out;
    SeenMembers seen;
    c.object("struct BybitList", [&](std::string_view key, std::size_t at) {
        if (key == "list") {
            seen.mark(c, 0, key, at);
            out.list = read_list<BybitTicker>(c, read_bybit_ticker);
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "list");
    return out;
}

// An exchange's own error envelope: the request reached the exchange, which refused it.
struct EnvelopeError {
    std::string message;
};

EnvelopeError envelope_error(std::string_view code_name, std::string_view code,
                             const std::optional<std::string>& message) {
    std::string text = "exchange error (" + std::string(code_name) + " " + base::log::cap_outside_text(code, 40) + ")";
    if (message && !message->empty()) text += ": " + base::log::cap_outside_text(*message);
    return {std::move(text)};
}

BybitResp read_bybit_resp(JsonCursor& c) {
    // Only "result"."list" is data; a non-zero "retCode" means Bybit refused the request, whatever else it sent.
    BybitResp out;
    SeenMembers seen;
    std::optional<std::int64_t> ret_code;
    std::optional<std::string> ret_msg;
    c.object("struct BybitResp", [&](std::string_view key, std::size_t at) {
        if (key == "result") {
            seen.mark(c, 0, key, at);
            if (ret_code.value_or(0) != 0) {
                c.skip();
            } else {
                out.result = read_bybit_list(c);
            }
        } else if (key == "retCode") {
            seen.mark(c, 1, key, at);
            ret_code = c.integer();
        } else if (key == "retMsg") {
            seen.mark(c, 2, key, at);
            ret_msg = c.optional_string();
        } else {
            c.skip();
        }
    });
    if (ret_code.value_or(0) != 0) throw envelope_error("retCode", base::format_int(*ret_code), ret_msg);
    seen.require(c, 0, "result");
    return out;
}

OkxTicker read_okx_ticker(JsonCursor& c) {
    OkxTicker out;
    SeenMembers seen;
    c.object("struct OkxTicker", [&](std::string_view key, std::size_t at) {
        if (key == "instId") {
            seen.mark(c, 0, key, at);
            out.inst_id = c.string();
        } else if (key == "volCcy24h") {
            seen.mark(c, 1, key, at);
            out.vol_ccy24h = c.optional_string();
        } else if (key == "last") {
            seen.mark(c, 2, key, at);
            out.last = c.optional_string();
        } else if (key == "open24h") {
            seen.mark(c, 3, key, at);
            out.open24h = c.optional_string();
        } else if (key == "bidPx") {
            seen.mark(c, 4, key, at);
            out.bid_px = c.optional_string();
        } else if (key == "askPx") {
            seen.mark(c, 5, key, at);
            out.ask_px = c.optional_string();
        } else {
            c.skip();
        }
    });
    seen.require(c, 0, "instId");
    return out;
}

OkxResp read_okx_resp(JsonCursor& c) {
    // OKX answers errors with HTTP 200 and a "code" other than "0".
    OkxResp out;
    SeenMembers seen;
    std::optional<std::string> code;
    std::optional<std::string> msg;
    const auto refused = [&] { return code && *code != "0"; };
    c.object("struct OkxResp", [&](std::string_view key, std::size_t at) {
        if (key == "data") {
            seen.mark(c, 0, key, at);
            if (refused()) {
                c.skip();
            } else {
                out.data = read_list<OkxTicker>(c, read_okx_ticker);
            }
        } else if (key == "code") {
            seen.mark(c, 1, key, at);
            // Documented as a string; a bare number is read as its digits.
            code = c.peek() == JsonKind::number ? base::format_int(c.integer("a string")) : c.string();
        } else if (key == "msg") {
            seen.mark(c, 2, key, at);
            msg = c.optional_string();
        } else {
            c.skip();
        }
    });
    if (refused()) throw envelope_error("code", *code, msg);
    seen.require(c, 0, "data");
    return out;
}

CandleReply read_candles(JsonCursor& c) {
    CandleReply out;
    c.array("a sequence of candles", [&] {
        const bool first = out.count == 0;
        ++out.count;
        std::size_t element = 0;
        c.array("a candle array", [&] {
            if (first && element == 0 && c.peek() == JsonKind::number) {
                out.first_open_ms = c.number_as_i64();
            } else {
                c.skip();
            }
            ++element;
        });
    });
    return out;
}

// Error envelopes are not decoding errors: they get their own outer message.
template <class T, class Read>
base::Result<T> decode_envelope_reply(std::string_view body, Read&& read) {
    try {
        return decode_body<T>(body, std::forward<Read>(read));
    } catch (EnvelopeError& refused) {
        return base::fail(std::move(refused.message));
    }
}

}  // namespace

template <>
base::Result<std::vector<BinancePrice>> decode_reply(std::string_view body) {
    return decode_body<std::vector<BinancePrice>>(
        body, [](JsonCursor& c) { return read_list<BinancePrice>(c, read_binance_price); });
}
template <>
base::Result<AlphaList> decode_reply(std::string_view body) {
    return decode_body<AlphaList>(body, read_alpha_list);
}
template <>
base::Result<std::vector<GatePair>> decode_reply(std::string_view body) {
    return decode_body<std::vector<GatePair>>(body,
                                              [](JsonCursor& c) { return read_list<GatePair>(c, read_gate_pair); });
}
template <>
base::Result<std::vector<GateTicker>> decode_reply(std::string_view body) {
    return decode_body<std::vector<GateTicker>>(
        body, [](JsonCursor& c) { return read_list<GateTicker>(c, read_gate_ticker); });
}
template <>
base::Result<std::vector<GateCurrency>> decode_reply(std::string_view body) {
    return decode_body<std::vector<GateCurrency>>(
        body, [](JsonCursor& c) { return read_list<GateCurrency>(c, read_gate_currency); });
}
template <>
base::Result<MexcInfo> decode_reply(std::string_view body) {
    return decode_body<MexcInfo>(body, read_mexc_info);
}
template <>
base::Result<std::vector<MexcTicker>> decode_reply(std::string_view body) {
    return decode_body<std::vector<MexcTicker>>(
        body, [](JsonCursor& c) { return read_list<MexcTicker>(c, read_mexc_ticker); });
}
template <>
base::Result<BybitResp> decode_reply(std::string_view body) {
    return decode_envelope_reply<BybitResp>(body, read_bybit_resp);
}
template <>
base::Result<OkxResp> decode_reply(std::string_view body) {
    return decode_envelope_reply<OkxResp>(body, read_okx_resp);
}
template <>
base::Result<CandleReply> decode_reply(std::string_view body) {
    return decode_body<CandleReply>(body, read_candles);
}

}  // namespace veltrano_core::scanner
