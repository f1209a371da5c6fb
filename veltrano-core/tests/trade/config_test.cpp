// Trade settings: defaults, the file's keys and types, hard caps, warnings, home expansion and the old folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "base/testing/temp_home.hpp"
#include "support.hpp"
#include "veltrano-core/src/trade/config_dir.hpp"
#include "veltrano-core/src/trade/config.hpp"

namespace config = veltrano_core::trade::config;
namespace fs = std::filesystem;
using config::TradeConfig;

namespace {

// Bundles a loaded config with its warnings, kept in the order the loader produced them, so a test
// can check both from one call.
struct Loaded {
    TradeConfig config;
    std::vector<std::string> warnings;
};

// Each test gets a fresh temporary home, and the settings folder and file are derived from it, so
// the loader never sees the real user's settings.
class TradeSettings : public ::testing::Test {
protected:
    trade_test::TempDir home;
    fs::path settings_dir() const { return home.path() / ".config" / "quintaro"; }
    fs::path settings_file() const { return settings_dir() / "trade.toml"; }

    // Only the folder is created here; the settings file stays absent until a test writes it,
    // which the missing-file case relies on.
    void SetUp() override { fs::create_directories(settings_dir()); }

    // Builds Sources from the fixture paths: the settings file, the settings folder, and home,
    // which is used for tilde expansion and the old-folder check. It also passes an optional
    // environment key: nullopt means no variable is set, while any string, even an empty one,
    // replaces the file's key.
    Loaded load(std::optional<std::string> env_key = std::nullopt) const {
        TradeConfig::Sources sources{settings_file(), settings_dir(), home.path(), std::move(env_key)};
        auto [cfg, warnings] = TradeConfig::load_from(sources);
        return {std::move(cfg), std::move(warnings)};
    }
    // Overwrites the same file on every call and then sets its mode, so table loops can reuse it.
    // The default 0600 keeps the readable-by-others warning from appearing in unrelated tests.
    Loaded load_text(const std::string& text, mode_t mode = 0600) const {
        trade_test::write_text(settings_file(), text);
        ::chmod(settings_file().c_str(), mode);
        return load();
    }
    // Returns a default-constructed config plus the two context-dependent fields. Tests compare
    // whole configs against it, so a bad file must fall back completely, not keep some of its
    // values.
    TradeConfig defaults() const {
        TradeConfig d;
        d.keypair_path = settings_dir() / "hot-wallet.json";
        d.rpc_url = "https://api.mainnet-beta.solana.com";
        return d;
    }
};

}  // namespace

// An absent file, a folder where the file should be, and non-UTF-8 bytes all give defaults with no
// warning. Parse errors, in the next test, give one warning instead.
TEST_F(TradeSettings, MissingOrUnreadableFileGivesDefaultsSilently) {
    auto none = load();
    EXPECT_EQ(none.config, defaults());
    EXPECT_TRUE(none.warnings.empty());
    // These default caps are 1 and 5 SOL, 50 bps and 100000 lamports; each sits below the hard
    // ceilings checked in HardCapsWarnInOrder.
    EXPECT_EQ(none.config.max_trade_sol, 1.0);
    EXPECT_EQ(none.config.max_daily_sol, 5.0);
    EXPECT_EQ(none.config.max_slippage_bps, 50);
    EXPECT_EQ(none.config.max_priority_fee_lamports, 100000u);

    // With a directory at the file path, reading fails, and the loader treats that the same as a
    // missing file.
    fs::create_directories(settings_file());  // a folder where the file should be
    EXPECT_TRUE(load().warnings.empty());
    fs::remove(settings_file());

    auto not_utf8 = load_text("rpc_url = \"\xff\xfe\"\n");
    EXPECT_EQ(not_utf8.config, defaults());
    EXPECT_TRUE(not_utf8.warnings.empty());
}

