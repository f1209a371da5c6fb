// The identity record is stored once and stays.

#include <gtest/gtest.h>

#include "desktop-kit/src/app.hpp"
#include "desktop-kit/tests/kit_fixture.hpp"

TEST(AppRecord, TheFirstRecordStaysAndALaterOneIsDropped) {
    // Every test of this executable names the app the same way; whichever call came first, its record must stay.
    kit_test::name_app();
    const desktop_kit::app::App* kept = desktop_kit::app::get();
    ASSERT_NE(kept, nullptr);
    const std::string id(kept->id), version(kept->version), folder(kept->folder);
    desktop_kit::app::init({"second", "Second", "2.0", "two", nullptr});
    const desktop_kit::app::App* app = desktop_kit::app::get();
    EXPECT_EQ(app, kept);
    EXPECT_EQ(app->id, id);
    EXPECT_EQ(app->version, version);
    EXPECT_EQ(app->folder, folder);
    EXPECT_NE(app->id, "second");
}
