#pragma once
// Sizes this process's kernel status reports, for the tests and benchmarks that hold code to a memory bound.

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace base::testing {

// A line of /proc/self/status in kB ("VmHWM", "VmRSS"); 0 when there is no such line.
inline std::size_t status_kib(std::string_view name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
            return std::stoul(line.substr(name.size() + 1));
    }
    return 0;
}

}  // namespace base::testing