// A partial file overrides only the keys it names. The integer 2 is accepted for a float field and
// read as 2.0.
TEST_F(TradeSettings, ReadsEveryKeyAndKeepsDefaultsForTheRest) {
    auto only_trade = load_text("max_trade_sol = 2\n");
    auto expected = defaults();
    expected.max_trade_sol = 2.0;
    EXPECT_EQ(only_trade.config, expected);
    EXPECT_TRUE(only_trade.warnings.empty());

    // Sets every recognized key once. jupiter_rpm = 0 is kept as a real value, not treated as
    // unset, and 300 and 1000000 sit exactly at their hard caps, so no warning appears.
    auto all = load_text(
        "keypair_path = \"/keys/k.json\"\nrpc_url = \"https://rpc.example/x\"\nmax_trade_sol = 3\n"
        "max_daily_sol = 7.5\nmax_slippage_bps = 300\nmax_priority_fee_lamports = 1000000\n"
        "jupiter_api_key = \"abc\"\njupiter_rpm = 0\n");
    EXPECT_TRUE(all.warnings.empty()) << all.warnings.front();
    EXPECT_EQ(all.config.keypair_path, fs::path("/keys/k.json"));
    EXPECT_EQ(all.config.rpc_url, "https://rpc.example/x");
    EXPECT_EQ(all.config.max_trade_sol, 3.0);
    EXPECT_EQ(all.config.max_daily_sol, 7.5);
    EXPECT_EQ(all.config.max_slippage_bps, 300);
    EXPECT_EQ(all.config.max_priority_fee_lamports, 1000000u);
    EXPECT_EQ(all.config.jupiter_api_key, "abc");
    EXPECT_EQ(all.config.jupiter_rpm, 0u);
}

