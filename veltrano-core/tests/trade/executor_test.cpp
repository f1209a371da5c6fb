// The trade executor and the swap pipeline end to end: real TLS to a fake Solana JSON-RPC endpoint and a fake
// Jupiter, with swap transactions that @solana/web3.js built for the test wallet. Waits run on a manual clock.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/clock.hpp"
#include "base/local_time.hpp"
#include "base/log.hpp"
#include "tests/peers/trade_peers.hpp"
#include "support.hpp"
#include "veltrano-core/src/jupiter.hpp"
#include "veltrano-core/src/trade/executor.hpp"
#include "base/base64.hpp"
#include "veltrano-core/src/trade/solana/transaction.hpp"

namespace trade = veltrano_core::trade;
namespace solana = veltrano_core::trade::solana;
namespace fs = std::filesystem;
namespace peers = veltrano::test_peers;
using trade::TradeCmd;
using trade::TradeStatus;
using peers::json;
using namespace std::chrono_literals;

namespace veltrano_core::trade {
// Readable failures: the status's log form.
void PrintTo(const TradeStatus& status, std::ostream* out) { *out << status.debug(); }
}  // namespace veltrano_core::trade

namespace {

// The wallet of the whole test program and the transactions web3.js built for it (one Node run).
struct Fixtures {
    // Keypair JSON text; each fixture writes it into its own temp dir and parses it back, so every
    // test signs with the same wallet.
    std::string key_text;
    // The wallet's address, compared against the published wallet text and spliced into the
    // expected request bodies.
    std::string address;
    // Keyed by case name, each with "unsigned" and "signed" base64 transactions; "unsigned" feeds
    // the fake swap reply and "signed" is the exact wire form the executor must produce.
    json cases;
};

// Built once per process by a function-local static. If the Node build throws, the static stays
// uninitialized by the language's rules, so the next test's call tries again and fails in its own
// constructor.
const Fixtures& fixtures() {
    static const Fixtures made = [] {
        // The directory only has to outlive run_node, which reads key.json; it is removed when the
        // lambda returns.
        trade_test::TempDir dir;
        const auto key = solana::Keypair::generate();
        Fixtures f;
        f.key_text = key.to_json().str();
        f.address = key.address();
        trade_test::write_text(dir / "key.json", f.key_text);
        // Any non-zero exit aborts with the tool's stderr; otherwise stdout must be one JSON
        // object, of which only "cases" is kept.
        const auto built = trade_test::run_node("txtool.mjs", {"build", (dir / "key.json").string(), "pipeline"});
        if (built.exit_code != 0) throw std::runtime_error("txtool build failed: " + built.err);
        f.cases = json::parse(built.out)["cases"];
        return f;
    }();
    return made;
}

// Every executor sleep becomes an instant jump of the manual clock, so a test finishes at once and
// the clock difference equals the sum of the requested sleeps (e.g. ten 500 ms polls give exactly
// 5 s).
base::async::Task<void> advance(base::ManualClock* clock, std::chrono::nanoseconds by) {
    clock->advance(by);
    co_return;
}

// Each test gets a fresh temp dir, fake RPC and Jupiter peers and an executor built on demand by
// start(), so cfg and daily_file may be changed first.
class Pipeline : public ::testing::Test {
protected:
    // Members are built in declaration order, not initializer order: dir and daily_file exist
    // before key, and the dereference expects from_json to yield a keypair for the text fixtures()
    // produced.
    Pipeline()
        : key(*solana::Keypair::from_json(fixtures().key_text)), rpc(key.pubkey()), runtime(2, "trade-test") {
        // The key file is rewritten with mode 0600 every time;
        // WalletErrorsAreShownAndCreationCanFail shows mode 644 makes the wallet an Error.
        key_path = dir / "hot-wallet.json";
        trade_test::write_text(key_path, fixtures().key_text);
        ::chmod(key_path.c_str(), 0600);
        cfg.keypair_path = key_path;
        cfg.rpc_url = rpc.url();
        // The default swap reply carries the v0_lookup transaction; tests that need another case
        // replace it before swapping.
        jup.swap_transaction(unsigned_tx("v0_lookup"));
    }

    // Returns the unsigned base64 transaction of the named web3.js case.
    static std::string unsigned_tx(const std::string& name) { return fixtures().cases[name]["unsigned"]; }

    // Makes a new watch each call and keeps its receiver in states, so published() always reads
    // what this executor published. The sleep hook routes every wait through the manual clock, and
    // the 100000 given to JupiterApi shows up as the "100000 req/min" label.
    void start(std::vector<std::string> warnings = {}) {
        auto [tx, rx] = base::async::make_watch(trade::TradeState{});
        states.emplace(std::move(rx));
        trade::ExecutorOptions options;
        options.clock = &clock;
        options.sleep = [this](std::chrono::nanoseconds by) { return advance(&clock, by); };
        options.daily_file = daily_file;
        options.settings_file = dir / "trade.toml";
        api = veltrano_core::jupiter::JupiterApi::create(std::nullopt, 100000);
        ex = std::make_unique<trade::Executor>(cfg, std::move(warnings), api, std::move(tx), options);
    }
    // Blocks until the command is fully handled, including every confirmation wait, so the next
    // line sees the finished result.
    void run(TradeCmd cmd) { runtime.block_on(ex->handle(std::move(cmd))); }
    // The newest record sits at the front (RecordsKeepTheNewestFifty), so this returns the record
    // of the swap just run; every swap, even a refused one, adds a record.
    trade::TradeRecord swap(bool buy, double size) {
        run(TradeCmd::SwapSol{buy, size});
        return ex->state().records.front();
    }
    void refresh() { runtime.block_on(ex->refresh_balances()); }
    // Balances are read before switching to live. The ASSERT only returns from this helper, not
    // from the calling test, which then goes on with a dry-run executor.
    void go_live() {
        refresh();
        run(TradeCmd::SetLive{true});
        ASSERT_TRUE(ex->state().live);
    }
    // The latest value on the watch; DryRunSimulatesAndSendsNothing checks it equals the
    // executor's own state once a command ends.
    trade::TradeState published() const { return states->borrow(); }

