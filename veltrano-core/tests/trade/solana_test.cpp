// The Solana layer against known vectors and against @solana/web3.js, which is the reference for the wire format.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "support.hpp"
#include "veltrano-core/src/trade/solana/base58.hpp"
#include "base/base64.hpp"
#include "veltrano-core/src/trade/solana/keypair.hpp"
#include "veltrano-core/src/trade/solana/transaction.hpp"
#include "veltrano-core/src/trade/solana/wire.hpp"

namespace solana = veltrano_core::trade::solana;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reports bad base64 as a test failure but returns empty bytes, so the test can still go on to its
// later checks.
Bytes decode64(const std::string& text) {
    auto bytes = base::base64::decode(text);
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes ? *bytes : Bytes{};
}

}  // namespace

TEST(Base58, KnownValues) {
    // Each leading zero byte becomes one '1'. So 32 zero bytes give 32 ones, {0, 0, 1} gives "11"
    // followed by "2", the digit for 1, and empty bytes give empty text.
    EXPECT_EQ(solana::base58_encode(Bytes(32, 0)), "11111111111111111111111111111111");
    EXPECT_EQ(solana::base58_encode(Bytes{0, 0, 1}), "112");
    EXPECT_EQ(solana::base58_encode(Bytes{}), "");
    // "hello world" in the Bitcoin alphabet.
    const std::string hello = "hello world";
    EXPECT_EQ(solana::base58_encode(Bytes(hello.begin(), hello.end())), "StV1DL6CwTryKyV");

    // Decoding to exactly 32 bytes and encoding again must return the same address text.
    const auto usdt = solana::base58_decode_exact<32>("Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB");
    ASSERT_TRUE(usdt);
    EXPECT_EQ(solana::base58_encode(*usdt), "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB");
    const auto wsol = solana::base58_decode_exact<32>("So11111111111111111111111111111111111111112");
    ASSERT_TRUE(wsol);
    EXPECT_EQ((*wsol)[0], 0x06);
}

TEST(Base58, RefusesBadText) {
    // The empty string is refused, as is any character outside the alphabet: zero, capital O,
    // capital I, lower-case l, space, plus and a non-ASCII letter.
    for (const char* bad : {"", "0", "O", "I", "l", "abc def", "abc+", "é"}) EXPECT_FALSE(solana::base58_decode(bad)) << bad;
    // Right alphabet, wrong length for an address.
    EXPECT_FALSE(solana::base58_decode_exact<32>("2"));
    EXPECT_FALSE(solana::base58_decode_exact<32>(std::string(100, '2')));
    // With the default second argument, a 200-character text is refused even though no fixed
    // length is asked for.
    EXPECT_FALSE(solana::base58_decode(std::string(200, '2')));
}

TEST(Base58, RoundTripsRandomBytes) {
    // The fixed seed makes the 200 cases the same on every run; lengths run from 0 to 69 bytes.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Bytes bytes(rng() % 70);
        // About one byte in four is forced to zero, so runs of leading zeros are exercised.
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
        const auto text = solana::base58_encode(bytes);
        // A second argument of 1000 is passed, well above the roughly 95 characters that 69 bytes
        // can encode to.
        const auto back = solana::base58_decode(text, 1000);
        // Empty bytes encode to empty text, which decode refuses, so no round trip is checked for
        // them.
        if (bytes.empty()) {
            EXPECT_FALSE(back);
            continue;
        }
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
    }
}

TEST(CompactU16, EncodesAndDecodesEveryWidth) {
    // Each byte carries seven bits, low bits first, and its top bit marks that another byte
    // follows. 0x80 is 0 with a continuation, then 1; 0xffff takes 7 + 7 + 2 bits and ends in
    // 0x03.
    const std::vector<std::pair<unsigned, Bytes>> table = {
        {0, {0x00}}, {5, {0x05}}, {0x7f, {0x7f}}, {0x80, {0x80, 0x01}}, {0x3fff, {0xff, 0x7f}},
        {0x4000, {0x80, 0x80, 0x01}}, {0xffff, {0xff, 0xff, 0x03}},
    };
    for (const auto& [value, bytes] : table) {
        Bytes out;
        solana::put_compact_u16(out, static_cast<std::uint16_t>(value));
        EXPECT_EQ(out, bytes) << value;
        solana::WireReader reader(bytes);
        auto back = reader.compact_u16();
        ASSERT_TRUE(back) << value;
        EXPECT_EQ(*back, value);
        // Nothing left over shows the reader took exactly the bytes that were written.
        EXPECT_EQ(reader.remaining(), 0u);
    }
}

