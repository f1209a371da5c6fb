// Usage statistics on real files in a temporary home, with the scripted transport standing in for the maker's site.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/telemetry.hpp"
#include "desktop-kit/tests/kit_fixture.hpp"

namespace {

namespace telemetry = desktop_kit::telemetry;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t now = 1'800'000'000;

std::string read(const fs::path& path) { return base::files::read_file(path).value_or("<missing>"); }

class Telemetry : public ::testing::Test {
protected:
    void SetUp() override {
        transport_ = &kit_test::name_app();
        for (const auto& name : telemetry::opt_out_vars()) {
            if (const char* value = std::getenv(name.c_str())) saved_.emplace_back(name, value);
            ::unsetenv(name.c_str());
        }
        telemetry::testing::reset_process_state();
        telemetry::testing::set_login_env({});
        dir_ = *telemetry::dir();
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        telemetry::testing::reset_process_state();
    }
    fs::path queue() const { return dir_ / "events.jsonl"; }
    fs::path state() const { return dir_ / "telemetry.json"; }

    // Queue lines whose compact JSON is exactly `bytes` long.
    std::vector<telemetry::Line> lines_of(std::size_t count, std::size_t bytes, std::uint64_t t = now) {
        std::vector<telemetry::Line> lines;
        for (std::size_t i = 0; i < count; ++i) {
            telemetry::Line line{.n = "e", .t = t, .l = "l", .av = "0.1.48"};
            line.n += std::string(bytes - telemetry::line_text(line).size(), 'x');
            lines.push_back(line);
        }
        return lines;
    }
    void queue_lines(const std::vector<telemetry::Line>& lines) { telemetry::append(dir_, lines); }
    void sending_allowed() {
        telemetry::State state{.consent = true, .install_id = std::string(32, 'a'), .first_seen = "2027-01-15"};
        telemetry::save_state(dir_, state);
    }

    // Runs one sending pass to the maker's ping address.
    void pass() {
        webui::memory::Harness h;
        auto done = std::make_shared<bool>(false);
        kit_test::run_task(h, [this, done]() -> webui::Task<> {
            auto sending = telemetry::flush_to("https://orvane.example/ping", dir_, now);
            co_await sending;
            *done = true;
        });
        ASSERT_TRUE(kit_test::settle_until(h, [&] { return *done; }));
    }

