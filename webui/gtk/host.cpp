/*
 * Hosts the page in a GTK window with a WebKit view and adapts both to the runtime. GlibLoop runs
 * the runtime's timers and posted work as GLib main-loop sources, and Window::Impl is the page
 * bridge: patches, scripts and channel closes become JavaScript through eval_async, held in order
 * until the first load finishes, while messages the page posts under "vt" go to Runtime::receive.
 * After that first load the page never navigates, and new-window links go to open_url. Closing the
 * window and the end of launch's main loop both hide the window and end the process through
 * end_process without unwinding.
 */
#include "webui/gtk/host.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <unordered_map>

#include "base/log.hpp"
#include "webui/drawing.hpp"
#include "webui/gtk/process_drawing.hpp"
#include "webui/js_runtime.hpp"
#include "webui/log.hpp"
#include "webui/url_opener.hpp"

namespace webui::gtk {

namespace {

using detail::log_warning;

// Software OpenGL composites every frame on the processor: there the page is drawn without compositing.
void choose_page_drawing(WebKitSettings* settings) {
    // The choice is logged for each window built; only off changes the setting, and webkit_default
    // leaves WebKit's policy untouched.
    const DrawingChoice& choice = page_drawing();
    detail::log_info(describe(choice));
    if (choice.compositing == Compositing::off)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// ---- the GLib main loop as the toolkit's loop ----

class GlibLoop final : public Loop {
public:
    // Every pending GLib source is removed before timers_ frees its Timer, so fire can never run
    // with a pointer to a freed entry.
    ~GlibLoop() override {
        retire();
        for (auto& [id, entry] : timers_) g_source_remove(entry->source);
        timers_.clear();
    }

    Instant now() const override { return Clock::now(); }

    TimerId add_timer(Instant due, std::function<void()> fn) override {
        auto delay = due - Clock::now();
        // Rounds up to whole milliseconds so a timer never fires early: 1.2 ms becomes 2.199 and
        // truncates to 2, an exact 3 ms becomes 3.999 and stays 3, and a time already past gives
        // 0.
        auto ms = delay <= Duration::zero()
                      ? 0
                      : std::chrono::duration_cast<std::chrono::milliseconds>(delay + std::chrono::microseconds(999))
                            .count();
        TimerId id = next_id_++;
        auto entry = std::make_unique<Timer>();
        entry->loop = this;
        entry->id = id;
        entry->fn = std::move(fn);
        // The raw Timer pointer is GLib's user data with no destroy notify: the unique_ptr in
        // timers_ owns it until fire extracts it or cancel_timer erases it.
        entry->source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), &GlibLoop::fire, entry.get(),
                                           nullptr);
        timers_.emplace(id, std::move(entry));
        return id;
    }

    // An unknown id, or one whose timer already fired and left the map, is ignored, so its GLib
    // source is never removed twice.
    void cancel_timer(TimerId id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        g_source_remove(it->second->source);
        timers_.erase(it);
    }

    void post(std::function<void()> fn) override { post_from_any_thread(std::move(fn)); }

