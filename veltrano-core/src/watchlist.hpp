#pragma once
// The watchlist file and the symbol rule. The file, "watchlist.json" in the settings folder, is a pretty JSON array of
// assets; it is how the window's and the tool server's market actors keep one list between them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "veltrano-core/src/model.hpp"

namespace veltrano_core::market {

// What the user typed becomes a ticker (1 to 15 ASCII letters or digits, upper case, not USDT) or the message that
// says why not: trimmed, leading "$" signs removed, upper-cased by the full Unicode rules ("ß" becomes "SS").
struct SymbolMessage {
    std::string text;
    friend bool operator==(const SymbolMessage&, const SymbolMessage&) = default;
};
std::variant<std::string, SymbolMessage> normalize_symbol(std::string_view text);

// The list used while no readable file exists: SOL with the wrapped-SOL token.
std::vector<model::Asset> default_watchlist();

// Whether a text is a base58 address of 32 bytes (a Solana mint).
bool is_base58_address(std::string_view text);

std::filesystem::path watchlist_path(const std::filesystem::path& settings_dir);
// The same in the process's settings folder.
std::filesystem::path watchlist_path();

// The file's change stamp (modification time to the nanosecond, size and inode); nullopt on any error.
std::optional<base::files::Stamp> watchlist_mtime(const std::filesystem::path& settings_dir);

// One reading of the file.
struct WatchlistRead {
    enum class State { missing, parsed, broken };
    State state = State::missing;
    std::vector<model::Asset> assets;  // parsed: the checked entries; otherwise the default list
    std::optional<base::Error> error;  // broken: why
};

// Reads and checks the file. Entries whose symbol is not already in its normalized form are dropped, a token whose
// mint is no base58 address of 32 bytes is dropped (the asset stays), and a repeated symbol keeps its first entry;
// each drop is logged as a warning. A missing file and a broken one (unreadable, not UTF-8, not a JSON array of
// assets, too large) give the default list.
WatchlistRead read_watchlist(const std::filesystem::path& settings_dir);

// The list to follow: the file's checked entries, or the default list. Never fails.
std::vector<model::Asset> load_watchlist(const std::filesystem::path& settings_dir);

// Keeps a broken file beside the original as "watchlist.json.bad" before anything can overwrite it.
void keep_broken_watchlist(const std::filesystem::path& settings_dir);

// Writes the list: creates the folder, then replaces the file atomically with the pretty JSON.
base::Status write_watchlist(const std::filesystem::path& settings_dir, const std::vector<model::Asset>& assets);

}  // namespace veltrano_core::market
