/*
 * Turns typed text into ticker symbols, checks Solana mint addresses, and reads, checks and writes
 * the watchlist JSON file that several processes share. Every reading goes through watchlist_from:
 * it starts from the default list, parses the text, and keeps only entries whose symbol is already
 * normalized and not repeated, with a valid mint or no token. read_watchlist adds a bounded file
 * read in front of it. save_watchlist_change re-reads the file under rewrite_locked's lock and
 * writes the file's list plus one change, so processes merge their edits instead of overwriting
 * them; a broken file is first copied beside it as .bad. write_watchlist replaces the file whole
 * without re-reading it.
 */
#include "veltrano-core/src/watchlist.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <system_error>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "veltrano-core/src/trade/config_dir.hpp"

namespace veltrano_core::market {

namespace fs = std::filesystem;

namespace {

// Target under which every warning of this file is logged.
constexpr std::string_view log_target = "veltrano_core::market";
constexpr std::string_view file_name = "watchlist.json";
// A watchlist of thousands of assets stays far below this; anything larger is not ours.
constexpr std::size_t max_file_bytes = 4u << 20;
// Limit on the normalized symbol's bytes. It is checked after each character is appended, so an
// expansion such as "FFI" can push a short typed text over it.
constexpr std::size_t max_symbol_bytes = 15;

// The full upper-case form of one character when it is made of ASCII letters only; the non-ASCII characters whose
// upper case is plain ASCII are few (sharp s, long s, dotless i and the Latin ligatures).
std::optional<std::string_view> ascii_upper(char32_t c) {
    // Each result is one to three ASCII capitals; any other non-ASCII character gives nullopt,
    // which makes the whole symbol invalid.
    switch (c) {
        case 0xDF: return "SS";     // ß
        case 0x17F: return "S";     // ſ
        case 0x131: return "I";     // ı
        case 0xFB00: return "FF";   // ﬀ
        case 0xFB01: return "FI";   // ﬁ
        case 0xFB02: return "FL";   // ﬂ
        case 0xFB03: return "FFI";  // ﬃ
        case 0xFB04: return "FFL";  // ﬄ
        case 0xFB05: return "ST";   // ﬅ
        case 0xFB06: return "ST";   // ﬆ
        default: return std::nullopt;
    }
}

// The token that the default list pairs with SOL.
const model::JupToken wrapped_sol{"So11111111111111111111111111111111111111112", 9, "Wrapped SOL"};

}  // namespace

std::variant<std::string, SymbolMessage> normalize_symbol(std::string_view text) {
    // Trimming comes first, so " $$sol " leaves rest as "sol"; a space after the dollar signs
    // stays and is rejected later.
    const std::string_view trimmed = base::utf8::trim(text);
    std::string_view rest = trimmed;
    while (!rest.empty() && rest.front() == '$') rest.remove_prefix(1);
    // Empty text, blank text and text made only of dollar signs all get this prompt.
    if (rest.empty()) return SymbolMessage{"Enter a symbol, e.g. BTC"};

    std::string symbol;
    bool valid = true;
    // The loop ends at the first invalid character or as soon as the length limit is passed,
    // because `valid` is also part of its condition.
    for (std::size_t pos = 0; pos < rest.size() && valid;) {
        const auto decoded = base::utf8::decode(rest, pos);
        // A byte sequence that is not UTF-8 makes the whole text invalid; it is never skipped.
        if (!decoded) {
            valid = false;
            break;
        }
        pos += decoded->length;
        const std::optional<char32_t> c = decoded->code;
        if (*c < 0x80) {
            const char ch = static_cast<char>(*c);
            // Lower-case ASCII is raised by offset ('b' becomes 'B'), digits and capitals pass
            // unchanged, and any other ASCII character such as '/', '-' or a space is rejected.
            if (ch >= 'a' && ch <= 'z') {
                symbol += static_cast<char>(ch - 'a' + 'A');
            } else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
                symbol += ch;
            } else {
                valid = false;
            }
        } else if (const auto upper = ascii_upper(*c)) {
            // Non-ASCII letters get in only through ascii_upper's table: "straße" becomes
            // "STRASSE".
            symbol += *upper;
        } else {
            valid = false;  // its upper case is not plain ASCII letters
        }
        // Fourteen letters followed by "ß" reach 16 bytes and fail, although the typed text had
        // only 15 characters.
        if (symbol.size() > max_symbol_bytes) valid = false;
    }
    // The quote currency is refused after normalizing, so "usdt" and "$USDT" also get the USDT
    // message.
    if (valid && !symbol.empty()) {
        if (symbol == "USDT") return SymbolMessage{"USDT is the quote currency; every asset is priced in it"};
        return symbol;
    }
    // The typed text comes back to the user as text; keep it short and free of control characters.
    std::string message = "\"";
    // The message quotes the trimmed text, dollar signs included, and not the partial symbol built
    // so far.
    message += base::log::cap_outside_text(trimmed, 64);
    message += "\" is not a ticker symbol";
    return SymbolMessage{std::move(message)};
}

