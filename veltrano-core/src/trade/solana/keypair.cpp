/*
 * Solana ed25519 key handling on libsodium: making, loading, checking and serialising a Keypair,
 * plus detached signing and verification. Loading takes one of two paths: from_json parses the
 * key-file text into a 64-byte wiped buffer and hands it to from_bytes, which re-derives the key
 * pair from the first 32 bytes (the seed) and accepts it only if the stored public half matches.
 * generate, from_bytes, sign and verify call ensure_sodium before touching libsodium, so callers
 * need no setup step. Secret bytes are held only in SecretBytes and SecretText, and no error text
 * includes them.
 */
#include "veltrano-core/src/trade/solana/keypair.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "veltrano-core/src/trade/solana/base58.hpp"

namespace veltrano_core::trade::solana {
namespace {

// libsodium must be set up once before its random source is used; it is safe to call again from any thread.
void ensure_sodium() {
    // sodium_init returns 0 on first success and 1 when already initialised, so only a negative
    // result counts as failure.
    if (sodium_init() < 0) std::abort();  // no usable random source: no key can be made safely
}

// The six characters C's isspace accepts in the default locale, tested directly so the result
// never depends on the current locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the same characters, valid only as long as the input.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string to_base58(const Pubkey& key) { return base58_encode(key); }
std::string to_base58(const Signature& signature) { return base58_encode(signature); }

// Any non-zero libsodium result, such as a signature made by another key or over other bytes,
// gives false.
bool verify(const Pubkey& signer, std::span<const std::uint8_t> message, const Signature& signature) {
    ensure_sodium();
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), signer.data()) == 0;
}

// crypto_sign_keypair fills the 64-byte secret as seed then public key and writes that same public
// key into pub, so the Keypair's two copies agree.
Keypair Keypair::generate() {
    ensure_sodium();
    SecretBytes secret(crypto_sign_SECRETKEYBYTES);
    Pubkey pub{};
    crypto_sign_keypair(pub.data(), secret.data());
    return Keypair(std::move(secret), pub);
}

// Example: 63 bytes fail with "Expected 64 bytes, found 63" before libsodium is touched; 64 bytes
// whose last 32 are not the seed's public key fail with the mismatch error.
base::Result<Keypair> Keypair::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != crypto_sign_SECRETKEYBYTES)
        return base::fail("Expected 64 bytes, found " + std::to_string(bytes.size()));
    ensure_sodium();
    SecretBytes secret(crypto_sign_SECRETKEYBYTES);
    Pubkey derived{};
    // The stored public half is not trusted: derive it from the seed and compare.
    crypto_sign_seed_keypair(derived.data(), secret.data(), bytes.data());
    // bytes.begin() + 32 is the stored public half. The secret kept is libsodium's output from the
    // seed, not the input bytes.
    if (!std::equal(derived.begin(), derived.end(), bytes.begin() + 32))
        return base::fail("the public key in the file does not belong to its secret key");
    return Keypair(std::move(secret), derived);
}

// Surrounding white space and spaces around elements are allowed, but the text between the outer
// brackets is only split at commas. Example: " [ 1 , 2 ] " counts 2 pieces and fails with
// "Expected 64 elements, found 2".
base::Result<Keypair> Keypair::from_json(std::string_view text) {
    text = trim(text);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return base::fail("Input must be a JSON array");
    std::string_view inside = text.substr(1, text.size() - 2);
    // Without this, an empty array would yield one empty piece and report 1 element.
    if (trim(inside).empty()) return base::fail("Expected 64 elements, found 0");

    // The values go straight into wiped memory; writes stop at 64 even when more pieces follow.
    SecretBytes bytes(64);
    std::size_t count = 0;
    bool bad = false;
    std::size_t bad_at = 0;
    // Split at every comma, like the command-line tools do, and count the pieces even past 64 for the message.
    while (true) {
        const auto comma = inside.find(',');
        std::string_view piece = trim(inside.substr(0, comma));
        // Only the first bad element is recorded; values are no longer parsed after it, but
        // counting goes on so a wrong count is reported ahead of a bad value.
        if (!bad) {
            // One leading '+' is allowed. An empty piece, as from "1,,2" or a trailing comma, or a
            // space inside such as "1 2", fails below.
            if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            // After one '+' is stripped, this rejects a second sign and an empty piece; leading
            // zeros as in "007" still pass as 7.
            const bool digits_only = !piece.empty() && piece.front() >= '0' && piece.front() <= '9';
            // Values over 255, such as 256, are refused here instead of being cut down by the cast
            // below.
            if (!digits_only || ec != std::errc{} || end != piece.data() + piece.size() || value > 255) {
                bad = true;
                bad_at = count;
            } else if (count < 64) {
                bytes.data()[count] = static_cast<std::uint8_t>(value);
            }
        }
        ++count;
        if (comma == std::string_view::npos) break;
        inside.remove_prefix(comma + 1);
    }
    // Example: 65 elements report "found 65" even if element 3 is also bad.
    if (count != 64) return base::fail("Expected 64 elements, found " + std::to_string(count));
    if (bad) return base::fail("element " + std::to_string(bad_at + 1) + " is not a number from 0 to 255");
    // bytes is wiped when this function returns, whatever from_bytes decides.
    return from_bytes(bytes.bytes());
}

// Signs exactly the given bytes with the full 64-byte secret, seed followed by public key, in the
// layout libsodium expects.
Signature Keypair::sign(std::span<const std::uint8_t> message) const {
    ensure_sodium();
    Signature out{};
    crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), secret_.data());
    return out;
}

// The longest text is 64 three-digit numbers, 63 commas and two brackets, 257 characters, so
// reserving 258 up front keeps the string from reallocating and leaving an unwiped older buffer
// behind.
SecretText Keypair::to_json() const {
    SecretText out;
    out.str().reserve(64 * 4 + 2);
    out.str() += '[';
    for (std::size_t i = 0; i < secret_.size(); ++i) {
        if (i > 0) out.str() += ',';
        char digits[4];
        // A byte is at most 255, three digits, so the four-character buffer always suffices and ec
        // is not checked; the stack copy is wiped after each append.
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, secret_.data()[i]);
        out.str().append(digits, end);
        wipe(digits, sizeof digits);
    }
    out.str() += ']';
    return out;
}

}  // namespace veltrano_core::trade::solana