    // Declared first so it is destroyed last, after the executor, runtime and fake peers that use
    // files inside it.
    trade_test::TempDir dir;
    fs::path key_path;
    // Its settings folder does not exist yet; the executor creates it on the first live swap, and
    // a dry run must leave it absent.
    fs::path daily_file = dir / "settings" / "daily.json";
    solana::Keypair key;
    peers::FakeSolana rpc;
    peers::FakeJupiter jup;
    base::ManualClock clock;
    veltrano_core::trade::config::TradeConfig cfg;
    std::shared_ptr<veltrano_core::jupiter::JupiterApi> api;
    base::async::Runtime runtime;
    // Empty until start() makes the watch.
    std::optional<base::async::WatchReceiver<trade::TradeState>> states;
    // Declared after runtime, so it is destroyed before the runtime it ran on.
    std::unique_ptr<trade::Executor> ex;
};

}  // namespace

TEST_F(Pipeline, StartPublishesTheWalletAndSettings) {
    // Credentials and the query string must not reach the published URL; only scheme, host and
    // path survive.
    cfg.rpc_url = "https://user:pass@" + std::string(peers::FakeSolana::host) + "/path?api-key=secret";
    start({"a warning"});
    const auto s = published();
    EXPECT_EQ(s.wallet, (trade::WalletState{trade::WalletState::Loaded, fixtures().address}));
    EXPECT_EQ(s.rpc_url, "https://" + std::string(peers::FakeSolana::host) + "/path");
    EXPECT_EQ(s.settings_file, (dir / "trade.toml").string());
    EXPECT_EQ(s.notices, std::vector<std::string>{"a warning"});
    // cfg keeps its defaults here, so these are TradeConfig's default limits.
    EXPECT_EQ(s.max_trade_sol, 1.0);
    EXPECT_EQ(s.max_daily_sol, 5.0);
    EXPECT_EQ(s.max_slippage_bps, 50);
    EXPECT_FALSE(s.live);
    // Unset until a balance read succeeds.
    EXPECT_FALSE(s.wallet_sol);
    EXPECT_EQ(s.jupiter_label, "keyless \xC2\xB7 100000 req/min");
}

TEST_F(Pipeline, BalancesAndTheirNotice) {
    start();
    refresh();
    // The fake peer's default balances.
    EXPECT_EQ(published().wallet_sol, 2.0);
    EXPECT_EQ(published().wallet_usdt, 500.0);

    // Both reads fail: one notice, for the SOL error; the old balances stay.
    rpc.on("getBalance", [](const json&, int) { return peers::rpc_error({{"code", -1}, {"message", "down"}}); });
    rpc.on("getTokenAccountsByOwner", [](const json&, int) { return peers::raw_reply(503, "busy"); });
    refresh();
    // Refreshing twice with both reads failing still gives one notice: notices are replaced on
    // each refresh, not piled up, and the SOL error wins over the token error.
    refresh();
    auto s = published();
    EXPECT_EQ(s.notices, std::vector<std::string>{"balance: getBalance: down"});
    EXPECT_EQ(s.wallet_sol, 2.0);

    // 3000000000 lamports read as 3.0 SOL at 10^9 lamports per SOL.
    rpc.on("getBalance", [](const json&, int) { return peers::rpc_result({{"value", 3000000000u}}); });
    refresh();
    // With SOL readable again, the notice switches to the remaining token error.
    EXPECT_EQ(published().notices, std::vector<std::string>{"balance: HTTP status 503"});
    // An empty account list means a balance of 0 USDT, not an unknown one, and clears the notice.
    rpc.on("getTokenAccountsByOwner", [](const json&, int) { return peers::rpc_result({{"value", json::array()}}); });
    refresh();
    s = published();
    EXPECT_TRUE(s.notices.empty());
    EXPECT_EQ(s.wallet_sol, 3.0);
    EXPECT_EQ(s.wallet_usdt, 0.0);

    // The exact request bodies.
    auto balance = rpc.calls("getBalance").front();
    // Keys come out sorted (id, jsonrpc, method, params) and the id is 1, so these full-string
    // comparisons pin the exact bytes.
    EXPECT_EQ(balance.body, R"({"id":1,"jsonrpc":"2.0","method":"getBalance","params":[")" + fixtures().address +
                                R"(",{"commitment":"confirmed"}]})");
    auto tokens = rpc.calls("getTokenAccountsByOwner").front();
    EXPECT_EQ(tokens.body, R"({"id":1,"jsonrpc":"2.0","method":"getTokenAccountsByOwner","params":[")" +
                               fixtures().address +
                               R"(",{"mint":"Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB"},{"commitment":"confirmed","encoding":"jsonParsed"}]})");
}

