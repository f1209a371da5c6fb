// Feeds an arbitrary reply body to every one of the scanner's reply readers and to the candle reading that dates a
// MEXC symbol. A reader accepts only a whole JSON text, and a refusal always says why.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_require.hpp"
#include "veltrano-core/src/scanner/dates.hpp"
#include "veltrano-core/src/scanner/replies.hpp"

namespace scanner = veltrano_core::scanner;

namespace {

// Whether the body is one JSON text by the grammar. nlohmann refuses a number too large for a double
// ("1e999"), which the grammar allows and the readers skip; such a refusal is not counted against the body.
bool is_json_text(std::string_view body) {
    try {
        (void)nlohmann::json::parse(body);
        return true;
    } catch (const nlohmann::json::out_of_range&) {
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

template <class T>
void decode(std::string_view body, bool& valid_json_checked) {
    const base::Result<T> reply = scanner::decode_reply<T>(body);
    if (!reply) {
        require(!reply.error().to_string().empty(), "a refusal says why");
        return;
    }
    if (!valid_json_checked) {
        require(is_json_text(body), "an accepted reply is a JSON text");
        valid_json_checked = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = as_text(data, size);
    bool checked = false;
    decode<std::vector<scanner::BinancePrice>>(body, checked);
    decode<scanner::AlphaList>(body, checked);
    decode<std::vector<scanner::GatePair>>(body, checked);
    decode<std::vector<scanner::GateTicker>>(body, checked);
    decode<std::vector<scanner::GateCurrency>>(body, checked);
    decode<scanner::MexcInfo>(body, checked);
    decode<std::vector<scanner::MexcTicker>>(body, checked);
    decode<scanner::BybitResp>(body, checked);
    decode<scanner::OkxResp>(body, checked);
    decode<scanner::CandleReply>(body, checked);

    const auto day = scanner::listing_day_from_candles(body);
    if (day) {
        if (const auto* at = std::get_if<scanner::ListedAt>(&*day)) {
            const auto candles = scanner::decode_reply<scanner::CandleReply>(body);
            require(candles && candles->count > 0 && candles->count < scanner::candle_limit,
                    "a listing time comes from fewer candles than the limit");
            require(at->unix_seconds == *candles->first_open_ms / 1000, "the listing time is the first open");
        }
    }
    return 0;
}