    base::testing::TempHome home_;
    kit_test::ScriptedTransport* transport_ = nullptr;
    std::vector<std::pair<std::string, std::string>> saved_;
    fs::path dir_;
};

base::json::Json decode_ping(const std::string& url) {
    const auto at = url.find("b=");
    EXPECT_NE(at, std::string::npos) << url;
    const auto bytes = base::base64::decode_url(url.substr(at + 2));
    EXPECT_TRUE(bytes) << url;
    return *base::json::parse(std::string(bytes->begin(), bytes->end()));
}

TEST_F(Telemetry, StateFileByteForByte) {
    telemetry::save_state(dir_, {});
    EXPECT_EQ(read(state()),
              "{\n  \"consent\": null,\n  \"informed\": false,\n  \"install_id\": \"\",\n  \"first_seen\": \"\"\n}");
    telemetry::save_state(dir_, {.consent = false,
                                 .informed = true,
                                 .install_id = "0123456789abcdef0123456789abcdef",
                                 .first_seen = "2027-01-15",
                                 .milestones = {"opened_settings"}});
    EXPECT_EQ(read(state()),
              "{\n  \"consent\": false,\n  \"informed\": true,\n  \"install_id\": \"0123456789abcdef0123456789abcdef\",\n"
              "  \"first_seen\": \"2027-01-15\",\n  \"milestones\": [\n    \"opened_settings\"\n  ]\n}");

    // An unknown key loads and is dropped by the next save; broken files read as defaults.
    std::ofstream(state()) << R"({"consent":true,"extra":[1,2],"informed":true})";
    EXPECT_EQ(telemetry::load_state(dir_), (telemetry::State{.consent = true, .informed = true}));
    telemetry::mark_informed();
    telemetry::set_consent(true);
    EXPECT_EQ(read(state()),
              "{\n  \"consent\": true,\n  \"informed\": true,\n  \"install_id\": \"\",\n  \"first_seen\": \"\"\n}");
    // A file that is there but does not read is not taken for defaults; no file is.
    for (const char* broken : {"{", R"({"consent":"yes"})", R"({"consent":true,"consent":false})", "[]", ""}) {
        std::ofstream(state()) << broken;
        EXPECT_EQ(telemetry::load_state(dir_), std::nullopt) << broken;
    }
    fs::remove(state());
    EXPECT_EQ(telemetry::load_state(dir_), telemetry::State{});
}

TEST_F(Telemetry, OptOutValues) {
    struct Case {
        const char* value;
        bool blocks;
    };
    const Case cases[] = {{"", false},     {"   ", false}, {"0", false},     {"no", false},  {"NO", false},
                          {" False ", false}, {"1", true},  {"yes", true},    {"true", true}, {"off", true},
                          {"00", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(telemetry::value_blocks(c.value), c.blocks) << c.value;
        ::setenv("DO_NOT_TRACK", c.value, 1);
        EXPECT_EQ(telemetry::env_blocks(), c.blocks) << c.value;
        ::unsetenv("DO_NOT_TRACK");
    }
    EXPECT_EQ(telemetry::opt_out_vars(), (std::vector<std::string>{"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK",
                                                                   "ORVANE_NO_TELEMETRY", "VELTRANO_NO_TELEMETRY"}));
    ::setenv("DISABLE_UPDATE_CHECK", "", 1);
    EXPECT_TRUE(telemetry::env_blocks()) << "present with an empty value";
    ::unsetenv("DISABLE_UPDATE_CHECK");
    EXPECT_FALSE(telemetry::env_blocks());

    // From the login shell; and before it has been read, every missing variable counts as set.
    telemetry::testing::set_login_env({{"VELTRANO_NO_TELEMETRY", "1"}});
    EXPECT_TRUE(telemetry::env_blocks());
    ::setenv("VELTRANO_NO_TELEMETRY", "0", 1);  // the process's own value wins
    EXPECT_FALSE(telemetry::env_blocks());
    ::unsetenv("VELTRANO_NO_TELEMETRY");
    telemetry::testing::reset_process_state();
    EXPECT_TRUE(telemetry::env_blocks());
    for (const auto& name : telemetry::opt_out_vars()) {
        if (name != "DISABLE_UPDATE_CHECK") ::setenv(name.c_str(), "no", 1);
    }
    EXPECT_TRUE(telemetry::env_blocks()) << "DISABLE_UPDATE_CHECK is still unread";
    ::setenv("DISABLE_UPDATE_CHECK", "", 1);
    EXPECT_TRUE(telemetry::env_blocks());
}

TEST_F(Telemetry, ConsentOverTwoStartsAndTheFirstPing) {
    transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{"", 204}; });
    // First start of a fresh install: the bar shows, nothing is recorded.
    {
        webui::memory::Harness h;
        auto bar = std::make_shared<std::optional<bool>>();
        kit_test::run_task(h, [bar]() -> webui::Task<> { *bar = co_await telemetry::start(); });
        ASSERT_TRUE(kit_test::settle_until(h, [&] { return bar->has_value(); }));
        EXPECT_EQ(*bar, true);
        EXPECT_FALSE(fs::exists(queue()));
        telemetry::mark_informed();
    }
    pass();
    EXPECT_EQ(transport_->count(), 0u);

