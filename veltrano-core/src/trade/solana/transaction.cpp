/*
 * Serialises, parses and signs whole transactions: a compact-u16 signature count, 64 bytes per
 * signature, then the message bytes. Parsing uses one WireReader for both the signatures and the
 * message, then requires that the buffer is fully consumed and that the signature count matches
 * the header. Signing builds a fresh Transaction whose only signature is over message.serialize().
 */
#include "veltrano-core/src/trade/solana/transaction.hpp"

#include <algorithm>
#include <string>

#include "veltrano-core/src/trade/solana/wire.hpp"

namespace veltrano_core::trade::solana {

std::vector<std::uint8_t> Transaction::serialize() const {
    std::vector<std::uint8_t> out;
    put_compact_u16(out, static_cast<std::uint16_t>(signatures.size()));
    for (const auto& sig : signatures) out.insert(out.end(), sig.begin(), sig.end());
    const auto body = message.serialize();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

base::Result<Transaction> parse_transaction(std::span<const std::uint8_t> bytes) {
    // The size limit is checked before any parsing, so a 1233-byte buffer fails here however well
    // formed it is.
    if (bytes.size() > max_transaction_bytes)
        return base::fail("transaction of " + std::to_string(bytes.size()) + " bytes is larger than " +
                          std::to_string(max_transaction_bytes));
    WireReader reader(bytes);
    Transaction tx;
    auto count = reader.compact_u16();
    if (!count) return base::fail(std::move(count).error());
    // Signatures are copied as they are; none is verified here.
    for (unsigned i = 0; i < *count; ++i) {
        auto raw = reader.take(64);
        if (!raw) return base::fail(std::move(raw).error());
        Signature sig{};
        std::copy(raw->begin(), raw->end(), sig.begin());
        tx.signatures.push_back(sig);
    }
    auto message = parse_message(reader);
    if (!message) return base::fail(std::move(message).error());
    tx.message = std::move(*message);
    if (reader.remaining() != 0)
        return base::fail(std::to_string(reader.remaining()) + " bytes left over after the transaction");
    // Example: a message asking for 2 signers behind 1 signature fails with "the transaction
    // carries 1 signatures for 2 signers".
    if (tx.signatures.size() != tx.message.header.num_required_signatures)
        return base::fail("the transaction carries " + std::to_string(tx.signatures.size()) +
                          " signatures for " + std::to_string(tx.message.header.num_required_signatures) +
                          " signers");
    return tx;
}

base::Result<Transaction> sign_transaction(const Message& message, const Keypair& signer) {
    const auto signers = message.signers();
    // Only a single-signer message is accepted, so the one signature made below fills the only
    // required slot.
    if (signers.size() != 1)
        return base::fail("the transaction needs " + std::to_string(signers.size()) +
                          " signers; only the wallet may sign it");
    if (signers.front() != signer.pubkey())
        return base::fail("the transaction's signer " + to_base58(signers.front()) + " is not the wallet " +
                          signer.address());
    Transaction tx;
    tx.message = message;
    // The signature covers message.serialize(), the same bytes Transaction::serialize writes after
    // the signature list.
    tx.signatures.push_back(signer.sign(message.serialize()));
    return tx;
}

}  // namespace veltrano_core::trade::solana
