// The nine library tools through `call` on a real folder, and the kit server serving them when its record says so.

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/library/edits.hpp"
#include "desktop-kit/tests/colliding_ids.hpp"
#include "desktop-kit/tests/library_folder.hpp"
#include "desktop-kit/src/library/mcp/tools.hpp"
#include "desktop-kit/src/library/store.hpp"
#include "desktop-kit/src/mcp/server.hpp"

namespace library = desktop_kit::library;
namespace tools = desktop_kit::library::mcp;
namespace fs = std::filesystem;
using library::Item;
using library::Kind;
using library::Status;
using tools::Json;

namespace {

// Fixture for the tool tests. Each test gets its own LibraryFolder `lib` for item files and a
// TempDir `media` for the media files the items point at. The tools are called with no folder
// argument, yet the tests write and read `lib` directly and expect the tools to see the same
// items.
class LibraryTools : public ::testing::Test {
protected:
    // Writes a minimal item straight to the library folder with the title "Title of <id>" and
    // `updated` 1 by default. ASSERT_TRUE in a void helper only leaves this helper, so a failed
    // write still lets the calling test go on.
    void store(const std::string& id, Kind kind, Status status, std::string date, std::string app = "zembrik",
               std::uint64_t updated = 1) {
        Item item;
        item.id = id;
        item.app = std::move(app);
        item.kind = kind;
        item.title = "Title of " + id;
        item.status = status;
        item.date = std::move(date);
        item.updated = updated;
        ASSERT_TRUE(library::write(lib.path(), item));
    }

    // The outcome's value, or its message as a JSON string when it failed.
    static Json run(std::string_view name, const Json& arguments) {
        // `call` gives an empty optional for a name it does not know (see the `Get_media` and
        // empty-name checks), so an empty result here is itself a test failure.
        const auto outcome = tools::call(name, arguments);
        EXPECT_TRUE(outcome) << name;
        if (!outcome) return nullptr;
        // A failure comes back as a "failed: ..." string, so an EXPECT_EQ against the expected
        // value prints the tool's message instead of a bare null.
        return outcome->ok() ? outcome->value() : Json("failed: " + outcome->message());
    }
    // The opposite of `run`: returns the failure message. It returns the sentinel "<no failure>"
    // both for an unknown name and for a success, so an expected message never matches by
    // accident.
    static std::string failure(std::string_view name, const Json& arguments) {
        const auto outcome = tools::call(name, arguments);
        if (!outcome || outcome->ok()) return "<no failure>";
        return outcome->message();
    }

    // Item files are written here; `lib / name` and `lib.path()` are used to inspect them byte for
    // byte.
    LibraryFolder lib;
    // Holds the media files that add_media, get_media and the path checks point at, apart from the
    // library folder.
    base::testing::TempDir media;
};

// Collects the "id" of each listed item in order, so tests can compare listing order as a plain
// vector.
std::vector<std::string> ids_of(const Json& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item["id"].get<std::string>());
    return out;
}

// The app's own tool list, one tool named "echo", which the server puts ahead of the nine library
// tools.
Json app_tools() { return Json::array({Json{{"name", "echo"}}}); }
// An object rather than an array: the server must hand back a tool list it cannot extend
// unchanged.
Json no_tools() { return Json{{"not", "a list"}}; }

// The last field is the library flag. The three servers differ only in that flag and in which tool
// list they take.
constexpr desktop_kit::mcp::Server with_library{"kit", "1.0", "App text.", &app_tools, true};
constexpr desktop_kit::mcp::Server without_library{"kit", "1.0", "App text.", &app_tools, false};
constexpr desktop_kit::mcp::Server odd_list{"kit", "1.0", "App text.", &no_tools, true};

// Returns the server's own answer to a line. When the server passes the line on to the app instead
// of answering, it returns the marker string "handed to the app".
Json reply(const desktop_kit::mcp::Server& server, std::string_view line) {
    const auto inbound = server.read(line);
    const auto* answer = std::get_if<desktop_kit::mcp::Inbound::Reply>(&inbound.value);
    return answer != nullptr ? answer->message : Json("handed to the app");
}

}  // namespace