    // Second start (a new process): "app_installed" then "app_started", at the same second.
    telemetry::testing::reset_process_state();
    telemetry::testing::set_login_env({});
    {
        webui::memory::Harness h;
        auto bar = std::make_shared<std::optional<bool>>();
        base::ManualClock clock(base::SteadyInstant{}, base::WallInstant{} + std::chrono::seconds(now));
        kit_test::run_task(h, [bar, &clock]() -> webui::Task<> { *bar = co_await telemetry::start(clock); });
        ASSERT_TRUE(kit_test::settle_until(h, [&] { return bar->has_value(); }));
        EXPECT_EQ(*bar, true) << "no choice yet: the bar shows again";
    }
    const auto state = *telemetry::load_state(dir_);
    EXPECT_EQ(state.install_id.size(), 32u);
    EXPECT_EQ(state.first_seen, "2027-01-15");
    pass();
    const auto sent = transport_->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user_agent, "veltrano/0.1.48 (telemetry)");
    EXPECT_EQ(sent[0].timeout, 2s);
    EXPECT_TRUE(sent[0].url.starts_with("https://orvane.example/ping?b=")) << sent[0].url;
    const auto body = decode_ping(sent[0].url);
    EXPECT_EQ(body["app"], "veltrano");
    EXPECT_EQ(body["os"], "linux");
    EXPECT_EQ(body["v"], 1);
    EXPECT_EQ(body["install_id"], state.install_id);
    EXPECT_EQ(body["sent_at"], "2027-01-15T08:00:00Z");
    ASSERT_EQ(body["events"].size(), 2u);
    EXPECT_EQ(body["events"][0]["n"], "app_installed");
    EXPECT_EQ(body["events"][1]["n"], "app_started");
    EXPECT_EQ(body["events"][0]["t"], now);
    EXPECT_EQ(body["events"][1]["t"], now);
    EXPECT_EQ(body["events"][0]["l"].get<std::string>().size(), 32u);
    EXPECT_FALSE(fs::exists(queue())) << "a sent batch is forgotten";
    // The body's keys are in byte order, the events' too.
    const auto bytes = *base::base64::decode_url(sent[0].url.substr(sent[0].url.find("b=") + 2));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(text.starts_with(R"({"app":"veltrano","arch":")")) << text;
    EXPECT_NE(text.find(R"({"av":"0.1.48","l":")"), std::string::npos) << text;

    // "Turn off": the queue goes, the install id stays; turning it on again records under the same id.
    telemetry::record(telemetry::UpdateOffered{"0.2.0"});
    ASSERT_TRUE(fs::exists(queue()));
    telemetry::set_consent(false);
    EXPECT_FALSE(fs::exists(queue()));
    telemetry::record(telemetry::UpdateOffered{"0.2.0"});
    EXPECT_FALSE(fs::exists(queue()));
    telemetry::set_consent(true);
    telemetry::record(telemetry::UpdateClicked{"0.2.0+build"});
    EXPECT_EQ(telemetry::load_state(dir_)->install_id, state.install_id);
    const auto line = telemetry::parse_line(read(queue()).substr(0, read(queue()).size() - 1));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->n, "update_clicked");
    EXPECT_EQ(line->p.at("to"), "unknown");
}

TEST_F(Telemetry, BatchesByBytesAndLinesAndPassesByTen) {
    sending_allowed();
    // 100-byte lines (101 with the line break): 39 make 3,939 bytes; a 40th would make 4,040.
    queue_lines(lines_of(45, 100));
    auto batch = telemetry::next_batch(dir_, now);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->lines.size(), 39u);
    EXPECT_EQ(batch->install_id, std::string(32, 'a'));

    // A single line over 4,000 bytes still goes, alone.
    fs::remove(queue());
    queue_lines(lines_of(1, 4'500));
    queue_lines(lines_of(3, 100));
    batch = telemetry::next_batch(dir_, now);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->lines.size(), 1u);

    // A pass sends at most ten batches; the rest waits.
    fs::remove(queue());
    queue_lines(lines_of(39 * 12, 100));
    transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{"ok", 200}; });
    pass();
    EXPECT_EQ(transport_->count(), 10u);
    EXPECT_EQ(telemetry::next_batch(dir_, now)->lines.size(), 39u);
    const std::string rest = read(queue());
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 78);
    for (const auto& request : transport_->requests()) EXPECT_EQ(decode_ping(request.url)["events"].size(), 39u);

    // A 500 ends the pass after its first batch and leaves the queue as it was.
    transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{"down", 500}; });
    pass();
    EXPECT_EQ(transport_->count(), 1u);
    EXPECT_EQ(read(queue()), rest);
    transport_->script([](const kit_test::Outgoing&) { return std::nullopt; });
    pass();
    EXPECT_EQ(read(queue()), rest);
}

