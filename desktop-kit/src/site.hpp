#pragma once
// The maker's web site: one HTTPS base address, a build setting (VELTRANO_KIT_SITE). The default is a reserved name
// that never resolves, so nothing leaves the machine until a real site is configured; tests reach it through the
// transports' loopback seam.

#include <string>
#include <string_view>

namespace desktop_kit::site {

// The base address, without a trailing "/".
std::string_view base();

// The base followed by `path` (which starts with "/").
std::string url(std::string_view path);

}  // namespace desktop_kit::site
