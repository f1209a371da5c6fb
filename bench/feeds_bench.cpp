// The feed hot path: one top-of-book frame of each venue parsed into a FeedTick (target: median at most 250 ns), and a
// Binance frame parsed and applied to its asset's engine (at most 1.5 us).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "veltrano-core/src/feeds/binance.hpp"
#include "veltrano-core/src/feeds/bybit.hpp"
#include "veltrano-core/src/feeds/gate.hpp"
#include "veltrano-core/src/feeds/mexc.hpp"
#include "veltrano-core/src/feeds/okx.hpp"

namespace {

namespace feeds = veltrano_core::feeds;

// The frame constants outlive every run, so the string_view each adapter parses stays valid
// throughout.
constexpr std::string_view binance_frame =
    R"({"u":400900217,"s":"SOLUSDT","b":"85.10000000","B":"31.21000000","a":"85.12000000","A":"40.66000000"})";
constexpr std::string_view bybit_frame =
    R"({"topic":"orderbook.1.SOLUSDT","ts":1736409765052,"type":"delta","data":{"s":"SOLUSDT","b":[["85.10","2.5"]],)"
    R"("a":[["85.12","1.25"]],"u":18521288,"seq":7961638724},"cts":1736409765049})";
constexpr std::string_view gate_frame =
    R"({"time":1736409765,"time_ms":1736409765052,"channel":"spot.book_ticker","event":"update","result":)"
    R"({"t":1736409765050,"u":48733182,"s":"SOL_USDT","b":"85.10","B":"12.3","a":"85.12","A":"4.1"}})";
constexpr std::string_view okx_frame =
    R"({"arg":{"channel":"bbo-tbt","instId":"SOL-USDT"},"data":[{"asks":[["85.12","4.1","0","2"]],)"
    R"("bids":[["85.10","12.3","0","3"]],"ts":"1736409765052","seqId":34567890}]})";
// A MEXC aggregated book-ticker push as protobufjs encodes it (tests/peers/fixtures/mexc_frames.json, "full").
constexpr std::string_view mexc_frame_hex =
    "0a3373706f74407075626c69632e61676772652e626f6f6b5469636b65722e76332e6170692e70624031306d7340534f4c555344541a07534f"
    "4c5553445430bca9d9d0c432da13190a0538352e3130120431322e351a0538352e31322203332e31";

// Each pair of hex digits becomes one byte, so "0a33" gives {0x0a, 0x33}; an odd last digit is
// dropped because the loop needs i + 1 inside the text.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// One parse before the loop checks that the adapter yields a tick for this frame. If it does not,
// the run is marked with an error and the timed loop does not run, so a broken adapter never
// reports a fast time.
template <class Adapter>
void parse_text(benchmark::State& state, std::string_view frame) {
    Adapter adapter;
    if (!adapter.parse(frame)) state.SkipWithError("frame did not parse");
    for (auto _ : state) {
        auto tick = adapter.parse(frame);
        // Keeping the parsed tick alive stops the compiler from dropping the parse as unused work.
        benchmark::DoNotOptimize(tick);
    }
}

void BM_ParseFrame_Binance(benchmark::State& state) { parse_text<feeds::binance::Binance>(state, binance_frame); }
void BM_ParseFrame_Bybit(benchmark::State& state) {
    // A snapshot first, so that every change yields a tick as on a live connection.
    feeds::bybit::Bybit adapter;
    adapter.parse(R"({"topic":"orderbook.1.SOLUSDT","type":"snapshot","data":{"b":[["85","1"]],"a":[["86","1"]]}})");
    // Only the delta frame is checked: the snapshot's result is ignored, since it only sets up the
    // adapter's book.
    if (!adapter.parse(bybit_frame)) state.SkipWithError("frame did not parse");
    for (auto _ : state) {
        auto tick = adapter.parse(bybit_frame);
        benchmark::DoNotOptimize(tick);
    }
}
void BM_ParseFrame_Gate(benchmark::State& state) { parse_text<feeds::gate::Gate>(state, gate_frame); }
void BM_ParseFrame_Okx(benchmark::State& state) { parse_text<feeds::okx::Okx>(state, okx_frame); }
void BM_ParseFrame_Mexc(benchmark::State& state) {
    // Decoding the hex happens once, outside the timed loop, so only parse_binary is measured, as
    // with the text venues' constant frames.
    const auto frame = from_hex(mexc_frame_hex);
    feeds::mexc::Mexc adapter;
    if (!adapter.parse_binary(frame)) state.SkipWithError("frame did not parse");
    for (auto _ : state) {
        auto tick = adapter.parse_binary(frame);
        benchmark::DoNotOptimize(tick);
    }
}

}  // namespace

// Five repetitions with aggregates only report the mean, median and spread across runs instead of
// each run, which is where the median target is read.
BENCHMARK(BM_ParseFrame_Binance)->Name("BM_ParseFrame/Binance")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseFrame_Bybit)->Name("BM_ParseFrame/Bybit")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseFrame_Gate)->Name("BM_ParseFrame/Gate")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseFrame_Okx)->Name("BM_ParseFrame/OKX")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseFrame_Mexc)->Name("BM_ParseFrame/MEXC")->Repetitions(5)->ReportAggregatesOnly(true);

// --- a Binance frame parsed and applied to its asset's engine ---

#include "veltrano-core/src/engine.hpp"
#include "veltrano-core/src/feeds/session.hpp"

namespace {

void BM_FeedToEngine(benchmark::State& state) {
    namespace engine = veltrano_core::engine;
    engine::Engine sol(engine::EngineConfig::standard(std::chrono::seconds(6)));
    feeds::binance::Binance adapter;
    // The same clock stamps the other venues' quotes and converts every Binance tick, so their
    // times share one base.
    const auto& clock = base::system_clock();
    // Other venues quote too, so that every update recomputes real routes.
    for (auto venue : {veltrano_core::model::Venue::Bybit, veltrano_core::model::Venue::Okx,
                       veltrano_core::model::Venue::Gate}) {
        veltrano_core::model::Quote other;
        other.venue = venue;
        other.bid = 85.09;
        other.ask = 85.13;
        other.received = clock.steady_now();
        // These three quotes are fed once before timing; the engine keeps them, so each timed
        // update from Binance has other venues to compare against.
        sol.on_quote(other);
    }
    // Each iteration times the parse, the conversion to a quote and the engine update together,
    // the whole path from one frame to the engine.
    for (auto _ : state) {
        auto tick = adapter.parse(binance_frame);
        const auto quote = feeds::quote_from_tick(feeds::binance::Binance::VENUE, *tick, clock);
        sol.on_quote(quote);
    }
}

}  // namespace

// With no Name given, this row is reported under the function's own name, unlike the parse rows
// above.
BENCHMARK(BM_FeedToEngine)->Repetitions(5)->ReportAggregatesOnly(true);