TEST(CompactU16, RefusesMalformed) {
    // In order: no bytes; a continuation with nothing after it; two encodings that end in a
    // needless zero byte; a third byte of 0x04, which would reach 0x10000, past 16 bits; and a
    // fourth byte where at most three are allowed.
    const std::vector<Bytes> bad = {{}, {0x80}, {0x80, 0x00}, {0xff, 0x80, 0x00}, {0xff, 0xff, 0x04},
                                    {0x80, 0x80, 0x80, 0x01}};
    for (const auto& bytes : bad) {
        solana::WireReader reader(bytes);
        EXPECT_FALSE(reader.compact_u16()) << bytes.size();
    }
}

TEST(Keypair, FileTextRoundTripsAndChecksThePublicHalf) {
    const auto key = solana::Keypair::generate();
    // The key file text is a bracketed list of numbers with no spaces.
    const auto text = key.to_json();
    EXPECT_EQ(text.str().front(), '[');
    EXPECT_EQ(text.str().find(' '), std::string::npos);
    auto back = solana::Keypair::from_json(text.str());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pubkey(), key.pubkey());
    EXPECT_EQ(back->address(), key.address());

    // Signatures made by the loaded key verify under the address.
    const Bytes msg{1, 2, 3};
    EXPECT_TRUE(solana::verify(key.pubkey(), msg, back->sign(msg)));
    // A signature checks out only for the message it was made over; changing the last byte makes
    // it fail.
    EXPECT_FALSE(solana::verify(key.pubkey(), Bytes{1, 2, 4}, back->sign(msg)));

    // Spaces, line breaks and "+" signs inside are accepted.
    std::string loose = "  \n[ +" + text.str().substr(1);
    // The search restarts three places past each comma so that it steps over the two characters
    // just inserted.
    for (std::size_t at = loose.find(','); at != std::string::npos; at = loose.find(',', at + 3)) loose.insert(at + 1, " \n");
    auto spaced = solana::Keypair::from_json(loose + "\n");
    ASSERT_TRUE(spaced) << spaced.error().to_string();
    EXPECT_EQ(spaced->pubkey(), key.pubkey());
}

TEST(Keypair, RefusesBadFilesWithTheReadersTexts) {
    const auto key = solana::Keypair::generate();
    const std::string good = key.to_json().str();
    // numbers is the list without its brackets.
    std::string numbers = good.substr(1, good.size() - 2);

    auto error_of = [](const std::string& text) {
        auto result = solana::Keypair::from_json(text);
        return result ? std::string("loaded") : result.error().to_string();
    };
    // Dropping the first number leaves 63; appending ",1" gives 65.
    const std::string sixty_three = "[" + numbers.substr(numbers.find(',') + 1) + "]";
    EXPECT_EQ(error_of(sixty_three), "Expected 64 elements, found 63");
    EXPECT_EQ(error_of("[" + numbers + ",1]"), "Expected 64 elements, found 65");
    EXPECT_EQ(error_of("[]"), "Expected 64 elements, found 0");
    // An object, empty text and an unclosed list all get the same message.
    EXPECT_EQ(error_of("{\"key\":1}"), "Input must be a JSON array");
    EXPECT_EQ(error_of(""), "Input must be a JSON array");
    EXPECT_EQ(error_of("[1,2"), "Input must be a JSON array");

    // A piece that is not a byte, wherever it sits; the message never repeats key bytes.
    for (const std::string bad : {"256", "-1", "1.0", "0x1", "", "1e2", "++1", "inf"}) {
        // The bad piece replaces the first number, so the message names element 1, since counting
        // starts at one. Values above 255, negatives, fractions, hex, exponents, doubled signs,
        // empty pieces and inf are all refused.
        std::string text = "[" + bad + numbers.substr(numbers.find(',')) + "]";
        const auto err = error_of(text);
        EXPECT_EQ(err, "element 1 is not a number from 0 to 255") << bad;
    }

    // The stored public half must be the one the secret half makes.
    auto other = solana::Keypair::generate().to_json().str();
    auto pieces_of = [](const std::string& t) {
        std::vector<std::string> out;
        std::string inner = t.substr(1, t.size() - 2);
        std::size_t start = 0;
        for (std::size_t at; (at = inner.find(',', start)) != std::string::npos; start = at + 1)
            out.push_back(inner.substr(start, at - start));
        out.push_back(inner.substr(start));
        return out;
    };
    auto mine = pieces_of(good), theirs = pieces_of(other);
    std::string mixed = "[";
    // The first 32 numbers come from this key and the last 32 from another, so only the check that
    // the public half matches the secret half can refuse the file.
    for (int i = 0; i < 64; ++i) mixed += (i ? "," : "") + (i < 32 ? mine[i] : theirs[i]);
    mixed += "]";
    EXPECT_EQ(error_of(mixed), "the public key in the file does not belong to its secret key");
}

