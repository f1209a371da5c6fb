/*
 * Tests the watchlist module: symbol normalization and its user-facing messages, the base58 mint
 * check, and reading, writing and merging the watchlist file under a temporary home directory.
 * read_watchlist reports a state (missing, parsed, broken or unreadable). It falls back to the
 * default single-entry list when the file is missing or broken, and it drops bad entries one by
 * one with a warning. save_watchlist_change applies one add or remove to what the file currently
 * holds rather than to the caller's list, so edits made meanwhile by another process are kept.
 */
#include "veltrano-core/src/watchlist.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/testing/temp_home.hpp"

namespace vmk = veltrano_core::market;
namespace vm = veltrano_core::model;
namespace fs = std::filesystem;

namespace {

// The entry the default watchlist holds; the missing-file and broken-file fallbacks are compared
// against it.
const vm::JupToken wrapped_sol{"So11111111111111111111111111111111111111112", 9, "Wrapped SOL"};
// A real 32-byte mint (USDC).
const char* const usdc_mint = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";

// Creates the parent folders and truncates. The bytes are written unchanged, so tests can plant
// invalid UTF-8 or a byte-order mark.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Flattens the symbol-or-message variant into one string, so each table row compares either
// outcome with one expectation.
std::string symbol_or_message(std::string_view text) {
    const auto result = vmk::normalize_symbol(text);
    if (const auto* symbol = std::get_if<std::string>(&result)) return "symbol " + *symbol;
    return "message " + std::get<vmk::SymbolMessage>(result).text;
}

}  // namespace

TEST(NormalizeSymbolTest, Table) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Normalization trims Unicode whitespace, then strips leading dollar signs, and upper-cases
    // with full case mapping: ß becomes SS and the fi ligature becomes FI. It then allows at most
    // 15 ASCII letters and digits. Length is checked after mapping, so 14 letters plus ß make 16
    // and are refused. Whitespace left after the dollar sign is not trimmed. The message quotes
    // the input, with invalid UTF-8 shown as replacement characters and a newline as a space.
    const Case cases[] = {
        {" $$pepe ", "symbol PEPE"},
        {"btc", "symbol BTC"},
        {"\xE2\x80\x83" "eth\xC2\xA0\t", "symbol ETH"},  // Unicode spaces around
        {"$", "message Enter a symbol, e.g. BTC"},
        {"", "message Enter a symbol, e.g. BTC"},
        {"   ", "message Enter a symbol, e.g. BTC"},
        {"usdt", "message USDT is the quote currency; every asset is priced in it"},
        {"$USDT", "message USDT is the quote currency; every asset is priced in it"},
        {"BTC-USD", "message \"BTC-USD\" is not a ticker symbol"},
        {"$ eth", "message \"$ eth\" is not a ticker symbol"},
        {"ABCDEFGHIJKLMNO", "symbol ABCDEFGHIJKLMNO"},
        {"ABCDEFGHIJKLMNOP", "message \"ABCDEFGHIJKLMNOP\" is not a ticker symbol"},
        {"\xC3\x9F", "symbol SS"},                                              // ß
        {"\xEF\xAC\x81sh", "symbol FISH"},                                       // ﬁsh
        {"ABCDEFGHIJKLMN\xC3\x9F", "message \"ABCDEFGHIJKLMN\xC3\x9F\" is not a ticker symbol"},  // 16 after SS
        {"\xC3\xA9th", "message \"\xC3\xA9th\" is not a ticker symbol"},        // éth
        {"SO\"L", "message \"SO\"L\" is not a ticker symbol"},
        {"a/b", "message \"a/b\" is not a ticker symbol"},
        {"1000sats", "symbol 1000SATS"},
        {"\xFF\xFE", "message \"\xEF\xBF\xBD\xEF\xBF\xBD\" is not a ticker symbol"},
        {"\xC1\xA1", "message \"\xEF\xBF\xBD\xEF\xBF\xBD\" is not a ticker symbol"},  // overlong "a"
        {"x\ny", "message \"x y\" is not a ticker symbol"},
    };
    for (const auto& c : cases) EXPECT_EQ(symbol_or_message(c.text), c.expected) << c.text;
    // A pasted novel is cut in the message.
    const auto long_message = symbol_or_message(std::string(10'000, 'x') + "!");
    EXPECT_LT(long_message.size(), 120u);
}

TEST(WatchlistAddressTest, Base58MintsOf32Bytes) {
    EXPECT_TRUE(vmk::is_base58_address(wrapped_sol.mint));
    EXPECT_TRUE(vmk::is_base58_address(usdc_mint));
    EXPECT_TRUE(vmk::is_base58_address("11111111111111111111111111111111"));  // the system program: 32 zero bytes
    EXPECT_FALSE(vmk::is_base58_address(""));
    EXPECT_FALSE(vmk::is_base58_address("So1111111111111111111111111111111111111111"));  // 31 bytes
    EXPECT_FALSE(vmk::is_base58_address("So11111111111111111111111111111111111111112O"));  // 'O' is not base58
    EXPECT_FALSE(vmk::is_base58_address("../../etc/passwd"));
    EXPECT_FALSE(vmk::is_base58_address(std::string(200, 'z')));
}

// TempHome gives each test its own home directory. dir is the settings folder inside it and file
// is the watchlist within dir; neither is created up front.
class WatchlistFileTest : public ::testing::Test {
protected:
    base::testing::TempHome home;
    fs::path dir = home.path() / ".config" / "quintaro";
    fs::path file = dir / "watchlist.json";
};

// Reading must not create the folder, and without a file there is no modification time.
TEST_F(WatchlistFileTest, MissingFileGivesTheDefaultListAndCreatesNothing) {
    const auto read = vmk::read_watchlist(dir);
    EXPECT_EQ(read.state, vmk::WatchlistRead::State::missing);
    EXPECT_EQ(read.assets, (std::vector<vm::Asset>{{"SOL", wrapped_sol}}));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(vmk::watchlist_mtime(dir));
}

TEST_F(WatchlistFileTest, WrittenFileIsTheExactPrettyJson) {
    // The file holds the same pretty JSON as assets_to_json. Writing an empty list gives [], which
    // loads back as an empty list, not as the default.
    ASSERT_TRUE(vmk::write_watchlist(dir, vmk::default_watchlist()));
    auto text = base::files::read_file(file);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "[\n  {\n    \"symbol\": \"SOL\",\n    \"jupiter\": {\n      \"mint\": "
              "\"So11111111111111111111111111111111111111112\",\n      \"decimals\": 9,\n      \"name\": \"Wrapped "
              "SOL\"\n    }\n  }\n]");
    EXPECT_EQ(vmk::load_watchlist(dir), vmk::default_watchlist());
    ASSERT_TRUE(vmk::write_watchlist(dir, {}));
    EXPECT_EQ(*base::files::read_file(file), "[]");
    EXPECT_TRUE(vmk::load_watchlist(dir).empty());  // an empty array is a valid, empty list
}