    // The function lives on the heap until GLib calls the destroy notify, which runs after
    // run_posted returns G_SOURCE_REMOVE or when the source is removed unrun.
    void post_from_any_thread(std::function<void()> fn) override {
        // g_idle_add is safe from any thread and wakes the main context.
        g_idle_add_full(G_PRIORITY_DEFAULT, &GlibLoop::run_posted, new std::function<void()>(std::move(fn)),
                        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

private:
    struct Timer {
        GlibLoop* loop = nullptr;
        TimerId id = 0;
        guint source = 0;
        std::function<void()> fn;
    };

    static gboolean fire(gpointer data) {
        auto* t = static_cast<Timer*>(data);
        GlibLoop* loop = t->loop;
        // The entry leaves the map before the callback runs, so the callback may add or cancel
        // timers freely; the extracted node keeps the Timer alive until fire returns.
        auto node = loop->timers_.extract(t->id);
        auto fn = std::move(node.mapped()->fn);
        try {
            fn();
        } catch (const std::exception& e) {
            log_warning(std::string("timer failed: ") + e.what());
        }
        // Each timer fires once; returning G_SOURCE_REMOVE ends its GLib source.
        return G_SOURCE_REMOVE;
    }

    static gboolean run_posted(gpointer data) {
        auto* fn = static_cast<std::function<void()>*>(data);
        try {
            (*fn)();
        } catch (const std::exception& e) {
            log_warning(std::string("posted work failed: ") + e.what());
        }
        return G_SOURCE_REMOVE;
    }

    // Ids start at 1 and only grow, so a cancelled or fired id is never handed out again.
    TimerId next_id_ = 1;
    std::unordered_map<TimerId, std::unique_ptr<Timer>> timers_;
};

std::string page_html(const std::string& head) {
    // The head option goes in as raw markup; the body starts empty.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\">" + head + "</head><body></body></html>";
}

// The end of a window's process: what the program still owes its files, the logs, then status 0 without unwinding
// (other threads keep running until the end).
[[noreturn]] void end_process(const std::function<void()>& before_exit) {
    // before_exit runs first so anything it logs is flushed with the rest; _Exit then skips
    // destructors and exit handlers.
    if (before_exit) before_exit();
    base::log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

base::Status write_gtk_clipboard(const std::string& text) {
    // Without a default display GTK has no clipboard, so this fails instead of calling into it.
    if (!gdk_display_get_default()) return base::fail("no display");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return base::fail("no clipboard");
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Asks a clipboard manager to keep the text, so it can outlive this process.
    gtk_clipboard_store(clipboard);
    return base::ok();
}

}  // namespace

// The WebKit page as the runtime's page bridge.
struct Window::Impl final : PageBridge {
    WindowOptions options;
    GlibLoop loop;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Becomes true once, at the first finished load, and never goes back.
    bool loaded = false;
    std::deque<std::string> queued;  // scripts sent before the page had loaded
    std::function<void()> on_close;
    std::unique_ptr<Runtime> runtime;

    // Every bridge call becomes a page script through eval_async, so each one waits for the first
    // load like any other.
    void apply(const Patch& patch) override { eval_async(patch_call(patch.to_json())); }
    void run_script(std::uint64_t channel, const std::string& source) override {
        eval_async(run_call(channel, source));
    }
    void close_channel(std::uint64_t channel) override { eval_async(close_call(channel)); }

    // Every way out of the process hides the window first: gone from the screen at once, while the process may still
    // take a moment to store what it owes.
    void hide_now() {
        gtk_widget_hide(window);
        // Flushing sends the hide to the display at once rather than at the next loop iteration,
        // which an ending process may never reach.
        gdk_display_flush(gtk_widget_get_display(window));
    }

    // Before the first load, scripts are queued in order; after it they are sent without waiting,
    // and only a failure is logged, by script_done.
    void eval_async(std::string script) {
        if (!loaded) {
            queued.push_back(std::move(script));
            return;
        }
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, &Impl::script_done, nullptr);
    }

    static void script_done(GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
            log_warning(std::string("page script failed: ") + error->message);
            g_error_free(error);
        }
        // The result is not used, only released.
        if (value) g_object_unref(value);
    }

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Non-string messages are dropped; a null text arrives as an empty message.
        if (!value || !jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        std::string message(text ? text : "");
        g_free(text);
        // runtime is null while the constructor has not made it yet and after the destructor has
        // reset it.
        if (self->runtime) self->runtime->receive(message);
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Only the first finished load flushes the queue; later load events are ignored.
        if (event != WEBKIT_LOAD_FINISHED || self->loaded) return;
        self->loaded = true;
        // loaded is already true, so each replayed script goes straight to the page in its
        // original order; clear gives the moved-from deque a known empty state.
        auto scripts = std::move(self->queued);
        self->queued.clear();
        for (auto& s : scripts) self->eval_async(std::move(s));
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Response decisions keep WebKit's default handling.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string url = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // target="_blank": the user's browser, never a second window of ours.
            if (is_web_url(url) && self->options.open_url) self->options.open_url(url);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // The page is loaded once; nothing navigates it away afterwards (links, reloads, scripts).
        if (!self->loaded) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        // Only logged: the page is not reloaded here.
        log_warning(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page's web process ran out of memory"
                                                                       : "the page's web process ended");
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // on_close is set by the constructor to hide the window and end the process, unless
        // set_on_close replaced it.
        if (self->on_close) self->on_close();
        return TRUE;  // the window stays until its owner ends it
    }
};

base::Status init() {
    // The outcome is kept so gtk_init_check runs at most once per process and a failure is
    // reported on every later call.
    static int state = 0;  // 0 not tried, 1 ready, 2 failed
    if (state == 0) {
        // Stops GTK from changing the process locale when it starts.
        gtk_disable_setlocale();
        state = gtk_init_check(nullptr, nullptr) ? 1 : 2;
    }
    if (state == 2) return base::fail("cannot open the display (is DISPLAY set?)");
    return base::ok();
}

Window::Window(WindowOptions options) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.options = std::move(options);
    // Without an open_url from the caller, links open with xdg-open, and a failure is only logged.
    if (!m.options.open_url) {
        m.options.open_url = [](const std::string& url) {
            if (auto st = open_with_xdg_open(url); !st) log_warning("opening a link: " + st.error().to_string());
        };
    }
    // Captures m by reference; Impl lives behind impl_, so its address stays fixed for the
    // window's life.
    m.on_close = [&m] {
        m.hide_now();
        end_process(m.options.before_exit);
    };

