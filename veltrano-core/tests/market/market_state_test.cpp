// The market actor's operations, run directly on a `Market` without the actor's loop: every notice, selection and
// file effect of adds, removes, selections, reloads and Gate results.

#include "veltrano-core/src/market.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/testing/temp_home.hpp"

namespace vmk = veltrano_core::market;
namespace vm = veltrano_core::model;
namespace fs = std::filesystem;

using namespace std::chrono_literals;
using G = vm::GateListing;
using vm::ConnState;
using vm::Venue;

namespace {

const vm::JupToken wrapped_sol{"So11111111111111111111111111111111111111112", 9, "Wrapped SOL"};
const vm::JupToken usdc{"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", 6, "USD Coin"};
const vm::JupToken bonk{"DezXAZ8z7PnrnRJjz3wXBoRgixCaSb6zLk9uZZr4Fmjb", 5, "Bonk"};

// Creates missing parent folders so a test can place a file before the settings folder exists, and
// opens in binary truncating mode so the bytes on disk equal `text` exactly, which the
// byte-for-byte checks below depend on.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Each test gets a fresh temporary home, so `dir` and `file` point into a throwaway tree, and a
// manual clock, so snapshot times only move when a test moves them.
class MarketStateTest : public ::testing::Test {
protected:
    base::testing::TempHome home;
    fs::path dir = home.path() / ".config" / "quintaro";
    fs::path file = dir / "watchlist.json";
    base::ManualClock clock;
    std::shared_ptr<veltrano_core::jupiter::JupiterApi> jupiter =
        veltrano_core::jupiter::JupiterApi::create(std::nullopt, std::nullopt);  // 6 s per token
    // The receivers are optional because they only exist once `make_market` creates the watch
    // channels; each call replaces them, so the helpers below read what the most recently built
    // market published.
    std::optional<base::async::WatchReceiver<vm::FollowedSymbols>> symbols_rx;
    std::optional<base::async::WatchReceiver<vm::FollowedTokens>> tokens_rx;

    // Builds both watch channels, keeps their receiving ends on the fixture and hands the sending
    // ends to the Market. The market also gets the standard engine config built from Jupiter's
    // poll interval, the shared Jupiter client and the fixture's clock.
    vmk::Market make_market(const fs::path& settings_dir) {
        auto [symbols_tx, symbols] = base::async::make_watch(vm::FollowedSymbols{});
        auto [tokens_tx, tokens] = base::async::make_watch(vm::FollowedTokens{});
        symbols_rx.emplace(std::move(symbols));
        tokens_rx.emplace(std::move(tokens));
        return vmk::Market(veltrano_core::engine::EngineConfig::standard(jupiter->feed_poll_every()), jupiter,
                           settings_dir, std::move(symbols_tx), std::move(tokens_tx), clock);
    }
    // Every test starts its market before asserting on it; all the loading behaviour checked below
    // is observed after `start()`.
    vmk::Market started(const fs::path& settings_dir) {
        auto market = make_market(settings_dir);
        market.start();
        return market;
    }
    vmk::Market started() { return started(dir); }

    // Keeps the market's own order, which the tests compare exactly, e.g. {"SOL", "BTC", "ETH"}.
    static std::vector<std::string> symbols(const vmk::Market& market) {
        std::vector<std::string> out;
        for (const auto& entry : market.tracked()) out.push_back(*entry.symbol);
        return out;
    }
    // Copies the selection into a plain optional string so it compares directly against a literal,
    // with nullopt meaning nothing is selected.
    static std::optional<std::string> selected(const vmk::Market& market) {
        if (!market.selected()) return std::nullopt;
        return *market.selected();
    }
    // Reads the value last sent on the symbols channel rather than the market's internal list, so
    // tests can check that each change is also published.
    std::vector<std::string> published_symbols() const {
        std::vector<std::string> out;
        for (const auto& symbol : symbols_rx->borrow()) out.push_back(*symbol);
        return out;
    }
    // The "<missing>" text makes a comparison fail readably when the file is absent or unreadable,
    // instead of dereferencing an empty optional.
    std::string file_text() const {
        auto text = base::files::read_file(file);
        return text ? *text : std::string("<missing>");
    }
    // Another process's write: a new file with the same layout we write.
    void other_process_writes(const std::vector<vm::Asset>& assets) {
        // An ASSERT inside a void helper returns only from the helper; the calling test records
        // the failure and carries on.
        ASSERT_TRUE(vmk::write_watchlist(dir, assets));
    }
    // Keeps the engine's event order, which is newest first: in RoutingEvents the event routed
    // last is listed first.
    static std::vector<std::string> event_texts(const vmk::Tracked& entry) {
        std::vector<std::string> out;
        for (const auto& event : entry.engine.events()) out.push_back(event.text);
        return out;
    }
};

}  // namespace