// Symbols in the file are not normalized, so lower-case eth is refused here although
// normalize_symbol accepts it. The nine warnings are for eth, the quoted, slashed, path-like,
// non-ASCII, empty and USDT symbols, the second BTC (the first one wins) and WIF's bad mint. For
// WIF only the token is dropped, and the symbol stays.
TEST_F(WatchlistFileTest, EntriesAreCheckedOneByOne) {
    write_text(file, std::string(R"([
  {"symbol": "BTC", "jupiter": null},
  {"symbol": "eth", "jupiter": null},
  {"symbol": "SO\"L", "jupiter": null},
  {"symbol": "A/B", "jupiter": null},
  {"symbol": "../X", "jupiter": null},
  {"symbol": "P\u00c9PE", "jupiter": null},
  {"symbol": "", "jupiter": null},
  {"symbol": "USDT", "jupiter": null},
  {"symbol": "BTC", "jupiter": {"mint": "x", "decimals": 1, "name": "dup"}},
  {"symbol": "WIF", "jupiter": {"mint": "not-base58!", "decimals": 6, "name": "dogwifhat"}},
  {"symbol": "USDC", "jupiter": {"mint": ")") + usdc_mint + R"(", "decimals": 6, "name": "USD Coin"}}
])");
    // Gathers the log lines emitted during the read, so only this read's warnings are counted.
    base::log::Capture capture;
    const auto read = vmk::read_watchlist(dir);
    EXPECT_EQ(read.state, vmk::WatchlistRead::State::parsed);
    EXPECT_EQ(read.assets, (std::vector<vm::Asset>{{"BTC", std::nullopt},
                                                   {"WIF", std::nullopt},
                                                   {"USDC", vm::JupToken{usdc_mint, 6, "USD Coin"}}}));
    std::size_t warnings = 0;
    for (const auto& line : capture.lines()) warnings += line.level == base::log::Level::warn;
    EXPECT_EQ(warnings, 9u);
}

TEST_F(WatchlistFileTest, BrokenFilesGiveTheDefaultListAndCanBeKept) {
    // Any of these makes the whole file broken: a write cut off midway, a duplicate member, the
    // wrong shape, invalid UTF-8, a leading byte-order mark, 200 levels of nesting, or empty text.
    // Each case yields an error and the default list.
    const std::string broken[] = {
        "[{\"symbol\": \"BTC\", \"jupiter\": nu",                       // torn mid-write
        "[{\"symbol\": \"BTC\", \"symbol\": \"ETH\", \"jupiter\": null}]",  // duplicate member
        "{\"symbol\": \"BTC\"}",                                        // not an array
        "[\"BTC\"]",
        "[{\"symbol\": \"B\xFF\", \"jupiter\": null}]",                 // not UTF-8
        "\xEF\xBB\xBF[]",                                               // byte-order mark
        std::string(200, '[') + std::string(200, ']'),                  // too deep
        "",
    };
    for (const auto& text : broken) {
        write_text(file, text);
        const auto read = vmk::read_watchlist(dir);
        EXPECT_EQ(read.state, vmk::WatchlistRead::State::broken) << text;
        EXPECT_TRUE(read.error);
        EXPECT_EQ(read.assets, vmk::default_watchlist());
    }
    // Saves the given text beside the file as watchlist.json.bad, byte for byte.
    ASSERT_TRUE(vmk::keep_broken_watchlist(dir, broken[0]));
    auto kept = base::files::read_file(dir / "watchlist.json.bad");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, broken[0]);
}