    m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Takes ownership of the new window's reference, balanced by the unref after
    // gtk_widget_destroy in the destructor.
    g_object_ref_sink(m.window);
    gtk_window_set_title(GTK_WINDOW(m.window), m.options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m.window), m.options.width, m.options.height);
    // The icon is used only when its bytes fill exactly width × height × 4: a 16 by 16 icon needs
    // 1024 bytes; anything else leaves no icon.
    if (m.options.icon && m.options.icon->width > 0 && m.options.icon->height > 0 &&
        m.options.icon->rgba.size() == static_cast<std::size_t>(m.options.icon->width) * m.options.icon->height * 4) {
        auto& icon = *m.options.icon;
        GBytes* data = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                   icon.width * 4);
        gtk_window_set_icon(GTK_WINDOW(m.window), pix);
        // The window and the pixbuf hold their own references, so both local ones are released
        // here.
        g_object_unref(pix);
        g_bytes_unref(data);
    }
    g_signal_connect(m.window, "delete-event", G_CALLBACK(&Impl::on_delete), &m);

    m.content = webkit_user_content_manager_new();
    // The page runtime script is injected into the top frame once the document is parsed, before
    // the load-finished event that flushes queued scripts.
    WebKitUserScript* script = webkit_user_script_new(
        std::string(page_runtime_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(m.content, script);
    webkit_user_script_unref(script);
    // The handler is connected before "vt" is registered, so no posted message can arrive without
    // it.
    g_signal_connect(m.content, "script-message-received::vt", G_CALLBACK(&Impl::on_message), &m);
    webkit_user_content_manager_register_script_message_handler(m.content, "vt");

    m.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(m.content));
    WebKitSettings* settings = webkit_web_view_get_settings(m.view);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // The drawing policy is set on the settings before any page is loaded into the view.
    choose_page_drawing(settings);
    g_signal_connect(m.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &m);
    g_signal_connect(m.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &m);
    g_signal_connect(m.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_gone), &m);
    gtk_container_add(GTK_CONTAINER(m.window), GTK_WIDGET(m.view));

    // The runtime is made after the view and its signals, with this Impl as its page bridge and
    // the window's loop as its loop.
    m.runtime = std::make_unique<Runtime>(m.loop, m, Platform{
                                                         .write_clipboard = &write_gtk_clipboard,
                                                         .open_url = m.options.open_url,
                                                         .hide_window = [&m] { m.hide_now(); },
                                                     });
    std::string html = page_html(m.options.head);
    webkit_web_view_load_html(m.view, html.c_str(), nullptr);
}

