// Feeds arbitrary bytes to the Solana message and transaction decoders. What they accept must be written back byte
// for byte, and a message whose one signer is swapped for our key must sign into a transaction that reads back equal
// and whose signature holds.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_require.hpp"
#include "veltrano-core/src/trade/solana/keypair.hpp"
#include "veltrano-core/src/trade/solana/message.hpp"
#include "veltrano-core/src/trade/solana/transaction.hpp"

namespace solana = veltrano_core::trade::solana;

namespace {

// A fixed key, so that runs repeat.
const solana::Keypair& fuzz_key() {
    // Built once, on the first call, so every input signs with the same key and libsodium is
    // started before the key is made.
    static const solana::Keypair key = [] {
        require(sodium_init() >= 0, "libsodium starts");
        std::array<std::uint8_t, 32> seed{};
        // The seed is the bytes 1 to 32, so an input that breaks a promise replays with the same
        // key and signature.
        for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i + 1);
        std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
        std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
        // Derives the pair from the seed; only the secret half is passed on to make the key.
        crypto_sign_seed_keypair(pub.data(), secret.data(), seed.data());
        auto made = solana::Keypair::from_bytes(secret);
        require(made.has_value(), "the fixed key is a key");
        return std::move(*made);
    }();
    return key;
}

// Takes the message by value, because the key swap below must not touch the message the caller
// already compared byte for byte.
void check_signing(solana::Message message) {
    // Messages with no signer or with several are skipped, since one key can sign only one.
    if (message.signers().size() != 1) return;
    const auto& key = fuzz_key();
    // The first account key is taken as the one signer and replaced by our public key.
    message.account_keys.front() = key.pubkey();
    const auto signed_tx = solana::sign_transaction(message, key);
    require(signed_tx.has_value(), "a message whose one signer is the key signs");
    // Serialized after the swap, so the signature is checked against the bytes that were signed.
    const std::vector<std::uint8_t> signed_message = message.serialize();
    require(solana::verify(key.pubkey(), signed_message, signed_tx->signatures.front()), "the signature holds");
    const std::vector<std::uint8_t> wire = signed_tx->serialize();
    const auto read_back = solana::parse_transaction(wire);
    // A signed wire form over the size limit must be refused when read, so that case stops here
    // instead of being compared.
    if (wire.size() > solana::max_transaction_bytes) {
        require(!read_back.has_value(), "a transaction above the size limit is refused");
        return;
    }
    require(read_back.has_value() && *read_back == *signed_tx, "a signed transaction reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    if (const auto message = solana::parse_message(bytes)) {
        const std::vector<std::uint8_t> written = message->serialize();
        // The four-iterator std::equal also requires equal lengths, so an accepted input with
        // bytes after the message breaks this promise.
        require(std::equal(written.begin(), written.end(), bytes.begin(), bytes.end()),
                "a message is written back byte for byte");
        check_signing(*message);
    }
    if (const auto tx = solana::parse_transaction(bytes)) {
        const std::vector<std::uint8_t> written = tx->serialize();
        require(std::equal(written.begin(), written.end(), bytes.begin(), bytes.end()),
                "a transaction is written back byte for byte");
        require(tx->signatures.size() == tx->message.signers().size(), "one signature per signer");
    }
    return 0;
}
