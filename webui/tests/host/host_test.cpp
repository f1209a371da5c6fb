// The toolkit in a real GtkWindow + WebKitWebView (under a private Xvfb when there is no display). One window serves
// every test, so the web process starts once; each test mounts its own root into it.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webui/drawing.hpp"
#include "webui/gtk/host.hpp"
#include "webui/gtk/process_drawing.hpp"
#include "webui/gtk/testing/real_window_gtest.hpp"
#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"
#include "webui/tests/diff_cases.hpp"

namespace webui {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> g_opened;

using gtk::testing::body_html;
using gtk::testing::js;
using gtk::testing::js_json;
using gtk::testing::rt;
using gtk::testing::settle_for;
using gtk::testing::settle_until;

Node ShowTree() { return use_context<Signal<Node>>().get(); }

TEST(Host, DiffCasesApplyInWebKitLikeInMemory) {
    // The same sequence of trees goes to the WebKit page and to an in-memory page; both must end up identical.
    memory::Harness mem;
    Signal<Node> mem_tree(empty());
    mem.provide(mem_tree);
    mem.mount(component(ShowTree));

    Signal<Node> tree(empty());
    rt().provide(tree);
    rt().mount(component(ShowTree));
    for (auto& c : test::diff_cases()) {
        SCOPED_TRACE(c.name);
        tree.set(c.before);
        mem_tree.set(c.before);
        mem.settle();
        js("document.querySelectorAll('[data-k]').forEach(e => { e.__mark = e.getAttribute('data-k'); }); 0");
        tree.set(c.after);
        mem_tree.set(c.after);
        mem.settle();
        EXPECT_EQ(body_html(), mem.page().html(true));
        for (auto& k : c.kept)
            EXPECT_EQ(js_json("(document.querySelector('[data-k=\"" + k + "\"]') || {}).__mark === '" + k + "'"), true)
                << k << " was recreated";
        for (auto& k : c.remounted)
            EXPECT_EQ(js_json("(document.querySelector('[data-k=\"" + k + "\"]') || {}).__mark === undefined"), true)
                << k << " was reused";
    }
    EXPECT_EQ(js_json("document.querySelectorAll('img').length"), 0);
    EXPECT_EQ(js_json("window.__pwned === undefined"), true);
    rt().mount(empty());
}

TEST(Host, SvgIconsAreSvgAndDraw) {
    rt().mount(el("button").attr("id", "gear").add(
        el("svg").attr("viewBox", "0 0 24 24").attr("width", "16").attr("height", "16").attr("fill", "none")
            .attr("stroke", "currentColor")
            .add(el("circle").attr("cx", "12").attr("cy", "12").attr("r", "3"))
            .add(el("path").attr("d", "M12 2v4M12 18v4M2 12h4M18 12h4"))).build());
    EXPECT_EQ(js_json("const ns = 'http://www.w3.org/2000/svg';"
                      "[...document.querySelectorAll('#gear, #gear *')].map(e => e.namespaceURI === ns)"),
              nlohmann::json::parse("[false, true, true, true]"));
    // Drawn: the path has a geometry box and the svg takes its 16 by 16 pixels in the layout.
    EXPECT_EQ(js_json("const b = document.querySelector('#gear path').getBBox();"
                      "const r = document.querySelector('#gear svg').getBoundingClientRect();"
                      "[b.width, b.height, r.width, r.height]"),
              nlohmann::json::parse("[20, 20, 16, 16]"));
    rt().mount(empty());
}

struct TypingState {
    Signal<std::string> text{std::string()};
    Signal<int> ticks{0};
    friend bool operator==(const TypingState&, const TypingState&) = default;
};

Node TypingForm() {
    auto st = use_context<TypingState>();
    return el("form")
        .on_submit([st] { st.text.set(""); })
        .add(el("input").attr("id", "field").attr("type", "text").attr("value", st.text.get()).on_input([st](std::string v) {
            st.text.set(std::move(v));
        }))
        // The text shown beside the field: every keystroke's render sends a patch, which the race below needs.
        .add(el("span").attr("id", "echo").text(st.text.get()))
        .add(el("span").attr("id", "ticks").text(std::to_string(st.ticks.get())))
        .add(el("details").attr("id", "more").add(el("summary").text("More")).text("tick " + std::to_string(st.ticks.get())));
}

TEST(Host, TypingSurvivesRendersAndDetailsStayOpen) {
    TypingState st;
    rt().provide(st);
    rt().mount(component(TypingForm));
    // Two keystrokes in one go: the render for the first arrives after the second is already in the field.
    js("const f = document.getElementById('field'); f.focus();"
       "document.execCommand('insertText', false, 'h'); document.execCommand('insertText', false, 'e'); 0");
    ASSERT_TRUE(settle_until([&] { return st.text.peek() == "he"; }));
    for (int i = 1; i <= 5; ++i) st.ticks.set(i);  // renders that do not touch the field
    EXPECT_EQ(js_json("[document.getElementById('field').value, document.getElementById('field').selectionStart]"),
              nlohmann::json::parse(R"(["he", 2])"));

    // Caret in the middle; the user types "y", and types "x" just before the render for "hye" reaches the page. That
    // render must leave the field alone: the field already holds what the user typed.
    js("const f = document.getElementById('field'); f.setSelectionRange(1, 1);"
       "const apply = __vt.apply; __vt.apply = (ops) => { __vt.apply = apply;"
       "  document.execCommand('insertText', false, 'x'); apply(ops); };"
       "document.execCommand('insertText', false, 'y'); document.getElementById('more').open = true; 0");
    ASSERT_TRUE(settle_until([&] { return st.text.peek() == "hyxe"; }));
    st.ticks.set(42);
    EXPECT_EQ(js_json("const f = document.getElementById('field');"
                      "[f.value, f.selectionStart, document.activeElement === f, document.getElementById('more').open,"
                      " document.getElementById('ticks').textContent]"),
              nlohmann::json::parse(R"(["hyxe", 3, true, true, "42"])"));

    // A value the program sets (clearing after submit) does reach the field.
    js("document.getElementById('field').form.requestSubmit(); 0");
    ASSERT_TRUE(settle_until([&] { return st.text.peek().empty(); }));
    EXPECT_EQ(js_json("document.getElementById('field').value"), "");
    EXPECT_EQ(js_json("document.body.querySelector('details').open"), true);
    rt().mount(empty());
}

struct RowsState {
    Signal<std::vector<std::string>> rows{std::vector<std::string>{}};
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    friend bool operator==(const RowsState&, const RowsState&) = default;
};

Node Rows() {
    auto st = use_context<RowsState>();
    std::vector<Node> items;
    for (auto& s : st.rows.get()) {
        auto log = st.log;
        items.push_back(el("li").key(s).attr("data-sym", s).on_click([log, s] { log->push_back("select " + s); })
                            .add(el("strong").text(s))
                            .add(el("button").on_click([log, s] { log->push_back("remove " + s); }, kStopPropagation)
                                     .text("×")));
    }
    return el("div")
        .add(el("ul").add(std::move(items)))
        .add(el("a").attr("id", "ext").attr("href", "https://example.invalid/page").attr("target", "_blank").text("out"))
        .add(el("a").attr("id", "away").attr("href", "https://example.invalid/away").text("away"));
}

TEST(Host, EventsReachTheRowsHandlerAfterReorderAndLinksStayOut) {
    RowsState st;
    st.rows.set({"BTC", "ETH", "SOL"});
    rt().provide(st);
    rt().mount(component(Rows));
    js("0");
    st.rows.set({"SOL", "BTC", "ETH"});
    js("document.querySelector('li').click(); document.querySelector('li[data-sym=\"ETH\"] button').click(); 0");
    ASSERT_TRUE(settle_until([&] { return st.log->size() >= 2; }));
    EXPECT_EQ(*st.log, (std::vector<std::string>{"select SOL", "remove ETH"}));

    g_opened.clear();
    js("document.getElementById('ext').click(); document.getElementById('away').click(); 0");
    ASSERT_TRUE(settle_until([&] { return !g_opened.empty(); }));
    EXPECT_EQ(g_opened, (std::vector<std::string>{"https://example.invalid/page"}));
    // Still our page: the runtime answers and the rows are there.
    settle_for(200ms);
    EXPECT_EQ(js_json("typeof window.__vt === 'object' && document.querySelectorAll('li').length"), 3);
    rt().mount(empty());
}

using PaintLog = std::shared_ptr<std::vector<std::optional<std::chrono::microseconds>>>;

// Waits, rendering, until the page has marked the element painted since it last asked for its paints; a test that
// clicks after this knows its click carries a paint time.
bool painted(const std::string& id) {
    const std::string marked = "document.getElementById('" + id + "').__vtPainted !== undefined";
    return settle_until([&] { return js_json(marked) == true; });
}

Node TimedButton() {
    const auto log = use_context<PaintLog>();
    return el("button").attr("id", "timed")
        .on_click([log](const Event& e) { log->push_back(e.painted_for); }, kReportPainted)
        .text("timed");
}

// The page's clock: performance.now() in WebKit counts in whole milliseconds (coarsened against timing attacks), so
// two moments within one of its ticks read the same.
constexpr auto page_clock_tick = std::chrono::milliseconds(1);

TEST(Host, AClickCountsFromItsElementsFirstPaint) {
    const auto log = std::make_shared<PaintLog::element_type>();
    rt().provide(log);
    // Clicked as soon as it is in the document, before any frame: never painted. Then as soon as it has been on
    // screen, and again a while later.
    js("window.__vtSeen = new MutationObserver(() => {"
       "  const b = document.getElementById('timed'); if (b) { window.__vtSeen.disconnect(); b.click(); } });"
       "window.__vtSeen.observe(document.body, {childList: true, subtree: true}); 0");
    const auto mounted = std::chrono::steady_clock::now();
    rt().mount(component(TimedButton));
    ASSERT_TRUE(settle_until([&] { return log->size() == 1; }));
    ASSERT_TRUE(painted("timed"));
    // A click in the page's same tick as the paint reads zero, which is a true reading.
    js("document.getElementById('timed').click(); 0");
    const auto first_click_handled = std::chrono::steady_clock::now();
    settle_for(250ms);
    const auto second_click_due = std::chrono::steady_clock::now();
    js("document.getElementById('timed').click(); 0");
    ASSERT_TRUE(settle_until([&] { return log->size() == 3; }));
    const auto since_mount = std::chrono::steady_clock::now() - mounted;
    EXPECT_EQ((*log)[0], std::nullopt) << "a click before the first paint";
    ASSERT_TRUE((*log)[1]) << "a click right after the first paint carries its time";
    ASSERT_TRUE((*log)[2]);
    // Both count from the same moment on the page's clock: the later one reads more by the time between them.
    EXPECT_GE(*(*log)[2] - *(*log)[1], second_click_due - first_click_handled - page_clock_tick);
    EXPECT_LT(*(*log)[2], since_mount) << "painted after the mount, not before";
    rt().mount(empty());
}

Node SometimesTimedButton() {
    const auto log = use_context<PaintLog>();
    const bool timed = use_context<Signal<bool>>().get();
    return el("button").attr("id", "sometimes")
        .on_click([log](const Event& e) { log->push_back(e.painted_for); }, timed ? kReportPainted : kNoFlags)
        .text("sometimes");
}

TEST(Host, AnElementAskedAgainCountsFromItsNewAsk) {
    const auto log = std::make_shared<PaintLog::element_type>();
    const auto timed = Signal<bool>(true);
    rt().provide(log);
    rt().provide(timed);
    rt().mount(component(SometimesTimedButton));
    ASSERT_TRUE(painted("sometimes"));
    // On screen a good while before it stops asking, so a paint time counted from then would be far too long.
    settle_for(400ms);
    // The same element stops asking and asks again: what it had been on screen before does not count.
    timed.set(false);
    js("0");
    timed.set(true);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(painted("sometimes"));
    js("document.getElementById('sometimes').click(); 0");
    ASSERT_TRUE(settle_until([&] { return log->size() == 1; }));
    const auto since_ask = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE((*log)[0]) << "a click after the new paint carries its time";
    EXPECT_LT(*(*log)[0], since_ask) << "counted from before the element asked again";
    rt().mount(empty());
}

struct ChannelLog {
    std::shared_ptr<std::vector<std::string>> values = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    friend bool operator==(const ChannelLog&, const ChannelLog&) = default;
};

Node Listener() {
    auto log = use_context<ChannelLog>();
    auto scope = use_scope();
    use_task([log, scope]() -> Task<> {
        auto ch = scope.eval(
            "send(1); send(true); send('<b>x</b>');"
            "window.__vtTestSend = send;"
            "await new Promise(() => {});");
        for (;;) {
            auto v = co_await ch.recv();
            if (!v) break;
            log.values->push_back(v->json());
        }
        *log.ended = true;
    });
    return el("p").text("listening");
}

TEST(Host, ScriptChannelDeliversValuesAndEndsWithItsComponent) {
    ChannelLog log;
    rt().provide(log);
    rt().mount(component(Listener));
    ASSERT_TRUE(settle_until([&] { return log.values->size() == 3; }));
    EXPECT_EQ(*log.values, (std::vector<std::string>{"1", "true", "\"<b>x</b>\""}));
    js("window.__vtTestSend(7); 0");
    ASSERT_TRUE(settle_until([&] { return log.values->size() == 4; }));
    EXPECT_FALSE(*log.ended);

    rt().mount(empty());  // unmount: the task is destroyed, the page side goes quiet
    js("window.__vtTestSend(8); 0");
    settle_for(200ms);
    EXPECT_EQ(log.values->size(), 4u);

    // A script that finishes ends its channel.
    struct Done {
        std::shared_ptr<int> got = std::make_shared<int>(0);
        std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    };
    static Done done;
    rt().mount(component(+[]() -> Node {
        auto scope = use_scope();
        use_task([scope]() -> Task<> {
            auto ch = scope.eval("send(window.matchMedia('(prefers-color-scheme: light)').matches === true || true);");
            for (;;) {
                auto v = co_await ch.recv();
                if (!v) break;
                if (v->as_bool()) ++*done.got;
            }
            *done.ended = true;
        });
        return empty();
    }));
    ASSERT_TRUE(settle_until([&] { return *done.ended; }));
    EXPECT_EQ(*done.got, 1);
    rt().mount(empty());
}

TEST(Host, TasksRunOnTheGlibLoop) {
    static std::vector<std::string> steps;
    steps.clear();
    // Taken before the mount, which may start the task and its first period before it returns.
    const auto started = Clock::now();
    rt().mount(component(+[]() -> Node {
        use_task([]() -> Task<> {
            Interval every(20ms);
            for (int i = 0; i < 3; ++i) {
                co_await every.tick();
                steps.push_back("tick");
            }
            co_await sleep(30ms);
            auto work = [owned = std::string("from a worker")] { return owned; };
            steps.push_back(co_await on_worker(std::move(work)));
        });
        return empty();
    }));
    ASSERT_TRUE(settle_until([] { return steps.size() == 4; }));
    EXPECT_GE(Clock::now() - started, 70ms) << "two 20 ms periods and a 30 ms sleep";
    EXPECT_EQ(steps, (std::vector<std::string>{"tick", "tick", "tick", "from a worker"}));
    rt().mount(empty());
}

TEST(Host, ClipboardTakesText) {
    auto st = write_clipboard("BTC · 1.5 %");
    ASSERT_TRUE(st) << st.error().to_string();
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "BTC · 1.5 %");
    g_free(text);
}