Window::~Window() {
    Impl& m = *impl_;
    // The runtime goes first so nothing it tears down can call the bridge on a half-destroyed
    // view.
    m.runtime.reset();
    if (m.content) {
        // Handlers are disconnected before destruction so no late signal reaches this Impl.
        g_signal_handlers_disconnect_by_data(m.content, &m);
        webkit_user_content_manager_unregister_script_message_handler(m.content, "vt");
    }
    if (m.view) g_signal_handlers_disconnect_by_data(m.view, &m);
    if (m.window) {
        g_signal_handlers_disconnect_by_data(m.window, &m);
        // Destroying the window also destroys the view it contains; the content manager is
        // released last.
        gtk_widget_destroy(m.window);
        g_object_unref(m.window);
    }
    if (m.content) g_object_unref(m.content);
}

Runtime& Window::runtime() { return *impl_->runtime; }

void Window::show() { gtk_widget_show_all(impl_->window); }

void Window::set_on_close(std::function<void()> on_close) { impl_->on_close = std::move(on_close); }

bool Window::page_ready() const { return impl_->loaded; }

// Blocking iterations run until done holds or the deadline passes; done is checked first, so a
// condition already true returns at once without iterating.
bool Window::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // A heartbeat so the blocking iteration below wakes up to look at the clock.
    guint beat = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = false;
    for (;;) {
        if (done()) {
            ok = true;
            break;
        }
        if (Clock::now() >= deadline) break;
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(beat);
    return ok;
}

base::Result<std::string> Window::eval(const std::string& js, std::chrono::milliseconds timeout) {
    // Scripts run only once the page has loaded and every queued bridge script has been sent ahead
    // of them.
    if (!wait_until([&] { return impl_->loaded && impl_->queued.empty(); }, timeout))
        return base::fail("page did not load");
    struct Out {
        bool done = false;
        std::string value;
        std::string error;
    } out;
    webkit_web_view_evaluate_javascript(
        impl_->view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Out*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                o->error = error->message;
                g_error_free(error);
            } else if (value) {
                char* json = jsc_value_to_json(value, 0);
                // Success gives the value as JSON text, or "null" when it has no JSON form.
                o->value = json ? json : "null";
                g_free(json);
            }
            if (value) g_object_unref(value);
            o->done = true;
        },
        &out);
    if (!wait_until([&] { return out.done; }, timeout)) return base::fail("page script timed out");
    if (!out.error.empty()) return base::fail("page script failed: " + out.error);
    return out.value;
}

base::Status Window::snapshot_png(const std::string& path, std::chrono::milliseconds timeout) {
    struct Out {
        bool done = false;
        cairo_surface_t* surface = nullptr;
        std::string error;
    } out;
    // Only the visible region is captured; the surface is written as PNG and then destroyed
    // whether the write succeeds or not.
    webkit_web_view_get_snapshot(
        impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Out*>(data);
            GError* error = nullptr;
            o->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                o->error = error->message;
                g_error_free(error);
            }
            o->done = true;
        },
        &out);
    if (!wait_until([&] { return out.done; }, timeout)) return base::fail("snapshot timed out");
    if (!out.surface) return base::fail("snapshot failed: " + out.error);
    cairo_status_t st = cairo_surface_write_to_png(out.surface, path.c_str());
    cairo_surface_destroy(out.surface);
    if (st != CAIRO_STATUS_SUCCESS) return base::fail(std::string("writing ") + path + ": " + cairo_status_to_string(st));
    return base::ok();
}

void launch(WindowOptions options, const std::function<void(Runtime&)>& provide, Node root) {
    // Without a display there is no window to show, so the error goes to stderr and the process
    // exits with status 1.
    if (auto st = init(); !st) {
        std::fprintf(stderr, "%s\n", st.error().to_string().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Copied before options move into the window, since end_process needs it after the loop ends.
    const std::function<void()> before_exit = options.before_exit;
    // Deliberately leaked: the process ends from the close handler, never by unwinding.
    auto* window = new Window(std::move(options));
    // provide runs before mount, so whatever it sets up on the runtime exists when the root first
    // renders.
    if (provide) provide(window->runtime());
    window->runtime().mount(std::move(root));
    window->show();
    // Runs until something quits the GTK main loop; the close handler usually ends the process
    // before that.
    gtk_main();
    // Whatever ended the loop, the window leaves the screen before the process finishes what it owes.
    window->runtime().platform().hide_window();
    end_process(before_exit);
}

}  // namespace webui::gtk