// With no file, the default list of SOL with its token is followed, selected and published on both
// channels. Nothing is written, so no file stamp exists either.
TEST_F(MarketStateTest, StartWithoutAFileFollowsSolAndWritesNothing) {
    auto market = started();
    EXPECT_EQ(symbols(market), std::vector<std::string>{"SOL"});
    EXPECT_EQ(market.tracked()[0].asset.jupiter, wrapped_sol);
    EXPECT_EQ(selected(market), "SOL");
    // With exactly one token the Jupiter span equals one poll interval.
    EXPECT_EQ(market.tracked()[0].engine.config().jupiter_poll, 6s);
    EXPECT_EQ(published_symbols(), std::vector<std::string>{"SOL"});
    ASSERT_EQ(tokens_rx->borrow().size(), 1u);
    EXPECT_EQ(tokens_rx->borrow()[0].token, wrapped_sol);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(market.file_stamp());
    const auto snapshot = market.snapshot(clock.steady_now());
    ASSERT_EQ(snapshot.assets.size(), 1u);
    EXPECT_EQ(snapshot.selected, "SOL");
    EXPECT_FALSE(snapshot.notice);
    EXPECT_FALSE(snapshot.adding);
    // Six venue rows; index 5 is the Jupiter row.
    EXPECT_EQ(snapshot.detail.venues.size(), 6u);
    EXPECT_FALSE(snapshot.detail.venues[5].not_listed);  // SOL has a token: Jupiter lists it
}

// An empty list read from the file is honoured as it is: unlike a missing file, it does not bring
// back the default SOL. The stamp records that a file was read.
TEST_F(MarketStateTest, StartWithAnEmptyListFollowsNothing) {
    write_text(file, "[]");
    auto market = started();
    EXPECT_TRUE(market.tracked().empty());
    EXPECT_FALSE(market.selected());
    EXPECT_TRUE(market.file_stamp());
    const auto snapshot = market.snapshot(clock.steady_now());
    EXPECT_TRUE(snapshot.assets.empty());
    // With nothing selected, the detail pane is the empty snapshot.
    EXPECT_EQ(snapshot.detail, vm::Snapshot::empty());
}

TEST_F(MarketStateTest, StartWithABrokenFileKeepsItAsBad) {
    // The JSON is cut off in the middle of a key, so it cannot be parsed.
    const std::string torn = "[\n  {\n    \"symbol\": \"BTC\",\n    \"jupi";
    write_text(file, torn);
    // The unparseable file leads to the default list, and its bytes are copied to
    // watchlist.json.bad.
    auto market = started();
    EXPECT_EQ(symbols(market), std::vector<std::string>{"SOL"});
    EXPECT_EQ(file_text(), torn);  // not overwritten at start
    EXPECT_EQ(*base::files::read_file(dir / "watchlist.json.bad"), torn);
    // The first change writes the in-memory list over it; the broken copy stays.
    market.remove("SOL");
    // "[]" is the written form of the now-empty list.
    EXPECT_EQ(file_text(), "[]");
    EXPECT_EQ(*base::files::read_file(dir / "watchlist.json.bad"), torn);
}

