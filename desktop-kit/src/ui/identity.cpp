/*
 * Reads id, name and version from app::get(), returning an empty string for each while no app
 * record is set.
 */
#include "desktop-kit/src/ui/identity.hpp"

#include "desktop-kit/src/app.hpp"

namespace desktop_kit::ui::identity {

std::string id() {
    const auto* app = app::get();
    return app ? std::string(app->id) : std::string();
}

std::string name() {
    const auto* app = app::get();
    return app ? std::string(app->name) : std::string();
}

std::string version() {
    const auto* app = app::get();
    return app ? std::string(app->version) : std::string();
}

}  // namespace desktop_kit::ui::identity
