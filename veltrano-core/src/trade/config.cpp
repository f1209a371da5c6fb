/*
 * Builds the trade settings from defaults, an optional TOML file and the environment, and keeps
 * the per-day record of SOL spent. `load_from` starts from `defaults_in`, overlays what
 * `parse_settings` reads, and expands "~" in the key path. It then moves a key path out of the old
 * folder when the file is gone there, lets the environment key win, warns when a file holding the
 * key is readable by others, and finally calls `clamp`. A settings file that is unreadable or
 * invalid gives warnings and defaults, never a failure. `DailyUsage` holds a date and a total;
 * `add_at` raises the in-memory total first, then rewrites the file under a lock with the larger
 * of that total and the disk total plus the amount.
 */
#include "veltrano-core/src/trade/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <limits>

#include <toml++/toml.h>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/numbers.hpp"
#include "veltrano-core/src/trade/text.hpp"

namespace veltrano_core::trade::config {
namespace fs = std::filesystem;

namespace {

// Used only to build the unknown-key message, in this order; a key added to `parse_settings` must
// also be added here to be named there.
constexpr std::string_view accepted_keys[] = {
    "keypair_path",     "rpc_url",          "max_trade_sol",   "max_daily_sol",
    "max_slippage_bps", "max_priority_fee_lamports", "jupiter_api_key", "jupiter_rpm",
};

std::string where(const toml::source_region& source) {
    return "line " + std::to_string(source.begin.line) + ", column " + std::to_string(source.begin.column);
}

// Keeps only the permission bits and writes them in base 8, so a regular file with rw-r--r-- gives
// "644"; three digits at most fit the buffer.
std::string octal_mode(mode_t mode) {
    char digits[8];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(mode & 0777), 8);
    return std::string(digits, end);
}

// Integers are accepted too, so `max_trade_sol = 1` reads as 1.0.
base::Result<double> read_sol(const toml::node& node, std::string_view key) {
    if (const auto* f = node.as_floating_point()) return f->get();
    if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
    return base::fail("invalid type for `" + std::string(key) + "`: expected a float or an integer at " +
                      where(node.source()));
}

template <class Int>
base::Result<Int> read_unsigned(const toml::node& node, std::string_view key, std::string_view type_name) {
    const auto* i = node.as_integer();
    if (i == nullptr)
        return base::fail("invalid type for `" + std::string(key) + "`: expected an integer at " + where(node.source()));
    const std::int64_t value = i->get();
    // The sign is tested before the unsigned cast so -1 cannot wrap; `max_slippage_bps = 70000`
    // fails as out of range 0 to 65535.
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<Int>::max())
        return base::fail("invalid value for `" + std::string(key) + "`: " + base::format_int(value) +
                          " is out of range for " + std::string(type_name) + " (0 to " +
                          base::format_uint(std::numeric_limits<Int>::max()) + ") at " + where(node.source()));
    return static_cast<Int>(value);
}

base::Result<std::string> read_string(const toml::node& node, std::string_view key) {
    if (const auto* s = node.as_string()) return s->get();
    return base::fail("invalid type for `" + std::string(key) + "`: expected a string at " + where(node.source()));
}

// A real settings file is a few lines; the reader's own recursion is bounded for values but not for dotted keys and
// table names, which a hostile file could nest deep enough to exhaust the stack.
constexpr std::size_t max_settings_bytes = 64 * 1024;
// Limit for both reading and rewriting the daily record.
constexpr std::size_t daily_file_cap = 64 * 1024;
// Counted per line: the 65th dot outside strings and comments fails the text.
constexpr int max_dots_per_line = 64;