TEST_F(Pipeline, DryRunSimulatesAndSendsNothing) {
    start();
    refresh();
    // While the simulation runs the window already sees the record as Simulating, with its quote price.
    std::optional<trade::TradeState> during;
    // Runs inside the simulation request, so it sees what was published just before simulating.
    rpc.on("simulateTransaction", [&](const json&, int) {
        during = published();
        return peers::rpc_result({{"value", {{"err", nullptr}, {"logs", json::array()}}}});
    });
    const auto record = swap(true, 0.5);
    EXPECT_EQ(record.status, (TradeStatus{TradeStatus::Simulated, {}}));
    EXPECT_EQ(record.quote_price, 150.0);
    // The first record of a fresh executor gets id 1.
    EXPECT_EQ(record.id, 1u);
    EXPECT_FALSE(record.live);
    EXPECT_FALSE(record.signature);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->records.front().status.kind, TradeStatus::Simulating);
    EXPECT_EQ(during->records.front().quote_price, 150.0);
    EXPECT_TRUE(during->busy);

    EXPECT_EQ(rpc.count("sendTransaction"), 0);
    EXPECT_EQ(rpc.bad_signatures(), 0);
    // A dry run never touches the daily usage file.
    EXPECT_FALSE(fs::exists(daily_file));
    EXPECT_FALSE(published().busy);
    EXPECT_EQ(published(), ex->state());

    // The quote and swap requests as Jupiter receives them.
    const auto requests = jup.received();
    ASSERT_EQ(requests.size(), 2u);
    // A buy asks for an exact output of 0.5 SOL = 500000000 lamports, paid from the token mint,
    // with the default 50 bps slippage.
    EXPECT_EQ(requests[0].query,
              "inputMint=Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB&outputMint=So11111111111111111111111111111111111111112"
              "&amount=500000000&swapMode=ExactOut&slippageBps=50");
    const auto body = json::parse(requests[1].body);
    EXPECT_EQ(body["userPublicKey"], fixtures().address);
    // The quote goes back unchanged in content, and every object's keys are sorted.
    EXPECT_EQ(body["quoteResponse"], peers::quote_json(true, 0.5));
    // Compared as a whole string to pin key order and the fixed priority-fee settings.
    EXPECT_EQ(requests[1].body, R"({"dynamicComputeUnitLimit":true,"prioritizationFeeLamports":{"priorityLevelWithMaxLamports":{"maxLamports":100000,"priorityLevel":"high"}},"quoteResponse":)" +
                                    peers::quote_json(true, 0.5).dump() + R"(,"userPublicKey":")" +
                                    fixtures().address + R"("})");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");

    // The simulation carries the transaction web3.js built, signed by the wallet, with the exact options.
    const auto sim = rpc.calls("simulateTransaction").front();
    // Only the prefix is checked; the rest holds the long base64 transaction.
    EXPECT_EQ(sim.body.substr(0, 60), R"({"id":1,"jsonrpc":"2.0","method":"simulateTransaction","para)");
    EXPECT_EQ(sim.params[1].dump(), R"({"commitment":"processed","encoding":"base64","sigVerify":true})");
    // Ed25519 signatures are deterministic, so signing the unsigned bytes with the same key must
    // reproduce the web3.js signed transaction byte for byte.
    EXPECT_EQ(sim.params[0], fixtures().cases["v0_lookup"]["signed"]);
}

TEST_F(Pipeline, LiveSwapSendsConfirmsAndSettles) {
    start();
    go_live();
    // Not found, then processed for a while, then confirmed: the transaction is re-sent about every 2 s meanwhile.
    rpc.on("getSignatureStatuses", [](const json&, int nth) {
        // Calls 0 and 1 find nothing, 2 to 8 report processed, call 9 onward report finalized: ten
        // polls in all.
        if (nth < 2) return peers::rpc_result({{"value", {nullptr}}});
        if (nth < 9) return peers::rpc_result({{"value", {{{"confirmationStatus", "processed"}, {"err", nullptr}}}}});
        return peers::rpc_result({{"value", {{{"confirmationStatus", "finalized"}, {"err", nullptr}}}}});
    });
    std::optional<trade::TradeState> while_confirming;
    rpc.on("getBlockHeight", [&](const json&, int) {
        while_confirming = published();
        // A height of 100 keeps the blockhash valid, so each height test re-sends.
        return peers::rpc_result(100);
    });
    // This test uses the legacy format, so both message formats pass through signing.
    jup.swap_transaction(unsigned_tx("legacy"));
    const auto start_time = clock.steady_now();
    const auto record = swap(false, 0.5);

    EXPECT_EQ(record.status, (TradeStatus{TradeStatus::Confirmed, {}}));
    EXPECT_TRUE(record.live);
    // The record's signature is the base58 form of the first signature in the web3.js signed
    // transaction.
    EXPECT_EQ(record.signature, solana::to_base58(solana::parse_transaction(*base::base64::decode(
                                                       fixtures().cases["legacy"]["signed"].get<std::string>()))
                                                       ->signatures.front()));
    EXPECT_EQ(record.fill_price, 150.0);  // 75 USDT received for 0.5 SOL
    // The settlement's fee in lamports, converted at 10^9 lamports per SOL.
    EXPECT_EQ(record.fee_sol, 0.000005);
    EXPECT_EQ(rpc.bad_signatures(), 0);

    // Ten polls 500 ms apart; height tests (and re-sends) at 2 s, 4 s; one first send.
    EXPECT_EQ(rpc.count("getSignatureStatuses"), 10);
    EXPECT_EQ(clock.steady_now() - start_time, 10 * 500ms);
    EXPECT_EQ(rpc.count("getBlockHeight"), 2);
    // One first send plus the re-sends at 2 s and 4 s.
    EXPECT_EQ(rpc.count("sendTransaction"), 3);
    for (const auto& sent : rpc.calls("sendTransaction")) {
        // Every send skips preflight and asks the node not to retry; the executor re-sends on its
        // own schedule.
        EXPECT_EQ(sent.params[1].dump(), R"({"encoding":"base64","maxRetries":0,"skipPreflight":true})");
        EXPECT_EQ(sent.params[0], fixtures().cases["legacy"]["signed"]);
    }
    ASSERT_TRUE(while_confirming);
    EXPECT_EQ(while_confirming->records.front().status.kind, TradeStatus::Confirming);
    EXPECT_EQ(while_confirming->records.front().signature, record.signature);
    // The size is counted in the day's total before the send, not after confirmation.
    EXPECT_EQ(while_confirming->used_today_sol, 0.5);

    EXPECT_EQ(rpc.calls("getSignatureStatuses").front().body,
              R"({"id":1,"jsonrpc":"2.0","method":"getSignatureStatuses","params":[[")" + *record.signature + R"("]]})");
    EXPECT_EQ(rpc.calls("getBlockHeight").front().body,
              R"({"id":1,"jsonrpc":"2.0","method":"getBlockHeight","params":[{"commitment":"confirmed"}]})");
    // maxSupportedTransactionVersion 0 lets the node return v0 transactions as well as legacy
    // ones.
    EXPECT_EQ(rpc.calls("getTransaction").front().params[1].dump(),
              R"({"commitment":"confirmed","encoding":"jsonParsed","maxSupportedTransactionVersion":0})");

    // The day's total is on disk and in the state.
    const auto daily = json::parse(trade_test::read_text(daily_file));
    // The executor created the settings folder to write this.
    EXPECT_EQ(daily["sol"], 0.5);
    EXPECT_EQ(published().used_today_sol, 0.5);
    EXPECT_FALSE(published().busy);
}

