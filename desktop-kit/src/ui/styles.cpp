/*
 * Holds the kit's stylesheets as raw string constants and hands each out as a string_view through
 * kit, modal, connect and banners. Components put these into style elements: the header, the
 * toolbar and the settings window use kit, and the connect window uses modal plus connect. Colors
 * come from --kit-* custom properties, and every var() carries a dark fallback.
 */
#include "desktop-kit/src/ui/styles.hpp"

namespace desktop_kit::ui::styles {

namespace {

// A theme that sets --kit-bar, --kit-text, --kit-line, --kit-muted, --kit-hover or --kit-accent
// recolors every part; an unset property falls back to the dark value written in each var().
// --kit-header-h is 44px alone. With a .kit-toolbar anywhere on the page it becomes 44px plus
// 38px, so 82px. The header height, the toolbar's sticky top and that calc all repeat 44px, so
// they must change together. The toolbar's z-index is one below the header's, so it stays tucked
// under it. .kit-on marks the chosen button, tab or segment.
constexpr std::string_view kKit = R"CSS(:root {
  --kit-header-h: 44px;
  --kit-toolbar-h: 38px;
}
/* Full-height layouts subtract the bars; with a toolbar on the page both bars count. */
:root:has(.kit-toolbar) {
  --kit-header-h: calc(44px + var(--kit-toolbar-h, 38px));
}

.kit-header {
  position: sticky;
  top: 0;
  z-index: 30;
  display: flex;
  flex-direction: row;
  align-items: center;
  justify-content: flex-end;
  gap: 14px;
  box-sizing: border-box;
  height: 44px;
  padding: 0 10px 0 16px;
  background: var(--kit-bar, #1a1d24);
  color: var(--kit-text, #e6e8ec);
  border-bottom: 1px solid var(--kit-line, #2a2f3a);
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  font-size: 13px;
  user-select: none;
  -webkit-user-select: none;
}

.kit-toolbar {
  position: sticky;
  top: 44px;
  z-index: 29;
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: 10px;
  box-sizing: border-box;
  height: var(--kit-toolbar-h, 38px);
  padding: 0 10px;
  overflow: hidden;
  background: var(--kit-bar, #1a1d24);
  color: var(--kit-text, #e6e8ec);
  border-bottom: 1px solid var(--kit-line, #2a2f3a);
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  font-size: 13px;
  user-select: none;
  -webkit-user-select: none;
}
.kit-toolbar .kit-spacer {
  flex: 1 1 auto;
}

.kit-right {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: 4px;
  flex-shrink: 0;
}

.kit-header .kit-btn,
.kit-toolbar .kit-btn {
  display: inline-flex;
  align-items: center;
  justify-content: center;
  box-sizing: border-box;
  height: 28px;
  padding: 0 10px;
  border: 1px solid transparent;
  border-radius: 6px;
  background: transparent;
  color: var(--kit-text, #e6e8ec);
  font: inherit;
  font-size: 12.5px;
  font-weight: 500;
  white-space: nowrap;
  text-decoration: none;
  cursor: pointer;
}
.kit-header .kit-btn:hover,
.kit-toolbar .kit-btn:hover {
  background: var(--kit-hover, rgba(255, 255, 255, 0.06));
  border-color: var(--kit-line, #2a2f3a);
}
.kit-header .kit-btn:disabled,
.kit-toolbar .kit-btn:disabled {
  opacity: 0.5;
  cursor: default;
}
.kit-header .kit-btn:disabled:hover,
.kit-toolbar .kit-btn:disabled:hover {
  background: transparent;
  border-color: transparent;
}
.kit-header .kit-btn.kit-on,
.kit-toolbar .kit-btn.kit-on {
  color: var(--kit-accent, #6ea8fe);
  border-color: var(--kit-accent, #6ea8fe);
}

.kit-tabs {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: 2px;
}
.kit-tab {
  display: inline-flex;
  align-items: center;
  box-sizing: border-box;
  height: 28px;
  padding: 0 11px;
  border: 0;
  border-radius: 6px;
  background: transparent;
  color: var(--kit-muted, #8a909c);
  font: inherit;
  font-size: 12.5px;
  white-space: nowrap;
  cursor: pointer;
}
.kit-tab:hover {
  color: var(--kit-text, #e6e8ec);
  background: var(--kit-hover, rgba(255, 255, 255, 0.06));
}
.kit-tab.kit-on {
  color: var(--kit-text, #e6e8ec);
  background: var(--kit-hover, rgba(255, 255, 255, 0.06));
  box-shadow: inset 0 -2px 0 var(--kit-accent, #6ea8fe);
}

.kit-detail {
  min-width: 0;
  overflow: hidden;
  white-space: nowrap;
  text-overflow: ellipsis;
  font-size: 11.5px;
  color: var(--kit-muted, #8a909c);
}

.kit-model {
  display: inline-flex;
  align-items: center;
  gap: 0;
}
.kit-flag {
  display: inline-block;
  width: 18px;
  height: 12px;
  border-radius: 2px;
  object-fit: cover;
}

.kit-header .kit-icon,
.kit-toolbar .kit-icon {
  width: 30px;
  padding: 0;
}
.kit-icon svg {
  width: 16px;
  height: 16px;
  fill: none;
  stroke: var(--kit-text, #e6e8ec);
  stroke-width: 1.75;
  stroke-linecap: round;
  stroke-linejoin: round;
}

.kit-set-backdrop {
  position: fixed;
  inset: 0;
  z-index: 1000;
  display: flex;
  align-items: center;
  justify-content: center;
  box-sizing: border-box;
  padding: 24px;
  background: rgba(0, 0, 0, 0.5);
}
.kit-set-window {
  outline: none;
  box-sizing: border-box;
  width: 100%;
  max-width: 480px;
  max-height: calc(100vh - 48px);
  overflow-y: auto;
  padding: 16px 18px 18px;
  background: var(--kit-bar, #1a1d24);
  color: var(--kit-text, #e6e8ec);
  border: 1px solid var(--kit-line, #2a2f3a);
  border-radius: 12px;
  box-shadow: 0 12px 40px rgba(0, 0, 0, 0.35);
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  font-size: 13.5px;
}
.kit-set-head {
  display: flex;
  align-items: center;
  justify-content: space-between;
  margin-bottom: 8px;
}
.kit-set-head h2 {
  margin: 0;
  font-size: 17px;
  font-weight: 700;
}
.kit-set-close {
  border: 0;
  background: none;
  padding: 0 2px;
  color: var(--kit-muted, #8a909c);
  font-size: 22px;
  line-height: 1;
  cursor: pointer;
}
.kit-set-close:hover {
  color: var(--kit-text, #e6e8ec);
}

.kit-set-general {
  display: flex;
  flex-direction: column;
  gap: 10px;
  padding: 8px 0;
}
.kit-set-row {
  display: flex;
  align-items: center;
  justify-content: space-between;
  gap: 12px;
}
.kit-set-label {
  font-weight: 500;
}
.kit-set-muted {
  color: var(--kit-muted, #8a909c);
  font-size: 12.5px;
  font-variant-numeric: tabular-nums;
}
.kit-set-seg {
  display: inline-flex;
  overflow: hidden;
  border: 1px solid var(--kit-line, #2a2f3a);
  border-radius: 6px;
}
.kit-set-seg button {
  height: 28px;
  padding: 0 12px;
  border: 0;
  background: transparent;
  color: var(--kit-muted, #8a909c);
  font: inherit;
  font-size: 12.5px;
  cursor: pointer;
}
.kit-set-seg button.kit-on {
  background: var(--kit-hover, rgba(255, 255, 255, 0.06));
  color: var(--kit-text, #e6e8ec);
}

.kit-set-actions {
  display: flex;
  flex-wrap: wrap;
  gap: 8px;
}
.kit-set-btn {
  box-sizing: border-box;
  height: 30px;
  padding: 0 12px;
  border: 1px solid var(--kit-line, #2a2f3a);
  border-radius: 6px;
  background: transparent;
  color: var(--kit-text, #e6e8ec);
  font: inherit;
  font-size: 12.5px;
  font-weight: 500;
  cursor: pointer;
}
.kit-set-btn:hover {
  background: var(--kit-hover, rgba(255, 255, 255, 0.06));
}
.kit-set-btn:disabled {
  opacity: 0.5;
  cursor: default;
}
.kit-set-btn.kit-on {
  color: var(--kit-accent, #6ea8fe);
  border-color: var(--kit-accent, #6ea8fe);
}
)CSS";

// The shared frame for modal windows. The backdrop covers the viewport at z-index 1000 with 24px
// padding. The window is capped at 480px wide and at the viewport height minus 48px, twice that
// padding, and scrolls inside when taller. The kit-set-* rules in kKit repeat these values for the
// settings window, so a change here does not reach it.
constexpr std::string_view kModal = R"CSS(.kit-modal-backdrop {
  position: fixed;
  inset: 0;
  z-index: 1000;
  display: flex;
  align-items: center;
  justify-content: center;
  box-sizing: border-box;
  padding: 24px;
  background: rgba(0, 0, 0, 0.5);
}
.kit-modal-window {
  position: relative;
  box-sizing: border-box;
  width: 100%;
  max-width: 480px;
  max-height: calc(100vh - 48px);
  overflow-y: auto;
  background: var(--kit-bar, #1a1d24);
  color: var(--kit-text, #e6e8ec);
  border: 1px solid var(--kit-line, #2a2f3a);
  border-radius: 12px;
  box-shadow: 0 12px 40px rgba(0, 0, 0, 0.35);
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  font-size: 13.5px;
  line-height: 1.5;
}
.kit-modal-head {
  display: flex;
  align-items: center;
  justify-content: space-between;
  padding: 16px 18px 0;
}
.kit-modal-head h2 {
  margin: 0;
  font-size: 17px;
  font-weight: 700;
}
.kit-modal-body {
  padding: 10px 18px 18px;
}
.kit-modal-body p {
  margin: 0 0 10px;
}
.kit-modal-hint {
  color: var(--kit-muted, #8a909c);
  font-size: 12.5px;
}
.kit-modal-close {
  border: 0;
  background: transparent;
  padding: 0 2px;
  color: var(--kit-muted, #8a909c);
  font-size: 22px;
  line-height: 1;
  cursor: pointer;
}
.kit-modal-close:hover {
  color: var(--kit-text, #e6e8ec);
}
)CSS";

// Meant to be used with kModal: the width rule needs both kit-modal-window and kit-connect-window
// and widens the window to 620px. The pre's 70px right padding leaves room for the Copy button,
// which is placed absolutely 6px from the top right of .kit-connect-snippet. The "Open config
// file" button shares .kit-connect-copy but stays inline, since it is outside a snippet. Long
// lines wrap and may break at any character.
constexpr std::string_view kConnect = R"CSS(.kit-modal-window.kit-connect-window {
  max-width: 620px;
}
.kit-connect-step {
  margin-top: 14px;
}
.kit-connect-step h3 {
  margin: 0 0 4px;
  font-size: 13.5px;
  font-weight: 700;
}
.kit-connect-num {
  display: inline-block;
  width: 18px;
  height: 18px;
  margin-right: 6px;
  border-radius: 50%;
  background: var(--kit-accent, #6ea8fe);
  color: var(--kit-bar, #1a1d24);
  font-size: 11px;
  line-height: 18px;
  text-align: center;
  vertical-align: 1px;
}
.kit-connect-snippet {
  position: relative;
  margin: 6px 0;
}
.kit-connect-snippet pre {
  margin: 0;
  padding: 10px 70px 10px 10px;
  overflow-x: auto;
  border: 1px solid var(--kit-line, #2a2f3a);
  border-radius: 6px;
  background: rgba(127, 127, 127, 0.08);
  font-family: ui-monospace, "DejaVu Sans Mono", Menlo, monospace;
  font-size: 12px;
  white-space: pre-wrap;
  word-break: break-all;
}
.kit-connect-copy {
  padding: 2px 8px;
  border: 1px solid var(--kit-line, #2a2f3a);
  border-radius: 5px;
  background: var(--kit-bar, #1a1d24);
  color: var(--kit-text, #e6e8ec);
  font-size: 11.5px;
  cursor: pointer;
}
.kit-connect-snippet .kit-connect-copy {
  position: absolute;
  top: 6px;
  right: 6px;
}
.kit-connect-window code {
  font-family: ui-monospace, "DejaVu Sans Mono", Menlo, monospace;
  font-size: 12px;
}
.kit-connect-note {
  margin-top: 14px;
}
)CSS";

// The strip is fixed at --kit-header-h, so it moves down when a toolbar is present. Its z-index of
// 999 keeps it under the modal backdrops at 1000. The strip ignores pointer events, so clicks pass
// through its empty area, while each .kit-banner takes them back. A faint line separates adjacent
// banners, and .kit-consent pins a bar to the bottom of the window.
constexpr std::string_view kBanners = R"CSS(.kit-banners {
  position: fixed;
  top: var(--kit-header-h, 44px);
  left: 0;
  right: 0;
  z-index: 999;
  display: flex;
  flex-direction: column;
  pointer-events: none;
}
.kit-banner {
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: 14px;
  padding: 8px 16px;
  background: var(--kit-accent, #6ea8fe);
  color: #fff;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  font-size: 13px;
  line-height: 1.4;
  box-shadow: 0 2px 6px rgba(0, 0, 0, 0.25);
  pointer-events: auto;
}
.kit-banner + .kit-banner {
  border-top: 1px solid rgba(255, 255, 255, 0.25);
}
.kit-banner-text {
  flex: 1 1 auto;
  min-width: 0;
}
.kit-banner-text strong {
  font-weight: 700;
}
.kit-banner-link {
  flex-shrink: 0;
  padding: 4px 10px;
  border: 1px solid rgba(255, 255, 255, 0.45);
  border-radius: 5px;
  background: transparent;
  color: #fff;
  font: inherit;
  font-weight: 600;
  white-space: nowrap;
  cursor: pointer;
}
.kit-banner-link:hover {
  background: rgba(255, 255, 255, 0.15);
}
.kit-banner-close {
  flex-shrink: 0;
  padding: 0 4px;
  border: 0;
  background: none;
  color: #fff;
  font-size: 20px;
  line-height: 1;
  opacity: 0.7;
  cursor: pointer;
}
.kit-banner-close:hover {
  opacity: 1;
}
.kit-consent {
  position: fixed;
  left: 0;
  right: 0;
  bottom: 0;
  z-index: 999;
  box-shadow: 0 -2px 6px rgba(0, 0, 0, 0.25);
}
)CSS";

}  // namespace

// Each accessor returns a view of a constant with static storage, valid for the whole program; the
// callers shown copy it into a std::string for the style element.
std::string_view kit() { return kKit; }
std::string_view modal() { return kModal; }
std::string_view connect() { return kConnect; }
std::string_view banners() { return kBanners; }

}  // namespace desktop_kit::ui::styles
