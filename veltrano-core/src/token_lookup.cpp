/*
 * Looks up a symbol in Jupiter's token search and picks at most one token from the reply.
 * `lookup_token` waits for one request from the Jupiter budget, sends the search, and turns a
 * failed send, a 4xx/5xx status, a body that does not parse, a non-array body or a repeated read
 * member into an error. It then hands the array to `pick_token`. `pick_token` screens each element
 * with `candidate_liquidity`, which uses `same_symbol` and `min_liquidity`, keeps the largest
 * liquidity, and only afterwards reads the winner's id, decimals and name.
 */
#include "veltrano-core/src/token_lookup.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "veltrano-core/src/http_errors.hpp"

namespace veltrano_core::market {

namespace {

// Inclusive floor: a liquidity of exactly 100,000 qualifies, 99,999.9 does not.
constexpr double min_liquidity = 100'000.0;

// The members the pick reads; a reply that gives one of them twice in a candidate is unreadable. Every other member
// may hold anything.
constexpr std::string_view read_members[] = {"isVerified", "symbol", "liquidity", "id", "decimals", "name"};

// Gives null both for a non-object element and for a missing key, so callers test one pointer for
// both; the pointer points into `value` and is valid only while it is.
const nlohmann::json* find_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Checks every element before any pick, so a repeated read member fails the whole lookup even in
// an element that would never qualify; non-object elements pass because `find_member` gives null
// for them.
base::Status read_members_given_once(const nlohmann::json& candidates) {
    for (const auto& candidate : candidates) {
        for (const std::string_view key : read_members) {
            const auto* found = find_member(candidate, key);
            if (found != nullptr && base::json::is_repeated_mark(*found)) {
                return base::fail("duplicate member " + base::json::quote(key));
            }
        }
    }
    return base::ok();
}

// Leading '$' signs are stripped from the candidate only, and lengths are compared before any
// folding; only ASCII a–z are folded, so "$$pepe" matches "PEPE" while other bytes must match
// exactly.
bool same_symbol(std::string_view wanted, std::string_view candidate) {
    while (!candidate.empty() && candidate.front() == '$') candidate.remove_prefix(1);
    if (candidate.size() != wanted.size()) return false;
    const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (fold(wanted[i]) != fold(candidate[i])) return false;
    }
    return true;
}

// The liquidity of a candidate, or nullopt when the element does not qualify.
std::optional<double> candidate_liquidity(std::string_view symbol, const nlohmann::json& value) {
    const auto* verified = find_member(value, "isVerified");
    if (verified == nullptr || !verified->is_boolean() || !verified->get<bool>()) return std::nullopt;
    const auto* name = find_member(value, "symbol");
    if (name == nullptr || !name->is_string() || !same_symbol(symbol, name->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    const auto* liquidity = find_member(value, "liquidity");
    if (liquidity == nullptr || !liquidity->is_number()) return std::nullopt;
    const double amount = liquidity->get<double>();
    // The negated comparison also refuses a NaN, which compares false with everything.
    if (!(amount >= min_liquidity)) return std::nullopt;
    return amount;
}

}  // namespace

std::optional<model::JupToken> pick_token(std::string_view symbol, const nlohmann::json& values) {
    if (!values.is_array()) return std::nullopt;
    const nlohmann::json* best = nullptr;
    // Never compared before it is set: the first qualifying element always wins through `best ==
    // nullptr`.
    double best_liquidity = 0;
    for (const auto& value : values) {
        const auto liquidity = candidate_liquidity(symbol, value);
        if (!liquidity) continue;
        // With `>=` a later tie replaces the earlier one: for liquidities 200,000 then 200,000,
        // the second element is kept.
        if (best == nullptr || *liquidity >= best_liquidity) {
            best = &value;
            best_liquidity = *liquidity;
        }
    }
    if (best == nullptr) return std::nullopt;
    // Id and decimals are checked on the winner alone, so a bad winner yields nullopt even when a
    // lower candidate is well formed.
    const auto* id = find_member(*best, "id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    // Only a plain non-negative integer qualifies: 9.0 and 9e0 are read as fractions.
    const auto* decimals = find_member(*best, "decimals");
    // The 255 bound keeps the cast to uint8_t lossless: "decimals": 256 or -1 gives nothing.
    if (decimals == nullptr || !decimals->is_number_unsigned() || decimals->get<std::uint64_t>() > 255) {
        return std::nullopt;
    }
    model::JupToken token;
    token.mint = id->get<std::string>();
    token.decimals = static_cast<std::uint8_t>(decimals->get<std::uint64_t>());
    if (const auto* name = find_member(*best, "name"); name != nullptr && name->is_string()) {
        // Kept at a length a person can read: the name is stored in the watchlist and shown wherever the asset is.
        token.name = base::log::cap_outside_text(name->get_ref<const std::string&>(), model::max_token_name_chars);
    }
    return token;
}

base::async::Task<LookupOutcome> lookup_token(jupiter::JupiterApi& jupiter,
                                              std::shared_ptr<const base::net::HttpClient> client, std::string symbol) {
    co_await jupiter.take(1);
    base::net::HttpRequest request = jupiter.get("/tokens/v2/search");
    request.url += "?query=";
    request.url += base::net::percent_encode(symbol);
    // Copied before the request is moved into `send_request`, so the status error can still name
    // the URL.
    const std::string url = request.url;
    auto response = co_await http_errors::send_request(std::move(client), std::move(request));
    if (!response) co_return base::fail(std::move(response).error());
    // Any status outside 400..599 goes on to parsing.
    if (response->status >= 400 && response->status <= 599) {
        co_return base::fail(http_errors::status_error(response->status, url));
    }
    auto parsed = base::json::parse(response->body, base::json::Duplicates::refuse_if_read);
    if (!parsed) co_return base::fail(http_errors::decoding_error(std::move(parsed).error()));
    if (!parsed->is_array()) {
        co_return base::fail(http_errors::decoding_error(base::Error("expected a JSON array")));
    }
    if (auto once = read_members_given_once(*parsed); !once) {
        co_return base::fail(http_errors::decoding_error(std::move(once).error()));
    }
    // A reply in which nothing qualifies is a success holding no token, not an error.
    co_return pick_token(symbol, *parsed);
}

}  // namespace veltrano_core::market