TEST_F(Pipeline, RefusalsMoveNoMoney) {
    // A daily limit above the trade limit, so the 2.5 SOL checks below reach the balance checks.
    cfg.max_trade_sol = 2.5;
    cfg.max_daily_sol = 3.0;
    start();
    go_live();
    rpc.sol = 0.0;  // balances are read after each swap; keep what the check sees explicit below

    // NaN needs its own handling, since every comparison with it is false; all five sizes get the
    // same message.
    const std::pair<double, std::string> sizes[] = {
        {0.0, "size must be above 0 and at most 2.5 SOL"},
        {-1.0, "size must be above 0 and at most 2.5 SOL"},
        {std::nan(""), "size must be above 0 and at most 2.5 SOL"},
        {2.5000001, "size must be above 0 and at most 2.5 SOL"},
        {std::numeric_limits<double>::infinity(), "size must be above 0 and at most 2.5 SOL"},
    };
    for (const auto& [size, reason] : sizes) {
        // Printing the size names the failing row.
        EXPECT_EQ(swap(true, size).status, TradeStatus::rejected(reason)) << size;
    }
    // Sell: have 2 SOL before this swap (read at go_live), need 2.5 + 0.01.
    rpc.sol = 2.0;
    refresh();
    // 2.5 + 0.01 = 2.51 > 2.0.
    EXPECT_EQ(swap(false, 2.5).status, TradeStatus::rejected("not enough SOL: have 2.0000, need 2.5 + 0.01 for fees"));

    // Buy: 2.5 SOL at 150 = 375 USDT, plus 0.5 % slippage = 376.87499... (as a double) > 300.
    rpc.usdt = 300.0;
    refresh();
    const auto short_usdt = swap(true, 2.5);
    EXPECT_EQ(short_usdt.status, TradeStatus::rejected("not enough USDT: have 300.00, need up to 376.87"));
    // The quote is fetched before the USDT check, so the refused record still shows its price.
    EXPECT_EQ(short_usdt.quote_price, 150.0);

    // Refusals stop after the quote: no swap request, no simulation, no send and no daily file.
    EXPECT_EQ(rpc.count("simulateTransaction"), 0);
    EXPECT_EQ(rpc.count("sendTransaction"), 0);
    EXPECT_EQ(jup.count("POST", "/swap/v1/swap"), 0u);
    EXPECT_FALSE(fs::exists(daily_file));
}

TEST_F(Pipeline, BalanceChecksAtTheirExactEdges) {
    start();
    refresh();
    // A sell whose size plus 0.01 equals the balance passes; a buy whose need equals the balance passes.
    rpc.sol = 0.51;
    refresh();
    EXPECT_EQ(swap(false, 0.5).status.kind, TradeStatus::Simulated);
    rpc.usdt = 75.375;  // 0.5 SOL at 150 = 75, plus 50 bps
    refresh();
    EXPECT_EQ(swap(true, 0.5).status.kind, TradeStatus::Simulated);
    // 0.005 below the 75.375 needed, so the buy is refused.
    rpc.usdt = 75.37;
    refresh();
    EXPECT_EQ(swap(true, 0.5).status.kind, TradeStatus::Rejected);
}

TEST_F(Pipeline, UnknownBalancesSkipTheirChecks) {
    // Set before start, so every SOL read fails and wallet_sol stays unknown.
    rpc.on("getBalance", [](const json&, int) { return peers::raw_reply(500, ""); });
    start();
    refresh();
    EXPECT_FALSE(published().wallet_sol);
    // With no SOL balance, the sell's balance check is skipped rather than treated as 0.
    EXPECT_EQ(swap(false, 1.0).status.kind, TradeStatus::Simulated);
    // The USDT balance was still read, so this buy passes its usual check.
    EXPECT_EQ(swap(true, 1.0).status.kind, TradeStatus::Simulated);
}

TEST_F(Pipeline, DailyLimitCountsLiveSwapsOnly) {
    // With the daily limit at 1 SOL, 0.25 + 0.75 reaches it exactly.
    cfg.max_daily_sol = 1.0;
    trade_test::write_text(dir / "settings-unused", "");
    fs::create_directories(daily_file.parent_path());
    start();
    go_live();
    EXPECT_EQ(swap(false, 0.25).status.kind, TradeStatus::Confirmed);
    EXPECT_EQ(swap(false, 0.75).status.kind, TradeStatus::Confirmed);  // exactly to the limit
    EXPECT_EQ(published().used_today_sol, 1.0);
    // The used total is printed with three decimals, the limit as given.
    EXPECT_EQ(swap(false, 0.1).status, TradeStatus::rejected("daily limit: 1.000 of 1 SOL already traded today"));
    // A dry run of a permitted size passes even with the day used up.
    run(TradeCmd::SetLive{false});
    EXPECT_EQ(swap(false, 0.5).status.kind, TradeStatus::Simulated);
    // Each height test re-sends once, so sends minus height tests leaves one first send per
    // confirmed swap: 2. The refused swap and the dry run sent nothing.
    EXPECT_EQ(rpc.count("sendTransaction") - rpc.count("getBlockHeight"), 2);

    // Another process's live swaps recorded in the file count against the same limit.
    run(TradeCmd::SetLive{true});
    // A day later the in-memory total belongs to another date; the file written next is read at
    // the next swap and counts as today's usage.
    clock.advance(24h);
    trade_test::write_text(daily_file, R"({"date":")" + base::format_local(clock.wall_now(), "%Y-%m-%d") +
                                           R"(","sol":0.75})");
    // 0.75 + 0.5 = 1.25 > 1, refused.
    EXPECT_EQ(swap(false, 0.5).status, TradeStatus::rejected("daily limit: 0.750 of 1 SOL already traded today"));
    // 0.75 + 0.25 reaches the limit exactly, and the file is updated to 1.0.
    EXPECT_EQ(swap(false, 0.25).status.kind, TradeStatus::Confirmed);
    EXPECT_EQ(json::parse(trade_test::read_text(daily_file))["sol"], 1.0);

    // A new local day starts from zero.
    clock.advance(24h);
    run(TradeCmd::SetLive{true});
    EXPECT_EQ(swap(false, 1.0).status.kind, TradeStatus::Confirmed);
}

