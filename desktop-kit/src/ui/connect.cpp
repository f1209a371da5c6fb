/*
 * Builds the window that walks the user through connecting assistants to this app's tool server,
 * and the Snippet block it uses for every text to paste or run. ConnectWindow reads the app's id
 * and name from identity and asks mcp::Connect for the config JSON, the two terminal lines, the
 * config path and the command. It lays these out as four steps, each text in a Snippet whose Copy
 * button runs a clipboard script in the page. "Open config file" spawns open_config, which does
 * the work on the file worker and writes any failure into a signal that step 1 shows as a hint
 * line; Escape, × and a backdrop click all call the host's on_close.
 */
#include "desktop-kit/src/ui/connect.hpp"

#include <utility>

#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/mcp/connect.hpp"
#include "desktop-kit/src/ui/escape.hpp"
#include "desktop-kit/src/ui/identity.hpp"
#include "desktop-kit/src/ui/styles.hpp"
#include "webui/hooks.hpp"
#include "webui/patch.hpp"

namespace desktop_kit::ui::connect {

namespace {

// The address of the assistant in the browser, which reaches only servers on the internet.
constexpr const char* kBrowserAssistant = "claude.ai";

// Writes the text with the page's clipboard interface; where that is missing or refuses, copies it through a
// selected text area.
std::string copy_script(const std::string& text) {
    // The text enters the script only through webui::js_string. A rejected writeText and a page
    // without navigator.clipboard both end in the textarea copy. The outer braces keep t and
    // fallback inside a block rather than at the top level of the script.
    return "{const t=" + webui::js_string(text) +
           ";const fallback=()=>{const a=document.createElement('textarea');a.value=t;document.body.appendChild(a);"
           "a.select();document.execCommand('copy');a.remove();};if(navigator.clipboard){navigator.clipboard."
           "writeText(t).catch(fallback);}else{fallback();}}";
}

// Inline code span, used for names and for the closing command inside running text.
webui::Node code(std::string text) { return webui::el("code").text(std::move(text)); }

// The number goes in its own span, which .kit-connect-num draws as an 18px round badge before the
// title text.
webui::Node step_title(const char* number, std::string title) {
    return webui::el("h3").add(webui::el("span").cls("kit-connect-num").text(number)).text(std::move(title));
}

// A small muted paragraph, styled by .kit-modal-hint.
webui::Node hint(std::string text) { return webui::el("p").cls("kit-modal-hint").text(std::move(text)); }

// Creates the configuration file when it is missing and opens it, on the kit's file worker; its failure (or none)
// lands in `open_error`.
webui::Task<> open_config(webui::Signal<std::optional<std::string>> open_error) {
    // Maps the open's result to what the caller needs: nullopt on success, the error's text on
    // failure.
    auto open = []() -> std::optional<std::string> {
        auto opened = mcp::open_desktop_config();
        if (opened) return std::nullopt;
        return opened.error().to_string();
    };
    // Suspends until the worker finishes; the signal is written only after this returns.
    std::optional<std::string> failed = co_await file_worker::run(std::move(open));
    // A failure replaces any earlier message. A success clears an old one, but peek finds nothing
    // to clear when no message is shown, so the signal is left unwritten.
    if (failed) {
        open_error.set(std::move(failed));
    } else if (open_error.peek()) {
        open_error.set(std::nullopt);
    }
}

}  // namespace

// copied belongs to each Snippet and is only ever set to true, so the label stays "Copied ✓" until
// the Snippet unmounts.
webui::Node Snippet(const SnippetProps& props) {
    auto copied = webui::use_signal(false);
    // The script is built on each render and captured by value, so a click copies the text of the
    // render that drew the button.
    const std::string script = copy_script(props.text);
    return webui::el("div")
        .cls("kit-connect-snippet")
        .add(webui::el("pre").text(props.text))
        .add(webui::el("button")
                 .cls("kit-connect-copy")
                 .on_click([copied, script] {
                     // Fire and forget: no result comes back from the page.
                     webui::run_script(script);
                     // The page reports nothing back; a copy it refuses still reads as done.
                     copied.set(true);
                 })
                 .text(copied.get() ? "Copied ✓" : "Copy"));
}

webui::Node ConnectWindow(const ConnectWindowProps& props) {
    const std::string id = identity::id();
    const std::string name = identity::name();
    // Every text the steps show comes from this one value: json, claude_line, codex_line,
    // config_path and command.
    const auto texts = mcp::Connect::for_running_executable(id);
    auto open_error = webui::use_signal(std::optional<std::string>());
    // One copy of on_close is handed to use_escape and captured by the × and backdrop handlers, so
    // all three call the same handler.
    auto on_close = props.on_close;
    escape::use_escape(on_close);

    auto scope = webui::use_scope();
    // Each click spawns its own open_config, so two quick clicks run two opens, and whichever
    // finishes last decides what the line shows.
    auto open_clicked = [open_error, scope] { scope.spawn([open_error] { return open_config(open_error); }); };
    // This is read with get here, unlike the peek in open_config. A set error adds a hint line at
    // the end of step 1.
    const auto& error = open_error.get();

    // The id is also the name of the entry the user adds when the file already has an mcpServers
    // section.
    auto step1 = webui::el("div")
                     .cls("kit-connect-step")
                     .add(step_title("1", "Claude Desktop – Chat"))
                     .add(webui::el("p")
                              .cls("kit-modal-hint")
                              .text("Open Claude’s config file, paste this in and save, then quit Claude completely "
                                    "and open it again. " +
                                    name + " then shows under Connectors. If the file already has an ")
                              .add(code("mcpServers"))
                              .text(" section, add just the ")
                              .add(code(id))
                              .text(" entry to it."))
                     .add(webui::component(Snippet, SnippetProps{texts.json}))
                     .add(webui::el("p")
                              .cls("kit-modal-hint")
                              .text("The file: " + texts.config_path + " ")
                              .add(webui::el("button")
                                       .cls("kit-connect-copy")
                                       .on_click(open_clicked)
                                       .text("Open config file")))
                     .add(error ? hint(*error) : webui::empty());

    // Step 2 shows claude_line as a command to run once in a terminal.
    auto step2 = webui::el("div")
                     .cls("kit-connect-step")
                     .add(step_title("2", "Claude Code – terminal and the desktop app’s Code tab"))
                     .add(hint("Run this once in a terminal. It connects the claude command and the Code tab, not the "
                               "Chat side above. If it says the server already exists, it is already connected "
                               "there."))
                     .add(webui::component(Snippet, SnippetProps{texts.claude_line}));

    // Step 3 shows codex_line as a command to run once in a terminal.
    auto step3 = webui::el("div")
                     .cls("kit-connect-step")
                     .add(step_title("3", "Codex"))
                     .add(hint("Run this once in a terminal:"))
                     .add(webui::component(Snippet, SnippetProps{texts.codex_line}));

    // try_it is appended to "Ask: " as given.
    auto step4 = webui::el("div")
                     .cls("kit-connect-step")
                     .add(step_title("4", "Try it"))
                     .add(hint("Ask: " + props.try_it));

    // note_prefix, when present, leads the note with one space after it; for example, "Beta."
    // yields "Beta. " followed by the fixed text.
    std::string note = props.note_prefix ? *props.note_prefix + " " : std::string();
    note += std::string("Claude in the browser (") + kBrowserAssistant +
            ") can’t use this: it only connects to servers on the internet, and " + name +
            " runs on your computer. Any other app that speaks MCP can, with the same command: ";

    // The window carries its own modal and connect stylesheets. extra sits right after intro, or
    // is empty when absent. The note ends with the command plus " mcp" as a code span.
    return webui::fragment({
        webui::el("style").text(std::string(styles::modal())),
        webui::el("style").text(std::string(styles::connect())),
        webui::el("div")
            .cls("kit-modal-backdrop")
            .on_click([on_close] { on_close(); })
            .add(webui::el("div")
                     .cls("kit-modal-window kit-connect-window")
                     // Clicks inside the window, on its text and snippets too, never reach the backdrop.
                     .on_click([] {}, webui::kStopPropagation)
                     .add(webui::el("div")
                              .cls("kit-modal-head")
                              .add(webui::el("h2").text("Use " + name + " from Claude or Codex"))
                              .add(webui::el("button")
                                       .cls("kit-modal-close")
                                       .title("Close")
                                       .on_click([on_close] { on_close(); })
                                       .text("×")))
                     .add(webui::el("div")
                              .cls("kit-modal-body")
                              .add(webui::el("p").text(props.intro))
                              .add(props.extra ? *props.extra : webui::empty())
                              .add(std::move(step1))
                              .add(std::move(step2))
                              .add(std::move(step3))
                              .add(std::move(step4))
                              .add(webui::el("p")
                                       .cls("kit-modal-hint kit-connect-note")
                                       .text(std::move(note))
                                       .add(code(texts.command + " mcp"))))),
    });
}

}  // namespace desktop_kit::ui::connect