// Whatever sits where watchlist.json belongs: the program starts with a list, never hangs, never writes through a
// link, and never replaces what it could not read. Root reads every file, so unreadable files are also made by a
// FIFO, a folder and a file over the size limit.
TEST_F(MarketStateTest, SettingsFileCasesLoseNothing) {
    // A target outside the settings folder; each case's loop pass deletes it again, so cases
    // cannot see each other's copies.
    const fs::path outside = home.path() / "elsewhere" / "precious.json";
    // A valid one-entry list; as a link target it shows that the link is read but never written
    // through.
    const std::string precious = "[\n  {\n    \"symbol\": \"BTC\",\n    \"jupiter\": null\n  }\n]";
    const std::string torn = "[{\"symbol\": \"BTC\", \"jupi";
    // 5u << 20 is 5,242,880 spaces plus two brackets. That exceeds the 4,194,304-byte (4 << 20)
    // limit named in the expected notice, so the file is refused for size even though it is valid
    // JSON.
    const std::string huge = "[" + std::string(5u << 20, ' ') + "]";
    // `place` builds whatever sits at the file's path, `followed_at_start` is the list after
    // start, `save_notice` is what the save done by remove reports, and `check` inspects the disk
    // afterwards.
    struct Case {
        std::string name;
        std::function<void()> place;
        std::vector<std::string> followed_at_start;
        std::string save_notice;  // empty: the save goes through
        std::function<void()> check;
    };
    // The inner lambda copies `path` and `bytes` because the outer lambda's parameters are gone by
    // the time the stored check runs in the loop.
    const auto unchanged = [&](const fs::path& path, const std::string& bytes) {
        return [=] { EXPECT_EQ(*base::files::read_file(path), bytes) << path; };
    };
    // For the folder, FIFO and oversized file, start falls back to SOL and the save refuses to
    // touch the path. A link to a readable file is followed on read (BTC), but the save replaces
    // the link itself. In the last case the copy cannot be made, and the torn original is left as
    // it was.
    const Case cases[] = {
        {"a folder in its place", [&] { fs::create_directories(file); }, {"SOL"},
         "could not save the watchlist: not a regular file", [&] { EXPECT_TRUE(fs::is_directory(file)); }},
        {"a FIFO in its place", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, {"SOL"},
         "could not save the watchlist: not a regular file", [&] { EXPECT_TRUE(fs::is_fifo(file)); }},
        {"too large to read", [&] { write_text(file, huge); }, {"SOL"},
         "could not save the watchlist: larger than 4194304 bytes", unchanged(file, huge)},
        {"a link to a file elsewhere", [&] {
             write_text(outside, precious);
             // The link points outside the settings folder, so any write through it would land in
             // precious.json.
             fs::create_symlink(outside, file);
         },
         {"BTC"}, "", [&] {
             EXPECT_FALSE(fs::is_symlink(file));  // replaced, never written through
             EXPECT_EQ(file_text(), "[]");
             EXPECT_EQ(*base::files::read_file(outside), precious);
         }},
        {"a link where the broken file's copy goes", [&] {
             write_text(file, torn);
             write_text(outside, precious);
             // The torn file's copy is due at this link, whose target must stay untouched.
             fs::create_symlink(outside, dir / "watchlist.json.bad");
         },
         {"SOL"}, "", [&] {
             EXPECT_EQ(*base::files::read_file(dir / "watchlist.json.bad"), torn);
             EXPECT_FALSE(fs::is_symlink(dir / "watchlist.json.bad"));
             EXPECT_EQ(*base::files::read_file(outside), precious);
         }},
        {"a broken file whose copy cannot be made", [&] {
             write_text(file, torn);
             // Writing a file inside makes watchlist.json.bad a non-empty folder, so the copy
             // fails with "Is a directory".
             write_text(dir / "watchlist.json.bad" / "occupied", "x");  // a folder that a rename cannot replace
         },
         {"SOL"}, "could not save the watchlist: Is a directory", unchanged(file, torn)},
    };
    // Each pass rebuilds the folder from nothing, so a case starts with only what its own `place`
    // puts there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.path() / "elsewhere");
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.place();
        auto market = started();
        EXPECT_EQ(symbols(market), c.followed_at_start);
        // Removing the first followed symbol forces a save, the write whose outcome each case
        // checks.
        market.remove(c.followed_at_start.front());
        // `value_or("")` maps "no notice" to the empty string, matching the convention that an
        // empty `save_notice` means the save succeeded.
        EXPECT_EQ(market.notice().value_or(""), c.save_notice);
        EXPECT_TRUE(market.tracked().empty());  // the list in memory follows the command either way
        c.check();
    }
}

TEST_F(MarketStateTest, AFileItsOwnerCannotReadIsNeverReplaced) {
    // Removing read permission stops nobody when running as root, so the case could not be made.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    other_process_writes({{"SOL", wrapped_sol}, {"BTC", std::nullopt}});
    const std::string before = file_text();
    fs::permissions(file, fs::perms::none);
    // The unreadable file falls back to the default SOL; the save from the remove below is refused
    // and the file's permissions are left as they were.
    auto market = started();
    EXPECT_EQ(symbols(market), std::vector<std::string>{"SOL"});
    market.remove("SOL");
    EXPECT_EQ(market.notice(), "could not save the watchlist: Permission denied");
    // Masking with `perms::all` compares only the permission bits.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::none);
    // Restores owner access so the file's bytes can be compared and the next save can read it.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(file_text(), before);
    // Once it reads again, the next save applies its change to what the file holds.
    ASSERT_TRUE(market.begin_add("eth"));
    market.finish_add("ETH", std::optional<vm::JupToken>{});
    EXPECT_FALSE(market.notice());
    // The result holds the file's SOL and BTC together with the new ETH. The removal of SOL made
    // while the file was unreadable does not reach the file.
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"ETH", "SOL", "BTC"}));
}