std::vector<model::Asset> default_watchlist() { return {model::Asset{"SOL", wrapped_sol}}; }

bool is_base58_address(std::string_view text) {
    static constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // Anything empty or longer than 44 characters is rejected before any decoding.
    if (text.empty() || text.size() > 44) return false;
    // Big-endian base-256 digits of the number, built digit by digit.
    std::array<std::uint8_t, 64> bytes{};
    std::size_t used = 0;
    std::size_t leading_zeros = 0;
    bool leading = true;
    for (char ch : text) {
        const auto digit = alphabet.find(ch);
        if (digit == std::string_view::npos) return false;
        // Leading '1' characters stand for leading zero bytes and are counted apart; a '1' after
        // any other digit is an ordinary zero digit.
        if (leading && digit == 0) {
            ++leading_zeros;
            continue;
        }
        leading = false;
        // Each digit multiplies the number so far by 58 and adds the digit, carrying from bytes[0]
        // upward, and leftover carry appends new bytes. For "21", digit 1 gives one byte 1, then
        // 1*58+0 gives one byte 58.
        std::uint32_t carry = static_cast<std::uint32_t>(digit);
        for (std::size_t i = 0; i < used; ++i) {
            carry += static_cast<std::uint32_t>(bytes[i]) * 58;
            bytes[i] = static_cast<std::uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        while (carry > 0) {
            // Keeps the carry from writing past the fixed buffer.
            if (used == bytes.size()) return false;
            bytes[used++] = static_cast<std::uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
    }
    // The address is valid only when zero bytes plus value bytes make exactly 32: thirty-two '1's
    // pass, and "2" (one byte) does not.
    return leading_zeros + used == 32;
}

fs::path watchlist_path(const fs::path& settings_dir) { return settings_dir / file_name; }

// Looks up the process's settings folder on every call.
fs::path watchlist_path() { return watchlist_path(trade::config::config_dir()); }

std::optional<base::files::Stamp> watchlist_mtime(const fs::path& settings_dir) {
    return base::files::stamp(watchlist_path(settings_dir));
}

WatchlistRead watchlist_from(const std::optional<std::string>& content) {
    WatchlistRead read;
    // The result starts from the default list, so with no file it comes back untouched, in state
    // missing.
    read.assets = default_watchlist();
    if (!content) return read;  // no file yet
    auto parsed = model::assets_from_json(*content);
    // A broken file keeps its bytes in the result so that save_watchlist_change can copy them to
    // .bad.
    if (!parsed) {
        read.state = WatchlistRead::State::broken;
        read.error = std::move(parsed).error();
        read.bytes = *content;
        return read;
    }
    read.state = WatchlistRead::State::parsed;
    // From here the file's entries replace the default list; a file that holds an empty array
    // gives an empty list, not the default.
    read.assets.clear();
    std::set<std::string, std::less<>> seen;
    for (model::Asset& asset : *parsed) {
        // An entry survives only if normalizing its symbol returns it unchanged: "sol", " SOL" and
        // "USDT" are dropped, and "SOL" stays.
        const auto normalized = normalize_symbol(asset.symbol);
        const auto* symbol = std::get_if<std::string>(&normalized);
        if (symbol == nullptr || *symbol != asset.symbol) {
            // The symbol is outside text, so it is JSON-quoted and capped at 80 before it is
            // logged.
            base::log::warn(log_target, "watchlist: dropping the entry {}: not a ticker symbol",
                            base::log::cap_outside_text(base::json::quote(asset.symbol), 80));
            continue;
        }
        // The set holds the symbols already kept: the first entry for a symbol wins and later ones
        // are dropped.
        if (!seen.insert(asset.symbol).second) {
            base::log::warn(log_target, "watchlist: dropping a repeated entry for {}", asset.symbol);
            continue;
        }
        // A bad mint drops only the Jupiter token; the asset itself stays.
        if (asset.jupiter && !is_base58_address(asset.jupiter->mint)) {
            base::log::warn(log_target, "watchlist: {} has no valid token mint; following it without Jupiter",
                            asset.symbol);
            asset.jupiter.reset();
        }
        // A long name is cut to model::max_token_name_chars; the token is not dropped.
        if (asset.jupiter && asset.jupiter->name.size() > model::max_token_name_chars) {
            asset.jupiter->name = base::log::cap_outside_text(asset.jupiter->name, model::max_token_name_chars);
        }
        read.assets.push_back(std::move(asset));
    }
    return read;
}

WatchlistRead read_watchlist(const fs::path& settings_dir) {
    // The read is capped at max_file_bytes. An error here gives state unreadable with the default
    // list and the error.
    auto content = base::files::read_file_if_exists(watchlist_path(settings_dir), max_file_bytes);
    if (!content) {
        WatchlistRead read;
        read.state = WatchlistRead::State::unreadable;
        read.assets = default_watchlist();
        read.error = std::move(content).error();
        return read;
    }
    // On success the content, or nullopt when there is no file, goes through the same checks as
    // any other text.
    return watchlist_from(*content);
}

std::vector<model::Asset> load_watchlist(const fs::path& settings_dir) {
    // The state and error are thrown away here; every state carries a usable list.
    return read_watchlist(settings_dir).assets;
}

base::Status keep_broken_watchlist(const fs::path& settings_dir, std::string_view bytes) {
    fs::path bad = watchlist_path(settings_dir);
    // The copy is named after the watchlist path with ".bad" appended.
    bad += ".bad";
    if (auto kept = base::files::write_atomic(bad, bytes); !kept) {
        base::log::warn(log_target, "could not keep the unreadable watchlist as {}: {}", bad.string(),
                        kept.error().to_string());
        // The failure is logged and also returned, so a caller can refuse to replace the broken
        // file.
        return kept;
    }
    base::log::warn(log_target, "the watchlist could not be read; kept it as {}", bad.string());
    return base::ok();
}

namespace {

base::Status make_settings_dir(const fs::path& settings_dir) {
    std::error_code error;
    // A folder that already exists is no error; only a real failure returns the system's text.
    fs::create_directories(settings_dir, error);
    if (error) return base::fail(base::files::system_error_text(error.value()));
    return base::ok();
}

std::vector<model::Asset> with_change(std::vector<model::Asset> assets, const WatchlistChange& change) {
    // An add whose symbol is already present changes nothing, so repeating an add is harmless.
    if (const auto* add = std::get_if<WatchlistChange::Add>(&change.value)) {
        const bool present = std::any_of(assets.begin(), assets.end(),
                                         [&](const model::Asset& a) { return a.symbol == add->asset.symbol; });
        if (!present) assets.push_back(add->asset);
    } else {
        const auto& symbol = std::get<WatchlistChange::Remove>(change.value).symbol;
        // A remove erases every entry with exactly this symbol; an absent symbol leaves the list
        // as it was.
        std::erase_if(assets, [&](const model::Asset& a) { return a.symbol == symbol; });
    }
    return assets;
}

}  // namespace

base::Result<std::vector<model::Asset>> save_watchlist_change(const fs::path& settings_dir,
                                                              const std::vector<model::Asset>& ours,
                                                              const WatchlistChange& change) {
    // The folder must exist before the file inside it can be locked and rewritten.
    if (auto made = make_settings_dir(settings_dir); !made) return base::fail(std::move(made).error());
    std::vector<model::Asset> written;
    // `written` is filled inside the callback and returned only after the rewrite succeeds.
    auto saved = base::files::rewrite_locked(
        watchlist_path(settings_dir), max_file_bytes,
        [&](const std::optional<std::string>& current) -> base::Result<std::string> {
            // The callback reads the content as it stands under the lock, so a change another
            // process made in the meantime is kept.
            WatchlistRead read = watchlist_from(current);
            switch (read.state) {
                case WatchlistRead::State::parsed:
                    // The single change is applied to the file's list, not to `ours`.
                    written = with_change(std::move(read.assets), change);
                    break;
                case WatchlistRead::State::broken:
                    // Whatever the broken file held stays beside it before our list takes its place.
                    if (auto kept = keep_broken_watchlist(settings_dir, read.bytes); !kept) {
                        return base::fail(std::move(kept).error());
                    }
                    // For a broken or missing file, the caller's list, which already carries the
                    // change, is written as it is.
                    written = ours;
                    break;
                case WatchlistRead::State::missing:
                case WatchlistRead::State::unreadable:  // not reached: an unreadable file is never handed over
                    written = ours;
                    break;
            }
            return model::assets_to_json(written);
        });
    if (!saved) return base::fail(std::move(saved).error());
    // This is the list now on disk; it can differ from `ours` when another process had changed the
    // file.
    return written;
}

base::Status write_watchlist(const fs::path& settings_dir, const std::vector<model::Asset>& assets) {
    // There is no lock and no re-read here, so whatever the file held is replaced.
    if (auto made = make_settings_dir(settings_dir); !made) return made;
    auto written = base::files::write_atomic(watchlist_path(settings_dir), model::assets_to_json(assets));
    // Only the root error is passed on, which carries the file system's text.
    if (!written) return base::fail(written.error().root());
    return base::ok();
}

}  // namespace veltrano_core::market
