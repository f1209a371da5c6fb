// The settings and daily-usage functions bound to this process: the settings folder, HOME, the environment and the
// local clock.

#include <cstdlib>

#include "base/clock.hpp"
#include "base/local_time.hpp"
#include "base/paths.hpp"
#include "veltrano-core/src/trade/config.hpp"
#include "veltrano-core/src/trade/config_dir.hpp"
#include "veltrano-core/src/trade/text.hpp"

namespace veltrano_core::trade::config {
namespace fs = std::filesystem;

fs::path settings_path() { return config_dir() / "trade.toml"; }

fs::path daily_path() { return config_dir() / "daily.json"; }

std::string today() { return base::format_local(base::system_clock().wall_now(), "%Y-%m-%d"); }

TradeConfig TradeConfig::defaults() {
    TradeConfig config;
    config.keypair_path = config_dir() / "hot-wallet.json";
    config.rpc_url = std::string(default_rpc_url);
    return config;
}

std::pair<TradeConfig, std::vector<std::string>> TradeConfig::load() {
    Sources sources;
    sources.settings_file = settings_path();  // also fixes the settings folder for the process
    sources.settings_dir = config_dir();
    sources.home = base::paths::home_dir();
    if (const char* key = std::getenv("JUPITER_API_KEY"); key != nullptr && is_valid_utf8(key))
        sources.env_jupiter_key = std::string(key);
    return load_from(sources);
}

DailyUsage DailyUsage::load() { return load_from(daily_path()); }

base::Status DailyUsage::add(double amount) { return add_at(daily_path(), amount, today()); }

}  // namespace veltrano_core::trade::config
