// Feeds arbitrary text to the Solana text readers: Base64 (transactions as Jupiter and the RPC carry them), Base58
// (addresses, signatures) and the key file. Each decode must encode back to the same text, and a key file read must
// be written back to a file that reads as the same key.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_require.hpp"
#include "veltrano-core/src/trade/solana/base58.hpp"
#include "base/base64.hpp"
#include "veltrano-core/src/trade/solana/keypair.hpp"
#include "veltrano-core/src/trade/solana/transaction.hpp"

namespace solana = veltrano_core::trade::solana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);

    if (const auto bytes = base::base64::decode(text)) {
        require(base::base64::encode(*bytes) == text, "Base64 decodes only canonical text");
        if (const auto tx = solana::parse_transaction(*bytes)) {
            require(base::base64::encode(tx->serialize()) == text, "a transaction in Base64 is written back as sent");
        }
    }

    if (const auto bytes = solana::base58_decode(text)) {
        require(!text.empty() && text.size() <= 128, "Base58 decodes only bounded texts");
        require(solana::base58_encode(*bytes) == text, "Base58 decodes only canonical text");
    }
    if (const auto key = solana::base58_decode_exact<32>(text)) {
        require(solana::to_base58(*key) == text, "an address is written back as read");
    }

    if (const auto key = solana::Keypair::from_json(text)) {
        const auto again = solana::Keypair::from_json(key->to_json().str());
        require(again.has_value() && again->pubkey() == key->pubkey(), "a key file is written back as the same key");
    }
    return 0;
}