// A PNG written by cairo from premultiplied ARGB pixels.
std::vector<std::uint8_t> cairo_png(int width, int height, const std::function<std::uint32_t(int, int)>& pixel) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = pixel(x, y);
    cairo_surface_mark_dirty(surface);
    std::vector<std::uint8_t> png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* bytes, unsigned int length) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(out);
            v->insert(v->end(), bytes, bytes + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

// Where a chunk's length field starts; the chunk must be there.
std::size_t chunk_at(const std::vector<std::uint8_t>& png, const char* type) {
    const auto it = std::search(png.begin(), png.end(), type, type + 4);
    EXPECT_NE(it, png.end()) << type;
    return static_cast<std::size_t>(it - png.begin()) - 4;
}

std::uint32_t read_be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

void write_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The chunk CRC (CRC-32 over type and data), so a test can change a chunk and keep it well-formed.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST(Host, ImagesDecodeToRgbaAndGarbageIsAnError) {
    // One opaque red pixel, one half-transparent blue one.
    const auto tiny = cairo_png(2, 1, [](int x, int) { return x == 0 ? 0xFFFF0000u : 0x80000080u; });
    auto icon = gtk::decode_image(tiny);
    ASSERT_TRUE(icon) << icon.error().to_string();
    EXPECT_EQ(icon->width, 2);
    EXPECT_EQ(icon->height, 1);
    EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
}

// A PNG written by hand, for the kinds cairo never writes: the image data goes in stored (uncompressed) deflate
// blocks, one filter byte of 0 before each row; interlaced images are split into the seven Adam7 passes.
std::vector<std::uint8_t> handmade_png(int width, int height, std::uint8_t bit_depth, std::uint8_t colour_type,
                                       const std::vector<std::vector<std::uint8_t>>& pixels,  // row by row, per pixel
                                       bool interlaced = false, const std::vector<std::uint8_t>& plte = {},
                                       const std::vector<std::uint8_t>& trns = {}) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        const std::size_t at = png.size();
        png.resize(at + 4);
        write_be32(png, at, static_cast<std::uint32_t>(data.size()));
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        png.resize(png.size() + 4);
        write_be32(png, png.size() - 4, crc32(png.data() + at + 4, 4 + data.size()));
    };
    std::vector<std::uint8_t> ihdr(13);
    write_be32(ihdr, 0, static_cast<std::uint32_t>(width));
    write_be32(ihdr, 4, static_cast<std::uint32_t>(height));
    ihdr[8] = bit_depth;
    ihdr[9] = colour_type;
    ihdr[12] = interlaced ? 1 : 0;
    chunk("IHDR", ihdr);
    if (!plte.empty()) chunk("PLTE", plte);
    if (!trns.empty()) chunk("tRNS", trns);
    struct Pass {
        int x0, y0, dx, dy;
    };
    const std::vector<Pass> passes = interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                    {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                    {0, 1, 1, 2}}
                                                : std::vector<Pass>{{0, 0, 1, 1}};
    std::vector<std::uint8_t> raw;
    for (const auto& p : passes) {
        if (p.x0 >= width) continue;
        for (int y = p.y0; y < height; y += p.dy) {
            raw.push_back(0);
            for (int x = p.x0; x < width; x += p.dx) {
                const auto& px = pixels[static_cast<std::size_t>(y * width + x)];
                raw.insert(raw.end(), px.begin(), px.end());
            }
        }
    }
    std::vector<std::uint8_t> zlib{0x78, 0x01, 0x01, static_cast<std::uint8_t>(raw.size()),
                                   static_cast<std::uint8_t>(raw.size() >> 8), static_cast<std::uint8_t>(~raw.size()),
                                   static_cast<std::uint8_t>(~raw.size() >> 8)};
    zlib.insert(zlib.end(), raw.begin(), raw.end());
    std::uint32_t a = 1, b = 0;
    for (auto byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    zlib.resize(zlib.size() + 4);
    write_be32(zlib, zlib.size() - 4, b << 16 | a);
    chunk("IDAT", zlib);
    chunk("IEND", {});
    return png;
}

