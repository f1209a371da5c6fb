#pragma once
// The hot wallet's key file: loaded only when no other user can read it, created exclusively with mode 0600 and
// written whole to stable storage before it counts.

#include <filesystem>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "veltrano-core/src/trade/solana/keypair.hpp"

namespace veltrano_core::trade::wallet {

// Nothing exists at the key path: not an error, the user may create a wallet.
struct NoKeyFile {};
// The key file exists but cannot be used; the text is shown to the user as the wallet's state.
struct LoadError {
    std::string message;
};

using LoadResult = std::variant<solana::Keypair, NoKeyFile, LoadError>;

LoadResult load(const std::filesystem::path& path);

// Creates a new key file; never replaces an existing one. Errors carry the system's text ("File exists").
base::Result<solana::Keypair> create(const std::filesystem::path& path);

}  // namespace veltrano_core::trade::wallet