TEST_F(MarketStateTest, SavesKeepAnotherProcessesChanges) {
    other_process_writes({{"SOL", wrapped_sol}});
    auto market = started();
    // Another process adds BTC and ETH; before our next check, we remove SOL and add WIF.
    other_process_writes({{"SOL", wrapped_sol}, {"BTC", usdc}, {"ETH", std::nullopt}});
    // The save applies only this removal to what the file now holds, so BTC and ETH from the other
    // process survive, and the selection moves to the first remaining entry.
    market.remove("SOL");
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"BTC", "ETH"}));
    EXPECT_EQ(selected(market), "BTC");
    EXPECT_EQ(published_symbols(), (std::vector<std::string>{"BTC", "ETH"}));
    ASSERT_TRUE(market.begin_add("wif"));
    other_process_writes({{"BTC", usdc}});  // and it removes ETH
    // The file lost ETH meanwhile; adding WIF onto that gives BTC, WIF, with BTC keeping the token
    // the other process wrote.
    market.finish_add("WIF", std::optional<vm::JupToken>{});
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"BTC", "WIF"}));
    EXPECT_EQ(selected(market), "WIF");
    EXPECT_EQ(vmk::load_watchlist(dir), (std::vector<vm::Asset>{{"BTC", usdc}, {"WIF", std::nullopt}}));
    // The market's own write updated its stamp, so the reload finds nothing new.
    EXPECT_FALSE(market.reload_if_changed());  // our own write is known
}

// Outcomes appear in the order they become known, not in ticket order. Tickets 1 and 3 are refused
// at once; ticket 2 is settled only when its lookup finishes. A successful select lists an outcome
// with no message.
TEST_F(MarketStateTest, TicketedCommandsListTheirOwnOutcome) {
    auto market = started();
    EXPECT_FALSE(market.begin_add("sol", 1));                 // refused at once
    ASSERT_TRUE(market.begin_add("bonk", 2));                 // accepted: its outcome waits for the lookup
    EXPECT_FALSE(market.begin_add("wif", 3));                 // refused while the lookup runs
    market.finish_add("BONK", base::fail(base::Error("timeout")));
    market.select("BONK", 4);
    market.remove("NOPE");                                    // untracked: no outcome listed
    const auto outcomes = market.snapshot(clock.steady_now()).outcomes;
    EXPECT_EQ(outcomes, (std::vector<vm::CommandOutcome>{
                            {1, "SOL is already in the list"},
                            {3, "Still adding the previous symbol"},
                            {2, "BONK added without Jupiter: token lookup failed (timeout)"},
                            {4, std::nullopt}}));
    // Only the newest are kept.
    for (vm::CommandTicket ticket = 10; ticket < 40; ++ticket) market.select("SOL", ticket);
    const auto kept = market.snapshot(clock.steady_now()).outcomes;
    ASSERT_EQ(kept.size(), vm::outcomes_kept);
    EXPECT_EQ(kept.back().ticket, 39u);
}

// The second BTC is dropped, so each symbol is followed once, and the first entry becomes
// selected.
TEST_F(MarketStateTest, RepeatedSymbolInTheFileKeepsTheFirstEntry) {
    write_text(file, R"([{"symbol":"BTC","jupiter":null},{"symbol":"ETH","jupiter":null},{"symbol":"BTC","jupiter":null}])");
    auto market = started();
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"BTC", "ETH"}));
    EXPECT_EQ(selected(market), "BTC");
}