// The table order is part of the contract: tests below index the list by position (0 list_media, 1
// get_media, 4 fulfil_plan, 8 add_media).
TEST(LibraryToolTable, NineToolsInOrderWithTheirSchemas) {
    const auto list = tools::tools();
    std::vector<std::string> names;
    for (const auto& tool : list) names.push_back(tool["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"list_media", "get_media", "calendar", "plan_media", "fulfil_plan",
                                               "set_media_status", "set_media_tags", "set_media_notes", "add_media"}));
    EXPECT_FALSE(list[0]["inputSchema"].contains("required"));
    EXPECT_FALSE(list[2]["inputSchema"].contains("required"));
    EXPECT_EQ(list[1]["inputSchema"]["required"], Json::array({"id"}));
    EXPECT_EQ(list[3]["inputSchema"]["required"], Json::array({"title", "date"}));
    const Json& id_schema = list[1]["inputSchema"]["properties"]["id"];
    // set_media_status, set_media_tags and set_media_notes share get_media's id schema exactly.
    // fulfil_plan's id differs, since there it names the made item.
    for (const std::size_t i : {5u, 6u, 7u}) EXPECT_EQ(list[i]["inputSchema"]["properties"]["id"], id_schema);
    EXPECT_NE(list[4]["inputSchema"]["properties"]["id"], id_schema);
    EXPECT_EQ(list[8]["inputSchema"]["properties"]["paths"],
              (Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Absolute paths."}}));
    EXPECT_TRUE(list[0].dump().starts_with(R"({"description":"Items in the media library every Orvane app shares)"));
    // Compared as an exact dump: keys come out in alphabetical order ("enum" before "type"), so
    // any change to wording or to the enums of list_media's filters breaks this string.
    EXPECT_EQ(list[0]["inputSchema"]["properties"].dump(),
              R"({"app":{"enum":["zembrik","kolvatt","drennix","library"],"type":"string"},)"
              R"("kind":{"enum":["video","audio","image","blog","social"],"type":"string"},)"
              R"("limit":{"description":"Default 50.","type":"integer"},)"
              R"("query":{"description":"Words that must all be in its title, tags, kind, status, network or file )"
              R"(names.","type":"string"},"status":{"enum":["planned","recording","polishing","ready","queued",)"
              R"("posted","published"],"type":"string"}})");
}

TEST(LibraryServer, TheFlagAddsToolsInstructionsAndCalls) {
    const Json listed = reply(with_library, R"({"id":1,"method":"tools/list"})")["result"]["tools"];
    // Ten tools: the app's one "echo" first, then the nine library tools.
    ASSERT_EQ(listed.size(), 10u);
    EXPECT_EQ(listed[0]["name"], "echo");
    EXPECT_EQ(listed[1]["name"], "list_media");
    EXPECT_EQ(reply(without_library, R"({"id":1,"method":"tools/list"})")["result"]["tools"].size(), 1u);
    // With the flag on but a tool list that is not an array, the list is returned as it is, with
    // no library tools added.
    EXPECT_EQ(reply(odd_list, R"({"id":1,"method":"tools/list"})")["result"]["tools"], no_tools());

    // The app's instructions and the library's are joined with one space. With the flag off only
    // the app's text is sent.
    EXPECT_EQ(reply(with_library, R"({"id":1,"method":"initialize"})")["result"]["instructions"],
              "App text. " + std::string(tools::INSTRUCTIONS));
    EXPECT_EQ(reply(without_library, R"({"id":1,"method":"initialize"})")["result"]["instructions"], "App text.");

    // A library tool is answered in place; other names, and library names when the flag is off, reach the app.
    const Json answered =
        reply(with_library, R"({"id":3,"method":"tools/call","params":{"name":"get_media","arguments":null}})");
    // A library tool's failure is a normal result with isError true and the message as text, not a
    // JSON-RPC error. Null arguments still reach the tool, which reports the missing id.
    EXPECT_EQ(answered.dump(),
              R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"id is required","type":"text"}],"isError":true}})");
    // Tool names are matched case-sensitively ("List_media" goes to the app), and a call with no
    // name also goes to the app.
    for (const auto* line : {R"({"id":4,"method":"tools/call","params":{"name":"echo"}})",
                             R"({"id":5,"method":"tools/call","params":{"name":"List_media"}})",
                             R"({"id":6,"method":"tools/call","params":{}})"}) {
        EXPECT_EQ(reply(with_library, line), "handed to the app") << line;
    }
    EXPECT_EQ(reply(without_library, R"({"id":7,"method":"tools/call","params":{"name":"get_media"}})"),
              "handed to the app");
}

TEST_F(LibraryTools, ListFiltersLimitsAndCounts) {
    // 60 videos plus one audio and one blog item make 62 in all, more than the default limit of
    // 50.
    for (int i = 0; i < 60; ++i) store("v" + std::to_string(i), Kind::video, Status::ready, "2026-10-01");
    store("a", Kind::audio, Status::polishing, "2026-11-01", "kolvatt");
    store("b", Kind::blog, Status::queued, "2026-11-03", "drennix");

    // Null arguments mean no filters. "total" counts every match while "items" holds at most 50.
    // The blog item dated 2026-11-03 comes before the audio item of 2026-11-01 and the videos of
    // 2026-10-01.
    const Json all = run("list_media", nullptr);
    EXPECT_EQ(all["total"], 62);
    EXPECT_EQ(all["items"].size(), 50u);
    EXPECT_EQ(all["items"][0]["id"], "b");  // newest date first
    // Arguments that are an array, not an object, are treated like no arguments.
    EXPECT_EQ(run("list_media", Json::array())["items"].size(), 50u);

    // Kind is matched without regard to case ("VIDEO" finds 60) and an unknown kind is ignored
    // (62). Status "Ready" is ignored. App is trimmed but case-sensitive ("Zembrik" finds 0). A
    // limit that is not a non-negative integer falls back to 50, while 0 shows none. Query "v1"
    // matches v1 and v10 to v19, which is 11, and the limit of 3 then shows 3.
    const struct {
        Json arguments;
        std::uint64_t total;
        std::size_t shown;
    } cases[] = {
        {{{"kind", "VIDEO"}}, 60, 50},
        {{{"kind", "movie"}}, 62, 50},
        {{{"status", "Ready"}}, 62, 50},
        {{{"status", "polishing"}}, 1, 1},
        {{{"app", "Zembrik"}}, 0, 0},
        {{{"app", " drennix "}}, 1, 1},
        {{{"limit", 0}}, 62, 0},
        {{{"limit", "x"}}, 62, 50},
        {{{"limit", -1}}, 62, 50},
        {{{"limit", 2.5}}, 62, 50},
        {{{"limit", 1000}}, 62, 62},
        {{{"query", "blog post queued"}}, 1, 1},
        {{{"query", "v1"}, {"limit", 3}}, 11, 3},
    };
    for (const auto& c : cases) {
        const Json listed = run("list_media", c.arguments);
        EXPECT_EQ(listed["total"], c.total) << c.arguments;
        EXPECT_EQ(listed["items"].size(), c.shown) << c.arguments;
    }
    // A limit above 2^64 - 1 arrives as a fraction from the JSON reader and gives the default.
    EXPECT_EQ(run("list_media", Json::parse(R"({"limit":18446744073709551616})"))["items"].size(), 50u);
}

