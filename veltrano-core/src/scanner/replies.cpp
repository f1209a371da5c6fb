// Strict readers of the exchanges' replies. Members are matched by exact name; members we do not list are skipped
// whatever they hold; a listed member given twice or of another type fails the whole reply.

#include "veltrano-core/src/scanner/replies.hpp"

#include <array>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "veltrano-core/src/scanner/json_cursor.hpp"

namespace veltrano_core::scanner {

namespace {

// Context attached to errors raised by the cursor while decoding a body. Envelope refusals skip
// this prefix because they are thrown as a different type.
constexpr std::string_view decode_context = "error decoding response body";

// Wraps a record reader into a decoder whose error carries the decoding context.
template <class T, class Read>
base::Result<T> decode_body(std::string_view body, Read&& read) {
    // `decode_with` catches only `JsonError`, so an `EnvelopeError` thrown by `read` passes
    // through it and through this call uncaught. Only the cursor's own errors receive this
    // context.
    return decode_with<T>(body, std::forward<Read>(read)).context(std::string(decode_context));
}

// Where a reader hands the entries of a list.
template <class T>
using Take = std::function<void(T&&)>;

// Each element is counted against the cursor's entry budget before `read_one` builds it, so a text
// past the budget fails before the record exists. The budget belongs to the cursor, not to the
// list, so all lists in one text share it. Strings read inside a record through `strings()` also
// draw from it. Each finished record goes straight to `take`; nothing here keeps it.
template <class T, class ReadOne>
void read_entries(JsonCursor& c, ReadOne&& read_one, const Take<T>& take) {
    c.array("a sequence", [&] {
        c.take_entry();
        take(read_one(c));
    });
}

// The part of a reply that holds its list, as it is read: where the list's entries go.
template <class T>
struct Entries {
    // Points at the caller's sink, which lives on the caller's stack for the whole read. The
    // member readers are captureless function pointers, so the sink travels inside the record
    // being read rather than in a capture.
    const Take<T>* take;
};

// One member a record reads: its name, whether the record needs it, and how its value goes into the record.
template <class Into>
struct Member {
    // Compared byte for byte against the decoded key; there is no case folding or aliasing.
    std::string_view name;
    // Checked only after the object's closing brace, so a required member may appear anywhere
    // among the others.
    bool required;
    // A plain function pointer, so the tables accept only captureless lambdas, which keeps each
    // table a `static constexpr` built once.
    void (*read)(JsonCursor&, Into&);
};
// Names for the table's second column, so a row reads as name, need, reader.
constexpr bool required = true;
constexpr bool optional = false;

// Reads one object through its member table: each listed member at most once (a repeat fails the reply), every other
// member skipped whatever it holds, and the required ones checked at the closing brace, in table order. Returns which
// members came, for readers that decide more after the object.
template <class Into, std::size_t N>
SeenMembers read_members(JsonCursor& c, std::string_view what, const std::array<Member<Into>, N>& members,
                         Into& into) {
    // A member's table index is its bit in a 32-bit mask. Shifting `1u` by 32 or more would be
    // undefined, so larger tables are refused at compile time.
    static_assert(N <= 32, "SeenMembers holds 32 members");
    SeenMembers seen;
    // For each member, the key is looked up by a linear scan of the table; the first matching row
    // wins.
    c.object(what, [&](std::string_view key, std::size_t at) {
        for (unsigned i = 0; i < N; ++i) {
            if (members[i].name == key) {
                // Marked before the value is read, so a repeat fails at the offset of the second
                // key. The first value already stored in `into` is irrelevant, because the whole
                // reply fails.
                seen.mark(c, i, key, at);
                members[i].read(c, into);
                return;
            }
        }
        // An unknown member is skipped whatever its kind, but its syntax is still checked. Skipped
        // values cost no entries.
        c.skip();
    });
    // Runs after the closing brace, so the error position is just past the object. Only the first
    // missing member in table order is reported, because `require` throws.
    for (unsigned i = 0; i < N; ++i) {
        if (members[i].required) seen.require(c, i, members[i].name);
    }
    // Returned so the envelope readers can demand a member only after they know the exchange's
    // verdict.
    return seen;
}

// `T` is default-constructed, so optional members that never appear keep their defaults rather
// than being set to none.
template <class T, std::size_t N>
T read_record(JsonCursor& c, std::string_view what, const std::array<Member<T>, N>& members) {
    T out;
    read_members(c, what, members, out);
    return out;
}

BinancePrice read_binance_price(JsonCursor& c) {
    static constexpr std::array<Member<BinancePrice>, 1> members{{
        {"symbol", required, [](JsonCursor& c, BinancePrice& o) { o.symbol = c.string(); }},
    }};
    // Binance's price list is read only for `symbol`; every other member of an entry is skipped.
    return read_record(c, "struct BinancePrice", members);
}

// `marketCap` and `holders` accept a string or null. If the member is absent, its reader never
// runs and the field keeps its default.
AlphaToken read_alpha_token(JsonCursor& c) {
    static constexpr std::array<Member<AlphaToken>, 4> members{{
        {"symbol", required, [](JsonCursor& c, AlphaToken& o) { o.symbol = c.string(); }},
        {"name", required, [](JsonCursor& c, AlphaToken& o) { o.name = c.string(); }},
        {"marketCap", optional, [](JsonCursor& c, AlphaToken& o) { o.market_cap = c.optional_string(); }},
        {"holders", optional, [](JsonCursor& c, AlphaToken& o) { o.holders = c.optional_string(); }},
    }};
    return read_record(c, "struct AlphaToken", members);
}

// Only `data` is read. Its tokens go to `take` one by one, so no list is held here.
void read_alpha_list(JsonCursor& c, const Take<AlphaToken>& take) {
    using Reading = Entries<AlphaToken>;
    static constexpr std::array<Member<Reading>, 1> members{{
        {"data", required, [](JsonCursor& c, Reading& r) { read_entries(c, read_alpha_token, *r.take); }},
    }};
    Reading reading{&take};
    read_members(c, "struct AlphaList", members, reading);
}

// `buy_start` must be a JSON integer that fits a signed 64-bit value. A fraction, an exponent or a
// string fails the whole reply.
GatePair read_gate_pair(JsonCursor& c) {
    static constexpr std::array<Member<GatePair>, 4> members{{
        {"base", required, [](JsonCursor& c, GatePair& o) { o.base = c.string(); }},
        {"base_name", required, [](JsonCursor& c, GatePair& o) { o.base_name = c.string(); }},
        {"quote", required, [](JsonCursor& c, GatePair& o) { o.quote = c.string(); }},
        {"buy_start", required, [](JsonCursor& c, GatePair& o) { o.buy_start = c.integer(); }},
    }};
    return read_record(c, "struct GatePair", members);
}

GateTicker read_gate_ticker(JsonCursor& c) {
    static constexpr std::array<Member<GateTicker>, 5> members{{
        {"currency_pair", required, [](JsonCursor& c, GateTicker& o) { o.currency_pair = c.string(); }},
        {"quote_volume", optional, [](JsonCursor& c, GateTicker& o) { o.quote_volume = c.optional_string(); }},
        {"change_percentage", optional,
         [](JsonCursor& c, GateTicker& o) { o.change_percentage = c.optional_string(); }},
        {"highest_bid", optional, [](JsonCursor& c, GateTicker& o) { o.highest_bid = c.optional_string(); }},
        {"lowest_ask", optional, [](JsonCursor& c, GateTicker& o) { o.lowest_ask = c.optional_string(); }},
    }};
    return read_record(c, "struct GateTicker", members);
}

// `category` counts each of its strings against the entry budget. The two `_disabled` flags accept
// only `true` or `false`; a null fails the reply.
GateCurrency read_gate_currency(JsonCursor& c) {
    static constexpr std::array<Member<GateCurrency>, 5> members{{
        {"currency", required, [](JsonCursor& c, GateCurrency& o) { o.currency = c.string(); }},
        {"category", optional, [](JsonCursor& c, GateCurrency& o) { o.category = c.strings(); }},
        {"market_cap", optional, [](JsonCursor& c, GateCurrency& o) { o.market_cap = c.optional_string(); }},
        {"deposit_disabled", optional, [](JsonCursor& c, GateCurrency& o) { o.deposit_disabled = c.boolean(); }},
        {"withdraw_disabled", optional, [](JsonCursor& c, GateCurrency& o) { o.withdraw_disabled = c.boolean(); }},
    }};
    return read_record(c, "struct GateCurrency", members);
}

MexcSymbol read_mexc_symbol(JsonCursor& c) {
    static constexpr std::array<Member<MexcSymbol>, 7> members{{
        {"symbol", required, [](JsonCursor& c, MexcSymbol& o) { o.symbol = c.string(); }},
        {"status", required, [](JsonCursor& c, MexcSymbol& o) { o.status = c.string(); }},
        {"baseAsset", required, [](JsonCursor& c, MexcSymbol& o) { o.base_asset = c.string(); }},
        {"quoteAsset", required, [](JsonCursor& c, MexcSymbol& o) { o.quote_asset = c.string(); }},
        {"fullName", optional, [](JsonCursor& c, MexcSymbol& o) { o.full_name = c.optional_string(); }},
        {"isSpotTradingAllowed", optional,
         [](JsonCursor& c, MexcSymbol& o) { o.is_spot_trading_allowed = c.boolean(); }},
        {"conceptPlates", optional,
         [](JsonCursor& c, MexcSymbol& o) {
             // Null is accepted here explicitly, because `strings()` would refuse it. Skipping
             // leaves `concept_plates` at its default.
             if (c.peek() == JsonKind::null) {
                 c.skip();
             } else {
                 o.concept_plates = c.strings();
             }
         }},
    }};
    return read_record(c, "struct MexcSymbol", members);
}

// MEXC's exchange info keeps only its `symbols` list. Each symbol is handed to `take` as soon as
// it is read.
void read_mexc_info(JsonCursor& c, const Take<MexcSymbol>& take) {
    using Reading = Entries<MexcSymbol>;
    static constexpr std::array<Member<Reading>, 1> members{{
        {"symbols", required, [](JsonCursor& c, Reading& r) { read_entries(c, read_mexc_symbol, *r.take); }},
    }};
    Reading reading{&take};
    read_members(c, "struct MexcInfo", members, reading);
}

MexcTicker read_mexc_ticker(JsonCursor& c) {
    static constexpr std::array<Member<MexcTicker>, 5> members{{
        {"symbol", required, [](JsonCursor& c, MexcTicker& o) { o.symbol = c.string(); }},
        {"quoteVolume", optional, [](JsonCursor& c, MexcTicker& o) { o.quote_volume = c.optional_string(); }},
        {"priceChangePercent", optional,
         [](JsonCursor& c, MexcTicker& o) { o.price_change_percent = c.optional_string(); }},
        {"bidPrice", optional, [](JsonCursor& c, MexcTicker& o) { o.bid_price = c.optional_string(); }},
        {"askPrice", optional, [](JsonCursor& c, MexcTicker& o) { o.ask_price = c.optional_string(); }},
    }};
    return read_record(c, "struct MexcTicker", members);
}

BybitTicker read_bybit_ticker(JsonCursor& c) {
    static constexpr std::array<Member<BybitTicker>, 5> members{{
        {"symbol", required, [](JsonCursor& c, BybitTicker& o) { o.symbol = c.string(); }},
        {"turnover24h", optional, [](JsonCursor& c, BybitTicker& o) { o.turnover24h = c.optional_string(); }},
        {"price24hPcnt", optional, [](JsonCursor& c, BybitTicker& o) { o.price24h_pcnt = c.optional_string(); }},
        {"bid1Price", optional, [](JsonCursor& c, BybitTicker& o) { o.bid1_price = c.optional_string(); }},
        {"ask1Price", optional, [](JsonCursor& c, BybitTicker& o) { o.ask1_price = c.optional_string(); }},
    }};
    return read_record(c, "struct BybitTicker", members);
}

void read_bybit_list(JsonCursor& c, const Take<BybitTicker>& take) {
    using Reading = Entries<BybitTicker>;
    static constexpr std::array<Member<Reading>, 1> members{{
        {"list", required, [](JsonCursor& c, Reading& r) { read_entries(c, read_bybit_ticker, *r.take); }},
    }};
    Reading reading{&take};
    read_members(c, "struct BybitList", members, reading);
}

// An exchange's own error envelope: the request reached the exchange, which refused it.
struct EnvelopeError {
    // Thrown as its own type, not as `JsonError`, so the decoders can tell a refusal from a
    // malformed body.
    std::string message;
};

// Builds "exchange error (<code_name> <code>)" and appends ": <message>" only when a non-empty
// message came. The code is passed through the cap with a limit of 40; the message uses the cap's
// default.
EnvelopeError envelope_error(std::string_view code_name, std::string_view code,
                             const std::optional<std::string>& message) {
    std::string text = "exchange error (" + std::string(code_name) + " " + base::log::cap_outside_text(code, 40) + ")";
    if (message && !message->empty()) text += ": " + base::log::cap_outside_text(*message);
    return {std::move(text)};
}

// An envelope as it is read: the data, and the exchange's verdict on the request.
template <class Data, class Code>
struct Envelope {
    Data out;
    // Absent means the exchange sent no verdict. Both readers then treat the reply as accepted.
    std::optional<Code> code;
    std::optional<std::string> message;
};

// The outcome depends on member order. If `retCode` comes first and is non-zero, `result` is
// skipped. If it comes after `result`, the list is read and its entries are handed to `take`
// before the refusal is known; the throw below still fails the reply.
void read_bybit_resp(JsonCursor& c, const Take<BybitTicker>& take) {
    // Only "result"."list" is data; a non-zero "retCode" means Bybit refused the request, whatever else it sent.
    using Reading = Envelope<Entries<BybitTicker>, std::int64_t>;
    static constexpr std::array<Member<Reading>, 3> members{{
        {"result", optional,
         [](JsonCursor& c, Reading& r) {
             // A missing code counts as 0, so a reply with `result` but no `retCode` is read as
             // accepted.
             if (r.code.value_or(0) != 0) {
                 c.skip();
             } else {
                 read_bybit_list(c, *r.out.take);
             }
         }},
        {"retCode", optional, [](JsonCursor& c, Reading& r) { r.code = c.integer(); }},
        {"retMsg", optional, [](JsonCursor& c, Reading& r) { r.message = c.optional_string(); }},
    }};
    // `code` and `message` start empty; only `out` carries the caller's sink.
    Reading reading{.out = {&take}};
    const SeenMembers seen = read_members(c, "struct BybitResp", members, reading);
    // Thrown before the `result` check, so a refused reply that lacks `result` reports the
    // exchange's error rather than a missing field. For example, a `retCode` of 10001 with an
    // empty `retMsg` gives "exchange error (retCode 10001)".
    if (reading.code.value_or(0) != 0) throw envelope_error("retCode", base::format_int(*reading.code), reading.message);
    // Index 0 is `result` in the table above. It is listed as optional there so that it is
    // demanded only of an accepted reply.
    seen.require(c, 0, "result");
}

OkxTicker read_okx_ticker(JsonCursor& c) {
    static constexpr std::array<Member<OkxTicker>, 6> members{{
        {"instId", required, [](JsonCursor& c, OkxTicker& o) { o.inst_id = c.string(); }},
        {"volCcy24h", optional, [](JsonCursor& c, OkxTicker& o) { o.vol_ccy24h = c.optional_string(); }},
        {"last", optional, [](JsonCursor& c, OkxTicker& o) { o.last = c.optional_string(); }},
        {"open24h", optional, [](JsonCursor& c, OkxTicker& o) { o.open24h = c.optional_string(); }},
        {"bidPx", optional, [](JsonCursor& c, OkxTicker& o) { o.bid_px = c.optional_string(); }},
        {"askPx", optional, [](JsonCursor& c, OkxTicker& o) { o.ask_px = c.optional_string(); }},
    }};
    return read_record(c, "struct OkxTicker", members);
}

void read_okx_resp(JsonCursor& c, const Take<OkxTicker>& take) {
    // OKX answers errors with HTTP 200 and a "code" other than "0".
    using Reading = Envelope<Entries<OkxTicker>, std::string>;
    // A reply is refused only when a code came and it differs from the text "0". A missing code
    // counts as accepted, and a numeric 0 becomes "0" below.
    static constexpr auto refused = [](const Reading& r) { return r.code && *r.code != "0"; };
    static constexpr std::array<Member<Reading>, 3> members{{
        {"data", optional,
         [](JsonCursor& c, Reading& r) {
             if (refused(r)) {
                 c.skip();
             } else {
                 // As with Bybit, if `code` follows `data` in the text, the tickers reach `take`
                 // before a refusal is known. The throw below then fails the reply.
                 read_entries(c, read_okx_ticker, *r.out.take);
             }
         }},
        // Documented as a string; a bare number is read as its digits.
        {"code", optional,
         [](JsonCursor& c, Reading& r) {
             // A bare number must be an integer that fits a signed 64-bit value; otherwise it
             // fails with "expected a string". For example, 51001 is stored as "51001". Any kind
             // other than string or number fails in `string()`.
             r.code = c.peek() == JsonKind::number ? base::format_int(c.integer("a string")) : c.string();
         }},
        {"msg", optional, [](JsonCursor& c, Reading& r) { r.message = c.optional_string(); }},
    }};
    Reading reading{.out = {&take}};
    const SeenMembers seen = read_members(c, "struct OkxResp", members, reading);
    // The check is repeated after the object because `code` may follow `data`. Only then is the
    // verdict final.
    if (refused(reading)) throw envelope_error("code", *reading.code, reading.message);
    seen.require(c, 0, "data");
}

// Reads only the outer length and the first field of the first candle; every other value is
// skipped. Candles draw nothing from the entry budget. An empty list gives a count of 0 and leaves
// `first_open_ms` at its default.
CandleReply read_candles(JsonCursor& c) {
    CandleReply out;
    c.array("a sequence of candles", [&] {
        // Taken before the increment, so only the candle at position 0 qualifies.
        const bool first = out.count == 0;
        ++out.count;
        std::size_t element = 0;
        c.array("a candle array", [&] {
            // Only a number is converted. If the first element is a string, `first_open_ms` keeps
            // its default; if it is a fraction or outside the signed 64-bit range, it becomes
            // none.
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
    // The refusal is caught outside `decode_body`, so its message is returned without the decoding
    // context.
    try {
        return decode_body<T>(body, std::forward<Read>(read));
    } catch (EnvelopeError& refused) {
        return base::fail(std::move(refused.message));
    }
}

// A whole reply read by `read`, whose entries went elsewhere as they were read. Only Bybit's and OKX's readers refuse
// with their envelope's error; for the bare lists the envelope's catch is never reached.
template <class Read>
base::Status decode_all(std::string_view body, Read&& read) {
    // Adapts a reader that returns nothing to `decode_with`, which needs a value. The `true` is
    // discarded below.
    base::Result<bool> done = decode_envelope_reply<bool>(body, [&read](JsonCursor& c) {
        read(c);
        return true;
    });
    // Only the error is carried over; on success the dummy value is dropped.
    if (!done) return base::fail(std::move(done).error());
    return base::ok();
}

// The entries of a reply, all kept (for the callers that want the whole record).
template <class Entry>
base::Result<std::vector<Entry>> gathered(std::string_view body) {
    // On failure, the records already pushed are dropped with `out`, including any read before an
    // envelope refusal was known.
    std::vector<Entry> out;
    base::Status read = decode_entries<Entry>(body, [&out](Entry&& entry) { out.push_back(std::move(entry)); });
    if (!read) return base::fail(std::move(read).error());
    return out;
}
// The member pointer names the list field to fill; every other field of `Reply` stays default.
template <class Reply, class Entry>
base::Result<Reply> gathered_into(std::string_view body, std::vector<Entry> Reply::*list) {
    base::Result<std::vector<Entry>> entries = gathered<Entry>(body);
    if (!entries) return base::fail(std::move(entries).error());
    Reply reply;
    reply.*list = std::move(*entries);
    return reply;
}

}  // namespace

// The specializations differ only in the top-level shape. Binance prices, Gate pairs, tickers and
// currencies, and MEXC tickers are bare arrays. Alpha and MEXC info wrap their list in one object
// member. Bybit and OKX come inside a verdict envelope.
template <>
base::Status decode_entries(std::string_view body, const Take<BinancePrice>& take) {
    return decode_all(body, [&take](JsonCursor& c) { read_entries(c, read_binance_price, take); });
}
template <>
base::Status decode_entries(std::string_view body, const Take<AlphaToken>& take) {
    return decode_all(body, [&take](JsonCursor& c) { read_alpha_list(c, take); });
}
template <>
base::Status decode_entries(std::string_view body, const Take<GatePair>& take) {
    return decode_all(body, [&take](JsonCursor& c) { read_entries(c, read_gate_pair, take); });
}
template <>
base::Status decode_entries(std::string_view body, const Take<GateTicker>& take) {
    return decode_all(body, [&take](JsonCursor& c) { read_entries(c, read_gate_ticker, take); });
}
template <>
base::Status decode_entries(std::string_view body, const Take<GateCurrency>& take) {
    return decode_all(body, [&take](JsonCursor& c) { read_entries(c, read_gate_currency, take); });
}
template <>
base::Status decode_entries(std::string_view body, const Take<MexcSymbol>& take) {
    return decode_all(body, [&take](JsonCursor& c) { read_mexc_info(c, take); });
}
template <>
base::Status decode_entries(std::string_view body, const Take<MexcTicker>& take) {
    return decode_all(body, [&take](JsonCursor& c) { read_entries(c, read_mexc_ticker, take); });
}
template <>
base::Status decode_entries(std::string_view body, const Take<BybitTicker>& take) {
    return decode_all(body, [&take](JsonCursor& c) { read_bybit_resp(c, take); });
}
template <>
base::Status decode_entries(std::string_view body, const Take<OkxTicker>& take) {
    return decode_all(body, [&take](JsonCursor& c) { read_okx_resp(c, take); });
}

template <>
base::Result<std::vector<BinancePrice>> decode_reply(std::string_view body) {
    return gathered<BinancePrice>(body);
}
template <>
base::Result<AlphaList> decode_reply(std::string_view body) {
    return gathered_into<AlphaList, AlphaToken>(body, &AlphaList::data);
}
template <>
base::Result<std::vector<GatePair>> decode_reply(std::string_view body) {
    return gathered<GatePair>(body);
}
template <>
base::Result<std::vector<GateTicker>> decode_reply(std::string_view body) {
    return gathered<GateTicker>(body);
}
template <>
base::Result<std::vector<GateCurrency>> decode_reply(std::string_view body) {
    return gathered<GateCurrency>(body);
}
template <>
base::Result<MexcInfo> decode_reply(std::string_view body) {
    return gathered_into<MexcInfo, MexcSymbol>(body, &MexcInfo::symbols);
}
template <>
base::Result<std::vector<MexcTicker>> decode_reply(std::string_view body) {
    return gathered<MexcTicker>(body);
}
template <>
base::Result<BybitResp> decode_reply(std::string_view body) {
    // The reply is rebuilt from the list alone. The envelope's code and message were already used
    // up by `read_bybit_resp`.
    base::Result<std::vector<BybitTicker>> list = gathered<BybitTicker>(body);
    if (!list) return base::fail(std::move(list).error());
    return BybitResp{BybitList{std::move(*list)}};
}
template <>
base::Result<OkxResp> decode_reply(std::string_view body) {
    return gathered_into<OkxResp, OkxTicker>(body, &OkxResp::data);
}
template <>
base::Result<CandleReply> decode_reply(std::string_view body) {
    // Candles bypass `decode_all`, since nothing is handed off and there is no envelope. Their
    // errors carry only the decoding context.
    return decode_body<CandleReply>(body, read_candles);
}

}  // namespace veltrano_core::scanner
