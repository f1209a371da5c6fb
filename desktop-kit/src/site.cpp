/*
 * Builds site addresses by joining the build-time base VELTRANO_KIT_SITE with a path.
 */
#include "desktop-kit/src/site.hpp"

namespace desktop_kit::site {

std::string_view base() { return VELTRANO_KIT_SITE; }

std::string url(std::string_view path) { return std::string(base()).append(path); }

}  // namespace desktop_kit::site