TEST_F(LibraryTools, CalendarWindowsAndGroups) {
    // The timed item has `updated` 5 and the bare one 1. The timed date still groups under its
    // day, 2026-11-04.
    store("timed", Kind::video, Status::ready, "2026-11-04T09:00", "zembrik", 5);
    store("bare", Kind::audio, Status::ready, "2026-11-04", "kolvatt", 1);
    store("first", Kind::blog, Status::posted, "2026-11-02", "drennix");
    store("edge", Kind::blog, Status::posted, "2026-11-09", "drennix");
    store("after", Kind::blog, Status::posted, "2026-11-10", "drennix");
    store("undated", Kind::video, Status::ready, "");

    // "from" is trimmed, and "to" defaults to seven days later: 2026-11-02 gives 2026-11-09. The
    // window includes both ends, so "edge" on the 9th is in while "after" on the 10th and the
    // undated item are out. Days with no items are not listed, hence 3 days.
    const Json week = run("calendar", {{"from", " 2026-11-02 "}});
    EXPECT_EQ(week["from"], "2026-11-02");
    EXPECT_EQ(week["to"], "2026-11-09");
    ASSERT_EQ(week["days"].size(), 3u);
    EXPECT_EQ(week["days"][0]["day"], "2026-11-02");
    EXPECT_EQ(week["days"][1]["day"], "2026-11-04");
    // On a shared day the date-only item comes before the timed one.
    EXPECT_EQ(ids_of(week["days"][1]["items"]), (std::vector<std::string>{"bare", "timed"}));
    EXPECT_EQ(week["days"][2]["day"], "2026-11-09");

    // A one-day window where from equals to is allowed.
    EXPECT_EQ(run("calendar", {{"from", "2026-11-04"}, {"to", "2026-11-04"}})["days"].size(), 1u);
    // The seven days cross a year: 2026-12-30 plus 7 is 2027-01-06.
    EXPECT_EQ(run("calendar", {{"from", "2026-12-30"}})["to"], "2027-01-06");
    // 2028 is a leap year, so 2028-02-25 plus 7 runs through 02-29 and lands on 03-03.
    EXPECT_EQ(run("calendar", {{"from", "2028-02-25"}})["to"], "2028-03-03");
    // A window with no items gives an empty array, not a missing key.
    EXPECT_EQ(run("calendar", {{"from", "2030-01-01"}})["days"], Json::array());

    // Days must be bare, real calendar days: a time part and 02-30 are both refused. A start whose
    // seven-day window would pass 9999-12-31 is refused, not wrapped.
    const struct {
        Json arguments;
        std::string message;
    } failures[] = {
        {{{"from", "2026-11-02"}, {"to", "2026-11-01"}}, "to is before from"},
        {{{"from", "2026-11-02T09:00"}}, "from is a day like 2026-11-02, not 2026-11-02T09:00"},
        {{{"from", "2026-02-30"}}, "from is a day like 2026-11-02, not 2026-02-30"},
        {{{"to", "tomorrow"}}, "to is a day like 2026-11-02, not tomorrow"},
        {{{"from", "9999-12-28"}}, "from is too late a day: the week after it passes 9999-12-31"},
    };
    for (const auto& f : failures) EXPECT_EQ(failure("calendar", f.arguments), f.message) << f.arguments;

    // Without arguments: today through a week later.
    const Json now = run("calendar", nullptr);
    // Only "from" is checked against today, so the test does not depend on when "to" is computed.
    EXPECT_EQ(now["from"], library::today());
}

TEST_F(LibraryTools, PlanMediaArgumentsAndResult) {
    // Each bad argument gets its own message. Only whitespace counts as no title. Dates may be a
    // day or a day with a time.
    const struct {
        Json arguments;
        std::string message;
    } failures[] = {
        {{{"title", "   "}, {"date", "2026-11-04"}}, "title is required"},
        {{{"title", "Idea"}}, "date is required"},
        {{{"title", "Idea"}, {"date", "04/11/2026"}}, "date is a day like 2026-11-04, or 2026-11-04T09:00, not 04/11/2026"},
        {{{"title", "Idea"}, {"date", "2026-11-04"}, {"kind", "movie"}},
         "kind is video, audio, image, blog or social, not movie"},
    };
    for (const auto& f : failures) EXPECT_EQ(failure("plan_media", f.arguments), f.message) << f.arguments;
    // None of the refused calls left an item behind.
    EXPECT_TRUE(library::load_all().empty());

    // The title is trimmed and turned into an id ending "-launch-teaser--2": lowercased, with the
    // space and the '#' each becoming '-'. The date is kept verbatim after its valid start. Kind
    // is matched without regard to case. In tags, the number 7 is dropped but the empty string is
    // kept.
    const Json social = run("plan_media", {{"title", " Launch Teaser #2 "},
                                           {"date", "2026-11-04T09:00 sharp"},
                                           {"kind", "Social"},
                                           {"notes", " the outline "},
                                           {"tags", {"x", 7, ""}}});
    EXPECT_EQ(social["kind"], "social");
    EXPECT_EQ(social["date"], "2026-11-04T09:00 sharp");
    EXPECT_EQ(social["status"], "planned");
    EXPECT_EQ(social["has_notes"], true);
    EXPECT_EQ(social["tags"], Json::array({"x", ""}));
    EXPECT_TRUE(social["id"].get<std::string>().ends_with("-launch-teaser--2")) << social;
    // Without a kind the plan is a video, and its status is always "planned" (checked above).
    EXPECT_EQ(run("plan_media", {{"title", "Clip"}, {"date", "2026-11-05"}})["kind"], "video");
}

TEST_F(LibraryTools, SetStatusRefusesDrennixPostsAndChecksBeforeReading) {
    store("post", Kind::blog, Status::queued, "2026-11-01", "drennix");
    store("drennix-video", Kind::video, Status::ready, "2026-11-01", "drennix");
    store("other-blog", Kind::social, Status::queued, "2026-11-01", "kolvatt");
    // A snapshot of the post's file, to prove the refusal below writes nothing.
    const std::string post_file = base::files::read_file(lib / library::file_name("post")).value();

    // A queued blog post of the app that owns post status cannot have its status set here,
    // whatever status is asked for.
    EXPECT_EQ(failure("set_media_status", {{"id", "post"}, {"status", "posted"}}),
              "a post's status is Drennix's: publish or schedule it there");
    EXPECT_EQ(base::files::read_file(lib / library::file_name("post")).value(), post_file);
    // The status is checked before the item is read: an unknown id with a bad status reports the
    // status. Only with a valid status is the missing item reported.
    EXPECT_EQ(failure("set_media_status", {{"id", "nothing"}, {"status", "done"}}), "no status done");
    EXPECT_EQ(failure("set_media_status", {{"id", "nothing"}, {"status", "ready"}}), "no item nothing");
    EXPECT_EQ(failure("set_media_status", {{"status", "ready"}}), "id is required");
    EXPECT_EQ(failure("set_media_status", {{"id", "post"}}), "status is required");

    // A video of the same app is not refused. Setting status marks it set by hand, moves its date
    // to today, and the result always carries "notes", empty here.
    const Json video = run("set_media_status", {{"id", "drennix-video"}, {"status", "polishing"}});
    EXPECT_EQ(video["status"], "polishing");
    EXPECT_EQ(video["set_by_hand"], true);
    EXPECT_EQ(video["date"], library::today());
    EXPECT_EQ(video["notes"], "");
    // A social item of another app may be set to posted.
    EXPECT_EQ(run("set_media_status", {{"id", "other-blog"}, {"status", "posted"}})["status"], "posted");
}