TEST_F(Pipeline, MissingKeyRefusesEverything) {
    // Removed before start, so the executor begins with no wallet.
    fs::remove(key_path);
    start();
    EXPECT_EQ(published().wallet, (trade::WalletState{trade::WalletState::Missing, key_path.string()}));
    const auto version = states->version();
    // With no wallet, a refresh has nothing to read and publishes nothing, so the watch version
    // does not change.
    run(TradeCmd::Refresh{});
    EXPECT_EQ(states->version(), version);  // nothing to read, nothing published
    run(TradeCmd::SetLive{true});
    // Switching to live is refused without a wallet.
    EXPECT_FALSE(published().live);
    EXPECT_EQ(swap(true, 0.5).status, TradeStatus::rejected("no wallet loaded"));
    // The wallet check comes first: no RPC call and no Jupiter request at all.
    EXPECT_TRUE(rpc.calls().empty());
    EXPECT_EQ(jup.received().size(), 0u);
}

TEST_F(Pipeline, CreatesTheWalletOnRequestOnly) {
    fs::remove(key_path);
    start();
    // Writes a new keypair to the missing key path and loads it; its address differs from the
    // fixture's, and its balances are read at once.
    run(TradeCmd::CreateWallet{});
    auto s = published();
    ASSERT_EQ(s.wallet.kind, trade::WalletState::Loaded);
    EXPECT_NE(s.wallet.text, fixtures().address);
    EXPECT_EQ(s.wallet_sol, 2.0);  // read right after creating
    const auto created = trade_test::read_text(key_path);

    const auto version = states->version();
    // With a wallet loaded, a second request neither publishes nor rewrites the key file.
    run(TradeCmd::CreateWallet{});
    EXPECT_EQ(states->version(), version);
    EXPECT_EQ(trade_test::read_text(key_path), created);
}

TEST_F(Pipeline, WalletErrorsAreShownAndCreationCanFail) {
    ::chmod(key_path.c_str(), 0644);
    start();
    EXPECT_EQ(published().wallet.kind, trade::WalletState::Error);
    EXPECT_NE(published().wallet.text.find("(mode 644); run: chmod 600"), std::string::npos);
    // The file exists, so creating one fails and says why.
    run(TradeCmd::CreateWallet{});
    EXPECT_EQ(published().wallet, (trade::WalletState{trade::WalletState::Error, "could not create wallet: File exists"}));
    EXPECT_EQ(swap(false, 0.1).status, TradeStatus::rejected("no wallet loaded"));
}

TEST_F(Pipeline, TransactionsForAnotherSignerAreNeverSigned) {
    start();
    refresh();
    // A transaction needing two signatures is refused before any signing.
    jup.swap_transaction(unsigned_tx("v0_two_signers"));
    EXPECT_EQ(swap(false, 0.1).status,
              TradeStatus::failed("signing: the transaction needs 2 signers; only the wallet may sign it"));
    // A single-signer transaction whose signer is not the wallet is also refused.
    jup.swap_transaction(unsigned_tx("v0_other_payer"));
    const auto other = swap(false, 0.1);
    EXPECT_EQ(other.status.kind, TradeStatus::Failed);
    EXPECT_EQ(other.status.reason.rfind("signing: the transaction's signer ", 0), 0u) << other.status.reason;
    // Neither refused transaction reached simulation.
    EXPECT_EQ(rpc.count("simulateTransaction"), 0);

    // Signatures that came with the transaction are dropped; ours replaces them.
    jup.swap_transaction(unsigned_tx("v0_prefilled"));
    EXPECT_EQ(swap(false, 0.1).status.kind, TradeStatus::Simulated);
    EXPECT_EQ(rpc.calls("simulateTransaction").back().params[0], fixtures().cases["v0_prefilled"]["signed"]);
    EXPECT_EQ(rpc.bad_signatures(), 0);
}

TEST_F(Pipeline, BadSwapRepliesFailClearly) {
    start();
    refresh();
    // rfind(reason, 0) == 0 checks for a prefix, so rows ending in ": " allow any detail after it.
    // The rows cover a missing or non-string transaction, bad base64, and a missing, negative or
    // fractional lastValidBlockHeight.
    const std::pair<json, std::string> table[] = {
        {json{{"lastValidBlockHeight", 5}}, "swap response has no transaction"},
        {json{{"swapTransaction", 5}, {"lastValidBlockHeight", 5}}, "swap response has no transaction"},
        {json{{"swapTransaction", "AQ=!"}, {"lastValidBlockHeight", 5}}, "swap transaction is not base64: "},
        {json{{"swapTransaction", unsigned_tx("legacy")}}, "swap response has no lastValidBlockHeight"},
        {json{{"swapTransaction", unsigned_tx("legacy")}, {"lastValidBlockHeight", -1}},
         "swap response has no lastValidBlockHeight"},
        {json{{"swapTransaction", unsigned_tx("legacy")}, {"lastValidBlockHeight", 1.5}},
         "swap response has no lastValidBlockHeight"},
        {json{{"swapTransaction", "AAAA"}, {"lastValidBlockHeight", 5}}, "cannot decode the swap transaction: "},
    };
    for (const auto& [reply, reason] : table) {
        jup.swap_reply({.status = 200, .body = reply.dump()});
        const auto record = swap(false, 0.1);
        EXPECT_EQ(record.status.kind, TradeStatus::Failed);
        EXPECT_EQ(record.status.reason.rfind(reason, 0), 0u) << record.status.reason;
    }
    jup.swap_reply({.status = 500, .body = "oops"});
    // Non-200 replies report the status only.
    EXPECT_EQ(swap(false, 0.1).status, TradeStatus::failed("Jupiter swap: HTTP status 500"));
    // No bad swap reply went on to simulation.
    EXPECT_EQ(rpc.count("simulateTransaction"), 0);
}

