/*
 * Fetches Gate's currency record and USDT pair record for a symbol and turns them into a listing
 * status. get_opt sends one GET and sorts the reply: a client error whose JSON body carries an
 * INVALID_ label means the record does not exist, other failures become errors, and a success body
 * is decoded as the record. check fetches the currency first, asks for the pair only when the
 * currency exists, then passes both and the current wall-clock second to decide.
 */
#include "veltrano-core/src/listings.hpp"

#include <limits>

#include "base/json.hpp"
#include "base/log.hpp"
#include "veltrano-core/src/http_errors.hpp"

namespace veltrano_core::listings {

namespace json = base::json;

namespace {

// Checked first by each from_json, so a body that is valid JSON but not an object fails with this
// one message.
base::Status require_object(const nlohmann::json& value) {
    if (!value.is_object()) return base::fail("expected a JSON object");
    return base::ok();
}

}  // namespace

base::Result<Currency> Currency::from_json(const nlohmann::json& value) {
    if (auto ok = require_object(value); !ok) return base::fail(std::move(ok).error());
    auto delisted = json::get_bool(value, "delisted");
    if (!delisted) return base::fail(std::move(delisted).error());
    auto deposit_disabled = json::get_bool(value, "deposit_disabled");
    if (!deposit_disabled) return base::fail(std::move(deposit_disabled).error());
    return Currency{*delisted, *deposit_disabled};
}

base::Result<Pair> Pair::from_json(const nlohmann::json& value) {
    if (auto ok = require_object(value); !ok) return base::fail(std::move(ok).error());
    auto status = json::get_string(value, "trade_status");
    if (!status) return base::fail(std::move(status).error());
    auto buy_start = json::get_integer(value, "buy_start", std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max());
    if (!buy_start) return base::fail(std::move(buy_start).error());
    return Pair{std::move(*status), *buy_start};
}

base::Result<ApiError> ApiError::from_json(const nlohmann::json& value) {
    if (auto ok = require_object(value); !ok) return base::fail(std::move(ok).error());
    auto label = json::get_string(value, "label");
    if (!label) return base::fail(std::move(label).error());
    return ApiError{std::move(*label)};
}

std::string currency_url(std::string_view symbol) {
    return std::string(gate_base) + "/spot/currencies/" + base::net::percent_encode(symbol);
}

std::string pair_url(std::string_view symbol) {
    // Example: symbol ABC ends the address in /spot/currency_pairs/ABC_USDT.
    return std::string(gate_base) + "/spot/currency_pairs/" + base::net::percent_encode(symbol) + "_USDT";
}

template <class Record>
base::async::Task<base::Result<std::optional<Record>>> get_opt(std::shared_ptr<const base::net::HttpClient> client,
                                                               std::string url) {
    base::net::HttpRequest request;
    request.url = url;
    auto response = co_await http_errors::send_request(std::move(client), std::move(request));
    if (!response) co_return base::fail(std::move(response).error());
    const long status = response->status;
    // Only a client error whose body parses to an ApiError labelled INVALID_... means the record
    // is absent; an unparsable body or any other label becomes an error with the status and capped
    // body. Example: 400 with label INVALID_CURRENCY gives nothing.
    if (status >= 400 && status <= 499) {
        if (auto parsed = json::parse(response->body, json::Duplicates::refuse_if_read)) {
            if (auto error = ApiError::from_json(*parsed); error && error->label.starts_with("INVALID_")) {
                co_return std::optional<Record>{};
            }
        }
        co_return base::fail(url + ": " + http_errors::status_text(status) + " " +
                             base::log::cap_outside_text(response->body));
    }
    // Statuses outside 400 to 599, 3xx included, go on to be decoded as the record.
    if (status >= 500 && status <= 599) co_return base::fail(http_errors::status_error(status, url));
    auto parsed = json::parse(response->body, json::Duplicates::refuse_if_read);
    if (!parsed) co_return base::fail(http_errors::decoding_error(std::move(parsed).error()));
    auto record = Record::from_json(*parsed);
    // A body that parses but is not the record is reported the same way as malformed JSON.
    if (!record) co_return base::fail(http_errors::decoding_error(std::move(record).error()));
    co_return std::optional<Record>(std::move(*record));
}

// The template is defined only here, so these two record types are the only ones other files can
// use.
template base::async::Task<base::Result<std::optional<Currency>>> get_opt<Currency>(
    std::shared_ptr<const base::net::HttpClient>, std::string);
template base::async::Task<base::Result<std::optional<Pair>>> get_opt<Pair>(
    std::shared_ptr<const base::net::HttpClient>, std::string);

model::GateListing decide(const Currency& currency, const std::optional<Pair>& pair, std::int64_t now) {
    // Delisted wins over everything else, a tradable pair included.
    if (currency.delisted) return model::GateListing::delisted();
    // Currency known but no USDT pair: deposits count as open unless deposit_disabled is set.
    if (!pair) return model::GateListing::coin_added(!currency.deposit_disabled);
    // A buy start still ahead wins over a status that already reads "tradable".
    if (pair->buy_start > now) return model::GateListing::pair_added(pair->buy_start);
    // Example: buy_start 1000 at now 1000 is no longer ahead, so a tradable status gives trading;
    // any other status gives a pair with no start time.
    if (pair->trade_status == "tradable" || pair->trade_status == "buyable") return model::GateListing::trading();
    return model::GateListing::pair_added(std::nullopt);
}

base::async::Task<base::Result<model::GateListing>> check(std::shared_ptr<const base::net::HttpClient> client,
                                                          std::string symbol, const base::Clock& clock) {
    std::string address = currency_url(symbol);
    auto currency = co_await get_opt<Currency>(client, std::move(address));
    if (!currency) co_return base::fail(std::move(currency).error());
    // An unknown currency ends the check without asking for the pair.
    if (!*currency) co_return model::GateListing::not_listed();
    address = pair_url(symbol);
    // An absent pair is a value here, not an error; decide treats it as a coin without a pair.
    auto pair = co_await get_opt<Pair>(client, std::move(address));
    if (!pair) co_return base::fail(std::move(pair).error());
    const auto since_epoch = clock.wall_now().time_since_epoch();
    // A wall clock before the epoch counts as second 0; otherwise the time is truncated to whole
    // seconds.
    const std::int64_t now =
        since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    co_return decide(**currency, *pair, now);
}

}  // namespace veltrano_core::listings
