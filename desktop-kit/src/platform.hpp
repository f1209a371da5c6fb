#pragma once
// The operating system and processor this build is for, as the maker's update feed and usage statistics name them.

#include <string_view>

namespace desktop_kit::platform {

inline constexpr std::string_view os = "linux";

#if defined(__x86_64__)
inline constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view arch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view arch = "x86";
#elif defined(__arm__)
inline constexpr std::string_view arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view arch = "riscv64";
#else
inline constexpr std::string_view arch = "unknown";
#endif

}  // namespace desktop_kit::platform