TEST(Host, EveryKindOfPngComesOutAsRgba) {
    using Bytes = std::vector<std::uint8_t>;
    // Nine different RGBA pixels, for the interlaced image: each pass carries some of them.
    std::vector<Bytes> nine;
    Bytes nine_rgba;
    for (std::uint8_t i = 0; i < 9; ++i) {
        nine.push_back({static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(200 - i * 10),
                        static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i)});
        nine_rgba.insert(nine_rgba.end(), nine.back().begin(), nine.back().end());
    }
    const struct {
        const char* name;
        Bytes png;
        int width;
        int height;
        Bytes rgba;
    } cases[] = {
        {"grey", handmade_png(2, 1, 8, 0, {{0x80}, {0xFF}}), 2, 1, {0x80, 0x80, 0x80, 255, 255, 255, 255, 255}},
        {"grey with alpha", handmade_png(1, 1, 8, 4, {{0x80, 0x40}}), 1, 1, {0x80, 0x80, 0x80, 0x40}},
        {"RGB with 16 bits a channel", handmade_png(1, 1, 16, 2, {{0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00}}), 1, 1,
         {255, 0, 0x80, 255}},
        {"palette with a transparent entry",
         handmade_png(2, 1, 8, 3, {{1}, {0}}, false, {255, 0, 0, 0, 255, 0}, {255, 0}), 2, 1,
         {0, 255, 0, 0, 255, 0, 0, 255}},
        {"RGBA, interlaced", handmade_png(3, 3, 8, 6, nine, true), 3, 3, nine_rgba},
    };
    for (const auto& c : cases) {
        const auto decoded = gtk::decode_image(c.png);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().to_string();
        EXPECT_EQ(decoded->width, c.width) << c.name;
        EXPECT_EQ(decoded->height, c.height) << c.name;
        EXPECT_EQ(decoded->rgba, c.rgba) << c.name;
    }
}