TEST_F(MarketStateTest, AddNotices) {
    auto market = started();
    // `accepted` is the normalised symbol `begin_add` returns, while `notice` and `selected` are
    // read after each call.
    struct Step {
        std::string typed;
        std::optional<std::string> accepted;
        std::optional<std::string> notice;
        std::optional<std::string> selected;
    };
    // Input is trimmed, stripped of a leading "$" and upper-cased (" $pepe " becomes PEPE), and an
    // accepted add clears the previous notice. While PEPE is pending, every further add is
    // refused, even the invalid "!!!": the pending check comes before validation.
    const Step steps[] = {
        {"  ", std::nullopt, "Enter a symbol, e.g. BTC", "SOL"},
        {"$usdt", std::nullopt, "USDT is the quote currency; every asset is priced in it", "SOL"},
        {"BTC-USD", std::nullopt, "\"BTC-USD\" is not a ticker symbol", "SOL"},
        {"sol", std::nullopt, "SOL is already in the list", "SOL"},
        {" $pepe ", "PEPE", std::nullopt, "SOL"},
        {"wif", std::nullopt, "Still adding the previous symbol", "SOL"},
        {"!!!", std::nullopt, "Still adding the previous symbol", "SOL"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        EXPECT_EQ(market.begin_add(step.typed), step.accepted);
        EXPECT_EQ(market.notice(), step.notice);
        EXPECT_EQ(selected(market), step.selected);
    }
    EXPECT_EQ(market.adding(), "PEPE");
    const auto snapshot = market.snapshot(clock.steady_now());
    EXPECT_EQ(snapshot.adding, "PEPE");
    // The pending PEPE is not in the asset list until its lookup returns.
    EXPECT_EQ(snapshot.assets.size(), 1u);  // not followed before the lookup returns
    // Select and remove of the pending symbol find nothing; the add still completes.
    market.select("PEPE");
    EXPECT_EQ(selected(market), "SOL");
    market.remove("PEPE");
    EXPECT_EQ(symbols(market), std::vector<std::string>{"SOL"});
    // The capture is created just before `finish_add`, so the log line checked below comes from
    // that call.
    base::log::Capture capture;
    // The lookup's token is stored under the typed symbol, PEPE, and the log line names the
    // token's own name.
    market.finish_add("PEPE", std::optional<vm::JupToken>(bonk));
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"SOL", "PEPE"}));
    EXPECT_EQ(selected(market), "PEPE");
    EXPECT_FALSE(market.adding());
    EXPECT_FALSE(market.notice());
    EXPECT_TRUE(capture.contains(base::log::Level::info, "veltrano_core::market", "watching PEPE (Jupiter: Bonk)"));
    EXPECT_EQ(vmk::load_watchlist(dir),
              (std::vector<vm::Asset>{{"SOL", wrapped_sol}, {"PEPE", bonk}}));
    EXPECT_EQ(published_symbols(), (std::vector<std::string>{"SOL", "PEPE"}));
    EXPECT_EQ(tokens_rx->borrow().size(), 2u);
    // Two tokens: each is refreshed every two poller intervals.
    EXPECT_EQ(market.tracked()[0].engine.config().jupiter_poll, 12s);
}

TEST_F(MarketStateTest, FailedLookupAddsWithoutJupiter) {
    auto market = started();
    ASSERT_TRUE(market.begin_add("pepe"));
    base::log::Capture capture;
    // A failed lookup still adds the symbol; the error text is shown in parentheses after "token
    // lookup failed".
    market.finish_add("PEPE", base::fail(base::Error("HTTP status client error (429 Too Many Requests) for url "
                                                     "(https://lite-api.jup.ag/tokens/v2/search)")));
    EXPECT_EQ(market.notice(),
              "PEPE added without Jupiter: token lookup failed (HTTP status client error (429 Too Many Requests) for "
              "url (https://lite-api.jup.ag/tokens/v2/search))");
    EXPECT_EQ(selected(market), "PEPE");
    EXPECT_TRUE(capture.contains(base::log::Level::info, "veltrano_core::market", "watching PEPE (no Solana token)"));
    const auto& pepe = market.tracked().back();
    EXPECT_FALSE(pepe.asset.jupiter);
    // Without a token the Jupiter venue is marked unlisted, and snapshot row 5 shows it as not
    // listed.
    EXPECT_TRUE(pepe.engine.venue_state(Venue::Jupiter).unlisted);
    EXPECT_TRUE(market.snapshot(clock.steady_now()).detail.venues[5].not_listed);
    // Checks the written layout: two-space indentation with an explicit null for the missing
    // token.
    EXPECT_NE(file_text().find("\"symbol\": \"PEPE\",\n    \"jupiter\": null"), std::string::npos);
    // An error chain is shown joined with ": ".
    ASSERT_TRUE(market.begin_add("wif"));
    // The context comes first and then the cause, giving "connecting: timed out".
    market.finish_add("WIF", base::fail(base::Error("timed out").context("connecting")));
    EXPECT_EQ(market.notice(), "WIF added without Jupiter: token lookup failed (connecting: timed out)");
}

TEST_F(MarketStateTest, LookupWithoutATokenAddsWithoutANotice) {
    auto market = started();
    ASSERT_TRUE(market.begin_add("btc"));
    // A lookup that succeeds but finds no token adds the symbol without a notice, and the
    // published token list stays at SOL's one entry.
    market.finish_add("BTC", std::optional<vm::JupToken>{});
    EXPECT_FALSE(market.notice());
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"SOL", "BTC"}));
    EXPECT_EQ(tokens_rx->borrow().size(), 1u);
}

// BTC is adopted from the file while its lookup runs. Finishing the add neither duplicates it nor
// leaves it pending, and it becomes selected.
TEST_F(MarketStateTest, FinishAddOfASymbolAdoptedMeanwhileSelectsIt) {
    auto market = started();
    ASSERT_TRUE(market.begin_add("btc"));
    other_process_writes({{"SOL", wrapped_sol}, {"BTC", std::nullopt}});
    EXPECT_TRUE(market.reload_if_changed());
    market.finish_add("BTC", std::optional<vm::JupToken>(usdc));
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"SOL", "BTC"}));
    EXPECT_EQ(selected(market), "BTC");
    EXPECT_FALSE(market.adding());
}

