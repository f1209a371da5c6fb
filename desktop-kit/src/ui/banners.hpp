#pragma once
// The kit's banner strip: under the header, what the kit's services have to tell the user (an offered update, the
// progress or failure of its install, a notice from the maker), and at the bottom of the window the notice bar about
// usage statistics. While it is mounted it also runs the services: the update check, the notice fetch and the usage
// statistics start with it and end with it, and its install button starts the self-updater.

#include <optional>
#include <string>

#include "desktop-kit/src/notice.hpp"
#include "desktop-kit/src/self_update.hpp"
#include "desktop-kit/src/update_check.hpp"
#include "webui/callback.hpp"
#include "webui/node.hpp"
#include "webui/signal.hpp"

namespace desktop_kit::ui::banners {

struct BannersProps {
    // Lets the app take part in the usage statistics, and records the update events when no handler is given.
    bool report_updates = false;
    // Called with each newly offered version, in place of the usage event.
    webui::Callback<std::string> on_update_offered;
    // Called with the version when "Install & restart" or "Download" is clicked, in place of the usage event.
    webui::Callback<std::string> on_update_clicked;
    // Shown in the strip after the notice.
    webui::Node children;
    friend bool operator==(const BannersProps&, const BannersProps&) = default;
};

// What the strip shows. The loops and the buttons write it; the render only reads it.
struct BannerState {
    webui::Signal<std::optional<update_check::UpdateInfo>> update;
    webui::Signal<bool> can_install{false};
    webui::Signal<std::optional<self_update::Stage>> stage;
    webui::Signal<std::optional<std::string>> install_error;
    webui::Signal<std::optional<notice::Notice>> notice;
    webui::Signal<bool> notice_bar{false};
    friend bool operator==(const BannerState&, const BannerState&) = default;
};

webui::Node Banners(const BannersProps& props);

// The strip for a given state, without the services behind it (Banners renders through it).
struct StripProps {
    BannerState state;
    BannersProps props;
    friend bool operator==(const StripProps&, const StripProps&) = default;
};
webui::Node Strip(const StripProps& props);

}  // namespace desktop_kit::ui::banners
