#pragma once
// A Solana transaction: its signatures followed by its message, legacy or version 0, in the wire format.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "veltrano-core/src/trade/solana/keypair.hpp"
#include "veltrano-core/src/trade/solana/message.hpp"

namespace veltrano_core::trade::solana {

// Solana's limit on a whole serialised transaction (one network packet).
inline constexpr std::size_t max_transaction_bytes = 1232;

struct Transaction {
    std::vector<Signature> signatures;  // one per required signer, in the message's signer order
    Message message;

    std::vector<std::uint8_t> serialize() const;
    friend bool operator==(const Transaction&, const Transaction&) = default;
};

// Parses a whole buffer. The signature count must equal the signers the message asks for; an unsigned slot is
// all zeros.
base::Result<Transaction> parse_transaction(std::span<const std::uint8_t> bytes);

// A new transaction of `message` signed by `signer` alone. Refused unless `signer` is the message's one and only
// required signer; no signature of another party is ever carried over.
base::Result<Transaction> sign_transaction(const Message& message, const Keypair& signer);

}  // namespace veltrano_core::trade::solana