TEST_F(Pipeline, BadQuotesFailClearly) {
    start();
    refresh();
    // A buy reads inAmount (what it will spend), a sell outAmount; a numeric amount, or an "inf",
    // exponent, "nan", negative or zero string, is refused as missing.
    const std::tuple<bool, json, std::string> table[] = {
        {false, json{{"outAmount", 75000000}}, "quote has no outAmount"},
        {true, json{{"inAmount", "inf"}}, "quote has no inAmount"},
        {true, json{{"inAmount", "1e9"}}, "quote has no inAmount"},
        {true, json{{"inAmount", "nan"}}, "quote has no inAmount"},
        {true, json{{"inAmount", "-5"}}, "quote has no inAmount"},
        {true, json{{"inAmount", "0"}}, "quote has no inAmount"},
        {false, json{{"inAmount", "7"}}, "quote has no outAmount"},
        {false, json::array(), "quote has no outAmount"},
    };
    for (const auto& [buy, reply, reason] : table) {
        jup.quote_reply({.status = 200, .body = reply.dump()});
        EXPECT_EQ(swap(buy, 0.1).status, TradeStatus::failed(reason)) << reply.dump();
    }
    jup.quote_reply({.status = 429, .body = "{}"});
    EXPECT_EQ(swap(true, 0.1).status, TradeStatus::failed("Jupiter quote: HTTP status 429"));
    jup.quote_reply({.status = 200, .body = "not json"});
    // A non-JSON quote body fails with a parse detail after this prefix.
    EXPECT_EQ(swap(true, 0.1).status.reason.rfind("Jupiter quote: ", 0), 0u);
    // A bad quote never leads to a swap request.
    EXPECT_EQ(jup.count("POST", "/swap/v1/swap"), 0u);
}

TEST_F(Pipeline, SimulationErrorsEndTheSwap) {
    start();
    refresh();
    rpc.on("simulateTransaction", [](const json&, int nth) {
        // Call 0 fails with an error object and three logs, call 1 with a string error and null
        // logs, call 2 has no value, later calls return an RPC error with a huge message and
        // control bytes.
        const json err = {{"InstructionError", {2, {{"Custom", 6001}}}}};
        if (nth == 0)
            return peers::rpc_result({{"value", {{"err", err}, {"logs", {"one", "two", "three: slippage"}}}}});
        if (nth == 1) return peers::rpc_result({{"value", {{"err", "AccountNotFound"}, {"logs", nullptr}}}});
        if (nth == 2) return peers::rpc_result({{"context", {{"slot", 1}}}});
        return peers::rpc_error({{"code", -32002}, {"message", std::string(5000, 'x') + "\n\x1b[31m"}});
    });
    EXPECT_EQ(swap(false, 0.1).status,
              TradeStatus::failed(R"(simulation: {"InstructionError":[2,{"Custom":6001}]} two | three: slippage)"));
    // With null logs nothing follows the error, leaving a trailing space.
    EXPECT_EQ(swap(false, 0.1).status, TradeStatus::failed(R"(simulation: "AccountNotFound" )"));
    EXPECT_EQ(swap(false, 0.1).status, TradeStatus::failed("simulateTransaction: no value"));
    const auto odd = swap(false, 0.1).status;
    EXPECT_EQ(odd.kind, TradeStatus::Failed);
    // The 5000-character message is cut below 400 characters and the escape byte removed.
    EXPECT_LT(odd.reason.size(), 400u);
    EXPECT_EQ(odd.reason.rfind("simulateTransaction: xxx", 0), 0u);
    EXPECT_EQ(odd.reason.find('\x1b'), std::string::npos);
    EXPECT_EQ(rpc.count("sendTransaction"), 0);
}

TEST_F(Pipeline, SendFailureKeepsTheDailyCount) {
    start();
    go_live();
    rpc.on("sendTransaction", [](const json&, int) {
        return peers::rpc_error({{"code", -32002}, {"message", "Blockhash not found"}});
    });
    const auto record = swap(false, 0.2);
    // The size is charged before sending, so a failed send still counts in memory and on disk.
    EXPECT_EQ(record.status, TradeStatus::failed("sendTransaction: Blockhash not found"));
    EXPECT_FALSE(record.signature);
    EXPECT_EQ(published().used_today_sol, 0.2);
    EXPECT_EQ(json::parse(trade_test::read_text(daily_file))["sol"], 0.2);
    // Without a signature, nothing is polled.
    EXPECT_EQ(rpc.count("getSignatureStatuses"), 0);

    // An endpoint error without a message shows the error object.
    rpc.on("sendTransaction", [](const json&, int) { return peers::rpc_error({{"code", -32005}}); });
    EXPECT_EQ(swap(false, 0.2).status, TradeStatus::failed(R"(sendTransaction: {"code":-32005})"));
    rpc.on("sendTransaction", [](const json&, int) { return peers::rpc_error(nullptr); });
    EXPECT_EQ(swap(false, 0.2).status, TradeStatus::failed("sendTransaction: null"));
    rpc.on("sendTransaction", [](const json&, int) { return peers::rpc_result(42); });
    // A non-string result is a failed send.
    EXPECT_EQ(swap(false, 0.2).status.kind, TradeStatus::Failed);
    // An endpoint that answers some other signature is not believed.
    rpc.on("sendTransaction", [](const json&, int) { return peers::rpc_result("1111111111111111111111111111111111111111111111111111111111111111"); });
    const auto other = swap(false, 0.2);
    EXPECT_EQ(other.status.kind, TradeStatus::Failed);
    // The returned signature is kept even though it does not match the transaction's.
    EXPECT_TRUE(other.signature);
    // Five failed sends of 0.2 each are all counted; the sum of 0.2s is not exact in binary, hence
    // the tolerance.
    EXPECT_NEAR(published().used_today_sol, 1.0, 1e-12);
}

