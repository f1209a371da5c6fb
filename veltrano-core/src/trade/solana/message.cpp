/*
 * Converts Solana messages between the Message struct and their wire bytes in both directions.
 * serialize writes fields in wire order, adding the version prefix byte and the lookup section
 * only for versioned messages; parse_message reads the same order through a WireReader, then
 * applies the chain's structural checks before returning. The reader overload leaves the reader
 * just past the message so a transaction parser can continue from there, while the span overload
 * also requires that nothing follows. List lengths are compact-u16 counts, and byte lists are a
 * count followed by the bytes.
 */
#include "veltrano-core/src/trade/solana/message.hpp"

#include <algorithm>
#include <string>

#include "veltrano-core/src/trade/solana/wire.hpp"

namespace veltrano_core::trade::solana {
namespace {

// The top bit of the first byte marks a versioned message and the low seven bits carry the
// version. A legacy message starts with its signer count instead, so that count must be below 128
// to be read as legacy.
constexpr std::uint8_t version_prefix = 0x80;

void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Example: the list {5,6} is written as 02 05 06.
void put_short_vec(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    put_compact_u16(out, static_cast<std::uint16_t>(bytes.size()));
    put_bytes(out, bytes);
}

// The inverse of put_short_vec; the bytes are copied out of the reader's buffer so the result
// outlives it.
base::Result<std::vector<std::uint8_t>> read_short_vec(WireReader& reader) {
    auto count = reader.compact_u16();
    if (!count) return base::fail(std::move(count).error());
    auto bytes = reader.take(*count);
    if (!bytes) return base::fail(std::move(bytes).error());
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

base::Result<Pubkey> read_pubkey(WireReader& reader) {
    auto bytes = reader.take(32);
    if (!bytes) return base::fail(std::move(bytes).error());
    Pubkey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

}  // namespace

// Example: a legacy message with one key and no instructions gives 3 header bytes, 01, 32 key
// bytes, 32 blockhash bytes and 00, 69 bytes in all. A version-0 message adds 0x80 in front and a
// lookup count at the end.
std::vector<std::uint8_t> Message::serialize() const {
    std::vector<std::uint8_t> out;
    if (version) out.push_back(static_cast<std::uint8_t>(version_prefix | *version));
    out.push_back(header.num_required_signatures);
    out.push_back(header.num_readonly_signed_accounts);
    out.push_back(header.num_readonly_unsigned_accounts);
    put_compact_u16(out, static_cast<std::uint16_t>(account_keys.size()));
    for (const auto& key : account_keys) put_bytes(out, key);
    put_bytes(out, recent_blockhash);
    put_compact_u16(out, static_cast<std::uint16_t>(instructions.size()));
    for (const auto& ix : instructions) {
        out.push_back(ix.program_id_index);
        put_short_vec(out, ix.accounts);
        put_short_vec(out, ix.data);
    }
    // Legacy messages have no lookup section, not even a zero count; writing one would add a byte
    // that the span parser reports as left over.
    if (version) {
        put_compact_u16(out, static_cast<std::uint16_t>(address_table_lookups.size()));
        for (const auto& lookup : address_table_lookups) {
            put_bytes(out, lookup.account_key);
            put_short_vec(out, lookup.writable_indexes);
            put_short_vec(out, lookup.readonly_indexes);
        }
    }
    return out;
}

// Reads the version prefix, header, static keys, blockhash, instructions and, for version 0 only,
// lookups, then runs the checks. Any failed read returns the reader's error, which names the
// offset.
base::Result<Message> parse_message(WireReader& reader) {
    Message msg;
    auto first = reader.byte();
    if (!first) return base::fail(std::move(first).error());
    // Example: 0x80 is version 0 and the header starts at the next byte; 0x81 fails as version 1;
    // 0x01 is a legacy message asking for one signer.
    if (*first & version_prefix) {
        const std::uint8_t version = *first & static_cast<std::uint8_t>(~version_prefix);
        if (version != 0) return base::fail("unsupported message version " + std::to_string(version));
        msg.version = version;
        first = reader.byte();
        if (!first) return base::fail(std::move(first).error());
    }
    msg.header.num_required_signatures = *first;
    // The two remaining header bytes are read on the same path for both message kinds.
    for (auto* field : {&msg.header.num_readonly_signed_accounts, &msg.header.num_readonly_unsigned_accounts}) {
        auto b = reader.byte();
        if (!b) return base::fail(std::move(b).error());
        *field = *b;
    }

    auto key_count = reader.compact_u16();
    if (!key_count) return base::fail(std::move(key_count).error());
    // A count may be as large as 65535, but every element read is bounds-checked, so a large count
    // on short data fails at the first missing byte.
    for (unsigned i = 0; i < *key_count; ++i) {
        auto key = read_pubkey(reader);
        if (!key) return base::fail(std::move(key).error());
        msg.account_keys.push_back(*key);
    }
    auto blockhash = reader.take(32);
    if (!blockhash) return base::fail(std::move(blockhash).error());
    std::copy(blockhash->begin(), blockhash->end(), msg.recent_blockhash.begin());

    auto ix_count = reader.compact_u16();
    if (!ix_count) return base::fail(std::move(ix_count).error());
    for (unsigned i = 0; i < *ix_count; ++i) {
        CompiledInstruction ix;
        auto program = reader.byte();
        if (!program) return base::fail(std::move(program).error());
        ix.program_id_index = *program;
        auto accounts = read_short_vec(reader);
        if (!accounts) return base::fail(std::move(accounts).error());
        ix.accounts = std::move(*accounts);
        auto data = read_short_vec(reader);
        if (!data) return base::fail(std::move(data).error());
        ix.data = std::move(*data);
        msg.instructions.push_back(std::move(ix));
    }

    if (msg.version) {
        auto lookup_count = reader.compact_u16();
        if (!lookup_count) return base::fail(std::move(lookup_count).error());
        for (unsigned i = 0; i < *lookup_count; ++i) {
            AddressTableLookup lookup;
            auto key = read_pubkey(reader);
            if (!key) return base::fail(std::move(key).error());
            lookup.account_key = *key;
            auto writable = read_short_vec(reader);
            if (!writable) return base::fail(std::move(writable).error());
            lookup.writable_indexes = std::move(*writable);
            auto readonly = read_short_vec(reader);
            if (!readonly) return base::fail(std::move(readonly).error());
            lookup.readonly_indexes = std::move(*readonly);
            msg.address_table_lookups.push_back(std::move(lookup));
        }
    }

    // The checks the chain makes before it looks at a message (its sanitising), so a malformed one fails here.
    const auto& h = msg.header;
    // Signer and header counts refer only to the static keys, not to accounts loaded by lookups.
    const std::size_t static_keys = msg.account_keys.size();
    // Example: header (1,0,1) with 3 static keys passes, since 1 signer fits in 3 keys, 0
    // read-only signers is fewer than 1, and 1 + 1 is at most 3.
    if (h.num_required_signatures == 0) return base::fail("the message asks for no signer");
    if (h.num_required_signatures > static_keys)
        return base::fail("the message asks for more signers than it has accounts");
    // At least one signer must be writable; header (2,2,0) fails here.
    if (h.num_readonly_signed_accounts >= h.num_required_signatures)
        return base::fail("the message has no writable signer to pay the fee");
    // The signers and the read-only unsigned accounts are separate parts of the static list, so
    // together they must fit in it.
    if (static_cast<std::size_t>(h.num_required_signatures) + h.num_readonly_unsigned_accounts > static_keys)
        return base::fail("the message header does not fit its account list");
    // looked_up counts every index each lookup loads, writable and read-only alike.
    std::size_t looked_up = 0;
    for (const auto& lookup : msg.address_table_lookups) {
        if (lookup.writable_indexes.empty() && lookup.readonly_indexes.empty())
            return base::fail("an address-table lookup loads no account");
        looked_up += lookup.writable_indexes.size() + lookup.readonly_indexes.size();
    }
    const std::size_t total_keys = static_keys + looked_up;
    // Instruction indexes are single bytes, 0 to 255, so at most 256 accounts can be addressed;
    // e.g. 200 static keys plus 57 looked up fail.
    if (total_keys > 256) return base::fail("the message names more than 256 accounts");
    for (const auto& ix : msg.instructions) {
        // A program is never loaded from a lookup table, and never the fee payer.
        if (ix.program_id_index == 0 || ix.program_id_index >= static_keys)
            return base::fail("an instruction's program index is out of range");
        // Account indexes may reach past the static keys into the looked-up accounts, up to
        // total_keys - 1.
        for (auto index : ix.accounts)
            if (index >= total_keys) return base::fail("an instruction's account index is out of range");
    }
    return msg;
}

// Example: a valid message followed by one extra byte fails with "1 bytes left over after the
// message".
base::Result<Message> parse_message(std::span<const std::uint8_t> bytes) {
    WireReader reader(bytes);
    auto msg = parse_message(reader);
    if (!msg) return msg;
    if (reader.remaining() != 0)
        return base::fail(std::to_string(reader.remaining()) + " bytes left over after the message");
    return msg;
}

}  // namespace veltrano_core::trade::solana