TEST_F(LibraryTools, TagsAndNotesSetters) {
    store("t", Kind::video, Status::ready, "2026-11-01");
    // Non-string tags are dropped, tags are trimmed and empty ones removed, unlike plan_media,
    // which keeps "".
    EXPECT_EQ(run("set_media_tags", {{"id", "t"}, {"tags", {"a", 3, "", " b "}}})["tags"], Json::array({"a", "b"}));
    // With no "tags" argument the tags are cleared, and an item with none omits the key.
    EXPECT_FALSE(run("set_media_tags", {{"id", "t"}}).contains("tags"));
    // Notes are trimmed. A non-string value clears them, and "has_notes" is present only when they
    // are non-empty.
    const Json noted = run("set_media_notes", {{"id", "t"}, {"notes", "  left to do  "}});
    EXPECT_EQ(noted["notes"], "left to do");
    EXPECT_EQ(noted["has_notes"], true);
    const Json cleared = run("set_media_notes", {{"id", "t"}, {"notes", 5}});
    EXPECT_EQ(cleared["notes"], "");
    EXPECT_FALSE(cleared.contains("has_notes"));
    EXPECT_EQ(failure("set_media_notes", {{"notes", "x"}}), "id is required");
    // For a missing item, the tags edit passes on the file system's error text rather than the "no
    // item" message get_media gives.
    EXPECT_TRUE(failure("set_media_tags", {{"id", "nothing"}}).ends_with("No such file or directory"));
}

TEST_F(LibraryTools, AddMediaChecksEveryPathFirst) {
    const fs::path clip = media / "clip.mp4";
    // A one-byte clip, which is enough for a real file.
    std::ofstream(clip) << "x";
    // A directory named like a video, to show that only regular files are accepted.
    fs::create_directory(media / "folder.mov");
    // Paths must be an array of absolute paths to existing regular files. One bad path among good
    // ones fails the whole call.
    const struct {
        Json arguments;
        std::string message;
    } failures[] = {
        {{{"paths", clip.string()}}, "paths is a list of absolute paths"},
        {nullptr, "paths is a list of absolute paths"},
        {{{"paths", {"clip.mp4"}}}, "clip.mp4 isn't a file, as an absolute path"},
        {{{"paths", {(media / "folder.mov").string()}}}, (media / "folder.mov").string() + " isn't a file, as an absolute path"},
        {{{"paths", {clip.string(), (media / "gone.mp4").string()}}},
         (media / "gone.mp4").string() + " isn't a file, as an absolute path"},
        // The system would see the path only up to the NUL byte: the clip, while another path is stored. The message
        // quotes the path with its control characters replaced.
        {{{"paths", {clip.string() + std::string("\0.mov", 5)}}}, clip.string() + " .mov isn't a file, as an absolute path"},
    };
    for (const auto& f : failures) EXPECT_EQ(failure("add_media", f.arguments), f.message) << f.arguments;
    // Even the call whose first path was a valid clip stored nothing: every path is checked before
    // anything is written.
    EXPECT_TRUE(library::load_all().empty());

    // Non-string entries are skipped. The .mp4 clip is stored with role "video".
    const Json added = run("add_media", {{"paths", {clip.string(), 5}}});
    ASSERT_EQ(added["added"].size(), 1u);
    EXPECT_EQ(added["added"][0]["files"], Json::array({{{"path", clip.string()}, {"role", "video"}}}));
}

TEST_F(LibraryTools, GetShowsNotesAndMissingFiles) {
    Item item;
    item.id = "g";
    item.app = "zembrik";
    item.title = "Three files";
    item.date = "2026-11-01";
    for (const char* name : {"a.mov", "b.mov", "c.mov"}) {
        std::ofstream(media / name) << "x";
        // Role::clip with an empty third field. The three files exist at first so that "missing"
        // can be shown to appear only after one is removed.
        item.files.push_back({media / name, library::Role::clip, {}});
    }
    ASSERT_TRUE(library::write(lib.path(), item));
    // The id is trimmed. With every file present the "missing" key is left out, and "notes" is
    // always present while "has_notes" is not.
    Json got = run("get_media", {{"id", " g "}});
    EXPECT_FALSE(got.contains("missing"));
    EXPECT_EQ(got["notes"], "");
    EXPECT_FALSE(got.contains("has_notes"));
    fs::remove(media / "b.mov");
    got = run("get_media", {{"id", "g"}});
    // Only the removed file is listed, by its full path.
    EXPECT_EQ(got["missing"], Json::array({(media / "b.mov").string()}));
    EXPECT_EQ(failure("get_media", {{"id", "nothing"}}), "no item nothing (list_media gives them)");
    // Unknown names, including a different case or an empty name, give no outcome at all rather
    // than a failure.
    EXPECT_EQ(tools::call("Get_media", {{"id", "g"}}), std::nullopt);
    EXPECT_EQ(tools::call("", nullptr), std::nullopt);
}