// Refuses a text with a line that holds more than a few dots outside strings and comments (any such line is invalid
// here anyway: the accepted values are single strings and numbers).
base::Status check_nesting(std::string_view text) {
    // A comment and the two single-line strings end at a newline, so an unclosed quote cannot hide
    // dots on later lines; the multi-line strings carry on across lines.
    enum class In { code, basic, literal, multi_basic, multi_literal, comment };
    In in = In::code;
    int dots = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // `substr` near the end gives a shorter piece, so the test never reads past the text.
        const auto starts = [&](std::string_view what) { return text.substr(i, what.size()) == what; };
        if (c == '\n') {
            ++line;
            dots = 0;
            if (in == In::comment || in == In::basic || in == In::literal) in = In::code;
            continue;
        }
        switch (in) {
            case In::code:
                // The triple quotes are tested before the single ones, else `"""` would read as an
                // empty string followed by an opening quote.
                if (c == '#') in = In::comment;
                else if (starts("\"\"\"")) { in = In::multi_basic; i += 2; }
                else if (starts("'''")) { in = In::multi_literal; i += 2; }
                else if (c == '"') in = In::basic;
                else if (c == '\'') in = In::literal;
                else if (c == '.' && ++dots > max_dots_per_line)
                    return base::fail("keys nested too deeply at line " + std::to_string(line));
                break;
            case In::basic:
                // Skips the escaped character so `\"` does not close the string.
                if (c == '\\') ++i;
                else if (c == '"') in = In::code;
                break;
            case In::literal:
                if (c == '\'') in = In::code;
                break;
            case In::multi_basic:
                if (c == '\\') ++i;
                else if (starts("\"\"\"")) { in = In::code; i += 2; }
                break;
            case In::multi_literal:
                if (starts("'''")) { in = In::code; i += 2; }
                break;
            case In::comment:
                break;
        }
    }
    return base::ok();
}

}  // namespace

// Size, then nesting, then the TOML parse; keys absent from the file keep the values of the
// `config` passed in.
base::Result<FileSettings> parse_settings(std::string_view text, TradeConfig config) {
    if (text.size() > max_settings_bytes)
        return base::fail("the file is larger than " + std::to_string(max_settings_bytes) + " bytes");
    if (auto nesting = check_nesting(text); !nesting) return base::fail(std::move(nesting).error());
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return base::fail(std::string(error.description()) + " at " + where(error.source()));
    }
    // `gave_jupiter_key` stays false until the key appears; `load_from` decides the permission
    // warning on it.
    FileSettings out{std::move(config), false};
    // The first bad key ends the parse with its error; values are not capped here, which is
    // `clamp`'s job.
    for (const auto& [key_node, node] : table) {
        const std::string_view key = key_node.str();
        if (key == "keypair_path") {
            auto v = read_string(node, key);
            if (!v) return base::fail(std::move(v).error());
            out.config.keypair_path = fs::path(*v);
        } else if (key == "rpc_url") {
            auto v = read_string(node, key);
            if (!v) return base::fail(std::move(v).error());
            out.config.rpc_url = *v;
        } else if (key == "max_trade_sol") {
            auto v = read_sol(node, key);
            if (!v) return base::fail(std::move(v).error());
            out.config.max_trade_sol = *v;
        } else if (key == "max_daily_sol") {
            auto v = read_sol(node, key);
            if (!v) return base::fail(std::move(v).error());
            out.config.max_daily_sol = *v;
        } else if (key == "max_slippage_bps") {
            auto v = read_unsigned<std::uint16_t>(node, key, "an unsigned 16-bit integer");
            if (!v) return base::fail(std::move(v).error());
            out.config.max_slippage_bps = *v;
        } else if (key == "max_priority_fee_lamports") {
            auto v = read_unsigned<std::uint64_t>(node, key, "an unsigned 64-bit integer");
            if (!v) return base::fail(std::move(v).error());
            out.config.max_priority_fee_lamports = *v;
        } else if (key == "jupiter_api_key") {
            auto v = read_string(node, key);
            if (!v) return base::fail(std::move(v).error());
            out.config.jupiter_api_key = *v;
            out.gave_jupiter_key = true;
        } else if (key == "jupiter_rpm") {
            auto v = read_unsigned<std::uint32_t>(node, key, "an unsigned 32-bit integer");
            if (!v) return base::fail(std::move(v).error());
            out.config.jupiter_rpm = *v;
        } else {
            std::string expected;
            for (const auto accepted : accepted_keys) {
                if (!expected.empty()) expected += ", ";
                // Appended piece by piece: GCC 12 misreads `"`" + std::string(...)` as an overlapping copy.
                expected += '`';
                expected += accepted;
                expected += '`';
            }
            return base::fail("unknown field `" + outside(key) + "`, expected one of " + expected + " at " +
                              where(key_node.source()));
        }
    }
    return out;
}