TEST_F(Telemetry, TwoPassesAtOnceSendEachBatchOnce) {
    sending_allowed();
    queue_lines(lines_of(39 * 3, 100));
    auto in_flight = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    transport_->script([=](const kit_test::Outgoing&) {
        const int now_in_flight = ++*in_flight;
        int seen = most->load();
        while (now_in_flight > seen && !most->compare_exchange_weak(seen, now_in_flight)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --*in_flight;
        return kit_test::Response{"", 200};
    });
    webui::memory::Harness h;
    auto done = std::make_shared<int>(0);
    auto pass = [this, done]() -> webui::Task<> {
        auto sending = telemetry::flush_to("https://orvane.example/ping", dir_, now);
        co_await sending;
        ++*done;
    };
    kit_test::run_tasks(h, {pass, pass});
    ASSERT_TRUE(kit_test::settle_until(h, [&] { return *done == 2; }));
    EXPECT_EQ(most->load(), 1) << "one batch in flight at a time";
    EXPECT_EQ(transport_->count(), 3u) << "each batch once";
    EXPECT_FALSE(fs::exists(queue()));
    EXPECT_FALSE(telemetry::FLUSHING.held());
}

TEST_F(Telemetry, SevenDaysAndUnreadableLines) {
    sending_allowed();
    const auto expired = lines_of(1, 100, now - 604'801);
    const auto oldest = lines_of(1, 100, now - 604'800);
    const auto fresh = lines_of(1, 100, now);
    queue_lines(expired);
    {
        std::ofstream out(queue(), std::ios::app);
        out << "{not json}\n\n" << R"({"n":"x","t":-1,"l":"l","av":"1"})" << "\n"
            << R"({"n":"x","t":1,"l":"l","av":"1","p":{"a":1}})" << "\n";
    }
    queue_lines(oldest);
    queue_lines(fresh);
    const auto batch = telemetry::next_batch(dir_, now);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->lines.size(), 2u);
    EXPECT_EQ(batch->lines[0], oldest[0]);
    EXPECT_EQ(batch->lines[1], fresh[0]);
    EXPECT_EQ(read(queue()), telemetry::line_text(oldest[0]) + "\n" + telemetry::line_text(fresh[0]) + "\n");
    telemetry::forget_sent(dir_, batch->lines);
    EXPECT_FALSE(fs::exists(queue()));
    EXPECT_FALSE(telemetry::next_batch(dir_, now));
}

TEST_F(Telemetry, FullQueueMilestonesAndNoFolder) {
    telemetry::save_state(dir_, {.consent = true});
    base::ManualClock clock(base::SteadyInstant{}, base::WallInstant{} + std::chrono::seconds(now));
    telemetry::record(telemetry::Milestone{"first_trade"}, clock);
    clock.advance(std::chrono::hours(24 * 3));
    telemetry::record(telemetry::Milestone{"first_trade"}, clock);
    telemetry::record(telemetry::Milestone{"second"}, clock);
    telemetry::record(telemetry::Custom{"custom", {{"b", true}, {"a", std::uint32_t{7}}, {"b", std::string("t")}}},
                      clock);
    std::vector<telemetry::Line> lines;
    std::istringstream in(read(queue()));
    for (std::string text; std::getline(in, text);) lines.push_back(*telemetry::parse_line(text));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].n, "app_installed");
    EXPECT_EQ(lines[1].n, "first_trade");
    EXPECT_EQ(lines[1].p.at("days"), "0");
    EXPECT_EQ(lines[2].n, "second");
    EXPECT_EQ(lines[2].p.at("days"), "3");
    EXPECT_EQ(lines[3].p, (std::map<std::string, std::string>{{"a", "7"}, {"b", "t"}}));
    EXPECT_EQ(telemetry::load_state(dir_)->milestones, (std::vector<std::string>{"first_trade", "second"}));

    // A queue of 256 KiB or more takes nothing new.
    queue_lines(lines_of(2'600, 100));
    const auto before = read(queue());
    ASSERT_GT(before.size(), telemetry::queue_limit);
    telemetry::record(telemetry::AppStarted{}, clock);
    EXPECT_EQ(read(queue()), before);

    // A regular file where the kit's folder belongs: nothing written, nothing thrown.
    fs::remove_all(home_.path() / ".local" / "share" / "orvane");
    std::ofstream(home_.path() / ".local" / "share" / "orvane") << "in the way";
    telemetry::set_consent(true);
    telemetry::record(telemetry::AppStarted{}, clock);
    EXPECT_FALSE(telemetry::active());
    EXPECT_EQ(read(home_.path() / ".local" / "share" / "orvane"), "in the way");
}

TEST(TelemetryText, TimesDatesAndVersions) {
    EXPECT_EQ(telemetry::timestamp_of(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(telemetry::timestamp_of(951'782'400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(telemetry::timestamp_of(1'800'000'000), "2027-01-15T08:00:00Z");
    EXPECT_EQ(telemetry::timestamp_of(253'402'300'799), "9999-12-31T23:59:59Z");
    struct Day {
        const char* text;
        std::optional<std::int64_t> days;
    };
    const Day days[] = {{"1970-01-01", 0},         {"2000-03-01", 11'017},   {"+2000-+03-01", 11'017},
                        {"1969-12-31", -1},        {"2000-13-01", 11'323},   {"-1-01-01", std::nullopt},
                        {"2000-01", std::nullopt}, {"2000-01-x", std::nullopt}, {"", std::nullopt},
                        {"9223372036854775807-01-01", std::nullopt}, {"99999999999999999999-1-1", std::nullopt}};
    for (const auto& d : days) EXPECT_EQ(telemetry::days_of(d.text), d.days) << d.text;
    struct Version {
        const char* text;
        const char* sanitised;
    };
    const Version versions[] = {{"0.2.0", "0.2.0"},
                                {"1.0.0-rc.1", "1.0.0-rc.1"},
                                {"12345678901234567890", "12345678901234567890"},
                                {"123456789012345678901", "unknown"},
                                {"1.0+build", "unknown"},
                                {"", "unknown"},
                                {"1 0", "unknown"}};
    for (const auto& v : versions) EXPECT_EQ(telemetry::sanitise_version(v.text), v.sanitised) << v.text;
}

}  // namespace

namespace {

// Runs `work` on a thread of its own; answers whether it finished within `patience`. A FIFO that `work` is stuck on
// is opened for reading meanwhile so that the thread can end, whatever the outcome.
bool finishes_within(std::function<void()> work, std::chrono::milliseconds patience, const fs::path& fifo = {}) {
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    std::thread([work = std::move(work), finished] {
        work();
        finished->set_value();
    }).detach();
    const bool in_time = done.wait_for(patience) == std::future_status::ready;
    if (!in_time && !fifo.empty()) {
        base::files::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        done.wait();
    }
    return in_time;
}

}  // namespace

TEST_F(Telemetry, HostileQueueEntriesAreNeitherWaitedOnNorWrittenThrough) {
    telemetry::save_state(dir_, {.consent = true, .install_id = std::string(32, 'a'), .first_seen = "2027-01-15"});

    // A FIFO without a reader: the append gives up at once instead of waiting for one.
    ASSERT_EQ(::mkfifo(queue().c_str(), 0600), 0);
    EXPECT_TRUE(finishes_within([] { telemetry::record(telemetry::AppStarted{}); }, 5s, queue()));
    EXPECT_TRUE(finishes_within([this] { queue_lines(lines_of(1, 100)); }, 5s, queue()));
    EXPECT_TRUE(fs::is_fifo(queue()));
    // Batching removes what we could not have written, and the queue works again.
    EXPECT_FALSE(telemetry::next_batch(dir_, now));
    EXPECT_FALSE(fs::exists(fs::symlink_status(queue())));
    telemetry::record_at(telemetry::AppStarted{}, now);
    EXPECT_EQ(telemetry::next_batch(dir_, now)->lines.size(), 1u);

    // A link to a file outside: never written through, then removed (never what it points to).
    fs::remove(queue());
    const fs::path outside = home_.path() / "outside.txt";
    std::ofstream(outside) << "keep\n";
    fs::create_symlink(outside, queue());
    telemetry::record_at(telemetry::AppStarted{}, now);
    queue_lines(lines_of(1, 100));
    EXPECT_EQ(read(outside), "keep\n");
    EXPECT_FALSE(telemetry::next_batch(dir_, now));
    EXPECT_FALSE(fs::exists(fs::symlink_status(queue())));
    EXPECT_EQ(read(outside), "keep\n");

    // A queue over the read cap was not written by us: dropped whole, unread, and events are taken again.
    queue_lines(lines_of(telemetry::queue_read_cap / 100 + 1, 100));
    EXPECT_FALSE(telemetry::next_batch(dir_, now));
    EXPECT_FALSE(fs::exists(queue()));
    telemetry::record_at(telemetry::AppStarted{}, now);
    EXPECT_EQ(telemetry::next_batch(dir_, now)->lines.size(), 1u);
}

TEST_F(Telemetry, AStateFileThatDoesNotReadNeverLeadsToSending) {
    // A damaged file that held "Turn off": the next start asks again and sends nothing.
    const std::string damaged = R"({"consent": false, "informed": true, "install_id": "0123)";
    fs::create_directories(dir_);
    std::ofstream(state()) << damaged;
    transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{"", 204}; });
    webui::memory::Harness h;
    auto bar = std::make_shared<std::optional<bool>>();
    kit_test::run_task(h, [bar]() -> webui::Task<> { *bar = co_await telemetry::start(); });
    ASSERT_TRUE(kit_test::settle_until(h, [&] { return bar->has_value(); }));
    EXPECT_EQ(*bar, true) << "no readable choice: the bar asks again";
    telemetry::mark_informed();  // the bar was shown
    telemetry::record(telemetry::UpdateOffered{"0.2.0"});
    EXPECT_FALSE(telemetry::active());
    pass();
    EXPECT_EQ(transport_->count(), 0u);
    EXPECT_FALSE(fs::exists(queue()));
    EXPECT_EQ(read(state()), damaged) << "kept as it was until the user answers";

    // The user's answer starts the state again from that answer.
    telemetry::set_consent(true);
    EXPECT_EQ(telemetry::load_state(dir_), (telemetry::State{.consent = true}));
    telemetry::record(telemetry::UpdateOffered{"0.2.0"});
    EXPECT_TRUE(fs::exists(queue()));

    // A state file that cannot be read at all (a FIFO in its place) blocks sending the same way.
    fs::remove(state());
    ASSERT_EQ(::mkfifo(state().c_str(), 0600), 0);
    EXPECT_FALSE(telemetry::active());
    EXPECT_EQ(telemetry::consent(), std::nullopt);
    telemetry::mark_informed();
    EXPECT_TRUE(fs::is_fifo(state()));
}

TEST_F(Telemetry, AnotherWindowsChangesAreReadUnderItsLockAndKept) {
    // The other window holds the folder's lock: our change waits for it, then applies to what it stored.
    telemetry::save_state(dir_, {.informed = false});
    auto other = base::files::lock_folder(dir_);
    ASSERT_TRUE(other);
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    std::thread([finished] {
        telemetry::mark_informed();
        finished->set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout) << "our read-modify-write waits for the lock";
    telemetry::save_state(dir_, {.consent = false});  // "Turn off" in the other window
    { auto released = std::move(*other); }
    done.wait();
    EXPECT_EQ(telemetry::load_state(dir_), (telemetry::State{.consent = false, .informed = true}))
        << "the other window's choice stays; only our change is added";

    // Lines queued in another window after the sent batch was taken stay queued when it is forgotten.
    sending_allowed();
    const auto sent = lines_of(2, 100, now);
    queue_lines(sent);
    const auto batch = telemetry::next_batch(dir_, now);
    ASSERT_TRUE(batch);
    fs::remove(queue());  // "Turn off", then "OK", then a new event, all in the other window
    const auto later = lines_of(1, 120, now);
    queue_lines(later);
    telemetry::forget_sent(dir_, batch->lines);
    EXPECT_EQ(read(queue()), telemetry::line_text(later[0]) + "\n");
}

TEST_F(Telemetry, WhileAnotherProcessSendsThisOneSendsNothing) {
    sending_allowed();
    queue_lines(lines_of(3, 100));
    transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{"", 200}; });
    {
        auto other = base::files::lock_file(dir_ / "sending.lock", 0ms);
        ASSERT_TRUE(other);
        pass();
        EXPECT_EQ(transport_->count(), 0u) << "the other process sends these lines";
        EXPECT_TRUE(fs::exists(queue()));
    }
    pass();
    EXPECT_EQ(transport_->count(), 1u);
    EXPECT_FALSE(fs::exists(queue()));
}

TEST_F(Telemetry, APassWaitsForAnotherWindowOffTheWindowsThread) {
    sending_allowed();
    queue_lines(lines_of(3, 100));
    transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{"", 200}; });
    webui::memory::Harness h;
    auto done = std::make_shared<bool>(false);
    auto other_window = base::files::lock_folder(dir_);  // mid-way through a read-modify-write of its own
    ASSERT_TRUE(other_window);
    kit_test::run_task(h, [this, done]() -> webui::Task<> {
        auto sending = telemetry::flush_to("https://orvane.example/ping", dir_, now);
        co_await sending;
        *done = true;
    });
    h.wait_for_other_threads(200ms);
    EXPECT_FALSE(*done);
    EXPECT_EQ(transport_->count(), 0u) << "the batch is taken only under the folder's lock";
    { auto released = std::move(*other_window); }
    ASSERT_TRUE(kit_test::settle_until(h, [&] { return *done; }));
    EXPECT_EQ(transport_->count(), 1u);
    EXPECT_FALSE(fs::exists(queue()));
}

namespace {

// Another window in the middle of a read-modify-write of the statistics folder: it holds the folder's lock.
struct OtherWindow {
    fs::path dir;
    std::optional<base::files::FolderLock> lock;
    void hold() {
        auto taken = base::files::lock_folder(dir);
        ASSERT_TRUE(taken) << taken.error().to_string();
        lock.emplace(std::move(*taken));
    }
    void release() { lock.reset(); }
};

}  // namespace

// The user's answer is never dropped: while it cannot be stored (another window keeps the folder's lock past the
// wait, or the state file cannot be replaced) this process goes by it and sends nothing, and it is retried until
// it lands.
TEST_F(Telemetry, AnAnswerThatCannotBeStoredYetHoldsAtOnceAndLandsLater) {
    telemetry::testing::set_lock_patience(100ms);
    struct Case {
        const char* name;
        std::function<void(OtherWindow&)> block;
        std::function<void(OtherWindow&)> unblock;
    };
    const std::vector<Case> cases{
        {"another window holds the folder's lock", [](OtherWindow& other) { other.hold(); },
         [](OtherWindow& other) { other.release(); }},
        // A folder in the state file's place: the rename over it fails, whoever runs the test.
        {"the state file cannot be replaced",
         [this](OtherWindow&) {
             fs::remove(state());
             fs::create_directories(state() / "in the way");
         },
         [this](OtherWindow&) { fs::remove_all(state()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        telemetry::testing::reset_process_state();
        telemetry::testing::set_login_env({});
        telemetry::save_state(dir_, {.informed = true, .install_id = std::string(32, 'a'), .first_seen = "2027-01-15"});
        queue_lines(lines_of(2, 100));
        transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{"", 200}; });
        OtherWindow other{dir_};
        c.block(other);

        telemetry::answer(false);  // "Turn off"
        desktop_kit::file_worker::testing::drain();
        EXPECT_NE(telemetry::load_state(dir_).value_or(telemetry::State{}).consent, false) << "not stored yet";
        EXPECT_EQ(telemetry::consent(), false);
        EXPECT_FALSE(telemetry::active());
        pass();
        telemetry::record_at(telemetry::AppStarted{}, now);
        c.unblock(other);
        pass();  // before the retry is due
        EXPECT_EQ(transport_->count(), 0u) << "nothing leaves this process after \"Turn off\"";

        ASSERT_TRUE(desktop_kit::file_worker::finish(30s));
        EXPECT_EQ(telemetry::load_state(dir_).value_or(telemetry::State{}).consent, false);
        EXPECT_FALSE(fs::exists(queue()));
        telemetry::record_at(telemetry::AppStarted{}, now);
        EXPECT_FALSE(fs::exists(queue()));
    }
    telemetry::testing::set_lock_patience(5s);
}

// A close waits for an answer that another window's lock holds up, never for one whose write failed for good: that
// gets one last try at the close and is then left to the run's retries, and the process goes by it until it ends.
TEST_F(Telemetry, ACloseDoesNotWaitForAnAnswerWhoseWriteFailedForGood) {
    struct Case {
        const char* name;
        std::function<void()> block;
        std::function<void()> unblock;
    };
    const std::vector<Case> cases{
        // A folder in the state file's place: the rename over it fails, whoever runs the test.
        {"the state file cannot be replaced",
         [this] {
             fs::remove(state());
             fs::create_directories(state() / "in the way");
         },
         [this] { fs::remove_all(state()); }},
        // A file in the statistics folder's place: the folder can be neither made nor locked.
        {"the statistics folder cannot be made",
         [this] {
             fs::remove_all(dir_);
             std::ofstream(dir_) << "in the way";
         },
         [this] {
             fs::remove(dir_);
             fs::create_directories(dir_);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        telemetry::testing::reset_process_state();
        telemetry::testing::set_login_env({});
        telemetry::save_state(dir_, {.informed = true, .install_id = std::string(32, 'a'), .first_seen = "2027-01-15"});
        c.block();

        telemetry::answer(false);  // "Turn off"
        desktop_kit::file_worker::testing::drain();
        EXPECT_TRUE(desktop_kit::file_worker::finish(30s)) << "the close waited for a write that cannot land";
        EXPECT_EQ(telemetry::consent(), false);
        EXPECT_FALSE(telemetry::active());

        // The retry goes on after such a close: the next close's last try stores the answer once it can.
        c.unblock();
        ASSERT_TRUE(desktop_kit::file_worker::finish(30s));
        EXPECT_EQ(telemetry::load_state(dir_).value_or(telemetry::State{}).consent, false);
    }
}

// The answer counts from the click, before the file worker has got to it.
TEST_F(Telemetry, TurnOffCountsBeforeTheFileWorkerStoresIt) {
    telemetry::save_state(dir_, {.informed = true, .install_id = std::string(32, 'a'), .first_seen = "2027-01-15"});
    auto release = std::make_shared<std::promise<void>>();
    desktop_kit::file_worker::post([busy = release->get_future().share()] { busy.wait(); });
    telemetry::answer(false);
    EXPECT_FALSE(telemetry::active());
    EXPECT_EQ(telemetry::consent(), false);
    EXPECT_EQ(telemetry::load_state(dir_)->consent, std::nullopt) << "the worker is still busy";
    release->set_value();
    desktop_kit::file_worker::testing::drain();
    EXPECT_EQ(telemetry::load_state(dir_)->consent, false);
}

// A batch the endpoint accepted whose lines could not be taken off the queue yet is not sent again, by this process
// or another, and is forgotten once the folder's lock is free.
TEST_F(Telemetry, AnAcceptedBatchIsNeverSentTwice) {
    telemetry::testing::set_lock_patience(100ms);
    sending_allowed();
    queue_lines(lines_of(3, 100));
    auto other = std::make_shared<OtherWindow>(OtherWindow{dir_});
    // The other window takes the lock while our ping is on its way.
    transport_->script([other](const kit_test::Outgoing&) {
        if (!other->lock) other->hold();
        return kit_test::Response{"", 200};
    });
    pass();
    EXPECT_EQ(transport_->count(), 1u);
    EXPECT_EQ(telemetry::parse_queue(read(queue())).lines.size(), 3u) << "the forget could not land yet";
    EXPECT_FALSE(base::files::lock_file(dir_ / "sending.lock", 0ms)) << "no other process sends these lines";
    pass();
    EXPECT_EQ(transport_->count(), 1u) << "nor does this one";

    other->release();
    transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{"", 200}; });
    pass();
    EXPECT_EQ(transport_->count(), 0u);
    EXPECT_FALSE(fs::exists(queue()));
    EXPECT_TRUE(base::files::lock_file(dir_ / "sending.lock", 0ms));

    // Lines queued meanwhile go in the next batch, and only they.
    const auto later = lines_of(1, 120);
    queue_lines(later);
    pass();
    ASSERT_EQ(transport_->count(), 1u);
    EXPECT_EQ(decode_ping(transport_->requests()[0].url)["events"].size(), 1u);
    telemetry::testing::set_lock_patience(5s);
}

// Whatever we could not have made at the sending lock's path is removed, and sending goes on.
TEST_F(Telemetry, ForeignEntriesAtTheSendingLockAreRemoved) {
    const fs::path lock = dir_ / "sending.lock";
    const fs::path outside = home_.path() / "outside";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases{
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"a link to a file", [&] {
             std::ofstream(outside) << "keep\n";
             fs::create_symlink(outside, lock);
         }},
        {"a link to a folder", [&] {
             fs::create_directories(outside.string() + "-folder");
             std::ofstream(outside.string() + "-folder/kept") << "keep\n";
             fs::create_symlink(outside.string() + "-folder", lock);
         }},
        {"a folder", [&] { fs::create_directories(lock / "inside"); }},
    };
    sending_allowed();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queue_lines(lines_of(2, 100));
        transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{"", 200}; });
        c.make();
        pass();
        EXPECT_EQ(transport_->count(), 1u);
        EXPECT_FALSE(fs::exists(queue()));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
        fs::remove(lock);
    }
    EXPECT_EQ(read(outside), "keep\n");
    EXPECT_EQ(read(outside.string() + "-folder/kept"), "keep\n");
}
