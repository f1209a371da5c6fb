#pragma once
// Solana transaction messages, legacy and version 0 (with address-table lookups): parsed from and written back to
// the wire format byte for byte.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "veltrano-core/src/trade/solana/keypair.hpp"

namespace veltrano_core::trade::solana {

struct MessageHeader {
    std::uint8_t num_required_signatures = 0;
    std::uint8_t num_readonly_signed_accounts = 0;
    std::uint8_t num_readonly_unsigned_accounts = 0;
    friend bool operator==(const MessageHeader&, const MessageHeader&) = default;
};

struct CompiledInstruction {
    std::uint8_t program_id_index = 0;
    std::vector<std::uint8_t> accounts;  // indexes into the message's account list (static, then looked up)
    std::vector<std::uint8_t> data;
    friend bool operator==(const CompiledInstruction&, const CompiledInstruction&) = default;
};

// Accounts a v0 message loads from an on-chain address lookup table, by index into that table.
struct AddressTableLookup {
    Pubkey account_key{};
    std::vector<std::uint8_t> writable_indexes;
    std::vector<std::uint8_t> readonly_indexes;
    friend bool operator==(const AddressTableLookup&, const AddressTableLookup&) = default;
};

struct Message {
    std::optional<std::uint8_t> version;  // absent: legacy; 0: version 0
    MessageHeader header;
    std::vector<Pubkey> account_keys;      // the static keys; the signers come first
    std::array<std::uint8_t, 32> recent_blockhash{};
    std::vector<CompiledInstruction> instructions;
    std::vector<AddressTableLookup> address_table_lookups;  // v0 only

    // The signers this message asks for: the first num_required_signatures static keys.
    std::span<const Pubkey> signers() const {
        return std::span<const Pubkey>(account_keys).first(header.num_required_signatures);
    }

    std::vector<std::uint8_t> serialize() const;
    friend bool operator==(const Message&, const Message&) = default;
};

// Reads one message from the reader's position. Refuses unknown versions, a header that does not fit the account
// list, instruction indexes outside the accounts the message can name, and truncated data.
class WireReader;
base::Result<Message> parse_message(WireReader& reader);
// The same for a message that must fill the whole buffer.
base::Result<Message> parse_message(std::span<const std::uint8_t> bytes);

}  // namespace veltrano_core::trade::solana