TEST_F(MarketStateTest, RemoveAndSelect) {
    other_process_writes({{"SOL", wrapped_sol}, {"BTC", std::nullopt}, {"ETH", std::nullopt}});
    auto market = started();
    // The quote currency is refused, which leaves a notice for the next steps to clear.
    EXPECT_FALSE(market.begin_add("usdt"));  // leaves a notice
    // Not followed (lower case included): nothing removed, the notice cleared, the file rewritten unchanged.
    const auto stamp = market.file_stamp();
    // Matching is case-sensitive, so "btc" removes nothing. The save still runs, clearing the
    // notice and changing the stamp even though the content is identical.
    market.remove("btc");
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"SOL", "BTC", "ETH"}));
    EXPECT_FALSE(market.notice());
    EXPECT_NE(market.file_stamp(), stamp);
    EXPECT_EQ(vmk::load_watchlist(dir).size(), 3u);

    // A lone "$" is empty once stripped, giving the "Enter a symbol" prompt.
    EXPECT_FALSE(market.begin_add("$"));
    // A lower-case or unfollowed symbol selects nothing and leaves the current notice in place;
    // only the successful select below clears it.
    market.select("eth");
    market.select("DOGE");
    EXPECT_EQ(selected(market), "SOL");
    EXPECT_EQ(market.notice(), "Enter a symbol, e.g. BTC");
    market.select("ETH");
    EXPECT_EQ(selected(market), "ETH");
    EXPECT_FALSE(market.notice());

    market.remove("BTC");  // not the selected one
    EXPECT_EQ(selected(market), "ETH");
    // Removing the selected entry moves the selection to the first remaining entry.
    market.remove("ETH");  // the selected one: the first remaining
    EXPECT_EQ(selected(market), "SOL");
    // With the last entry gone: no selection, an empty detail, "[]" on disk and an empty published
    // list.
    market.remove("SOL");
    EXPECT_FALSE(market.selected());
    const auto snapshot = market.snapshot(clock.steady_now());
    EXPECT_FALSE(snapshot.selected);
    EXPECT_EQ(snapshot.detail, vm::Snapshot::empty());
    EXPECT_EQ(file_text(), "[]");
    EXPECT_TRUE(published_symbols().empty());
}

TEST_F(MarketStateTest, SaveFailureSetsTheNoticeAndKeepsTheList) {
    // A regular file stands where the settings folder's parent should be, so creating the folder
    // fails with "Not a directory".
    const fs::path blocked = home.path() / "not-a-folder";
    write_text(blocked, "x");
    // Start works anyway, using the default SOL.
    auto market = started(blocked / "quintaro");
    market.remove("SOL");
    EXPECT_EQ(market.notice(), "could not save the watchlist: Not a directory");
    EXPECT_TRUE(market.tracked().empty());
    // Each failed save sets the notice again, while the in-memory list still follows every
    // command.
    ASSERT_TRUE(market.begin_add("btc"));
    market.finish_add("BTC", std::optional<vm::JupToken>{});
    EXPECT_EQ(market.notice(), "could not save the watchlist: Not a directory");
    EXPECT_EQ(symbols(market), std::vector<std::string>{"BTC"});
}