// A valid file larger than 5 << 20 bytes (5 MiB) is reported as unreadable rather than parsed.
TEST_F(WatchlistFileTest, HugeFileIsNotRead) {
    std::string huge = "[";
    while (huge.size() < (5u << 20)) huge += "{\"symbol\":\"BTC\",\"jupiter\":null},";
    huge += "{\"symbol\":\"ETH\",\"jupiter\":null}]";
    write_text(file, huge);
    EXPECT_EQ(vmk::read_watchlist(dir).state, vmk::WatchlistRead::State::unreadable);
}

TEST_F(WatchlistFileTest, LongTokenNamesAreCutWhereTheyComeIn) {
    write_text(file, std::string(R"([{"symbol": "USDC", "jupiter": {"mint": ")") + usdc_mint +
                         R"(", "decimals": 6, "name": ")" + std::string(100'000, 'n') + R"("}}])");
    // Names are cut when the file is read, to the same max_token_name_chars plus ellipsis as the
    // network lookup.
    const auto read = vmk::read_watchlist(dir);
    ASSERT_EQ(read.assets.size(), 1u);
    ASSERT_TRUE(read.assets[0].jupiter);
    EXPECT_EQ(read.assets[0].jupiter->name, std::string(vm::max_token_name_chars, 'n') + "\u2026");
}

TEST_F(WatchlistFileTest, SavesApplyOnlyTheirOwnChangeToWhatTheFileHolds) {
    const vmk::WatchlistChange add_btc{vmk::WatchlistChange::Add{{"BTC", std::nullopt}}};
    const vmk::WatchlistChange remove_sol{vmk::WatchlistChange::Remove{"SOL"}};
    // No file: our own list is written.
    auto saved = vmk::save_watchlist_change(dir, {{"SOL", wrapped_sol}, {"BTC", std::nullopt}}, add_btc);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (std::vector<vm::Asset>{{"SOL", wrapped_sol}, {"BTC", std::nullopt}}));
    // Another process added ETH meanwhile; our list never had it. Our removal keeps it, our add is not repeated.
    ASSERT_TRUE(vmk::write_watchlist(dir, {{"SOL", wrapped_sol}, {"BTC", std::nullopt}, {"ETH", std::nullopt}}));
    saved = vmk::save_watchlist_change(dir, {{"BTC", std::nullopt}}, remove_sol);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (std::vector<vm::Asset>{{"BTC", std::nullopt}, {"ETH", std::nullopt}}));
    saved = vmk::save_watchlist_change(dir, {{"BTC", std::nullopt}, {"ETH", std::nullopt}}, add_btc);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (std::vector<vm::Asset>{{"BTC", std::nullopt}, {"ETH", std::nullopt}}));
    EXPECT_EQ(vmk::load_watchlist(dir), *saved);
}

TEST_F(WatchlistFileTest, StampMovesOnEveryWrite) {
    ASSERT_TRUE(vmk::write_watchlist(dir, vmk::default_watchlist()));
    const auto first = vmk::watchlist_mtime(dir);
    ASSERT_TRUE(first);
    // The same bytes again within the same timestamp tick still give a new stamp (a new file replaced the old).
    ASSERT_TRUE(vmk::write_watchlist(dir, vmk::default_watchlist()));
    EXPECT_NE(vmk::watchlist_mtime(dir), first);
}

// The failing write targets another folder, so the earlier file in dir must still load as the
// default list. The error text is the system's message for ENOTDIR.
TEST_F(WatchlistFileTest, WriteFailureLeavesTheOldFile) {
    ASSERT_TRUE(vmk::write_watchlist(dir, vmk::default_watchlist()));
    // A regular file where the settings folder should be: creating the folder fails with ENOTDIR even as root.
    const fs::path blocked = home.path() / "blocked";
    write_text(blocked, "x");
    const auto status = vmk::write_watchlist(blocked / "quintaro", vmk::default_watchlist());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(), "Not a directory");
    EXPECT_EQ(vmk::load_watchlist(dir), vmk::default_watchlist());
}

TEST_F(WatchlistFileTest, PathIsInTheSettingsFolder) {
    // The file is watchlist.json directly inside the given folder.
    EXPECT_EQ(vmk::watchlist_path(dir), file);
}