TEST_F(Pipeline, DailyFileFailureSendsNothing) {
    trade_test::write_text(dir / "blocker", "x");
    // Set before start, so the executor's options point at a path whose parent is a regular file
    // and cannot be created.
    daily_file = dir / "blocker" / "daily.json";  // a regular file where the folder should be
    start();
    go_live();
    const auto record = swap(false, 0.3);
    EXPECT_EQ(record.status.kind, TradeStatus::Failed);
    EXPECT_EQ(record.status.reason.rfind("could not record the daily usage: ", 0), 0u) << record.status.reason;
    // Failing to record the usage stops the swap before any send.
    EXPECT_EQ(rpc.count("sendTransaction"), 0);
    // The limit keeps counting the size even though the file could not be written.
    EXPECT_EQ(published().used_today_sol, 0.3);
}

TEST_F(Pipeline, LandedButFailedOnChain) {
    start();
    go_live();
    rpc.on("getSignatureStatuses", [](const json&, int) {
        // Every poll reports an on-chain error.
        return peers::rpc_result({{"value", {{{"confirmationStatus", "confirmed"}, {"err", {{"InstructionError", {0, "X"}}}}}}}});
    });
    auto failed = swap(false, 0.1);
    EXPECT_EQ(failed.status, TradeStatus::failed(R"(landed but failed on-chain: {"InstructionError":[0,"X"]})"));
    EXPECT_TRUE(failed.signature);
    EXPECT_FALSE(failed.fill_price);
    // A failed transaction is not settled, so no fill price is read.
    EXPECT_EQ(rpc.count("getTransaction"), 0);

    // Status and height requests that fail only delay the decision.
    rpc.on("getSignatureStatuses", [](const json&, int nth) {
        // Four failed status polls and a failing height read only delay the result until call 4
        // reports confirmed.
        if (nth < 4) return peers::raw_reply(503, "");
        return peers::rpc_result({{"value", {{{"confirmationStatus", "confirmed"}, {"err", nullptr}}}}});
    });
    rpc.on("getBlockHeight", [](const json&, int) { return peers::rpc_error({{"message", "slow down"}}); });
    EXPECT_EQ(swap(false, 0.1).status.kind, TradeStatus::Confirmed);
}

TEST_F(Pipeline, ExpiredBlockhashMeansNothingWasSwapped) {
    start();
    go_live();
    rpc.on("getSignatureStatuses", [](const json&, int) { return peers::rpc_result({{"value", {nullptr}}}); });
    // The first height test (150) still allows a re-send; the second (151) means the blockhash has
    // expired.
    rpc.on("getBlockHeight", [](const json&, int nth) { return peers::rpc_result(nth == 0 ? 150 : 151); });
    const auto before = clock.steady_now();
    auto expired = swap(false, 0.1);
    EXPECT_EQ(expired.status, TradeStatus::failed("expired before landing; nothing was swapped"));
    // Only two sends: the first and the re-send at 150.
    EXPECT_EQ(clock.steady_now() - before, 8 * 500ms);  // height tests at 2 s (150: re-send) and 4 s (151: expired)
    EXPECT_EQ(rpc.count("sendTransaction"), 2);
    // Before saying so, the status was asked once more.
    EXPECT_EQ(rpc.count("getSignatureStatuses"), 9);
}

TEST_F(Pipeline, NoConfirmationWithinNinetySeconds) {
    start();
    go_live();
    // Seen as processed when the height has passed: decided by its status, so it keeps waiting, up to 90 s.
    rpc.on("getSignatureStatuses", [](const json&, int) {
        return peers::rpc_result({{"value", {{{"confirmationStatus", "processed"}, {"err", nullptr}}}}});
    });
    // Heights stay at 150 for three tests, then 151.
    rpc.on("getBlockHeight", [](const json&, int nth) { return peers::rpc_result(nth < 3 ? 150 : 151); });
    const auto t0 = clock.steady_now();
    auto timed_out = swap(false, 0.1);
    EXPECT_EQ(timed_out.status, TradeStatus::failed("no confirmation after 90 s; check the signature on Solscan"));
    // 181 polls of 500 ms is 90.5 s, the first wait past 90 s.
    EXPECT_EQ(clock.steady_now() - t0, 181 * 500ms);
    // Height tests 0, 1 and 2 saw 150 and re-sent; none after 151.
    EXPECT_EQ(rpc.count("sendTransaction"), 1 + 3);  // re-sent while the blockhash was valid, never after
    // One height test every 2 s over 90 s.
    EXPECT_EQ(rpc.count("getBlockHeight"), 45);
}

TEST_F(Pipeline, SettlementOutcomes) {
    start();
    go_live();
    // Not available twice, then a buy that spent 30 USDT for 0.2 SOL.
    rpc.on("getTransaction", [this](const json&, int nth) {
        // Calls 0 and 1 return null, as if not yet available.
        if (nth < 2) return peers::rpc_result(nullptr);
        const json pre = {{"mint", "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB"}, {"owner", fixtures().address},
                          {"uiTokenAmount", {{"uiAmount", 100}}}};
        json post = pre;
        post["uiTokenAmount"]["uiAmount"] = 70.0;
        // 100 − 70 = 30 USDT spent for 0.2 SOL gives 150; a fee of 10000 lamports is 0.00001 SOL.
        return peers::rpc_result({{"meta", {{"fee", 10000}, {"preTokenBalances", {pre}}, {"postTokenBalances", {post}}}}});
    });
    auto bought = swap(true, 0.2);
    EXPECT_EQ(bought.status.kind, TradeStatus::Confirmed);
    // The fill price is computed in floating point, so it is compared within a few ULPs.
    EXPECT_DOUBLE_EQ(*bought.fill_price, 150.0);
    EXPECT_EQ(bought.fee_sol, 0.00001);

    // Never available: five attempts, then Confirmed without a fill.
    rpc.on("getTransaction", [](const json&, int) { return peers::rpc_result(nullptr); });
    const auto before = rpc.count("getTransaction");
    auto unsettled = swap(false, 0.1);
    EXPECT_EQ(unsettled.status.kind, TradeStatus::Confirmed);
    EXPECT_FALSE(unsettled.fill_price);
    // Five attempts, each returning null, before giving up.
    EXPECT_EQ(rpc.count("getTransaction") - before, 5);

    // A failed request stops at once, with a warning.
    base::log::Capture capture;
    rpc.on("getTransaction", [](const json&, int) { return peers::raw_reply(502, ""); });
    const auto before_failed = rpc.count("getTransaction");
    auto failed = swap(false, 0.1);
    EXPECT_EQ(failed.status.kind, TradeStatus::Confirmed);
    // An HTTP failure gets no retry, and the record is still Confirmed.
    EXPECT_EQ(rpc.count("getTransaction") - before_failed, 1);
    EXPECT_TRUE(capture.contains(base::log::Level::warn, "veltrano_core::trade",
                                 "trade #" + std::to_string(failed.id) + ": could not read settlement: HTTP status 502"));

    // No meta, or no USDT entry of the wallet: the fill stays unknown rather than 0.
    rpc.on("getTransaction", [](const json&, int) { return peers::rpc_result({{"slot", 1}}); });
    // A reply without meta leaves the fill unknown.
    EXPECT_FALSE(swap(false, 0.1).fill_price);
    rpc.on("getTransaction", [](const json&, int) { return peers::rpc_result({{"meta", {{"fee", 5000}}}}); });
    auto no_entry = swap(false, 0.1);
    EXPECT_FALSE(no_entry.fill_price);
    // Without token balance entries the fill stays unknown, but the fee is still read from meta:
    // 5000 lamports.
    EXPECT_EQ(no_entry.fee_sol, 0.000005);
}