TEST_F(LibraryTools, PlanToMadeItemThroughTheTools) {
    store("zembrik:1", Kind::video, Status::polishing, "2026-11-01");
    const Json planned = run("plan_media", {{"title", "Teaser"}, {"date", "2026-11-06"}, {"notes", "outline"},
                                            {"tags", {"launch"}}});
    const std::string plan_id = planned["id"];
    // Arguments are checked in order: plan, then id, then that the two differ, then that the plan
    // is a planned idea.
    EXPECT_EQ(failure("fulfil_plan", {{"id", "zembrik:1"}}), "plan is required");
    EXPECT_EQ(failure("fulfil_plan", {{"plan", plan_id}}), "id is required");
    EXPECT_EQ(failure("fulfil_plan", {{"plan", plan_id}, {"id", plan_id}}),
              plan_id + " is both the plan and the item made for it");
    EXPECT_EQ(failure("fulfil_plan", {{"plan", "zembrik:1"}, {"id", plan_id}}), "zembrik:1 isn't a planned idea");
    // The made item keeps its own status but takes the plan's tags and notes. The plan is removed,
    // so only one item is left.
    const Json made = run("fulfil_plan", {{"plan", plan_id}, {"id", "zembrik:1"}});
    EXPECT_EQ(made["tags"], Json::array({"launch"}));
    EXPECT_EQ(made["has_notes"], true);
    EXPECT_EQ(made["status"], "polishing");
    EXPECT_EQ(run("list_media", nullptr)["total"], 1);
}

TEST_F(LibraryTools, ListKeepsTheFirstItemsInLoadOrder) {
    for (int i = 0; i < 40; ++i) {
        // Dates cycle over seven days and `updated` over 0 to 2, so many items tie on one field
        // but not the other.
        store("v" + std::to_string(i), Kind::video, Status::ready, "2026-10-" + std::to_string(10 + i % 7), "zembrik",
              static_cast<std::uint64_t>(i % 3));
    }
    std::vector<std::string> loaded;
    for (const auto& item : library::load_all()) loaded.push_back(item.id);
    // With no filter, list order is exactly load_all's order, and every limit keeps a prefix of
    // it.
    EXPECT_EQ(ids_of(run("list_media", {{"limit", 1000}})["items"]), loaded);
    for (const int limit : {1, 7, 19}) {
        EXPECT_EQ(ids_of(run("list_media", {{"limit", limit}})["items"]),
                  std::vector<std::string>(loaded.begin(), loaded.begin() + limit))
            << limit;
    }
}

TEST_F(LibraryTools, TheServerQuotesTheLibrarysMessagesCapped) {
    // A message that quotes what it was given (or what a file holds) reaches the assistant capped, without control
    // characters.
    const std::string noisy = "\u001b[2J" + std::string(100'000, 'x');
    // The id is an escape sequence followed by 100,000 characters. The server's error text must
    // come back under 400 bytes and with the ESC byte removed.
    Json call = {{"id", 8}, {"method", "tools/call"}, {"params", {{"name", "get_media"}, {"arguments", {{"id", noisy}}}}}};
    const Json answered = reply(with_library, call.dump());
    ASSERT_EQ(answered["result"]["isError"], true) << answered.dump().substr(0, 300);
    const std::string text = answered["result"]["content"][0]["text"];
    EXPECT_LT(text.size(), 400u) << text.substr(0, 300);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // The cap already holds in the tool's own message, before the server handles it.
    EXPECT_LT(failure("get_media", {{"id", "x"}}).size(), 400u);
}

// Real files whose ids share an item file: the tools never answer, edit or replace one item for the other.
TEST_F(LibraryTools, FilesWhoseIdsShareAFileNeverStandForEachOther) {
    // Two real media files whose library ids map to the same item file name.
    const CollidingMediaFiles clips;
    const std::string a = clips.first_id();
    const std::string b = clips.second_id();
    // The message that each refused access must give, word for word.
    const std::string refused =
        library::file_name(a) + " holds " + a + ", not " + b + ": the two ids share one file name";

    // The call is refused as a whole, yet the first clip's item is stored, as the listing below
    // shows.
    EXPECT_EQ(failure("add_media", {{"paths", {clips.first().string(), clips.second().string()}}}), refused);
    EXPECT_EQ(ids_of(run("list_media", nullptr)["items"]), std::vector<std::string>{a});
    // Editing a through its own id works, and the check at the end shows b's refused edit left
    // these notes alone.
    EXPECT_EQ(run("set_media_notes", {{"id", a}, {"notes", "a's own"}})["notes"], "a's own");

    // Reading b finds a's file and answers "no item" instead of showing a.
    EXPECT_EQ(failure("get_media", {{"id", b}}), "no item " + b + " (list_media gives them)");
    EXPECT_EQ(failure("set_media_notes", {{"id", b}, {"notes", "b's"}}), refused);
    EXPECT_EQ(failure("add_media", {{"paths", {clips.second().string()}}}), refused);
    // A hand-over between the two ids is refused in either role, as neither could be written
    // without replacing the other.
    EXPECT_EQ(failure("fulfil_plan", {{"plan", b}, {"id", a}}),
              b + " and " + a + " share one file name: neither can be handed to the other");
    const Json kept = run("get_media", {{"id", a}});
    EXPECT_EQ(kept["notes"], "a's own");
    EXPECT_EQ(kept["files"], Json::array({{{"path", clips.first().string()}, {"role", "video"}}}));
}

// What a message quotes (a path it was given, a text a file holds) is capped where it is quoted: the assistant reads
// the message's own words to the end, the reader's place included.
TEST_F(LibraryTools, LongQuotesLeaveTheMessagesOwnWordsWhole) {
    // Sends a tools/call through the server and returns the error text, checking that it is an
    // error.
    const auto answer_text = [](const Json& arguments, std::string_view tool) {
        const Json call = {{"id", 9}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}};
        const Json answered = reply(with_library, call.dump());
        EXPECT_EQ(answered["result"]["isError"], true) << answered.dump().substr(0, 300);
        return answered["result"]["content"][0]["text"].get<std::string>();
    };
    const std::string long_path = "/" + std::string(5000, 'p') + ".mp4";
    const std::string path_message = answer_text({{"paths", {long_path}}}, "add_media");
    // The quoted path is cut to its first 300 characters ("/" plus 299 'p') with an ellipsis, and
    // the rest of the message follows whole.
    EXPECT_EQ(path_message, "/" + std::string(299, 'p') + "\u2026 isn't a file, as an absolute path");

    // A raw item file whose status is 5,000 's' characters, which the file reader rejects as an
    // unknown value.
    std::ofstream(lib / library::file_name("long")) << R"({"id":"long","app":"kolvatt","kind":"audio","title":"t",)"
                                                     << R"("status":")" << std::string(5000, 's') << R"(","date":""})";
    const std::string reader_message = answer_text({{"id", "long"}, {"tags", {"x"}}}, "set_media_tags");
    EXPECT_TRUE(reader_message.starts_with("unknown variant `" + std::string(300, 's') + "\u2026`, expected one of"))
        << reader_message;
    // The reader's position is kept whole: 66 bytes come before the status text, so 66 + 5,000 + 1
    // = 5,067 is the column of its closing quote.
    EXPECT_TRUE(reader_message.ends_with("`published` at line 1 column 5067")) << reader_message;
}