TEST_F(MarketStateTest, ReloadAdoptsAnotherProcessesChanges) {
    other_process_writes({{"SOL", wrapped_sol}, {"ETH", std::nullopt}});
    auto market = started();
    market.select("ETH");
    // Nothing has changed on disk since start, so the reload reports no change.
    EXPECT_FALSE(market.reload_if_changed());  // nothing moved

    // Another process appends BTC with a token: appended at the end with the file's token, selection kept.
    other_process_writes({{"SOL", wrapped_sol}, {"ETH", std::nullopt}, {"BTC", usdc}});
    // BTC is appended with the file's token, ETH stays selected, and two tokens (SOL and BTC, ETH
    // has none) double the span.
    EXPECT_TRUE(market.reload_if_changed());
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"SOL", "ETH", "BTC"}));
    EXPECT_EQ(market.tracked()[2].asset.jupiter, usdc);
    EXPECT_EQ(selected(market), "ETH");
    EXPECT_EQ(published_symbols(), (std::vector<std::string>{"SOL", "ETH", "BTC"}));
    EXPECT_EQ(market.tracked()[0].engine.config().jupiter_poll, 12s);

    // A followed entry keeps its own token and engine whatever the file says for it.
    market.route(vm::MarketEvent(vm::MarketEvent::FeedStatus{Venue::Okx, ConnState::Connected}));
    // Same symbols, with the order and tokens changed: followed entries keep their own order and
    // tokens, and the reload reports no change.
    other_process_writes({{"ETH", usdc}, {"SOL", std::nullopt}, {"BTC", usdc}});
    EXPECT_FALSE(market.reload_if_changed());  // same symbols: no change
    EXPECT_EQ(market.tracked()[0].asset.jupiter, wrapped_sol);
    EXPECT_FALSE(market.tracked()[1].asset.jupiter);

    // The selected asset is removed elsewhere: the first remaining becomes selected.
    other_process_writes({{"BTC", usdc}, {"SOL", wrapped_sol}});
    EXPECT_TRUE(market.reload_if_changed());
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"SOL", "BTC"}));
    EXPECT_EQ(selected(market), "SOL");

    // The file is deleted: the default list, nothing written.
    fs::remove(file);
    // A deleted file means the default list: BTC is dropped, nothing is written and the stamp is
    // cleared, so a second reload finds no change.
    EXPECT_TRUE(market.reload_if_changed());  // merged with the default list: BTC goes
    EXPECT_EQ(symbols(market), std::vector<std::string>{"SOL"});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(market.file_stamp());
    EXPECT_FALSE(market.reload_if_changed());
}

TEST_F(MarketStateTest, ReloadIgnoresABrokenFileOnce) {
    other_process_writes({{"SOL", wrapped_sol}, {"BTC", std::nullopt}});
    auto market = started();
    // The file is rewritten with JSON cut off mid-value.
    write_text(file, "[{\"symbol\": \"SOL\", \"jupiter\": nu");
    base::log::Capture capture;
    // Both reloads keep the list, but the broken file is warned about only once.
    EXPECT_FALSE(market.reload_if_changed());
    EXPECT_FALSE(market.reload_if_changed());
    EXPECT_EQ(symbols(market), (std::vector<std::string>{"SOL", "BTC"}));
    std::size_t warnings = 0;
    // Adding the comparison counts each warn-level line as 1.
    for (const auto& line : capture.lines()) warnings += line.level == base::log::Level::warn;
    EXPECT_EQ(warnings, 1u);
    // Once the file reads again, it is adopted.
    other_process_writes({{"BTC", std::nullopt}});
    EXPECT_TRUE(market.reload_if_changed());
    EXPECT_EQ(symbols(market), std::vector<std::string>{"BTC"});
}

