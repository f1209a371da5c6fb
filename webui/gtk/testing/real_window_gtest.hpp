#pragma once
// The process's one real window as a GoogleTest environment, and the short helpers the tests call. A failed page
// script is a test failure where it happened; a window that does not open fails every test.
//
//   int main(int argc, char** argv) {
//       ::testing::InitGoogleTest(&argc, argv);
//       ::testing::AddGlobalTestEnvironment(new webui::gtk::testing::RealWindowEnvironment(
//           [] { return webui::gtk::testing::RealWindow::Options{.window = {...}}; }));
//       return RUN_ALL_TESTS();
//   }
//
// Header-only, so the library itself needs no GoogleTest (the benchmarks use it too).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "webui/gtk/testing/real_window.hpp"

namespace webui::gtk::testing {

namespace detail {
inline std::unique_ptr<RealWindow>& environment_window() {
    static std::unique_ptr<RealWindow> window;
    return window;
}
}  // namespace detail

class RealWindowEnvironment : public ::testing::Environment {
public:
    // `make_options` runs at set-up, after the environments added before this one.
    explicit RealWindowEnvironment(std::function<RealWindow::Options()> make_options)
        : make_options_(std::move(make_options)) {}

    void SetUp() override {
        auto options = make_options_();
        if (!options.on_failure) options.on_failure = [](const std::string& what) { ADD_FAILURE() << what; };
        auto opened = RealWindow::open(std::move(options));
        ASSERT_TRUE(opened) << opened.error().to_string();
        detail::environment_window() = std::move(*opened);
    }
    void TearDown() override { detail::environment_window().reset(); }

private:
    std::function<RealWindow::Options()> make_options_;
};

// The environment's window; only while tests run.
inline RealWindow& real_window() { return *detail::environment_window(); }
inline Runtime& rt() { return real_window().runtime(); }
inline std::string js(const std::string& code) { return real_window().js(code); }
inline nlohmann::json js_json(const std::string& code) { return real_window().js_json(code); }
inline std::string body_html() { return real_window().body_html(); }
inline bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = expected_within) {
    return real_window().settle_until(done, timeout);
}
inline void settle_for(std::chrono::milliseconds span) { real_window().settle_for(span); }

// A screenshot that must come out as a real picture; says where it went.
inline void screenshot(const std::filesystem::path& path) {
    auto st = real_window().screenshot(path);
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_GT(std::filesystem::file_size(path), 1000u) << path;
    std::printf("screenshot: %s\n", path.c_str());
}

}  // namespace webui::gtk::testing