// A stored path holding a NUL byte names, for the system, a file it does not hold: such a file is no item, and the
// real file can still be added.
TEST_F(LibraryTools, AStoredPathHoldingANulIsNoItem) {
    const fs::path clip = media / "clip.mp4";
    std::ofstream(clip) << "x";
    // The stored path is the clip's path, then an escaped NUL, then ".mov".
    std::ofstream(lib / library::file_name("z")) << R"({"id":"z","app":"zembrik","kind":"video","title":"t",)"
                                                  << R"("status":"ready","date":"","files":[{"path":")" << clip.string()
                                                  << R"(\u0000.mov","role":"clip"}]})";
    // get_media treats the file as no item at all.
    EXPECT_EQ(failure("get_media", {{"id", "z"}}), "no item z (list_media gives them)");
    // An edit reads the file and reports the reader's refusal of the NUL path.
    EXPECT_TRUE(failure("set_media_tags", {{"id", "z"}, {"tags", {"x"}}})
                    .starts_with("invalid value: a path holding a NUL character, expected a path string at line 1"));
    const Json added = run("add_media", {{"paths", {clip.string()}}});
    ASSERT_EQ(added["added"].size(), 1u) << added;
    // The real clip gets the id "library:" followed by its path.
    EXPECT_EQ(added["added"][0]["id"], "library:" + clip.string());
}

namespace {

// A tools/call through the server with the library on, as a client sends it: the reply, which must fit in the line a
// client reads whatever it says.
Json served(std::string_view tool, const Json& arguments) {
    // Request id 21. The check below requires that the whole reply, plus the byte that ends its
    // line, fits in max_answer_line_bytes.
    const Json line = {{"id", 21}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}};
    const Json answered = reply(with_library, line.dump());
    EXPECT_LE(desktop_kit::mcp::message_text(answered).size() + 1, desktop_kit::mcp::max_answer_line_bytes) << tool;
    return answered["result"];
}

// Tool results carry their text in the first content entry.
std::string text_of(const Json& result) { return result["content"][0]["text"].get<std::string>(); }
// Expects success and parses the text, since a successful result's text is the tool's JSON value.
Json value_of(const Json& result) {
    EXPECT_EQ(result["isError"], false) << text_of(result).substr(0, 300);
    return Json::parse(text_of(result));
}

}  // namespace

// An item another app stored within the file cap but too large for get_media to send: an edit that would leave it so
// is refused whole, one that makes it sendable again goes ahead, and the listings still show it.
TEST_F(LibraryTools, EditsOfAnItemTooLargeToSendAreRefusedWhole) {
    Item big;
    big.id = "kolvatt:big";
    big.app = "kolvatt";
    big.kind = Kind::audio;
    big.title = "Long one";
    big.status = Status::polishing;
    big.date = "2026-11-04";
    // 12u << 20 is 12,582,912 bytes of notes. library::write accepts this, but get_media cannot
    // send it.
    big.notes = std::string(12u << 20, 'n');
    ASSERT_TRUE(library::write(lib.path(), big));
    store("small", Kind::video, Status::ready, "2026-11-03");
    const fs::path file = lib / library::file_name(big.id);
    // Read with a 64 MiB cap so the whole file can be compared after each refusal.
    const std::string before = base::files::read_file(file, 64u << 20).value();

    // Neither edit shortens the notes, so each would leave the item too large to send.
    const Json edits[][2] = {{"set_media_tags", {{"id", big.id}, {"tags", {"x"}}}},
                             {"set_media_status", {{"id", big.id}, {"status", "ready"}}}};
    for (const auto& [tool, arguments] : edits) {
        const Json refused = served(tool.get<std::string>(), arguments);
        EXPECT_EQ(refused["isError"], true) << tool;
        const std::string why = text_of(refused);
        EXPECT_TRUE(why.starts_with("nothing was changed: kolvatt:big would be too large to send: ")) << why;
        EXPECT_TRUE(why.ends_with(" bytes, more than the 10420224 an MCP client reads in one message")) << why;
        // The file is byte-identical after each refusal: "nothing was changed" holds.
        EXPECT_TRUE(base::files::read_file(file, 64u << 20).value() == before) << tool;
    }
    const Json got = served("get_media", {{"id", big.id}});
    EXPECT_EQ(got["isError"], true);
    EXPECT_TRUE(text_of(got).starts_with("the answer is too large to send: ")) << text_of(got);
    // The listing still includes the big item, in newest-first order, with nothing left out.
    const Json listed = value_of(served("list_media", nullptr));
    EXPECT_EQ(ids_of(listed["items"]), (std::vector<std::string>{big.id, "small"}));
    EXPECT_FALSE(listed.contains("left_out"));
    // From 2026-11-01 the days are 11-03 (small) and 11-04 (big), so the big item is the second
    // day's only item.
    const Json days = value_of(served("calendar", {{"from", "2026-11-01"}}))["days"];
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(ids_of(days[1]["items"]), std::vector<std::string>{big.id});

    // Replacing the notes makes the item small enough to send, so this edit goes ahead. Afterwards
    // get_media answers with the same value, and the tags edit refused above now succeeds.
    const Json shortened = value_of(served("set_media_notes", {{"id", big.id}, {"notes", "Trimmed."}}));
    EXPECT_EQ(shortened["notes"], "Trimmed.");
    EXPECT_EQ(value_of(served("get_media", {{"id", big.id}})), shortened);
    EXPECT_EQ(value_of(served("set_media_tags", {{"id", big.id}, {"tags", {"x"}}}))["tags"], Json::array({"x"}));
}

