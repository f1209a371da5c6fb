#include "base/random.hpp"

#include <sodium.h>

#include <vector>

#include "base/digest.hpp"

namespace base::random {

Result<std::string> hex(std::size_t count) {
    // Safe to call again and from several threads; it fails only when the system's source cannot be used.
    if (sodium_init() < 0) return fail("no entropy source");
    std::vector<unsigned char> bytes(count);
    randombytes_buf(bytes.data(), bytes.size());
    return digest::to_hex(bytes);
}

}  // namespace base::random