TEST_F(MarketStateTest, RoutingEvents) {
    auto market = started();
    // A feed connected before an asset is added: the new engine starts with it connected.
    market.route(vm::MarketEvent(vm::MarketEvent::FeedStatus{Venue::Bybit, ConnState::Connected}));
    market.route(vm::MarketEvent(vm::MarketEvent::FeedStatus{Venue::Gate, ConnState::Disconnected}));
    ASSERT_TRUE(market.begin_add("btc"));
    market.finish_add("BTC", std::optional<vm::JupToken>{});
    const auto& btc = market.tracked().back();
    EXPECT_EQ(btc.engine.venue_state(Venue::Bybit).conn, ConnState::Connected);
    EXPECT_EQ(event_texts(btc), (std::vector<std::string>{"Gate disconnected, reconnecting", "Bybit connected"}));

    // Routes a Bybit quote stamped with the current manual time, with the ask set 0.1 above the
    // bid.
    const auto quote = [&](std::string symbol, double bid) {
        market.route(vm::MarketEvent(vm::MarketEvent::Quote{
            vm::Quote{std::nullopt, clock.steady_now(), bid, bid + 0.1, Venue::Bybit}, vm::make_symbol(symbol)}));
    };
    quote("BTC", 50'000);
    // DOGE is not followed, so its quote changes no engine.
    quote("DOGE", 1);  // not followed: dropped
    EXPECT_EQ(market.tracked().back().engine.venue_state(Venue::Bybit).last->bid, 50'000);
    // The BTC quote reaches only BTC's engine, and SOL's Bybit venue still has no last quote.
    EXPECT_FALSE(market.tracked().front().engine.venue_state(Venue::Bybit).last);
}

TEST_F(MarketStateTest, JupiterSpanFollowsTheTokenCount) {
    other_process_writes({{"SOL", wrapped_sol}, {"BTC", std::nullopt}, {"BONK", bonk}});
    auto market = started();
    // SOL and BONK carry tokens and BTC does not: two tokens give 12 s.
    for (const auto& entry : market.tracked()) EXPECT_EQ(entry.engine.config().jupiter_poll, 12s);
    market.remove("SOL");
    market.remove("BONK");
    // With no tokens left the span falls to one interval, 6 s (6000 ms in the snapshot), not zero,
    // and an empty token list is published.
    EXPECT_EQ(market.tracked()[0].engine.config().jupiter_poll, 6s);
    EXPECT_EQ(market.snapshot(clock.steady_now()).detail.venues[5].poll_ms, 6000u);
    EXPECT_TRUE(tokens_rx->borrow().empty());
}

TEST_F(MarketStateTest, GatePassesAndResults) {
    other_process_writes({{"SOL", wrapped_sol}, {"PEPE", std::nullopt}});
    auto market = started();
    // A pass returns the symbols due and marks them in flight; a second pass returns nothing until
    // their results arrive.
    const auto due = market.gate_pass();
    ASSERT_EQ(due.size(), 2u);
    EXPECT_TRUE(market.gate_pass().empty());  // both still in flight

    // A symbol found trading adds no Listing event and is left out of later passes, which is why
    // the pass below returns only PEPE.
    market.on_gate("SOL", G::trading());  // trading at once: no event, never checked again
    EXPECT_EQ(market.tracked()[0].gate, G::trading());
    for (const auto& event : market.tracked()[0].engine.events()) EXPECT_NE(event.kind, vm::EventKind::Listing);

    // A first "coin added" result adds a Listing event at the front of PEPE's events and keeps
    // PEPE due for checks.
    market.on_gate("PEPE", G::coin_added(true));
    EXPECT_EQ(market.tracked()[1].engine.events().front().text,
              "PEPE: Gate added the coin with deposits open, no USDT pair yet; checking every 60 s");
    EXPECT_EQ(market.tracked()[1].engine.events().front().kind, vm::EventKind::Listing);
    auto again = market.gate_pass();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(*again[0], "PEPE");

    base::log::Capture capture;
    // A failed check is logged as a warning carrying the error chain. PEPE's last known listing
    // state is kept, and the snapshot still shows it.
    market.on_gate("PEPE", base::fail(base::Error("503 Service Unavailable").context("fetching")));
    EXPECT_TRUE(capture.contains(base::log::Level::warn, "veltrano_core::market",
                                 "Gate listing check for PEPE failed: fetching: 503 Service Unavailable"));
    EXPECT_EQ(market.tracked()[1].gate, G::coin_added(true));
    EXPECT_EQ(market.snapshot(clock.steady_now()).assets[1].gate, G::coin_added(true));

    // After the failure PEPE is due again.
    ASSERT_EQ(market.gate_pass().size(), 1u);
    // The move to trading produces an event that names the previous state.
    market.on_gate("PEPE", G::trading());
    EXPECT_EQ(market.tracked()[1].engine.events().front().text,
              "PEPE: Gate trades the USDT pair (was: Gate: deposits open)");
    const auto count = market.tracked()[1].engine.events().size();
    // A repeated identical result adds no event; PEPE, now trading, is no longer due.
    market.on_gate("PEPE", G::trading());
    EXPECT_EQ(market.tracked()[1].engine.events().size(), count);
    EXPECT_TRUE(market.gate_pass().empty());
    // A result for a symbol no longer followed is dropped quietly and leaves the in-flight set.
    market.track(vm::Asset{"GONE", std::nullopt});
    ASSERT_EQ(market.gate_pass().size(), 1u);
    EXPECT_TRUE(market.gate_in_flight().contains("GONE"));
    market.remove("GONE");
    base::log::Capture quiet;
    // The result for a symbol no longer followed logs nothing and still removes the symbol from
    // the in-flight set.
    market.on_gate("GONE", base::fail(base::Error("x")));
    EXPECT_TRUE(quiet.lines().empty());
    EXPECT_FALSE(market.gate_in_flight().contains("GONE"));
}

TEST_F(MarketStateTest, SymbolFollowedTwiceGetsOneGateCheckPerPass) {
    auto market = started();
    // Two entries for one symbol can only come from an add racing a reload; make them directly.
    market.track(vm::Asset{"SOL", wrapped_sol});
    // One check per symbol per pass, however many entries share it.
    EXPECT_EQ(market.gate_pass().size(), 1u);
    market.on_gate("SOL", G::pair_added(std::nullopt));
    // The result lands on the first matching entry only; the second keeps no listing state.
    EXPECT_EQ(market.tracked()[0].gate, G::pair_added(std::nullopt));
    EXPECT_FALSE(market.tracked()[1].gate);
    const auto snapshot = market.snapshot(clock.steady_now());
    EXPECT_EQ(snapshot.assets.size(), 2u);
    // Removing the symbol takes out every entry that carries it.
    market.remove("SOL");
    EXPECT_TRUE(market.tracked().empty());
}