// Plans handed one after another to one item: the hand-over that would make the item too large to send is refused,
// and that plan stays on the calendar.
TEST_F(LibraryTools, AHandOverThatWouldMakeTheItemTooLargeToSendIsRefused) {
    store("made", Kind::video, Status::ready, "2026-11-02");
    for (int i = 1; i <= 3; ++i) {
        Item plan;
        plan.id = "plan:" + std::to_string(i) + "-x";
        plan.app = "library";
        plan.title = "Idea " + std::to_string(i);
        plan.status = Status::planned;
        plan.date = "2026-11-0" + std::to_string(i + 2);
        // Each plan carries 4,000,000 bytes of notes made of one letter, with dates 2026-11-03 to
        // 11-05.
        plan.notes = std::string(4'000'000, static_cast<char>('a' + i));
        ASSERT_TRUE(library::write(lib.path(), plan));
    }
    EXPECT_EQ(value_of(served("fulfil_plan", {{"plan", "plan:1-x"}, {"id", "made"}}))["has_notes"], true);
    // After two hand-overs the notes are 4,000,000 + 4,000,000 + 2 = 8,000,002 bytes, as checked
    // at the end.
    EXPECT_EQ(value_of(served("fulfil_plan", {{"plan", "plan:2-x"}, {"id", "made"}}))["id"], "made");
    const std::string before = base::files::read_file(lib / library::file_name("made"), 64u << 20).value();

    // A third 4,000,000 bytes would pass the send limit, so the hand-over is refused.
    const Json refused = served("fulfil_plan", {{"plan", "plan:3-x"}, {"id", "made"}});
    EXPECT_EQ(refused["isError"], true);
    EXPECT_TRUE(text_of(refused).starts_with("nothing was changed: made would be too large to send: "))
        << text_of(refused).substr(0, 300);
    EXPECT_TRUE(base::files::read_file(lib / library::file_name("made"), 64u << 20).value() == before);
    // The refused plan's file is still there, so it stays on the calendar.
    EXPECT_TRUE(fs::exists(lib / library::file_name("plan:3-x")));
    EXPECT_EQ(value_of(served("get_media", {{"id", "made"}}))["notes"].get<std::string>().size(), 8'000'002u);
}

