// Feeds an arbitrary reply body to the market's REST readers as their callers do (strict JSON first): the token
// search's pick, Gate's currency, pair and error records with the listing decision and its texts, and the Jupiter
// quote's output amount. A pick must be one of the reply's elements.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "fuzz/fuzz_require.hpp"
#include "veltrano-core/src/feeds/jupiter.hpp"
#include "veltrano-core/src/listings.hpp"
#include "veltrano-core/src/token_lookup.hpp"

namespace listings = veltrano_core::listings;

namespace {

// A second after the test fixtures' times, so that a buy start may fall on either side.
constexpr std::int64_t now = 1'800'000'000;

void check_pick(std::string_view symbol, const base::json::Json& reply) {
    const auto token = veltrano_core::market::pick_token(symbol, reply);
    if (!token) return;
    require(reply.is_array(), "a pick comes from a list");
    bool found = false;
    for (const auto& element : reply) {
        const auto id = element.find("id");
        if (element.is_object() && id != element.end() && id->is_string() && *id == token->mint) found = true;
    }
    require(found, "the picked mint is an element's id");
}

void check_gate(const base::json::Json& reply) {
    const auto currency = listings::Currency::from_json(reply);
    const auto pair = listings::Pair::from_json(reply);
    (void)listings::ApiError::from_json(reply);
    if (!currency) return;
    const auto without_pair = listings::decide(*currency, std::nullopt, now);
    (void)without_pair.short_text();
    (void)without_pair.describe();
    if (!pair) return;
    const auto listing = listings::decide(*currency, *pair, now);
    require(!listing.short_text().empty() && !listing.describe().empty(), "every status has its texts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = as_text(data, size);
    (void)veltrano_core::feeds::jupiter::read_out_amount(body);

    const auto reply = base::json::parse(body);
    if (!reply) return 0;
    check_pick("SOL", *reply);
    if (reply->is_array() && !reply->empty() && (*reply)[0].is_object()) {
        const auto symbol = (*reply)[0].find("symbol");
        if (symbol != (*reply)[0].end() && symbol->is_string()) check_pick(symbol->get<std::string>(), *reply);
    }
    check_gate(*reply);
    return 0;
}
