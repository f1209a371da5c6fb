/*
 * Checks the model layer: the venue order and names, event time stamps, the local-time formatter
 * and its fallback to raw digits, the texts and equality of the Gate listing states, the empty
 * snapshot, snapshot equality, and the watchlist JSON writer and reader. Tests that compare
 * local-time text first build a UtcZone, so the expected strings do not depend on the machine's
 * zone, and the guard puts TZ back when the test ends. The watchlist cases pin both the exact
 * bytes written and which malformed inputs make the reader refuse the whole list.
 */
#include "veltrano-core/src/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace vm = veltrano_core::model;

namespace {

// Local-time texts in these tests are checked in UTC.
class UtcZone {
public:
    // Saves any existing TZ before overwriting it so the destructor can restore it. tzset makes
    // the C library reread TZ; without it, local-time conversion could keep the zone it had
    // already loaded.
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) old_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Restores the saved TZ, or removes the variable when none was set before, then rereads it so
    // later tests see the zone the process started with.
    ~UtcZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty when TZ was unset at construction; this, not an empty string, is what tells the
    // destructor to unset rather than set.
    std::optional<std::string> old_;
};

// The exact bytes the writer produces for the default single-entry list: two-space indents, a
// space after each colon and no trailing newline. The writer and reader tests both use it.
const char* const default_list_json =
    "[\n"
    "  {\n"
    "    \"symbol\": \"SOL\",\n"
    "    \"jupiter\": {\n"
    "      \"mint\": \"So11111111111111111111111111111111111111112\",\n"
    "      \"decimals\": 9,\n"
    "      \"name\": \"Wrapped SOL\"\n"
    "    }\n"
    "  }\n"
    "]";

}  // namespace

// Pins each entry of all_venues to its position and display name, and fixes the numeric values of
// two enum members, so a reordering fails here.
TEST(ModelTest, VenuesHaveTheirOrderAndDisplayNames) {
    const char* names[] = {"Binance", "Bybit", "MEXC", "Gate", "OKX", "Jupiter"};
    for (std::size_t i = 0; i < vm::venue_count; ++i) {
        EXPECT_EQ(vm::index_of(vm::all_venues[i]), i);
        EXPECT_EQ(vm::display_name(vm::all_venues[i]), names[i]);
    }
    EXPECT_EQ(static_cast<int>(vm::EventKind::Listing), 3);
    EXPECT_EQ(static_cast<int>(vm::ConnState::Disconnected), 2);
}

TEST(ModelTest, EventStampIsLocalTimeWithMilliseconds) {
    UtcZone utc;
    // 9 h 5 min 3 s and 7 ms after the clock's epoch; under UTC this formats as 09:05:03.007, with
    // the milliseconds zero-padded to three digits.
    const auto at = base::WallInstant{} + std::chrono::seconds(9 * 3600 + 5 * 60 + 3) + std::chrono::milliseconds(7);
    const auto event = vm::Event::stamped(vm::EventKind::Stale, "x", at);
    EXPECT_EQ(event.at, "09:05:03.007");
    EXPECT_EQ(event.text, "x");
    EXPECT_EQ(event.kind, vm::EventKind::Stale);
    // The current time cannot be predicted, so only the length is checked: 12 characters is the
    // same HH:MM:SS.mmm shape.
    EXPECT_EQ(vm::Event::now(vm::EventKind::Listing, "y").at.size(), 12u);
}