TEST_F(Pipeline, RecordsKeepTheNewestFifty) {
    fs::remove(key_path);  // every swap is refused at once, and no balance is read between them
    start();
    // 51 refused swaps get ids 1 to 51.
    for (int i = 0; i < 51; ++i) swap(true, 0.5);
    const auto s = published();
    ASSERT_EQ(s.records.size(), 50u);
    EXPECT_EQ(s.records.front().id, 51u);
    // Only the oldest, id 1, was dropped.
    EXPECT_EQ(s.records.back().id, 2u);
}

TEST_F(Pipeline, LogsModeChangesAndFinalStatuses) {
    base::log::Capture capture;
    fs::remove(key_path);
    start();
    // With no wallet, live mode is refused and the resulting mode is logged as a warning.
    run(TradeCmd::SetLive{true});
    EXPECT_TRUE(capture.contains(base::log::Level::warn, "veltrano_core::trade", "trading mode: dry run"));
    swap(true, 1.0);
    EXPECT_TRUE(capture.contains(base::log::Level::info, "veltrano_core::trade", "trade #1: Rejected(\"no wallet loaded\")"));
    // debug() escapes quotes, backslashes and newlines inside the reason.
    EXPECT_EQ(TradeStatus::failed("a \"b\"\\\n").debug(), R"(Failed("a \"b\"\\\n"))");
    EXPECT_EQ((TradeStatus{TradeStatus::Simulated, {}}).debug(), "Simulated");
}

TEST_F(Pipeline, TaskRunsCommandsInOrderAndEndsWhenTheQueueCloses) {
    // A queue with room for 16 commands, filled before the task starts.
    auto [cmd_tx, cmd_rx] = base::async::make_queue<TradeCmd>(16);
    auto [state_tx, state_rx] = base::async::make_watch(trade::TradeState{});
    trade::ExecutorOptions options;
    options.clock = &clock;
    options.sleep = [this](std::chrono::nanoseconds by) { return advance(&clock, by); };
    options.daily_file = daily_file;
    options.settings_file = dir / "trade.toml";  // never the real settings folder
    options.refresh_every = 50ms;
    auto api = veltrano_core::jupiter::JupiterApi::create(std::nullopt, 100000);

    ASSERT_EQ(cmd_tx.try_send(TradeCmd::SwapSol{true, 0.5}), base::async::TrySend::sent);
    ASSERT_EQ(cmd_tx.try_send(TradeCmd::SwapSol{false, 0.0}), base::async::TrySend::sent);
    ASSERT_EQ(cmd_tx.try_send(TradeCmd::Refresh{}), base::async::TrySend::sent);
    {
        // Dropping the only sender closes the queue; the task then drains the queued commands and
        // returns.
        auto sender = std::move(cmd_tx);  // gone at the end of the block: the task ends after the queued commands
    }
    // Runs the task to completion on this thread, handling the three commands in order.
    runtime.block_on(trade::run(cfg, {}, api, std::move(cmd_rx), std::move(state_tx), options));
    const auto s = state_rx.borrow();
    ASSERT_EQ(s.records.size(), 2u);
    // records[1] is the older record, the buy of 0.5; records[0] is the newest, the size-0
    // refusal.
    EXPECT_EQ(s.records[1].status.kind, TradeStatus::Simulated);
    EXPECT_EQ(s.records[0].status.kind, TradeStatus::Rejected);
    EXPECT_FALSE(s.busy);
    // Balances were read (the fake's 2 SOL) before the task ended.
    EXPECT_EQ(s.wallet_sol, 2.0);
}

TEST_F(Pipeline, TaskRefreshesOnItsTimer) {
    auto [cmd_tx, cmd_rx] = base::async::make_queue<TradeCmd>(16);
    auto [state_tx, state_rx] = base::async::make_watch(trade::TradeState{});
    trade::ExecutorOptions options;
    options.daily_file = daily_file;
    options.settings_file = dir / "trade.toml";  // never the real settings folder
    options.refresh_every = 20ms;
    auto api = veltrano_core::jupiter::JupiterApi::create(std::nullopt, 100000);
    // The task runs on the fixture's runtime from a thread of its own, and ends once the command queue closes.
    std::thread task([&, rx = std::move(cmd_rx), tx = std::move(state_tx)]() mutable {
        runtime.block_on(trade::run(cfg, {}, api, std::move(rx), std::move(tx), options));
    });
    // Wait (bounded) until at least three balance reads happened: the one at start and two ticks.
    // The bound is generous: a loaded machine only makes a passing test slower.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (rpc.count("getBalance") < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_GE(rpc.count("getBalance"), 3);
    { auto gone = std::move(cmd_tx); }
    task.join();
    EXPECT_EQ(state_rx.borrow().wallet_sol, 2.0);
}
