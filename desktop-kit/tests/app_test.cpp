// The identity record is stored once and stays.

#include <gtest/gtest.h>

#include "desktop-kit/src/app.hpp"

TEST(AppRecord, TheFirstRecordStaysAndALaterOneIsDropped) {
    // This test owns the process-wide cell: nothing else in this executable sets it.
    EXPECT_EQ(desktop_kit::app::get(), nullptr);
    desktop_kit::app::init({"first", "First", "1.0", "one", nullptr});
    desktop_kit::app::init({"second", "Second", "2.0", "two", nullptr});
    const desktop_kit::app::App* app = desktop_kit::app::get();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->id, "first");
    EXPECT_EQ(app->version, "1.0");
    EXPECT_EQ(app->folder, "one");
}