TEST(ModelTest, FmtLocalFallsBackToTheDigitsOutsideTheCalendar) {
    UtcZone utc;
    EXPECT_EQ(vm::fmt_local(1'700'000'000, "%Y-%m-%d %H:%M"), "2023-11-14 22:13");
    // Seconds past what the calendar can represent are not an error: the formatter returns the
    // plain decimal number, keeping the minus sign for the minimum.
    EXPECT_EQ(vm::fmt_local(std::numeric_limits<std::int64_t>::max(), "%Y"), "9223372036854775807");
    EXPECT_EQ(vm::fmt_local(std::numeric_limits<std::int64_t>::min(), "%Y"), "-9223372036854775808");
}

TEST(ModelTest, GateListingTexts) {
    UtcZone utc;
    struct Case {
        vm::GateListing value;
        const char* short_text;
        const char* sentence;
    };
    // A pair_added time shows as day, month and hour in the label and as a full date in the
    // sentence. It falls back to the raw digits when out of range, like fmt_local, and to fixed
    // text when no time is known.
    const Case cases[] = {
        {vm::GateListing::not_listed(), "not on Gate", "Gate does not list the coin"},
        {vm::GateListing::delisted(), "Gate: delisted", "Gate has delisted the coin"},
        {vm::GateListing::coin_added(true), "Gate: deposits open",
         "Gate added the coin with deposits open, no USDT pair yet"},
        {vm::GateListing::coin_added(false), "Gate: coin added",
         "Gate added the coin, deposits closed, no USDT pair yet"},
        {vm::GateListing::pair_added(1'700'000'000), "Gate: opens 14 Nov 22:13",
         "Gate added the USDT pair, buying opens 2023-11-14 22:13"},
        {vm::GateListing::pair_added(std::numeric_limits<std::int64_t>::max()), "Gate: opens 9223372036854775807",
         "Gate added the USDT pair, buying opens 9223372036854775807"},
        {vm::GateListing::pair_added(std::nullopt), "Gate: pair added",
         "Gate added the USDT pair, trading not open yet"},
        {vm::GateListing::trading(), "Gate: trading", "Gate trades the USDT pair"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.short_text(), c.short_text);
        EXPECT_EQ(c.value.describe(), c.sentence);
    }
}

// Equality compares the variant first and then its payload, so pair_added with a time differs from
// pair_added with none, and different variants never match.
TEST(ModelTest, GateListingEqualityComparesVariantAndPayload) {
    using G = vm::GateListing;
    EXPECT_EQ(G::coin_added(true), G::coin_added(true));
    EXPECT_NE(G::coin_added(true), G::coin_added(false));
    EXPECT_EQ(G::pair_added(std::nullopt), G::pair_added(std::nullopt));
    EXPECT_EQ(G::pair_added(5), G::pair_added(5));
    EXPECT_NE(G::pair_added(5), G::pair_added(6));
    EXPECT_NE(G::pair_added(5), G::pair_added(std::nullopt));
    EXPECT_NE(G::trading(), G::pair_added(std::nullopt));
    EXPECT_NE(G::not_listed(), G::delisted());
    EXPECT_NE(G::delisted(), G::coin_added(false));
}

// Snapshot::empty gives one view per venue, in all_venues order. Each view is connecting and
// stale, with every optional measurement unset and every counter zero, and the snapshot has no
// routes, lead-lag pairs or events. A default MarketSnapshot's detail must equal it.
TEST(ModelTest, EmptySnapshotListsSixStaleConnectingVenues) {
    const auto snapshot = vm::Snapshot::empty();
    ASSERT_EQ(snapshot.venues.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& view = snapshot.venues[i];
        EXPECT_EQ(view.venue, vm::all_venues[i]);
        EXPECT_EQ(view.connection, vm::ConnState::Connecting);
        EXPECT_TRUE(view.stale);
        EXPECT_FALSE(view.not_listed);
        EXPECT_EQ(view.taker_fee_bps, 0);
        EXPECT_EQ(view.quotes_per_sec, 0u);
        EXPECT_FALSE(view.bid || view.ask || view.spread_bps || view.age_ms || view.vs_median_bps || view.lag_ms ||
                     view.network_ms || view.poll_ms);
    }
    EXPECT_TRUE(snapshot.routes.empty() && snapshot.lead_lag.empty() && snapshot.events.empty());
    EXPECT_EQ(snapshot.moves_measured, 0u);
    EXPECT_EQ(vm::MarketSnapshot{}.detail, snapshot);
}

// A copy equals its original until any nested field changes, including a venue view inside detail
// or the Gate state of an asset.
TEST(ModelTest, SnapshotEqualityIsFieldByFieldAndNaNNeverEqual) {
    vm::MarketSnapshot a;
    a.assets.push_back(vm::AssetSummary{"SOL", 100.5, 3.0, 2, 6, std::nullopt, vm::GateListing::trading()});
    vm::MarketSnapshot b = a;
    EXPECT_EQ(a, b);
    b.detail.venues[2].age_ms = 10;
    EXPECT_NE(a, b);
    b = a;
    b.assets[0].gate = vm::GateListing::pair_added(std::nullopt);
    EXPECT_NE(a, b);
    // With a NaN mid, even a fresh copy compares unequal, because the comparison uses the double
    // values themselves and NaN is never equal to anything.
    a.assets[0].mid = std::nan("");
    b = a;
    EXPECT_NE(a, b);
}

TEST(ModelTest, WatchlistJsonIsWrittenByteForByte) {
    const std::vector<vm::Asset> list = {{"SOL", vm::JupToken{"So11111111111111111111111111111111111111112", 9,
                                                              "Wrapped SOL"}}};
    EXPECT_EQ(vm::assets_to_json(list), default_list_json);
    EXPECT_EQ(vm::assets_to_json({}), "[]");
    EXPECT_EQ(vm::assets_to_json({{"BTC", std::nullopt}}),
              "[\n  {\n    \"symbol\": \"BTC\",\n    \"jupiter\": null\n  }\n]");
    // Outside text in a name stays valid JSON and reads back unchanged.
    const std::vector<vm::Asset> odd = {{"WIF", vm::JupToken{"m", 6, "dog \"wif\" \\ hat \xC3\xA9\x01"}}};
    // Round trip with a quote, a backslash, UTF-8 bytes and a control byte in the name: whatever
    // escaping the writer uses, the reader must return the same bytes.
    auto back = vm::assets_from_json(vm::assets_to_json(odd));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, odd);
}

TEST(ModelTest, WatchlistJsonReading) {
    const vm::JupToken sol{"So11111111111111111111111111111111111111112", 9, "Wrapped SOL"};
    struct Case {
        const char* text;
        std::optional<std::vector<vm::Asset>> expected;  // nullopt: the whole list is refused
    };
    // Accepted: the object form, where jupiter may be missing or null and unknown keys are
    // ignored, and a compact array form [symbol, [mint, decimals, name]] or [symbol, null].
    // decimals must be a whole number from 0 to 255, so 255 passes and 256, -1 and 9.5 do not.
    const Case cases[] = {
        {default_list_json, std::vector<vm::Asset>{{"SOL", sol}}},
        {"[]", std::vector<vm::Asset>{}},
        {R"([{"symbol":"BTC"},{"symbol":"ETH","jupiter":null}])",
         std::vector<vm::Asset>{{"BTC", std::nullopt}, {"ETH", std::nullopt}}},
        {R"([{"symbol":"BTC","note":"x","jupiter":null}])", std::vector<vm::Asset>{{"BTC", std::nullopt}}},
        {R"([["SOL",["So11111111111111111111111111111111111111112",9,"Wrapped SOL"]],["BTC",null]])",
         std::vector<vm::Asset>{{"SOL", sol}, {"BTC", std::nullopt}}},
        {R"([{"symbol":"A","jupiter":{"mint":"m","decimals":255,"name":"n"}}])",
         std::vector<vm::Asset>{{"A", vm::JupToken{"m", 255, "n"}}}},
        // Refused: range and type errors, missing keys, repeated keys, wrong shapes, broken text.
        {R"([{"symbol":"A","jupiter":{"mint":"m","decimals":256,"name":"n"}}])", std::nullopt},
        {R"([{"symbol":"A","jupiter":{"mint":"m","decimals":-1,"name":"n"}}])", std::nullopt},
        {R"([{"symbol":"A","jupiter":{"mint":"m","decimals":9.5,"name":"n"}}])", std::nullopt},
        {R"([{"symbol":"A","jupiter":{"mint":"m","decimals":9}}])", std::nullopt},
        {R"([{"symbol":"A","symbol":"B"}])", std::nullopt},
        {R"([{"symbol":"A"},{"symbol":"B","jupiter":{"mint":"m","mint":"n","decimals":1,"name":"x"}}])",
         std::nullopt},
        {R"([{"jupiter":null}])", std::nullopt},
        {R"([{"symbol":7}])", std::nullopt},
        {R"([["A"]])", std::nullopt},
        {R"([["A",null,1]])", std::nullopt},
        {R"([["A",["m",1]]])", std::nullopt},
        {R"([{"symbol":"A","jupiter":"m"}])", std::nullopt},
        {R"({"symbol":"A"})", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {R"([{"symbol":"SOL","jupiter":{"mint":"So1)", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // SCOPED_TRACE labels any failure with the input text. The value is dereferenced only
        // after the ASSERT has confirmed that both sides agree on presence.
        auto parsed = vm::assets_from_json(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
}

// 100 000 levels of nested brackets must give no list rather than be descended through.
TEST(ModelTest, WatchlistJsonRefusesDeepNesting) {
    std::string deep(100'000, '[');
    deep += std::string(100'000, ']');
    EXPECT_FALSE(vm::assets_from_json(deep));
}