TEST(Host, ADamagedOrCutPngIsAnErrorNotAPartPicture) {
    // Opaque noise, so the image data spans a few kilobytes.
    const auto png = cairo_png(64, 64, [](int x, int y) {
        return 0xFF000000u | ((static_cast<std::uint32_t>(x * 7919 + y * 104729) * 2654435761u) >> 8);
    });
    ASSERT_TRUE(gtk::decode_image(png)) << "the whole file decodes";
    const std::size_t idat = chunk_at(png, "IDAT");
    const std::size_t idat_data = read_be32(png, idat);
    ASSERT_GT(idat_data, 1000u);
    const std::size_t iend = chunk_at(png, "IEND");
    auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(png.begin(), png.begin() + size); };
    auto flipped = [&](std::size_t at) {
        auto bytes = png;
        bytes[at] ^= 0x40;
        return bytes;
    };
    // Twice the height in the header (with its CRC made right again): every chunk is whole, half the rows missing.
    auto taller = png;
    write_be32(taller, 8 + 8 + 4, 128);
    write_be32(taller, 8 + 8 + 13, crc32(taller.data() + 8 + 4, 4 + 13));

    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"cut in the middle of the image data", cut(idat + 8 + idat_data / 2)},
        {"cut before the image data's CRC", cut(idat + 8 + idat_data)},
        {"cut before the end chunk", cut(iend)},
        {"cut inside the end chunk", cut(png.size() - 2)},
        {"cut after the header chunk", cut(idat)},
        {"the image data's CRC wrong", flipped(idat + 8 + idat_data + 1)},
        {"a byte of the image data changed", flipped(idat + 8 + idat_data / 2)},
        {"the header's CRC wrong", flipped(8 + 8 + 13)},
        {"half the rows missing", taller},
        {"zero bytes", {}},
        {"the signature alone", cut(8)},
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        const auto decoded = gtk::decode_image(c.bytes);
        EXPECT_FALSE(decoded) << c.name << ": decoded to " << decoded->width << "x" << decoded->height;
        if (!decoded) {
            EXPECT_EQ(decoded.error().to_string().rfind("decoding image: ", 0), 0u) << c.name;
        }
    }
}