TEST(Web3, KeyFilesAndAddressesAgreeBothWays) {
    trade_test::TempDir dir;
    // The Node tool makes the key file and prints its address, which must equal the address of the
    // loaded key.
    const auto made_by_web3 = trade_test::run_node("txtool.mjs", {"keygen", (dir / "a.json").string()});
    ASSERT_EQ(made_by_web3.exit_code, 0) << made_by_web3.err;
    auto loaded = solana::Keypair::from_json(trade_test::read_text(dir / "a.json"));
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(loaded->address(), made_by_web3.out);

    const auto ours = solana::Keypair::generate();
    trade_test::write_text(dir / "b.json", ours.to_json().str());
    // The reverse direction: a file written here is read by the tool, which must print the same
    // address.
    const auto read_by_web3 = trade_test::run_node("txtool.mjs", {"address", (dir / "b.json").string()});
    ASSERT_EQ(read_by_web3.exit_code, 0) << read_by_web3.err;
    EXPECT_EQ(read_by_web3.out, ours.address());
}

TEST(Web3, TransactionsParseSignAndReserialiseExactly) {
    trade_test::TempDir dir;
    const auto key = solana::Keypair::generate();
    const auto keyfile = (dir / "key.json").string();
    trade_test::write_text(keyfile, key.to_json().str());
    // The tool builds the named cases for this key and prints their unsigned and signed bytes as
    // base64 inside JSON.
    const auto built = trade_test::run_node("txtool.mjs", {"build", keyfile, "interop"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const auto cases = nlohmann::json::parse(built.out);
    ASSERT_EQ(cases["address"], key.address());

    nlohmann::json to_check = {{"signed", nlohmann::json::array()}};
    for (const char* name : {"legacy", "v0_lookup", "v0_plain", "v0_prefilled"}) {
        SCOPED_TRACE(name);
        const auto unsigned_bytes = decode64(cases["cases"][name]["unsigned"]);
        auto tx = solana::parse_transaction(unsigned_bytes);
        ASSERT_TRUE(tx) << tx.error().to_string();
        // Parsing then serialising must give back the input byte for byte.
        EXPECT_EQ(tx->serialize(), unsigned_bytes);
        // Only the legacy case has no version.
        EXPECT_EQ(tx->message.version.has_value(), std::string(name) != "legacy");
        if (std::string(name) == "v0_lookup") {
            ASSERT_EQ(tx->message.address_table_lookups.size(), 1u);
            // The lookup case uses one table whose writable and read-only indexes add up to 3.
            EXPECT_EQ(tx->message.address_table_lookups[0].writable_indexes.size() +
                          tx->message.address_table_lookups[0].readonly_indexes.size(),
                      3u);
        }
        auto signed_tx = solana::sign_transaction(tx->message, key);
        ASSERT_TRUE(signed_tx) << signed_tx.error().to_string();
        const auto ours = signed_tx->serialize();
        // ed25519 is deterministic: our bytes equal the ones web3.js signed.
        EXPECT_EQ(ours, decode64(cases["cases"][name]["signed"]));
        to_check["signed"].push_back(base::base64::encode(ours));
    }

    // All four signed transactions go back to the tool on standard input, and it reports the
    // signature, bytes, round trip and payer of each.
    const auto checked = trade_test::run_node("txtool.mjs", {"check", keyfile}, to_check.dump());
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    const auto verdict = nlohmann::json::parse(checked.out);
    ASSERT_EQ(verdict["results"].size(), 4u);
    for (const auto& r : verdict["results"]) {
        EXPECT_FALSE(r.contains("error")) << r.dump();
        EXPECT_EQ(r["verified"], true) << r.dump();
        EXPECT_EQ(r["sameBytes"], true) << r.dump();
        EXPECT_EQ(r["roundTrip"], true) << r.dump();
        EXPECT_EQ(r["payer"], key.address());
    }
}

TEST(Web3, SigningRefusesAnyOtherSigner) {
    trade_test::TempDir dir;
    const auto key = solana::Keypair::generate();
    const auto keyfile = (dir / "key.json").string();
    trade_test::write_text(keyfile, key.to_json().str());
    const auto built = trade_test::run_node("txtool.mjs", {"build", keyfile, "signers"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const auto cases = nlohmann::json::parse(built.out)["cases"];

    auto two = solana::parse_transaction(decode64(cases["v0_two_signers"]["unsigned"]));
    ASSERT_TRUE(two) << two.error().to_string();
    auto refused = solana::sign_transaction(two->message, key);
    ASSERT_FALSE(refused);
    // A message that needs two signatures is refused outright.
    EXPECT_EQ(refused.error().to_string(), "the transaction needs 2 signers; only the wallet may sign it");

    auto other = solana::parse_transaction(decode64(cases["v0_other_payer"]["unsigned"]));
    ASSERT_TRUE(other) << other.error().to_string();
    auto refused_other = solana::sign_transaction(other->message, key);
    ASSERT_FALSE(refused_other);
    // When the payer is another key, the error names the wallet's address.
    EXPECT_NE(refused_other.error().to_string().find("is not the wallet " + key.address()), std::string::npos);
}

TEST(Transaction, RefusesDamagedBytesWithoutReadingPastThem) {
    trade_test::TempDir dir;
    const auto key = solana::Keypair::generate();
    const auto keyfile = (dir / "key.json").string();
    trade_test::write_text(keyfile, key.to_json().str());
    const auto built = trade_test::run_node("txtool.mjs", {"build", keyfile, "damage"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const auto bytes = decode64(nlohmann::json::parse(built.out)["cases"]["v0_lookup"]["unsigned"]);
    ASSERT_TRUE(solana::parse_transaction(bytes));

    // Every truncation fails (the sanitizers catch any read past the end).
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(solana::parse_transaction(std::span(bytes).first(size))) << size;
    // One extra byte at the end is refused as well, so the whole input must be used.
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(solana::parse_transaction(longer));

    // Version byte 0x81: an unknown message version.
    auto v1 = bytes;
    // Offset 1 + 64 skips the one-byte signature count and the 64-byte signature to reach the
    // first message byte; 0x81 sets the versioned flag with version number 1.
    v1[1 + 64] = 0x81;
    auto refused = solana::parse_transaction(v1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "unsupported message version 1");

    // Two signatures for a one-signer message.
    Bytes doubled{2};
    doubled.insert(doubled.end(), 64, 0);
    doubled.insert(doubled.end(), bytes.begin() + 1, bytes.end());
    EXPECT_FALSE(solana::parse_transaction(doubled));

    // Random byte flips never crash the reader.
    std::mt19937 rng(11);
    // Each of the 2000 seeded rounds toggles one bit; the results are discarded because only the
    // absence of a crash is checked.
    for (int round = 0; round < 2000; ++round) {
        auto flipped = bytes;
        flipped[rng() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        (void)solana::parse_transaction(flipped);
    }
}
