// The MEXC listing-date cache file: reading, writing, and two writers at once.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/testing/temp_home.hpp"
#include "veltrano-core/src/scanner/dates.hpp"
#include "veltrano-core/src/scanner/json_cursor.hpp"

namespace veltrano_core::scanner {
namespace {

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ScannerDates, RoundTripAndCompactForm) {
    base::testing::TempDir dir;
    const auto settings = dir.path() / "a" / "quintaro";  // missing folders are created
    const ListingDates dates{{"PEPEUSDT", 1'700'000'000}, {"OLDUSDT", std::nullopt}, {"NEGUSDT", -5},
                             {"Q\"UOTE", std::numeric_limits<std::int64_t>::max()}};
    save_dates(settings, dates);
    EXPECT_EQ(load_dates(settings), dates);
    const std::string text = *base::files::read_file(dates_path(settings));
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"OLDUSDT\":null"), std::string::npos);
    EXPECT_NE(text.find("\"PEPEUSDT\":1700000000"), std::string::npos);
    EXPECT_EQ(dates_path(settings).filename(), "mexc_listing_dates.json");

    save_dates(settings, {});
    EXPECT_EQ(*base::files::read_file(dates_path(settings)), "{}");
}

TEST(ScannerDates, UnreadableFilesReadAsEmpty) {
    base::testing::TempDir dir;
    EXPECT_TRUE(load_dates(dir.path()).empty());  // no file
    const char* bad[] = {"{\"A\":\"1\"}", "{\"A\":1.5}", "{\"A\":1e3}", "[1]", "{\"A\":1", "",
                         "{\"A\":99999999999999999999}", "{\"A\":true}", "{\"A\":1} x"};
    for (const char* text : bad) {
        write_text(dates_path(dir.path()), text);
        EXPECT_TRUE(load_dates(dir.path()).empty()) << text;
    }
    write_text(dates_path(dir.path()), " {\"A\" : 1 , \"B\":null}\n");
    EXPECT_EQ(load_dates(dir.path()), (ListingDates{{"A", 1}, {"B", std::nullopt}}));
}

// The cache holds one entry per MEXC symbol ever dated; a file with more entries than any reply may list is refused
// like any unreadable one, and the symbols are dated again.
TEST(ScannerDates, AFilePastTheEntryBoundReadsAsEmpty) {
    base::testing::TempDir dir;
    const auto cache_of = [](std::size_t entries) {
        std::string text = "{";
        for (std::size_t i = 0; i < entries; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":null";
        return text + "}";
    };
    write_text(dates_path(dir.path()), cache_of(JsonCursor::max_entries));
    EXPECT_EQ(load_dates(dir.path()).size(), JsonCursor::max_entries);
    write_text(dates_path(dir.path()), cache_of(JsonCursor::max_entries + 1));
    EXPECT_TRUE(load_dates(dir.path()).empty());
}

TEST(ScannerDates, SaveFailureIsAWarningAndKeepsTheOldFile) {
    base::testing::TempDir dir;
    // A regular file where the settings folder should be: the folder cannot be made (root can't be refused otherwise).
    write_text(dir.path() / "file", "x");
    {
        base::log::Capture capture;
        save_dates(dir.path() / "file" / "quintaro", {{"A", 1}});
        EXPECT_TRUE(capture.contains(base::log::Level::warn, "veltrano_core::scanner",
                                     "scanner: could not save MEXC listing dates: "));
    }
    // A folder where the file should be: the write fails, the folder stays.
    std::filesystem::create_directories(dates_path(dir.path()));
    base::log::Capture capture;
    save_dates(dir.path(), {{"A", 1}});
    EXPECT_TRUE(capture.contains(base::log::Level::warn, "veltrano_core::scanner",
                                 "scanner: could not save MEXC listing dates: "));
    EXPECT_TRUE(std::filesystem::is_directory(dates_path(dir.path())));
}

TEST(ScannerDates, TwoWritersNeverLeaveATornFile) {
    // Two scanners (here two threads) rewrite the whole cache while a third reads it: every read must see one
    // writer's complete map.
    base::testing::TempDir dir;
    ListingDates first, second;
    for (int i = 0; i < 2000; ++i) {
        first["FIRST" + std::to_string(i) + "USDT"] = 1'700'000'000 + i;
        second["SECOND" + std::to_string(i) + "USDT"] = std::nullopt;
    }
    save_dates(dir.path(), first);
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0, reads = 0;
    std::thread reader([&] {
        while (!stop) {
            const ListingDates seen = load_dates(dir.path());
            if (seen != first && seen != second) ++torn;
            ++reads;
        }
    });
    std::thread writer_a([&] {
        for (int i = 0; i < 12; ++i) save_dates(dir.path(), first);
    });
    std::thread writer_b([&] {
        for (int i = 0; i < 12; ++i) save_dates(dir.path(), second);
    });
    writer_a.join();
    writer_b.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace veltrano_core::scanner