Node Showcase() {
    std::vector<Node> rows;
    const char* names[] = {"BTC", "ETH", "SOL", "<img src=x onerror=alert(1)>"};
    for (int i = 0; i < 4; ++i)
        rows.push_back(el("li").key(names[i]).add(el("strong").text(names[i]))
                           .add(el("span").cls("pos").text(" +" + std::to_string(12 + i) + ".3 bps")));
    return el("div").cls("card")
        .add(el("h2").text("Watchlist"))
        .add(el("ul").add(std::move(rows)))
        .add(el("details").attr("open", "").add(el("summary").text("Per pair")).text("Binance follows OKX"));
}

// Processes below `parent` (WebKit's web and network processes), by pid.
std::vector<std::string> descendants(const std::string& parent) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (std::to_string(ppid) != parent) continue;
        found.push_back(pid);
        for (auto& below : descendants(pid)) found.push_back(std::move(below));
    }
    return found;
}

std::string comm_of(const std::filesystem::path& dir) {
    std::ifstream in(dir / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(Host, WithoutAGpuThePageIsDrawnWithoutOpenGl) {
    // No render node, or one whose OpenGL runs in software, or WebKit's own switch: the window's own choice says.
    const DrawingChoice& drawing = gtk::page_drawing();
    if (drawing.composited) GTEST_SKIP() << "the page is composited here: " << describe(drawing);
    rt().mount(el("div").cls("card").add(el("p").cls("pos").text("drawn")).build());
    // Two frames drawn since the mount: a composited page would have made its OpenGL context by then.
    js("window.__framesDrawn = 0;"
       "requestAnimationFrame(() => requestAnimationFrame(() => { window.__framesDrawn = 2; })); 0");
    ASSERT_TRUE(settle_until([] { return js_json("window.__framesDrawn") == 2; })) << "the page never drew";
    // Composited frames would be drawn by Mesa's software rasterizer, whose threads are named llvmpipe-N.
    std::size_t web_processes = 0, rasterizer_threads = 0;
    for (const auto& pid : descendants(std::to_string(::getpid()))) {
        const std::filesystem::path proc = std::filesystem::path("/proc") / pid;
        if (!comm_of(proc).starts_with("WebKitWebProces")) continue;
        ++web_processes;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec))
            if (comm_of(task.path()).starts_with("llvmpipe")) ++rasterizer_threads;
    }
    EXPECT_EQ(web_processes, 1u);
    EXPECT_EQ(rasterizer_threads, 0u) << "the web process composites with OpenGL in software";
    rt().mount(empty());
}

TEST(Host, Screenshot) {
    rt().mount(component(Showcase));
    js("0");
    gtk::testing::screenshot(std::filesystem::path(VELTRANO_BINARY_DIR) / "webui_screenshot.png");
    rt().mount(empty());
}

}  // namespace
}  // namespace webui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new webui::gtk::testing::RealWindowEnvironment([] {
        return webui::gtk::testing::RealWindow::Options{
            .window = {
                .title = "webui test",
                .width = 640,
                .height = 400,
                .head = "<style>body{font-family:sans-serif;margin:0;background:#0f1115;color:#e6e8ec}"
                        ".card{background:#171a21;border:1px solid #262a33;border-radius:10px;padding:16px;margin:12px}"
                        ".pos{color:#3ecf8e}</style>",
                .open_url = [](const std::string& url) { webui::g_opened.push_back(url); },
            }};
    }));
    return RUN_ALL_TESTS();
}