// No item, however large, keeps the listings from answering with the others: what the answer cannot hold is left out,
// in order, and counted.
TEST_F(LibraryTools, ListingsLeaveOutWhatTheirAnswerCannotHold) {
    // ASSERT_TRUE inside this lambda only returns from the lambda. `fill` adjusts one field before
    // the write.
    const auto stored_with = [&](const std::string& id, const std::string& date, auto&& fill) {
        Item item;
        item.id = id;
        item.app = "zembrik";
        item.title = "Take " + id;
        item.status = Status::ready;
        item.date = date;
        item.updated = 1;
        fill(item);
        ASSERT_TRUE(library::write(lib.path(), item));
    };
    // Too large to show on its own: 10,000 tags of 1,100 bytes.
    stored_with("tagged", "2026-11-06", [](Item& item) { item.tags.assign(10'000, std::string(1100, 't')); });
    // Each fits alone, two of them together, not three.
    const std::pair<std::string, std::string> wide[] = {
        {"wide1", "2026-11-05"}, {"wide2", "2026-11-04"}, {"wide3", "2026-11-03"}};
    for (const auto& [id, date] : wide) {
        // 4,000,000-byte titles: any two fit one answer, three do not.
        stored_with(id, date, [](Item& item) { item.title = std::string(4'000'000, 'w'); });
    }
    stored_with("small", "2026-11-02", [](Item&) {});

    // Newest first: tagged (11-06) cannot be shown alone and is left out, wide1 and wide2 fill the
    // answer, wide3 is left out, and small still fits. So total is 5, three are shown and two left
    // out.
    const Json listed = value_of(served("list_media", nullptr));
    EXPECT_EQ(listed["total"], 5);
    EXPECT_EQ(ids_of(listed["items"]), (std::vector<std::string>{"wide1", "wide2", "small"}));
    EXPECT_EQ(listed["left_out"], 2);
    // When nothing is left out, the "left_out" key is absent.
    const Json query = value_of(served("list_media", {{"query", "small"}}));
    EXPECT_EQ(ids_of(query["items"]), std::vector<std::string>{"small"});
    EXPECT_FALSE(query.contains("left_out"));

    // Earliest first: small, wide3, wide2 fit, while wide1 (a third wide one) and tagged do not,
    // which is 2 left out over 3 days.
    const Json calendar = value_of(served("calendar", {{"from", "2026-11-01"}}));
    std::vector<std::string> shown;
    for (const auto& day : calendar["days"]) {
        for (const auto& id : ids_of(day["items"])) shown.push_back(id);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"small", "wide3", "wide2"}));
    EXPECT_EQ(calendar["days"].size(), 3u);
    EXPECT_EQ(calendar["left_out"], 2);
}

// A folder of large and small items, some large enough that two of them never fit one answer, in more than two
// answers' worth: each listing shows and counts what filling its answer in order gives, whatever order the folder
// hands the items over in. Two dates longer than a date's usual length share their first hundred bytes.
TEST_F(LibraryTools, ListingsOfLargeAndSmallItemsShowWhatFillingInOrderGives) {
    const auto stored = [&](const std::string& id, std::size_t title_bytes, const std::string& date,
                            Status status = Status::ready) {
        Item item;
        item.id = id;
        item.app = "zembrik";
        // A title_bytes of 0 gives a short title. Otherwise the title alone sets the item's size.
        item.title = title_bytes == 0 ? "Take " + id : std::string(title_bytes, 'w');
        item.status = status;
        item.date = date;
        item.updated = 1;
        ASSERT_TRUE(library::write(lib.path(), item));
    };
    // A 111-byte date. d2 adds one byte, so both share their first hundred bytes and still fall on
    // day 2026-11-05.
    const std::string long_date = "2026-11-05T" + std::string(100, 'x');
    stored("w7", 7'000'000, "2026-11-06T12:00");
    stored("w6", 6'000'000, "2026-11-07");
    stored("w5", 5'000'000, "2026-11-05T09:00", Status::posted);
    stored("w4", 4'000'000, "2026-11-05");
    stored("w3", 3'000'000, "2026-11-04", Status::posted);
    stored("w2", 2'000'000, "2026-11-03");
    stored("s1", 0, "2026-11-06");
    stored("s2", 0, "2026-11-02");
    stored("s3", 0, "2026-11-09");
    stored("d1", 0, long_date);
    stored("d2", 0, long_date + "a");

    // In load order: s3 w6 w7 s1 d2 d1 w5 w4 w3 w2 s2.
    const struct {
        Json arguments;
        std::vector<std::string> shown;
        std::uint64_t total, left_out;
    } lists[] = {
        {Json::object(), {"s3", "w6", "s1", "d2", "d1", "w4", "s2"}, 11, 4},
        {{{"limit", 3}}, {"s3", "w6"}, 11, 1},
        {{{"limit", 8}}, {"s3", "w6", "s1", "d2", "d1", "w4"}, 11, 2},
        {{{"status", "posted"}}, {"w5", "w3"}, 2, 0},
    };
    // Filling in load order: 6,000,000 plus 4,000,000 fit, 6,000,000 plus 5,000,000 do not. So w7,
    // w5, w3 and w2 are left out (4). With limit 3 only s3, w6 and w7 are candidates, so w7 is the
    // one left out. With limit 8, w7 and w5 are. The two posted ones, 8,000,000 together, both
    // fit.
    for (const auto& c : lists) {
        const Json listed = run("list_media", c.arguments);
        EXPECT_EQ(ids_of(listed["items"]), c.shown) << c.arguments;
        EXPECT_EQ(listed["total"], c.total) << c.arguments;
        EXPECT_EQ(listed.value("left_out", std::uint64_t{0}), c.left_out) << c.arguments;
    }

    // Earliest first: s2 w2 w3 w4 w5 d1 d2 s1 w7 w6, and s3 past the week.
    const struct {
        // From 11-01 the week ends 11-08, so s3 is outside. 2+3+4 million fit, but adding w5's 5
        // million does not, and w7 and w6 then do not either (3 left out). For 11-05 to 11-07, w4
        // and w5 total 9 million and fit, while w7 and w6 are left out (2).
        Json arguments;
        std::vector<std::string> days;  // each day, then its items
        std::uint64_t left_out;
    } calendars[] = {
        {{{"from", "2026-11-01"}},
         {"2026-11-02", "s2", "2026-11-03", "w2", "2026-11-04", "w3", "2026-11-05", "w4", "d1", "d2", "2026-11-06",
          "s1"},
         3},
        {{{"from", "2026-11-05"}, {"to", "2026-11-07"}}, {"2026-11-05", "w4", "w5", "d1", "d2", "2026-11-06", "s1"}, 2},
    };
    // A day's string is followed by its items' ids, so day grouping and item order are checked
    // together.
    for (const auto& c : calendars) {
        const Json calendar = run("calendar", c.arguments);
        std::vector<std::string> days;
        for (const auto& day : calendar["days"]) {
            days.push_back(day["day"].get<std::string>());
            for (const auto& id : ids_of(day["items"])) days.push_back(id);
        }
        EXPECT_EQ(days, c.days) << c.arguments;
        EXPECT_EQ(calendar.value("left_out", std::uint64_t{0}), c.left_out) << c.arguments;
    }
}

// Tags past what an item holds are refused before anything is written.
TEST_F(LibraryTools, TagsPastWhatAnItemHoldsAreRefused) {
    store("k", Kind::video, Status::ready, "2026-11-02");
    const std::string before = base::files::read_file(lib / library::file_name("k"), 1u << 20).value();
    // 10,001 tags, one more than an item holds. The message names the file that would have been
    // written.
    const std::string why = failure("set_media_tags", {{"id", "k"}, {"tags", std::vector<std::string>(10'001, "t")}});
    EXPECT_EQ(why,
              "writing " + (lib / library::file_name("k")).string() + ": too many tags: an item holds at most 10000");
    // The file is unchanged, so the refusal comes before any write.
    EXPECT_EQ(base::files::read_file(lib / library::file_name("k"), 1u << 20).value(), before);
}

// Files whose added items would not fit in one answer: none of them is added.
TEST_F(LibraryTools, AddMediaWhoseAnswerWouldNotFitAddsNothing) {
    // Fifteen 250-character directory levels make each clip's path about 3,800 bytes long. Every
    // added item repeats that path, so 1,500 of them cannot fit one answer.
    fs::path deep = media.path();
    for (int i = 0; i < 15; ++i) deep /= std::string(250, static_cast<char>('a' + i));
    fs::create_directories(deep);
    Json paths = Json::array();
    for (int i = 0; i < 1500; ++i) {
        const fs::path clip = deep / ("clip-" + std::to_string(i) + ".mp4");
        std::ofstream(clip) << "x";
        paths.push_back(clip.string());
    }
    const std::string why = failure("add_media", {{"paths", paths}});
    // The message begins with the first item that would be added and ends with the size refusal.
    EXPECT_TRUE(why.starts_with("nothing was added: with library:" + media.path().string())) << why.substr(0, 300);
    EXPECT_TRUE(why.ends_with(" the answer would be too large to send: more than the 10420224 bytes an MCP client "
                              "reads in one message"))
        << why.substr(0, 300);
    // Nothing was written: the library folder is empty or was never created.
    EXPECT_TRUE(fs::is_empty(lib.path()) || !fs::exists(lib.path()));

    // The first 1,000 of the same paths fit one answer and are all added.
    paths.erase(paths.begin() + 1000, paths.end());
    EXPECT_EQ(run("add_media", {{"paths", paths}})["added"].size(), 1000u);
}
