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
    enum class State {
        missing,     // no file: the default list
        parsed,      // the file's checked entries
        broken,      // the file was read but is not a watchlist: the default list; `bytes` holds what it held
        unreadable,  // the file is there but cannot be read (no permission, not a regular file, too large)
    };
    State state = State::missing;
    std::vector<model::Asset> assets;  // parsed: the checked entries; otherwise the default list
    std::optional<base::Error> error;  // broken or unreadable: why
    std::string bytes;                 // broken: the file's content, for the .bad copy
};

// Reads and checks the file. Entries whose symbol is not already in its normalized form are dropped, a token whose
// mint is no base58 address of 32 bytes is dropped (the asset stays), and a repeated symbol keeps its first entry;
// each drop is logged as a warning. A missing, broken or unreadable file gives the default list. The open never
// blocks: a FIFO or a device in the file's place is unreadable.
WatchlistRead read_watchlist(const std::filesystem::path& settings_dir);
// The same reading of content already in hand (nullopt: no file).
WatchlistRead watchlist_from(const std::optional<std::string>& content);

// The list to follow: the file's checked entries, or the default list. Never fails.
std::vector<model::Asset> load_watchlist(const std::filesystem::path& settings_dir);

// Keeps the bytes of a broken file beside it as "watchlist.json.bad". The copy is written like every file we write
// (atomically, replacing whatever entry has that name, a symbolic link included), so it never lands elsewhere.
base::Status keep_broken_watchlist(const std::filesystem::path& settings_dir, std::string_view bytes);

// One process's own change to the list. A save applies only this change to what the file holds now, so that two
// processes sharing the file never undo each other's adds and removes.
struct WatchlistChange {
    struct Add {
        model::Asset asset;  // appended unless the file already has its symbol
    };
    struct Remove {
        std::string symbol;  // every entry with exactly this symbol goes
    };
    std::variant<Add, Remove> value;
};

// Saves a change: creates the folder, then, under the folder's lock, re-reads the file and replaces it atomically
// with the file's list plus the change; returns the list written. With no file yet, `ours` (the caller's list, the
// change already made) is written. A broken file is kept as watchlist.json.bad first and `ours` replaces it; when the
// copy cannot be made, nothing is written. A file that exists but cannot be read is never replaced. Errors carry the
// file system's text as their root ("Permission denied", "not a regular file").
base::Result<std::vector<model::Asset>> save_watchlist_change(const std::filesystem::path& settings_dir,
                                                              const std::vector<model::Asset>& ours,
                                                              const WatchlistChange& change);

// Writes the list whole: creates the folder, then replaces the file atomically with the pretty JSON.
base::Status write_watchlist(const std::filesystem::path& settings_dir, const std::vector<model::Asset>& assets);

}  // namespace veltrano_core::market
