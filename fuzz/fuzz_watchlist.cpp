// Feeds arbitrary text to the watchlist file's reader and each entry through the checks a loaded file gets. A list
// it reads must be written back and read again to the same list; a symbol the rule accepts is a ticker that the rule
// keeps as it is; the mint check agrees with the Base58 decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/fuzz_require.hpp"
#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/trade/solana/base58.hpp"
#include "veltrano-core/src/watchlist.hpp"

namespace market = veltrano_core::market;
namespace model = veltrano_core::model;

namespace {

bool is_ticker(const std::string& symbol) {
    if (symbol.empty() || symbol.size() > 15 || symbol == "USDT") return false;
    for (const char c : symbol) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

void check_symbol_rule(std::string_view text) {
    const auto normalized = market::normalize_symbol(text);
    if (const auto* symbol = std::get_if<std::string>(&normalized)) {
        require(is_ticker(*symbol), "an accepted symbol is a ticker");
        const auto again = market::normalize_symbol(*symbol);
        require(std::get_if<std::string>(&again) != nullptr && std::get<std::string>(again) == *symbol,
                "a ticker normalizes to itself");
    } else {
        require(!std::get<market::SymbolMessage>(normalized).text.empty(), "a refused symbol says why");
    }
}

void check_mint_rule(std::string_view mint) {
    const bool address = market::is_base58_address(mint);
    require(address == veltrano_core::trade::solana::base58_decode_exact<32>(mint).has_value(),
            "the mint check agrees with the Base58 decoder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);
    check_symbol_rule(text);
    check_mint_rule(text);

    const auto assets = model::assets_from_json(text);
    if (!assets) {
        require(!assets.error().to_string().empty(), "a refused file says why");
        return 0;
    }
    const auto again = model::assets_from_json(model::assets_to_json(*assets));
    require(again.has_value() && *again == *assets, "the written list reads back to the same list");
    for (const model::Asset& asset : *assets) {
        check_symbol_rule(asset.symbol);
        if (asset.jupiter) check_mint_rule(asset.jupiter->mint);
    }
    return 0;
}
