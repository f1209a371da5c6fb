// Feeds arbitrary UTF-8 text (the start-up check lets nothing else through) to the `trade.toml` reader. A refusal
// says why; settings it reads keep to the hard caps once clamped, and a clamp never leaves a negative SOL limit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_require.hpp"
#include "veltrano-core/src/trade/config.hpp"
#include "veltrano-core/src/trade/text.hpp"

namespace config = veltrano_core::trade::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);
    if (!veltrano_core::trade::is_valid_utf8(text)) return 0;
    // The defaults without their key path, which would mean looking up (and perhaps moving) the settings folder.
    config::TradeConfig defaults;
    defaults.rpc_url = std::string(config::default_rpc_url);
    auto parsed = config::parse_settings(text, defaults);
    if (!parsed) {
        require(!parsed.error().to_string().empty(), "a refused file says why");
        return 0;
    }
    config::TradeConfig& settings = parsed->config;
    require(!parsed->gave_jupiter_key || settings.jupiter_api_key.has_value(), "a named key is kept");
    std::vector<std::string> warnings;
    const config::TradeConfig before = settings;
    settings.clamp(warnings);
    require(settings.max_trade_sol >= 0 && settings.max_trade_sol <= config::hard_cap_trade_sol,
            "the trade limit keeps to its cap");
    require(settings.max_daily_sol >= 0 && settings.max_daily_sol <= config::hard_cap_daily_sol,
            "the daily limit keeps to its cap");
    require(settings.max_slippage_bps <= config::hard_cap_slippage_bps, "the slippage keeps to its cap");
    require(settings.max_priority_fee_lamports <= config::hard_cap_priority_fee_lamports, "the fee keeps to its cap");
    require(warnings.empty() == (settings == before), "every change a clamp makes is warned of");
    return 0;
}
