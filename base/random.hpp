#pragma once
// Random bytes from the system's entropy source (libsodium), for ids that must not repeat across installs.

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace base::random {

// `count` bytes as 2 * count lower-case hexadecimal digits; fails when no entropy source can be opened.
Result<std::string> hex(std::size_t count);

}  // namespace base::random
