/*
 * Renders the kit's banner strip: an update banner, a server notice, the app's own children and
 * the usage-statistics consent bar, all driven by signals in one BannerState. Banners creates that
 * state once, starts the background tasks from banner_tasks on it and passes it with the props to
 * Strip, which rebuilds the banners from the signals' current values. Clicks write back to the
 * same signals, post work to the kit's file worker, or spawn install_task in the component's
 * scope, so an install ends when the strip goes away.
 */
#include "desktop-kit/src/ui/banners.hpp"

#include <utility>
#include <variant>

#include "base/numbers.hpp"
#include "desktop-kit/src/browser.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/telemetry.hpp"
#include "desktop-kit/src/ui/banner_tasks.hpp"
#include "desktop-kit/src/ui/identity.hpp"
#include "desktop-kit/src/ui/styles.hpp"
#include "webui/hooks.hpp"

namespace desktop_kit::ui::banners {

namespace {

webui::Node strong(std::string text) { return webui::el("strong").text(std::move(text)); }

webui::Node banner_text(std::vector<webui::Node> parts) {
    return webui::el("span").cls("kit-banner-text").add(std::move(parts));
}

// "Install & restart" and "Download" announce the click first: the app's handler, else a usage event.
void version_event(const BannersProps& props, const std::string& version) {
    // The app's handler, when given, replaces the usage event even when report_updates is set.
    if (props.on_update_clicked) {
        props.on_update_clicked(version);
    } else if (props.report_updates) {
        file_worker::post([version] { telemetry::record(telemetry::UpdateClicked{version}); });
    }
}

webui::Node update_text(const BannerState& st, const update_check::UpdateInfo& offer, const std::string& name) {
    const auto& stage = st.stage.get();
    const auto& error = st.install_error.get();
    // A running install takes precedence over an error, and either over the plain offer.
    if (stage) {
        if (const auto* d = std::get_if<self_update::Downloading>(&*stage)) {
            return banner_text({webui::text("Downloading " + name + " "), strong(offer.version),
                                webui::text("… " + base::format_fixed(static_cast<double>(d->bytes) / 1e6, 1) +
                                            " MB")});
        }
        if (std::holds_alternative<self_update::Verifying>(*stage))
            return banner_text({webui::text("Checking the download of " + name + " "), strong(offer.version),
                                webui::text("…")});
        // Any stage other than Downloading and Verifying reads as installing.
        return banner_text({webui::text("Installing " + name + " "), strong(offer.version),
                            webui::text(": it restarts in a moment.")});
    }
    if (error)
        return banner_text({webui::text("Couldn't install " + name + " "), strong(offer.version),
                            webui::text(": " + *error + ".")});
    return banner_text({webui::text(name + " "), strong(offer.version),
                        webui::text(" is available (you have " + identity::version() + ").")});
}

webui::Node update_banner(const BannerState& st, const BannersProps& props, const std::string& name) {
    const auto& update = st.update.get();
    if (!update) return webui::empty();
    // Copied so the click handlers keep the offer after the signal changes.
    const update_check::UpdateInfo offer = *update;
    auto banner = webui::el("div").cls("kit-banner").attr("role", "status").add(update_text(st, offer, name));
    // With no buttons, a second install cannot be started while one runs.
    if (st.stage.get()) return banner;  // an install is running: nothing to click

    auto scope = webui::use_scope();
    if (st.can_install.get()) {
        banner.add(webui::el("button")
                       .cls("kit-banner-link")
                       .title("Download " + offer.version + ", check it, install it in place of this version and "
                              "restart " + name)
                       .on_click([st, props, offer, scope] {
                           version_event(props, offer.version);
                           // Clears the last error and shows the Downloading stage at once, so the
                           // banner loses its buttons before the worker reports anything.
                           st.install_error.set(std::nullopt);
                           st.stage.set(self_update::Stage(self_update::Downloading{0}));
                           auto stage = st.stage;
                           auto error = st.install_error;
                           // Spawned in the component's scope, so unmounting drops the task and
                           // its stop source halts the install; on_installed stays the default,
                           // end_process_for_update.
                           scope.spawn([offer, stage, error] { return install_task(offer, stage, error); });
                       })
                       .text("Install & restart"));
    } else {
        banner.add(webui::el("button")
                       .cls("kit-banner-link")
                       .on_click([props, offer] {
                           version_event(props, offer.version);
                           // When the offer is not installable, the button opens the offer's URL
                           // in the browser instead.
                           browser::open(offer.url);
                       })
                       .text("Download"));
    }
    auto update_signal = st.update;
    banner.add(webui::el("button")
                   .cls("kit-banner-close")
                   .title("Hide until the next launch")
                   .attr("aria-label", "Hide the update notice")
                   .on_click([update_signal] { update_signal.set(std::nullopt); })
                   .text("×"));
    return banner;
}

webui::Node notice_banner(const BannerState& st) {
    const auto& shown = st.notice.get();
    if (!shown) return webui::empty();
    const notice::Notice n = *shown;
    auto banner = webui::el("div")
                      .cls("kit-banner kit-notice")
                      .attr("role", "status")
                      .add(webui::el("span").cls("kit-banner-text").text(n.text));
    if (n.url) {
        const std::string url = *n.url;
        banner.add(webui::el("button")
                       .cls("kit-banner-link")
                       .on_click([url] { browser::open(url); })
                       .text(n.link_text ? *n.link_text : "Open"));
    }
    auto notice_signal = st.notice;
    banner.add(webui::el("button")
                   .cls("kit-banner-close")
                   .title("Don't show this message again")
                   .attr("aria-label", "Dismiss the message")
                   .on_click([notice_signal, id = n.id] {
                       // The dismissal is stored on the file worker while the banner disappears at
                       // once.
                       file_worker::post([id] { notice::dismiss(id); });
                       notice_signal.set(std::nullopt);
                   })
                   .text("×"));
    return banner;
}

webui::Node consent_bar(const BannerState& st, const std::string& name) {
    if (!st.notice_bar.get()) return webui::empty();
    auto bar = st.notice_bar;
    return webui::el("div")
        .cls("kit-banner kit-consent")
        .attr("role", "status")
        .add(webui::el("span")
                 .cls("kit-banner-text")
                 .add(strong(name + " shares anonymous usage statistics. "))
                 .text("Whether it is installed and opened, and its version and operating system — never your "
                       "files, data, accounts or anything you type."))
        .add(webui::el("button")
                 .cls("kit-banner-link")
                 .on_click([bar] {
                     // Both buttons record the answer and hide the bar; this call is made
                     // directly, not through the file worker.
                     telemetry::answer(true);
                     bar.set(false);
                 })
                 .text("OK"))
        .add(webui::el("button")
                 .cls("kit-banner-link")
                 .on_click([bar] {
                     telemetry::answer(false);
                     bar.set(false);
                 })
                 .text("Turn off"));
}

}  // namespace

webui::Node Strip(const StripProps& p) {
    const std::string name = identity::name();
    // The style element comes first on every render, and the consent bar sits after the
    // kit-banners container, outside it.
    return webui::fragment({
        webui::el("style").text(std::string(styles::banners())),
        webui::el("div")
            .cls("kit-banners")
            .add(update_banner(p.state, p.props, name))
            .add(notice_banner(p.state))
            .add(p.props.children),
        consent_bar(p.state, name),
    });
}

webui::Node Banners(const BannersProps& props) {
    // The initializer builds the state for this component; every task and handler below copies its
    // signals from this one state.
    const BannerState& st = webui::use_hook([] {
        BannerState s;
        return s;
    });
    webui::use_task([st] { return last_failure_loop(st.install_error); });
    // The loops take the props of the first render; the strip lives as long as the window.
    webui::use_task([st, props] {
        return update_check_loop(st.update, st.can_install, props.on_update_offered, props.report_updates);
    });
    webui::use_task([st] { return notice_loop(st.notice); });
    // Only report_updates is captured, as it stood at the first render.
    webui::use_task([st, report = props.report_updates] { return usage_statistics_loop(st.notice_bar, report); });
    webui::use_effect([bar = st.notice_bar] {
        // Posts mark_informed whenever the effect runs with the bar showing, so the state records
        // that the notice was seen.
        if (bar.get()) file_worker::post([] { telemetry::mark_informed(); });
    });
    // Strip receives the state and the props together through StripProps.
    return webui::component(Strip, StripProps{st, props});
}

}  // namespace desktop_kit::ui::banners