namespace {

// "~" as a whole first component stands for the home folder.
fs::path expand_home(const fs::path& path, const std::optional<fs::path>& home) {
    // Only a whole "~" component is replaced: "~/keys/a.json" becomes home/keys/a.json and
    // "~user/x" is left alone; without a home the rest stays relative, "keys/a.json".
    auto it = path.begin();
    if (it == path.end() || it->native() != "~") return path;
    fs::path rest;
    for (++it; it != path.end(); ++it) rest /= *it;
    return home ? *home / rest : rest;
}

// The part of `path` below `folder`, when `folder` is a whole-component prefix of it.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& folder) {
    // For "/h/.config/tarvessa/k.json" below "/h/.config/tarvessa" this gives "k.json";
    // "/h/.config/tarvessa2/k.json" gives none because whole components differ.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

// Appends a warning and lowers the value to the limit when it is above it. NaN is never above.
template <class T>
void cap(std::string_view name, T& value, std::vector<std::string>& warnings, T limit) {
    // The negated test lets NaN through untouched; `clamp` handles it afterwards.
    if (!(value > limit)) return;
    std::string value_text, limit_text;
    if constexpr (std::is_floating_point_v<T>) {
        value_text = num(value);
        limit_text = num(limit);
    } else {
        value_text = base::format_uint(value);
        limit_text = base::format_uint(limit);
    }
    warnings.push_back(std::string(name) + " = " + value_text + " is above the hard limit; using " + limit_text);
    value = limit;
}

// Only the key path and RPC URL are set here; every other field keeps `TradeConfig`'s own initial
// value.
TradeConfig defaults_in(const fs::path& settings_dir) {
    TradeConfig config;
    config.keypair_path = settings_dir / "hot-wallet.json";
    config.rpc_url = std::string(default_rpc_url);
    return config;
}

}  // namespace

std::pair<TradeConfig, std::vector<std::string>> TradeConfig::load_from(const Sources& sources) {
    std::vector<std::string> warnings;
    TradeConfig config = defaults_in(sources.settings_dir);
    bool file_gave_key = false;

    // A settings file that cannot be read at all (missing, a folder, not UTF-8) means plain defaults.
    auto text = base::files::read_file(sources.settings_file, 1u << 20);
    // A file within the read cap but over 64 KiB reaches `parse_settings` and ends as an "is
    // invalid" warning.
    if (text && is_valid_utf8(*text)) {
        auto parsed = parse_settings(*text, config);
        // `parse_settings` worked on a copy, so an invalid file leaves every default in place,
        // none of its own values.
        if (parsed) {
            config = std::move(parsed->config);
            file_gave_key = parsed->gave_jupiter_key;
        } else {
            warnings.push_back(sources.settings_file.string() + " is invalid, using defaults: " +
                               parsed.error().to_string());
        }
    }

    // Expanded before the old-folder test so a "~/.config/tarvessa/..." path is compared in its
    // expanded form.
    config.keypair_path = expand_home(config.keypair_path, sources.home);

    // A key path into the folder the settings lived in before they moved follows them, when the file is gone there.
    if (sources.home) {
        const fs::path old_dir = *sources.home / ".config" / "tarvessa";
        if (auto rest = relative_below(config.keypair_path, old_dir)) {
            struct stat info {};
            // Any stat failure counts as gone; a key file still at the old place is kept where it
            // is.
            if (::stat(config.keypair_path.c_str(), &info) != 0) {
                fs::path moved = sources.settings_dir / *rest;
                // When the settings folder is the old folder itself the path is unchanged, and no
                // warning is given.
                if (moved != config.keypair_path) {
                    config.keypair_path = moved;
                    warnings.push_back("keypair_path points into the old ~/.config/tarvessa folder; using " +
                                       moved.string() + " (update trade.toml)");
                }
            }
        }
    }

    // Applied after the file so the environment wins; `file_gave_key` still governs the permission
    // warning below.
    if (sources.env_jupiter_key) config.jupiter_api_key = *sources.env_jupiter_key;

    if (file_gave_key) {
        struct stat info {};
        // 077 selects the group and other bits: mode 644 warns, 600 does not; a failed stat gives
        // no warning.
        if (::stat(sources.settings_file.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
            const std::string shown = sources.settings_file.string();
            warnings.push_back(shown + " holds your Jupiter API key and other users can read it (mode " +
                               octal_mode(info.st_mode) + "); run: chmod 600 " + shown);
        }
    }

    // Runs last so file values and defaults alike are capped.
    config.clamp(warnings);
    return {std::move(config), std::move(warnings)};
}

void TradeConfig::clamp(std::vector<std::string>& warnings) {
    cap("max_trade_sol", max_trade_sol, warnings, hard_cap_trade_sol);
    cap("max_daily_sol", max_daily_sol, warnings, hard_cap_daily_sol);
    cap("max_slippage_bps", max_slippage_bps, warnings, hard_cap_slippage_bps);
    cap("max_priority_fee_lamports", max_priority_fee_lamports, warnings, hard_cap_priority_fee_lamports);
    // The negated tests catch NaN as well as negatives, which `cap` let through; both limits drop
    // to zero even when only one is bad.
    if (!(max_trade_sol >= 0.0) || !(max_daily_sol >= 0.0)) {
        warnings.push_back("negative or invalid SOL limits; trading disabled");
        max_trade_sol = 0.0;
        max_daily_sol = 0.0;
    }
}

// ---- daily usage ----

std::string daily_json(const DailyUsage& usage) {
    base::json::OrderedJson record;
    record["date"] = usage.date;
    record["sol"] = usage.sol;  // a non-finite value is written as null, which the reader refuses
    return base::json::dump_compact(record);
}

// Takes an object with "date" and "sol" (other members ignored) or a two-element array [date,
// sol]; any other shape gives nothing.
std::optional<DailyUsage> parse_daily(std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed) return std::nullopt;
    const auto& json = *parsed;
    const base::json::Json* date = nullptr;
    const base::json::Json* sol = nullptr;
    if (json.is_object()) {
        auto d = json.find("date");
        auto s = json.find("sol");
        if (d == json.end() || s == json.end()) return std::nullopt;
        date = &*d;
        sol = &*s;
    } else if (json.is_array() && json.size() == 2) {
        date = &json[0];
        sol = &json[1];
    } else {
        return std::nullopt;
    }
    if (!date->is_string() || !sol->is_number()) return std::nullopt;
    const double value = sol->get<double>();
    // A negative total would allow more than the daily limit: treat it like an unreadable file (nothing traded).
    if (!std::isfinite(value) || value < 0.0) return std::nullopt;
    return DailyUsage{date->get<std::string>(), value};
}

