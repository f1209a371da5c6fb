#pragma once
// An ed25519 key pair as Solana uses it: 32 secret seed bytes followed by the 32-byte public key (libsodium's
// secret-key layout and the Solana command-line key file's). The secret lives in wiped memory; the type is move-only.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "veltrano-core/src/trade/solana/secret.hpp"

namespace veltrano_core::trade::solana {

using Pubkey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

std::string to_base58(const Pubkey& key);
std::string to_base58(const Signature& signature);

// True when `signature` is a valid ed25519 signature of `message` by `signer`.
bool verify(const Pubkey& signer, std::span<const std::uint8_t> message, const Signature& signature);

class Keypair {
public:
    // A new key from the system's random source.
    static Keypair generate();
    // The 64 bytes of a key file: the public half must be the one derived from the secret half.
    static base::Result<Keypair> from_bytes(std::span<const std::uint8_t> bytes);
    // The Solana key file text: a JSON array of 64 bytes. Errors use the reader's texts ("Input must be a JSON array",
    // "Expected 64 elements, found 63", ...), never the key's bytes.
    static base::Result<Keypair> from_json(std::string_view text);

    Keypair(Keypair&&) noexcept = default;
    Keypair& operator=(Keypair&&) noexcept = default;

    Keypair clone() const { return Keypair(secret_.clone(), public_); }

    const Pubkey& pubkey() const noexcept { return public_; }
    std::string address() const { return to_base58(public_); }
    Signature sign(std::span<const std::uint8_t> message) const;
    // The key file text "[1,2,...]" without spaces or line break; it holds the secret, so it comes wiped-on-free.
    SecretText to_json() const;

private:
    Keypair(SecretBytes secret, const Pubkey& pub) : secret_(std::move(secret)), public_(pub) {}

    SecretBytes secret_;  // 64 bytes: seed then public key
    Pubkey public_{};
};

}  // namespace veltrano_core::trade::solana
