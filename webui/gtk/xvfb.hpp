#pragma once
// A private X server for tests and tools that need a display where there is none (CI): starts `Xvfb`, which picks
// a free display number itself, and points DISPLAY at it; stops it when dropped.

#include <string>
#include <sys/types.h>

#include "base/error.hpp"

namespace webui::gtk {

class Xvfb {
public:
    // Starts a server unless DISPLAY is already set (then does nothing and `started()` is false).
    static base::Result<Xvfb> ensure_display();

    Xvfb(Xvfb&& other) noexcept : pid_(other.pid_), display_(std::move(other.display_)) { other.pid_ = -1; }
    Xvfb& operator=(Xvfb&&) = delete;
    ~Xvfb();

    bool started() const { return pid_ > 0; }
    const std::string& display() const { return display_; }

private:
    Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace webui::gtk