// A missing, unreadable or invalid file gives a default-constructed record rather than an error.
DailyUsage DailyUsage::load_from(const fs::path& file) {
    auto text = base::files::read_file(file, daily_file_cap);
    if (!text) return {};
    return parse_daily(*text).value_or(DailyUsage{});
}

// A total from another date counts as 0: a record for yesterday holding 3.0 gives 0 today.
double DailyUsage::used_today(std::string_view today_text) const { return date == today_text ? sol : 0.0; }

void DailyUsage::sync_from(const fs::path& file, std::string_view today_text) {
    const DailyUsage on_disk = load_from(file);
    // Replaces the record only when the disk shows more spent today, so the in-memory total never
    // drops.
    if (on_disk.used_today(today_text) > used_today(today_text)) *this = on_disk;
}

base::Status DailyUsage::add_at(const fs::path& file, double amount, std::string_view today_text) {
    // The in-memory total grows first and stays grown whatever happens to the file.
    const double previous = used_today(today_text);
    // Moving the date to today drops an older day's total, since `previous` was 0 for it.
    date = std::string(today_text);
    sol = previous + amount;

    // A bare file name has an empty parent; "." gives `create_directories` a folder to work on.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return base::fail(ec.message());

    // Take in what another process recorded today, under the folder's lock, and write the new total whole. A file
    // that is there but cannot be read is left alone: it may hold a larger total than ours.
    return base::files::rewrite_locked(
        file, daily_file_cap, [&](const std::optional<std::string>& current) -> base::Result<std::string> {
            const DailyUsage on_disk = current ? parse_daily(*current).value_or(DailyUsage{}) : DailyUsage{};
            const double disk_before = on_disk.used_today(today_text);
            // Keeps the larger total: memory holds 2.0 after adding 0.5, the disk shows 3.0 from
            // another process, so 3.5 is kept in memory and written.
            if (disk_before + amount > sol) sol = disk_before + amount;
            return daily_json(*this);
        });
}

}  // namespace veltrano_core::trade::config