// Every malformed file must reset the whole config to defaults and give exactly one warning. That
// warning starts with the file path and the fixed prefix, then carries the reader's own reason.
TEST_F(TradeSettings, InvalidFilesGiveDefaultsAndOneWarning) {
    const std::string prefix = settings_file().string() + " is invalid, using defaults: ";
    struct Case {
        const char* text;
        const char* names;  // a piece the reader's message must carry
    };
    const Case cases[] = {
        {"max_trade = 1\n", "`keypair_path`, `rpc_url`, `max_trade_sol`, `max_daily_sol`, `max_slippage_bps`, "
                            "`max_priority_fee_lamports`, `jupiter_api_key`, `jupiter_rpm`"},
        {"max_slippage_bps = 70000\n", "out of range"},
        {"max_slippage_bps = -1\n", "out of range"},
        {"jupiter_rpm = 4294967296\n", "out of range"},
        {"max_priority_fee_lamports = 1.5\n", "expected an integer"},
        {"max_trade_sol = \"1\"\n", "expected a float or an integer"},
        {"max_trade_sol = true\n", "expected a float or an integer"},
        {"rpc_url = 5\n", "expected a string"},
        {"keypair_path = [\"a\"]\n", "expected a string"},
        {"max_trade_sol = 1\nmax_trade_sol = 2\n", "line 2"},
        {"max_trade_sol = \n", "line 1"},
        {"[trade]\nmax_trade_sol = 1\n", "unknown field `trade`"},
        {"max_priority_fee_lamports = 99999999999999999999\n", "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto loaded = load_text(c.text);
        EXPECT_EQ(loaded.config, defaults());
        ASSERT_EQ(loaded.warnings.size(), 1u);
        EXPECT_EQ(loaded.warnings[0].rfind(prefix, 0), 0u) << loaded.warnings[0];
        EXPECT_NE(loaded.warnings[0].find(c.names), std::string::npos) << loaded.warnings[0];
    }
}

// Deeply nested input must come back as a warning rather than recursion deep enough to overflow
// the stack. 20000 repetitions of "a." make a 40000-byte key with 20000 levels.
TEST_F(TradeSettings, HostileFilesAreRefusedWithoutExhaustingTheStack) {
    const std::string prefix = settings_file().string() + " is invalid, using defaults: ";
    std::string dotted;
    for (int i = 0; i < 20000; ++i) dotted += "a.";
    const std::pair<std::string, std::string> table[] = {
        {dotted + "b = 1\n", "keys nested too deeply at line 1"},
        {"max_trade_sol = 1\n[" + dotted + "b]\n", "keys nested too deeply at line 2"},
        {"x = {" + dotted + "b = 1}\n", "keys nested too deeply at line 1"},
        {dotted + dotted + dotted + "b = 1\n", "the file is larger than 65536 bytes"},
        {"a = " + std::string(3000, '[') + std::string(3000, ']') + "\n", "nested value depth"},
    };
    for (const auto& [text, reason] : table) {
        auto loaded = load_text(text);
        EXPECT_EQ(loaded.config, defaults());
        ASSERT_EQ(loaded.warnings.size(), 1u);
        EXPECT_EQ(loaded.warnings[0].rfind(prefix, 0), 0u);
        EXPECT_NE(loaded.warnings[0].find(reason), std::string::npos) << loaded.warnings[0].substr(0, 300);
    }
    // Dots inside strings and comments are no nesting.
    std::string many_dots;
    // 200 repetitions make 200 dots each in a basic string, a comment and a literal string. None
    // of these are key separators, so the file loads without a warning.
    for (int i = 0; i < 200; ++i) many_dots += "a.";
    auto fine = load_text("rpc_url = \"https://" + many_dots + "example\" # " + many_dots + "\n" +
                          "keypair_path = '/k/" + many_dots + "json'\n");
    EXPECT_TRUE(fine.warnings.empty()) << fine.warnings.front();
    EXPECT_EQ(fine.config.rpc_url, "https://" + many_dots + "example");
}

// The file fails to parse, yet the environment key is still applied on top of the defaults. The
// single warning comes from the parse failure.
TEST_F(TradeSettings, InvalidFileStillTakesTheEnvironmentKey) {
    auto loaded = [&] {
        trade_test::write_text(settings_file(), "nonsense\n");
        return load(std::string("from-env"));
    }();
    EXPECT_EQ(loaded.config.jupiter_api_key, "from-env");
    EXPECT_EQ(loaded.warnings.size(), 1u);
}

// Over-cap values are clamped to 10 and 50, and the warnings come in trade-then-daily order.
// Values print without a trailing ".0", so 25.0 appears as 25.
TEST_F(TradeSettings, HardCapsWarnInOrder) {
    auto over = load_text("max_trade_sol = 25.0\nmax_daily_sol = 80\n");
    EXPECT_EQ(over.config.max_trade_sol, 10.0);
    EXPECT_EQ(over.config.max_daily_sol, 50.0);
    EXPECT_EQ(over.warnings, (std::vector<std::string>{"max_trade_sol = 25 is above the hard limit; using 10",
                                                       "max_daily_sol = 80 is above the hard limit; using 50"}));

    // inf is clamped like any large value, and 1e9 prints in full as 1000000000. The fee cap is
    // inclusive: 1000000 passes and 1000001 warns. Any negative or NaN SOL limit gives the one
    // disable warning; when a cap warning also applies, the cap warning comes first.
    const std::pair<const char*, std::vector<std::string>> table[] = {
        {"max_trade_sol = inf\n", {"max_trade_sol = inf is above the hard limit; using 10"}},
        {"max_trade_sol = 12.5\n", {"max_trade_sol = 12.5 is above the hard limit; using 10"}},
        {"max_trade_sol = 1e9\n", {"max_trade_sol = 1000000000 is above the hard limit; using 10"}},
        {"max_slippage_bps = 500\n", {"max_slippage_bps = 500 is above the hard limit; using 300"}},
        {"max_priority_fee_lamports = 1000000\n", {}},
        {"max_priority_fee_lamports = 1000001\n",
         {"max_priority_fee_lamports = 1000001 is above the hard limit; using 1000000"}},
        {"max_trade_sol = 10\nmax_daily_sol = 50.0\nmax_slippage_bps = 300\n", {}},
        {"max_daily_sol = -1.0\n", {"negative or invalid SOL limits; trading disabled"}},
        {"max_trade_sol = nan\n", {"negative or invalid SOL limits; trading disabled"}},
        {"max_trade_sol = -inf\nmax_daily_sol = -2\n", {"negative or invalid SOL limits; trading disabled"}},
        {"max_trade_sol = 11\nmax_daily_sol = -1\n",
         {"max_trade_sol = 11 is above the hard limit; using 10", "negative or invalid SOL limits; trading disabled"}},
    };
    // Whichever warnings appear, every loaded value ends inside [0, 10], [0, 50], at most 300 and
    // at most 1000000.
    for (const auto& [text, warnings] : table) {
        SCOPED_TRACE(text);
        auto loaded = load_text(text);
        EXPECT_EQ(loaded.warnings, warnings);
        EXPECT_GE(loaded.config.max_trade_sol, 0.0);
        EXPECT_LE(loaded.config.max_trade_sol, 10.0);
        EXPECT_GE(loaded.config.max_daily_sol, 0.0);
        EXPECT_LE(loaded.config.max_daily_sol, 50.0);
        EXPECT_LE(loaded.config.max_slippage_bps, 300);
        EXPECT_LE(loaded.config.max_priority_fee_lamports, 1000000u);
    }
    // A negative daily limit zeroes the per-trade limit too, even though 2 was valid on its own.
    auto disabled = load_text("max_daily_sol = -1.0\nmax_trade_sol = 2\n");
    EXPECT_EQ(disabled.config.max_trade_sol, 0.0);
    EXPECT_EQ(disabled.config.max_daily_sol, 0.0);
}

// Only a leading "~" followed by "/" expands to home. A "~name" prefix and a "~" in the middle of
// the path stay literal.
TEST_F(TradeSettings, ExpandsAWholeTildeComponentOnly) {
    EXPECT_EQ(load_text("keypair_path = \"~/keys/a.json\"\n").config.keypair_path, home.path() / "keys" / "a.json");
    EXPECT_EQ(load_text("keypair_path = \"~bob/a.json\"\n").config.keypair_path, fs::path("~bob/a.json"));
    EXPECT_EQ(load_text("keypair_path = \"/x/~/a.json\"\n").config.keypair_path, fs::path("/x/~/a.json"));
}

// The old key file does not exist, so the path is rewritten to the same relative place under the
// settings folder. One warning then asks the user to update trade.toml.
TEST_F(TradeSettings, KeyPathIntoTheOldFolderFollowsTheMove) {
    const fs::path old_dir = home.path() / ".config" / "tarvessa";
    const std::string old_key = (old_dir / "keys" / "w.json").string();
    auto moved = load_text("keypair_path = \"" + old_key + "\"\n");
    EXPECT_EQ(moved.config.keypair_path, settings_dir() / "keys" / "w.json");
    EXPECT_EQ(moved.warnings, (std::vector<std::string>{
                                  "keypair_path points into the old ~/.config/tarvessa folder; using " +
                                  (settings_dir() / "keys" / "w.json").string() + " (update trade.toml)"}));

    // Tilde expansion happens before the old-folder check, so a "~/" path into the old folder is
    // rewritten as well.
    auto tilde = load_text("keypair_path = \"~/.config/tarvessa/hot-wallet.json\"\n");
    EXPECT_EQ(tilde.config.keypair_path, settings_dir() / "hot-wallet.json");

    // The file still there: the path stays and nothing is said.
    fs::create_directories(old_dir / "keys");
    trade_test::write_text(old_dir / "keys" / "w.json", "[]");
    // Now that the key file exists in the old folder, the path is kept exactly as written and no
    // warning is given.
    auto kept = load_text("keypair_path = \"" + old_key + "\"\n");
    EXPECT_EQ(kept.config.keypair_path, fs::path(old_key));
    EXPECT_TRUE(kept.warnings.empty());

    // A name that only starts like the old folder is not inside it.
    auto similar = load_text("keypair_path = \"" + (home.path() / ".config" / "tarvessa2" / "k.json").string() + "\"\n");
    // Matching goes by whole path component, so a sibling folder whose name merely starts with the
    // old name is left alone.
    EXPECT_TRUE(similar.warnings.empty());
}

// A warning is given only when the file holds the key and others can read it. The mode appears in
// octal without a leading zero, followed by the chmod command to run.
TEST_F(TradeSettings, WarnsWhenOthersCanReadTheFileWithTheKey) {
    const std::string shown = settings_file().string();
    EXPECT_TRUE(load_text("jupiter_api_key = \"k\"\n", 0600).warnings.empty());
    EXPECT_EQ(load_text("jupiter_api_key = \"k\"\n", 0604).warnings,
              (std::vector<std::string>{shown + " holds your Jupiter API key and other users can read it (mode 604); "
                                                "run: chmod 600 " + shown}));
    // A key that only the environment gives says nothing about the file.
    trade_test::write_text(settings_file(), "max_trade_sol = 1\n");
    ::chmod(settings_file().c_str(), 0644);
    // The file is mode 0644 but holds no key; the key comes only from the environment, so the file
    // gets no warning.
    auto env_only = load(std::string("k"));
    EXPECT_TRUE(env_only.warnings.empty());
    EXPECT_EQ(env_only.config.jupiter_api_key, "k");
    // The environment wins over the file, even when empty.
    trade_test::write_text(settings_file(), "jupiter_api_key = \"file\"\n");
    // An empty environment string still overrides the file's key. Whether the variable is present,
    // not whether it is empty, is what decides.
    EXPECT_EQ(load(std::string("")).config.jupiter_api_key, "");
    // No warning text ever carries the key.
    for (const auto& w : load_text("jupiter_api_key = \"SECRET-KEY-123\"\n", 0644).warnings)
        EXPECT_EQ(w.find("SECRET-KEY-123"), std::string::npos);
}

// A missing file loads as a default-constructed record. used_today returns the stored total only
// when the date string matches, and 0 for any other date.
TEST(DailyUsage, ReadsWritesAndRollsOverByDate) {
    trade_test::TempDir dir;
    const fs::path file = dir / "quintaro" / "daily.json";

    EXPECT_EQ(config::DailyUsage::load_from(file), config::DailyUsage{});

    trade_test::write_text(dir / "y.json", R"({"date":"2026-03-06","sol":4.0})");
    auto yesterday = config::DailyUsage::load_from(dir / "y.json");
    EXPECT_EQ(yesterday.date, "2026-03-06");
    EXPECT_EQ(yesterday.used_today("2026-03-07"), 0.0);
    EXPECT_EQ(yesterday.used_today("2026-03-06"), 4.0);

    config::DailyUsage usage = yesterday;
    // Adding under a new date starts from zero instead of adding to the stored total: 4.0 was
    // recorded, adding 1.0 writes 1.0. Then 1.0 + 0.5 + 0.25 = 1.75. Whole numbers are written
    // with ".0".
    ASSERT_TRUE(usage.add_at(file, 1.0, "2026-03-07"));
    EXPECT_EQ(trade_test::read_text(file), R"({"date":"2026-03-07","sol":1.0})");
    ASSERT_TRUE(usage.add_at(file, 0.5, "2026-03-07"));
    ASSERT_TRUE(usage.add_at(file, 0.25, "2026-03-07"));
    EXPECT_EQ(trade_test::read_text(file), R"({"date":"2026-03-07","sol":1.75})");
    EXPECT_EQ(usage.used_today("2026-03-07"), 1.75);

    // Another process's additions on disk are kept, not undone.
    config::DailyUsage stale{"2026-03-07", 0.25};
    // The object holds a stale 0.25, but add_at adds to the total on disk: 1.75 + 1.0 = 2.75. It
    // then updates the object to match.
    ASSERT_TRUE(stale.add_at(file, 1.0, "2026-03-07"));
    EXPECT_EQ(trade_test::read_text(file), R"({"date":"2026-03-07","sol":2.75})");
    EXPECT_EQ(stale.sol, 2.75);
}

TEST(DailyUsage, UnreadableRecordsMeanNothingTraded) {
    trade_test::TempDir dir;
    // Accepted forms are an object with a string date and a non-negative finite sol (key order
    // free, extra keys ignored) or an exact two-element array. Null, a string, a negative value,
    // 1e999 (infinite), a duplicate key, a third array element, and empty or cut-off text give
    // nullopt. load_from turns nullopt into a default record.
    const std::pair<const char*, std::optional<config::DailyUsage>> table[] = {
        {R"({"date":"2026-03-07","sol":2.5})", config::DailyUsage{"2026-03-07", 2.5}},
        {R"(["2026-03-07",3])", config::DailyUsage{"2026-03-07", 3.0}},
        {R"({"sol":1,"date":"2026-03-07","extra":[1]})", config::DailyUsage{"2026-03-07", 1.0}},
        {R"({"date":"2026-03-07","sol":null})", std::nullopt},
        {R"({"date":"2026-03-07"})", std::nullopt},
        {R"({"date":7,"sol":1})", std::nullopt},
        {R"({"date":"2026-03-07","sol":"1"})", std::nullopt},
        {R"({"date":"2026-03-07","sol":-3})", std::nullopt},
        {R"({"date":"2026-03-07","sol":1e999})", std::nullopt},
        {R"({"date":"a","sol":1,"sol":2})", std::nullopt},
        {R"(["2026-03-07",1,2])", std::nullopt},
        {"", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& [text, expected] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(config::parse_daily(text), expected);
        trade_test::write_text(dir / "daily.json", text);
        EXPECT_EQ(config::DailyUsage::load_from(dir / "daily.json"), expected.value_or(config::DailyUsage{}));
    }
    // NaN is written as null, and parse_daily refuses null, so such a record reads back as nothing
    // traded.
    EXPECT_EQ(config::daily_json({"2026-03-07", std::nan("")}), R"({"date":"2026-03-07","sol":null})");
}

TEST(DailyUsage, AFailedSaveKeepsTheRaisedTotal) {
    trade_test::TempDir dir;
    trade_test::write_text(dir / "file", "x");
    // The settings folder cannot be made: a regular file stands where a folder is needed.
    config::DailyUsage usage{"2026-03-07", 1.0};
    // A regular file stands where a folder is needed, so the save fails and returns false. The
    // in-memory total still rises: 1.0 + 2.0 = 3.0.
    auto saved = usage.add_at(dir / "file" / "quintaro" / "daily.json", 2.0, "2026-03-07");
    EXPECT_FALSE(saved);
    EXPECT_EQ(usage.used_today("2026-03-07"), 3.0);

    // The folder exists but the file's place is taken by a folder: the atomic write fails, the old state stays.
    fs::create_directories(dir / "s" / "daily.json");
    config::DailyUsage other{"2026-03-07", 0.5};
    // The in-memory total still rises, 0.5 + 0.5 = 1.0, and the directory standing at the file's
    // path is left in place, as the next check confirms.
    EXPECT_FALSE(other.add_at(dir / "s" / "daily.json", 0.5, "2026-03-07"));
    EXPECT_EQ(other.used_today("2026-03-07"), 1.0);
    EXPECT_TRUE(fs::is_directory(dir / "s" / "daily.json"));
}

// The process-bound loader: the settings folder under HOME and the JUPITER_API_KEY variable.
TEST(TradeSettingsProcess, LoadsFromTheSettingsFolderWithTheEnvironmentKey) {
    // TempHome supplies a temporary home whose settings_dir is the folder the process-bound loader
    // should use.
    base::testing::TempHome home;
    ::setenv("JUPITER_API_KEY", "  env-key ", 1);
    trade_test::write_text(home.settings_dir() / "trade.toml", "max_trade_sol = 2\njupiter_rpm = 90\n");
    ::chmod((home.settings_dir() / "trade.toml").c_str(), 0600);
    // If config_dir resolves somewhere other than this temporary folder, the test skips rather
    // than loading another folder's settings.
    if (config::config_dir() != home.settings_dir()) GTEST_SKIP() << "the settings folder was fixed by an earlier test";
    auto [cfg, warnings] = TradeConfig::load();
    ::unsetenv("JUPITER_API_KEY");
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(cfg.max_trade_sol, 2.0);
    EXPECT_EQ(cfg.jupiter_rpm, 90u);
    EXPECT_EQ(cfg.jupiter_api_key, "  env-key ");  // trimming is the Jupiter access's
    // The default keypair, the settings file and the daily record all sit in the same settings
    // folder. today() returns a 10-character date string, the same form the daily records store.
    EXPECT_EQ(cfg.keypair_path, home.settings_dir() / "hot-wallet.json");
    EXPECT_EQ(config::settings_path(), home.settings_dir() / "trade.toml");
    EXPECT_EQ(config::daily_path(), home.settings_dir() / "daily.json");
    EXPECT_EQ(config::today().size(), 10u);
}
