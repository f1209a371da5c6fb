#include "veltrano-core/src/watchlist.hpp"

#include <array>
#include <cstdint>
#include <set>
#include <system_error>

#include "base/json.hpp"
#include "base/log.hpp"
#include "veltrano-core/src/trade/config_dir.hpp"

namespace veltrano_core::market {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "veltrano_core::market";
constexpr std::string_view file_name = "watchlist.json";
// A watchlist of thousands of assets stays far below this; anything larger is not ours.
constexpr std::size_t max_file_bytes = 4u << 20;
constexpr std::size_t max_symbol_bytes = 15;

// Decodes one UTF-8 sequence at `pos`; nullopt for a malformed one.
std::optional<char32_t> decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    std::size_t extra = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (pos + extra >= text.size()) return std::nullopt;
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(pos + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (value < smallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    length = extra + 1;
    return value;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space from both ends of a UTF-8 text (malformed bytes are never space).
std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        const auto c = decode_at(text, begin, length);
        if (!c || !is_unicode_space(*c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t length = 0;
        const auto c = decode_at(text, start, length);
        if (!c || start + length != end || !is_unicode_space(*c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The full upper-case form of one character when it is made of ASCII letters only; the non-ASCII characters whose
// upper case is plain ASCII are few (sharp s, long s, dotless i and the Latin ligatures).
std::optional<std::string_view> ascii_upper(char32_t c) {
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

const model::JupToken wrapped_sol{"So11111111111111111111111111111111111111112", 9, "Wrapped SOL"};

}  // namespace

std::variant<std::string, SymbolMessage> normalize_symbol(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    std::string_view rest = trimmed;
    while (!rest.empty() && rest.front() == '$') rest.remove_prefix(1);
    if (rest.empty()) return SymbolMessage{"Enter a symbol, e.g. BTC"};

    std::string symbol;
    bool valid = true;
    for (std::size_t pos = 0; pos < rest.size() && valid;) {
        std::size_t length = 0;
        const auto c = decode_at(rest, pos, length);
        if (!c) {
            valid = false;
            break;
        }
        pos += length;
        if (*c < 0x80) {
            const char ch = static_cast<char>(*c);
            if (ch >= 'a' && ch <= 'z') {
                symbol += static_cast<char>(ch - 'a' + 'A');
            } else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
                symbol += ch;
            } else {
                valid = false;
            }
        } else if (const auto upper = ascii_upper(*c)) {
            symbol += *upper;
        } else {
            valid = false;  // its upper case is not plain ASCII letters
        }
        if (symbol.size() > max_symbol_bytes) valid = false;
    }
    if (valid && !symbol.empty()) {
        if (symbol == "USDT") return SymbolMessage{"USDT is the quote currency; every asset is priced in it"};
        return symbol;
    }
    // The typed text comes back to the user as text; keep it short and free of control characters.
    std::string message = "\"";
    message += base::log::cap_outside_text(trimmed, 64);
    message += "\" is not a ticker symbol";
    return SymbolMessage{std::move(message)};
}

std::vector<model::Asset> default_watchlist() { return {model::Asset{"SOL", wrapped_sol}}; }

bool is_base58_address(std::string_view text) {
    static constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    if (text.empty() || text.size() > 44) return false;
    // Big-endian base-256 digits of the number, built digit by digit.
    std::array<std::uint8_t, 64> bytes{};
    std::size_t used = 0;
    std::size_t leading_zeros = 0;
    bool leading = true;
    for (char ch : text) {
        const auto digit = alphabet.find(ch);
        if (digit == std::string_view::npos) return false;
        if (leading && digit == 0) {
            ++leading_zeros;
            continue;
        }
        leading = false;
        std::uint32_t carry = static_cast<std::uint32_t>(digit);
        for (std::size_t i = 0; i < used; ++i) {
            carry += static_cast<std::uint32_t>(bytes[i]) * 58;
            bytes[i] = static_cast<std::uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        while (carry > 0) {
            if (used == bytes.size()) return false;
            bytes[used++] = static_cast<std::uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
    }
    return leading_zeros + used == 32;
}

fs::path watchlist_path(const fs::path& settings_dir) { return settings_dir / file_name; }

fs::path watchlist_path() { return watchlist_path(trade::config::config_dir()); }

std::optional<base::files::Stamp> watchlist_mtime(const fs::path& settings_dir) {
    return base::files::stamp(watchlist_path(settings_dir));
}

WatchlistRead read_watchlist(const fs::path& settings_dir) {
    WatchlistRead read;
    read.assets = default_watchlist();
    const fs::path path = watchlist_path(settings_dir);
    auto text = base::files::read_file_if_exists(path, max_file_bytes);
    if (!text) {
        read.state = WatchlistRead::State::broken;
        read.error = std::move(text).error();
        return read;
    }
    if (!*text) return read;  // no file yet
    auto parsed = model::assets_from_json(**text);
    if (!parsed) {
        read.state = WatchlistRead::State::broken;
        read.error = std::move(parsed).error();
        return read;
    }
    read.state = WatchlistRead::State::parsed;
    read.assets.clear();
    std::set<std::string, std::less<>> seen;
    for (model::Asset& asset : *parsed) {
        const auto normalized = normalize_symbol(asset.symbol);
        const auto* symbol = std::get_if<std::string>(&normalized);
        if (symbol == nullptr || *symbol != asset.symbol) {
            base::log::warn(log_target, "watchlist: dropping the entry {}: not a ticker symbol",
                            base::log::cap_outside_text(base::json::quote(asset.symbol), 80));
            continue;
        }
        if (!seen.insert(asset.symbol).second) {
            base::log::warn(log_target, "watchlist: dropping a repeated entry for {}", asset.symbol);
            continue;
        }
        if (asset.jupiter && !is_base58_address(asset.jupiter->mint)) {
            base::log::warn(log_target, "watchlist: {} has no valid token mint; following it without Jupiter",
                            asset.symbol);
            asset.jupiter.reset();
        }
        read.assets.push_back(std::move(asset));
    }
    return read;
}

std::vector<model::Asset> load_watchlist(const fs::path& settings_dir) {
    return read_watchlist(settings_dir).assets;
}

void keep_broken_watchlist(const fs::path& settings_dir) {
    const fs::path path = watchlist_path(settings_dir);
    fs::path bad = path;
    bad += ".bad";
    std::error_code error;
    fs::copy_file(path, bad, fs::copy_options::overwrite_existing, error);
    if (error) {
        base::log::warn(log_target, "could not keep the unreadable watchlist as {}: {}", bad.string(),
                        base::files::system_error_text(error.value()));
    } else {
        base::log::warn(log_target, "the watchlist could not be read; kept it as {} and using the default list",
                        bad.string());
    }
}

base::Status write_watchlist(const fs::path& settings_dir, const std::vector<model::Asset>& assets) {
    std::error_code error;
    fs::create_directories(settings_dir, error);
    if (error) return base::fail(base::files::system_error_text(error.value()));
    const std::string bytes = model::assets_to_json(assets);
    auto written = base::files::write_atomic(watchlist_path(settings_dir), bytes);
    if (!written) return base::fail(written.error().root());
    return base::ok();
}

}  // namespace veltrano_core::market
