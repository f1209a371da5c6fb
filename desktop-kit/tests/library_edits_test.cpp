// The library's edits on a real folder: plans and their hand-over, files added where they lie, the setters, and the
// item rules (kinds by extension, search, gone files).

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/library/edits.hpp"
#include "desktop-kit/tests/colliding_ids.hpp"
#include "desktop-kit/tests/library_folder.hpp"
#include "desktop-kit/src/library/store.hpp"

namespace library = desktop_kit::library;
namespace fs = std::filesystem;
using library::Item;
using library::Kind;
using library::Status;

namespace {

// Each test gets a fresh library folder, which LibraryFolder's constructor names through
// ORVANE_LIBRARY, plus a separate temporary folder for media. Files being added therefore never
// lie among item files.
class LibraryEdits : public ::testing::Test {
protected:
    // Every file of the library folder with its bytes.
    std::map<std::string, std::string> folder_bytes() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::directory_iterator(lib.path())) {
            // Each file is read up to 64 MiB (64 << 20 = 67,108,864 bytes), well above the 16 MiB
            // item cap used below, so even an oversized item file compares whole. A file that
            // cannot be read shows as "?" instead of being dropped.
            out[entry.path().filename().string()] = base::files::read_file(entry.path(), 64u << 20).value_or("?");
        }
        return out;
    }
    // Puts an item's bytes into the file of another id, as a copy made by hand would.
    void store_as(const Item& item, const std::string& file_id) {
        // This writes the JSON straight to the other id's file name and bypasses library::write,
        // so the name and the id inside the file disagree.
        std::ofstream(lib / library::file_name(file_id)) << library::to_json(item).value();
    }

    // Stores through library::write into the test folder and returns the item, so the test can
    // keep comparing against it.
    Item store(Item item) {
        EXPECT_TRUE(library::write(lib.path(), item));
        return item;
    }
    fs::path media(const std::string& name) {
        const fs::path path = files / name;
        std::ofstream(path) << "media";
        return path;
    }

    LibraryFolder lib;
    base::testing::TempDir files;
};

// Builds a ready video item by default. The fixed app, title and date let tests tell the stored
// values apart from what an edit changes.
Item item(std::string id, Kind kind = Kind::video, Status status = Status::ready) {
    Item out;
    out.id = std::move(id);
    out.app = "zembrik";
    out.kind = kind;
    out.title = "Take one";
    out.status = status;
    out.date = "2026-10-01";
    return out;
}

}  // namespace

// slug lowercases letters and digits of any script and turns every other character into one dash
// each, with no trimming or collapsing. For example, "Launch Teaser #2" gives "launch", a dash for
// the space, "teaser", a dash for the space and another for "#", then "2": "launch-teaser--2".
TEST(LibrarySlug, LowerCasedLettersAndDigitsAndADashForEverythingElse) {
    EXPECT_EQ(library::slug("Launch Teaser #2"), "launch-teaser--2");
    EXPECT_EQ(library::slug(" Straße Ünï 3 "), "-straße-ünï-3-");
    EXPECT_EQ(library::slug("ΟΔΟΣ/東京٣"), "οδος-東京٣");
    EXPECT_EQ(library::slug("a\u0301"), "a-");  // a combining accent is neither a letter nor a digit
    // An empty title gives an empty slug.
    EXPECT_EQ(library::slug(""), "");
}

// Kind::of decides by the final extension, ignoring case, so "a.b.Opus" counts only "Opus" and
// ".gif" counts as video. The following give nullopt: a name that is only a dotted extension, no
// extension, a path ending in a separator, and an extension that is not UTF-8.
TEST(LibraryRules, KindsByExtensionAndStatusKeys) {
    const std::pair<const char*, std::optional<Kind>> cases[] = {
        {"/m/clip.MOV", Kind::video},  {"song.flac", Kind::audio}, {"cover.heic", Kind::image},
        {"anim.gif", Kind::video},     {"notes.txt", std::nullopt}, {"/m/.mov", std::nullopt},
        {"noext", std::nullopt},       {"a.b.Opus", Kind::audio},  {"/dir.mp4/", std::nullopt},
        {"x.\xFF", std::nullopt},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(Kind::of(path), kind) << path;
    // Status keys match exactly; letter case and surrounding spaces make a key unknown.
    EXPECT_EQ(Status::from_key("ready"), Status::ready);
    EXPECT_EQ(Status::from_key("Ready"), std::nullopt);
    EXPECT_EQ(Status::from_key(" ready"), std::nullopt);
}

// matches: every word of the query must be found in what the item shows, ignoring case, including
// beyond ASCII ("été" finds "ÉTÉ"). The cases show that the app, notes and url are not searched.
// An empty or whitespace-only query, including an ideographic space, matches every item.
TEST(LibraryRules, MatchingSearchesLabelsTagsNetworkAndFileNamesOnly) {
    Item blog = item("b", Kind::blog, Status::queued);
    blog.title = "Why We Ship";
    Item take = item("t", Kind::video, Status::polishing);
    take.files = {{"/media/Take1.MOV", library::Role::source, {}}, {"/", library::Role::other, {}}};
    take.tags = {"Launch", "ÉTÉ"};
    take.network = "YouTube";
    take.notes = "outline";
    take.url = "https://outline.example";
    const struct {
        const Item& item;
        std::string_view query;
        bool matches;
    } cases[] = {
        {blog, "blog post", true},   {blog, "ship QUEUED", true}, {take, "blog post", false},
        {take, "polishing take1", true}, {take, "été launch", true}, {take, "  \u3000 ", true},
        {take, "", true},            {take, "outline", false},    {take, "youtube video", true},
        {take, "t", true},           {take, "ready", false},      {take, "zembrik", false},
    };
    // A failing case prints the item id and the query.
    for (const auto& c : cases) EXPECT_EQ(c.item.matches(c.query), c.matches) << c.item.id << ": " << c.query;
}

// plan trims the title, date and notes but keeps tags exactly. The id ends with the slug of the
// title as given, so the trailing space becomes the final dash. Only the "plan:" prefix and the
// slug suffix are checked, because the middle part comes from the clock.
TEST_F(LibraryEdits, PlansAreNamedAfterTheClockAndTheTitle) {
    const auto planned = library::plan(Kind::audio, "Launch Teaser #2 ", " 2026-11-04T09:00 ", " outline ", {" x "});
    ASSERT_TRUE(planned) << planned.error().to_string();
    EXPECT_TRUE(planned->id.starts_with("plan:")) << planned->id;
    EXPECT_TRUE(planned->id.ends_with("-launch-teaser--2-")) << planned->id;
    EXPECT_EQ(planned->title, "Launch Teaser #2");
    EXPECT_EQ(planned->date, "2026-11-04T09:00");
    EXPECT_EQ(planned->notes, "outline");
    EXPECT_EQ(planned->tags, std::vector<std::string>{" x "});
    EXPECT_EQ(planned->app, "library");
    EXPECT_EQ(planned->status, Status::planned);
    EXPECT_EQ(planned->auto_status, Status::planned);
    // The plan is stored at once, and get returns an equal item.
    EXPECT_EQ(*library::get(planned->id), *planned);
}

// fulfil merges the plan into the made item and deletes the plan's file. The made item keeps its
// own status, title and date.
TEST_F(LibraryEdits, FulfilMovesNotesTagsAndLinksAndRemovesThePlan) {
    struct Case {
        std::string plan_notes;
        std::string made_notes;
        std::string merged;
    };
    // Notes are joined as the plan's, a blank line, then the made item's. When either side is
    // empty, the separator is left out.
    const Case cases[] = {{"outline", "final", "outline\n\nfinal"}, {"outline", "", "outline"}, {"", "final", "final"}};
    for (const auto& c : cases) {
        // The same ids are reused on each pass. store overwrites the made item and writes again
        // the plan file that the previous pass removed.
        Item plan = item("plan:1-x", Kind::video, Status::planned);
        plan.app = "library";
        plan.notes = c.plan_notes;
        plan.tags = {"a", "b"};
        plan.links = {{"drennix", "plan link", "d://1", {}}, {"drennix", "new", "d://2", {}}};
        plan.title = "Plan title";
        store(plan);
        Item made = item("zembrik:7", Kind::video, Status::polishing);
        made.notes = c.made_notes;
        made.tags = {"b"};
        made.links = {{"kolvatt", "own", "d://1", {}}};
        store(made);

        const auto result = library::fulfil("plan:1-x", "zembrik:7");
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(result->notes, c.merged);
        // The made item's tags come first, then any plan tags not already present, so "b" appears
        // once.
        EXPECT_EQ(result->tags, (std::vector<std::string>{"b", "a"}));
        // Links are merged by target. The plan's link to the target the made item already has is
        // dropped, and its link to a new target is appended.
        ASSERT_EQ(result->links.size(), 2u);
        EXPECT_EQ(result->links[0].label, "own");
        EXPECT_EQ(result->links[1].target, "d://2");
        EXPECT_EQ(result->status, Status::polishing);
        EXPECT_EQ(result->title, "Take one");
        EXPECT_EQ(result->date, "2026-10-01");
        EXPECT_FALSE(fs::exists(lib / library::file_name("plan:1-x")));
        EXPECT_EQ(*library::get("zembrik:7"), *result);
    }
}

TEST_F(LibraryEdits, FulfilRefusesWhatIsNotAPlanAndOneIdForBoth) {
    store(item("ready-one"));
    Item plan = item("plan:1-x", Kind::video, Status::planned);
    plan.notes = "outline";
    store(plan);
    // A snapshot of the plan's bytes, used to show that a refused call left the plan untouched.
    const std::string plan_file = base::files::read_file(lib / library::file_name("plan:1-x")).value();

    // The first id must name an item whose status is planned.
    const auto not_planned = library::fulfil("ready-one", "plan:1-x");
    ASSERT_FALSE(not_planned);
    EXPECT_EQ(not_planned.error().to_string(), "ready-one isn't a planned idea");

    // Using one id for both sides is refused before anything is written.
    const auto itself = library::fulfil("plan:1-x", "plan:1-x");
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error().to_string(), "plan:1-x is both the plan and the item made for it");
    EXPECT_EQ(base::files::read_file(lib / library::file_name("plan:1-x")).value(), plan_file);

    // For a missing made item, the error is the file system's message from reading its file, and
    // the plan stays.
    const auto missing = library::fulfil("plan:1-x", "nothing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().ends_with("No such file or directory")) << missing.error().to_string();
    EXPECT_TRUE(fs::exists(lib / library::file_name("plan:1-x")));
}

// add_files skips files whose extension has no kind without failing, so notes.txt and .mov yield
// no item and four items come back. The role follows the kind: a .gif is both a video kind and a
// video role.
TEST_F(LibraryEdits, AddFilesKindsRolesAndFilesAlreadyThere) {
    const auto added = library::add_files({media("clip.MOV"), media("song.flac"), media("cover.heic"),
                                           media("notes.txt"), media("anim.gif"), media(".mov")});
    ASSERT_TRUE(added) << added.error().to_string();
    ASSERT_EQ(added->size(), 4u);
    const std::pair<Kind, library::Role> expected[] = {{Kind::video, library::Role::video},
                                                       {Kind::audio, library::Role::audio},
                                                       {Kind::image, library::Role::image},
                                                       {Kind::video, library::Role::video}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*added)[i].kind, expected[i].first) << i;
        EXPECT_EQ((*added)[i].files.at(0).role, expected[i].second) << i;
        EXPECT_EQ((*added)[i].status, Status::ready);
        EXPECT_EQ((*added)[i].date, library::today());
        EXPECT_EQ((*added)[i].app, "library");
    }
    // The id is "library:" followed by the path as given, and the title is the file name without
    // its extension.
    EXPECT_EQ((*added)[0].id, "library:" + (files / "clip.MOV").string());
    EXPECT_EQ((*added)[0].title, "clip");

    // The same files again, one of them through a symbolic link and one through a path with extra separators.
    fs::create_symlink(files / "song.flac", files / "link.flac");
    // A symbolic link to a stored file and a path with a doubled separator are both recognised as
    // files already present. Nothing is returned, and the library keeps four items.
    const auto again = library::add_files({files / "link.flac", fs::path(files.path().string() + "//cover.heic")});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(library::load_all().size(), 4u);

    // Within one call: a path given twice merges into one item; another path to the same file adds nothing more.
    const fs::path fresh = media("fresh.mp3");
    fs::create_symlink(fresh, files / "fresh-link.mp3");
    // The same path given twice comes back twice under one id. The link to that file adds nothing,
    // so the library grows by exactly one.
    const auto twice = library::add_files({fresh, fresh, files / "fresh-link.mp3"});
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->size(), 2u);
    EXPECT_EQ((*twice)[0].id, (*twice)[1].id);
    EXPECT_EQ(library::load_all().size(), 5u);
}

// The second file's item name is already taken by bytes that do not parse. Reading that file
// fails, the first file's item stays written, and the third is never reached.
TEST_F(LibraryEdits, AddFilesStoresTheFilesBeforeOneThatFailsAndNoneAfterIt) {
    const fs::path first = media("first.mp4");
    const fs::path broken = media("broken.mp4");
    const fs::path last = media("last.mp4");
    const std::string broken_file = library::file_name("library:" + broken.string());
    std::ofstream(lib / broken_file) << "not an item";

    const auto added = library::add_files({first, broken, last});
    ASSERT_FALSE(added);
    // The error carries the reader's position, so it comes from parsing the existing file.
    EXPECT_NE(added.error().to_string().find("at line 1"), std::string::npos) << added.error().to_string();
    const auto items = library::load_all();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "library:" + first.string());
    EXPECT_EQ(items[0].files.at(0).path, first);
    const auto bytes = folder_bytes();
    EXPECT_EQ(bytes.size(), 2u) << "the item of the first file and the broken one, no temporary file";
    // The broken file keeps its bytes; the failed add did not overwrite it.
    EXPECT_EQ(bytes.at(broken_file), "not an item");
}

// The file is written by hand with members this reader does not know: chapters, and a peak on a
// file. Three setters then rewrite it in turn.
TEST_F(LibraryEdits, SettersChangeOneThingAndKeepWhatANewerAppWrote) {
    const std::string newer =
        "{\"id\":\"k\",\"app\":\"kolvatt\",\"kind\":\"audio\",\"title\":\"Ep\",\"status\":\"planned\",\"auto\":\"planned\","
        "\"date\":\"2026-01-01\",\"chapters\":[{\"at\":0,\"title\":\"Intro\"}],"
        "\"files\":[{\"path\":\"/m/ep.wav\",\"role\":\"audio\",\"peak\":-0.5}]}";
    {
        std::ofstream(lib / library::file_name("k")) << newer;
    }
    ASSERT_TRUE(library::set_status("k", Status::recording));
    ASSERT_TRUE(library::set_tags("k", {" a ", "", "b", "a", "\u00A0"}));
    ASSERT_TRUE(library::set_notes("k", "  to do \n"));
    const auto stored = library::get("k");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, Status::recording);
    // set_status marks the status as manual and keeps the stored automatic status beside it.
    EXPECT_TRUE(stored->manual);
    EXPECT_EQ(stored->auto_status, Status::planned);
    EXPECT_EQ(stored->date, library::today());
    EXPECT_EQ(stored->tags, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(stored->notes, "to do");
    EXPECT_GT(stored->updated, 0u);
    const std::string text = base::files::read_file(lib / library::file_name("k")).value();
    // The unknown members survive all three rewrites, re-indented in the writer's two-space
    // layout.
    EXPECT_NE(text.find("  \"chapters\": [\n    {\n      \"at\": 0,\n      \"title\": \"Intro\"\n    }\n  ]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("      \"role\": \"audio\",\n      \"peak\": -0.5\n"), std::string::npos) << text;

    // Notes that are only whitespace are stored as empty.
    ASSERT_TRUE(library::set_notes("k", " \n "));
    EXPECT_EQ(library::get("k")->notes, "");
    // A missing item fails with the file system's message; no file is created.
    const auto gone = library::set_tags("missing", {});
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().to_string().ends_with("No such file or directory")) << gone.error().to_string();
}

// missing() lists, in order, the files whose paths no longer exist, including one under a folder
// that is itself gone. The existing a.mov is left out.
TEST_F(LibraryEdits, MissingListsTheFilesThatAreGone) {
    Item take = item("t");
    take.files = {{media("a.mov"), library::Role::source, {}},
                  {files / "gone.mov", library::Role::clip, {}},
                  {files / "no-folder" / "b.mov", library::Role::clip, {}}};
    const auto gone = take.missing();
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0].path, files / "gone.mov");
    EXPECT_EQ(gone[1].path, files / "no-folder" / "b.mov");
}

// A file holding another item's id, as a copy made by hand leaves it, would be written back under that id's name (over
// the other item, or over the plan that fulfil then removes): no edit takes it, and the folder stays as it was.
TEST_F(LibraryEdits, AnItemInAnotherItemsFileIsRefusedWithTheReadersMessage) {
    Item a = item("A");
    a.notes = "A's own notes";
    store(a);
    Item plan = item("plan:1-x", Kind::video, Status::planned);
    plan.notes = "outline";
    store(plan);
    store_as(a, "B");        // B's file says "id": "A"
    store_as(plan, "C");     // C's file holds the plan
    store_as(plan, "plan:2-y");
    const auto before = folder_bytes();

    // For held id "A", the closing quote stands at column 9 + 1 + 1 = 11.
    const auto refused = [](const std::string& held, const std::string& file_id) {
        // The id's closing quote: line 2 is `  "id": "{id}",`.
        return "invalid value: the id of " + library::file_name(held) + ", expected the id of " +
               library::file_name(file_id) + " at line 2 column " + std::to_string(9 + held.size() + 1);
    };
    // Success maps to "done", so an edit that wrongly succeeds shows up as a mismatched message
    // rather than a crash on error().
    const auto message = [](const base::Status& status) { return status ? "done" : status.error().to_string(); };
    const auto made = [](const base::Result<Item>& result) { return result ? "done" : result.error().to_string(); };
    EXPECT_EQ(message(library::set_notes("B", "B's notes")), refused("A", "B"));
    EXPECT_EQ(message(library::set_tags("B", {"x"})), refused("A", "B"));
    EXPECT_EQ(message(library::set_status("B", Status::posted)), refused("A", "B"));
    // fulfil reads the made item's file as well, so B's mismatch refuses it even though the plan
    // is sound.
    EXPECT_EQ(made(library::fulfil("plan:1-x", "B")), refused("A", "B"));
    EXPECT_EQ(made(library::fulfil("plan:1-x", "C")), refused("plan:1-x", "C"));
    // Here the plan side is wrong: plan:2-y's file holds plan:1-x.
    EXPECT_EQ(made(library::fulfil("plan:2-y", "A")), refused("plan:1-x", "plan:2-y"));
    EXPECT_EQ(made(library::upsert_in(lib.path(), item("B"))), refused("A", "B"));
    // No refused edit wrote anything, and no temporary file was left behind.
    EXPECT_EQ(folder_bytes(), before);

    // The readers pass it over too: B is no item, and the listing holds A and the plan once each.
    EXPECT_FALSE(library::get("B"));
    std::vector<std::string> listed;
    for (const auto& stored : library::load_all()) listed.push_back(stored.id);
    std::sort(listed.begin(), listed.end());
    // load_all passes over B, C and plan:2-y, so each real item is listed once, under its own
    // file.
    EXPECT_EQ(listed, (std::vector<std::string>{"A", "plan:1-x"}));
}

// Ids whose file names are equal: an edit or an add through the id the file does not hold is refused naming both, and
// nothing is replaced or merged; a plan is never handed to an item that shares its file.
TEST_F(LibraryEdits, IdsThatShareAFileAreRefusedNamingBoth) {
    // The two paths come from the two colliding folders. The ASSERT below confirms that their ids
    // give one file name.
    const fs::path first = fs::path(colliding_folders[0]) / "clip.mp4";
    const fs::path second = fs::path(colliding_folders[1]) / "clip.mp4";
    const std::string a = "library:" + first.string();
    const std::string b = "library:" + second.string();
    const std::string name = library::file_name(a);
    ASSERT_EQ(library::file_name(b), name);
    const auto refused = [&](const std::string& held, const std::string& asked) {
        return name + " holds " + held + ", not " + asked + ": the two ids share one file name";
    };
    const auto message = [](const auto& result) { return result ? "done" : result.error().to_string(); };

    // Both paths in one call: the first is stored, the second refused.
    EXPECT_EQ(message(library::add_files({first, second})), refused(a, b));
    ASSERT_EQ(library::load_all().size(), 1u);
    Item stored = library::load_all()[0];
    EXPECT_EQ(stored.files, (std::vector<library::File>{{first, library::Role::video, {}}}));
    // Distinct notes make any later overwrite by b visible in the folder bytes.
    stored.notes = "a's own";
    store(stored);
    const auto before = folder_bytes();

    EXPECT_EQ(message(library::add_files({second})), refused(a, b));
    EXPECT_EQ(message(library::set_notes(b, "b's")), refused(a, b));
    EXPECT_EQ(message(library::set_tags(b, {"x"})), refused(a, b));
    EXPECT_EQ(message(library::set_status(b, Status::posted)), refused(a, b));
    EXPECT_EQ(folder_bytes(), before);

    // A plan in the shared file, handed either way.
    Item plan = item(b, Kind::video, Status::planned);
    plan.notes = "outline";
    const fs::path plans = files / "plans";
    ASSERT_TRUE(library::write(plans, plan));
    const auto shared = [](const std::string& plan_id, const std::string& item_id) {
        return plan_id + " and " + item_id + " share one file name: neither can be handed to the other";
    };
    EXPECT_EQ(message(library::fulfil_in(plans, b, a)), shared(b, a));
    EXPECT_EQ(message(library::fulfil_in(plans, a, b)), shared(a, b));
    // Both refusals leave the plan folder holding exactly the plan.
    EXPECT_EQ(library::load_in(plans), std::vector<Item>{plan});
}

// One cap holds for every read and write of an item: an edit whose item would pass it is refused before anything is
// written, and a file past it, as another writer could leave it, is no item for the edits either.
TEST_F(LibraryEdits, OneSizeCapForEveryReadAndWrite) {
    // Each item holds 9 MiB of notes and passes the cap alone. Merged by fulfil, the notes come to
    // about 18 MiB, past the cap of 16 << 20 = 16,777,216 bytes.
    const std::string nine_mib(9u << 20, 'n');
    Item plan = item("plan:1-x", Kind::video, Status::planned);
    plan.notes = nine_mib;
    store(plan);
    Item made = item("made");
    made.notes = nine_mib;
    store(made);
    const auto before = folder_bytes();
    constexpr std::size_t cap = 16u << 20;
    const std::string over = "larger than " + std::to_string(cap) + " bytes";

    // The refusal comes at writing, naming the made item's file, and the plan is not removed.
    const auto fulfilled = library::fulfil("plan:1-x", "made");
    ASSERT_FALSE(fulfilled);
    EXPECT_EQ(fulfilled.error().to_string(), "writing " + (lib / library::file_name("made")).string() + ": " + over);
    // Notes of exactly cap bytes push the file over the cap, because the rest of the JSON adds
    // bytes around them.
    const auto noted = library::set_notes("made", std::string(cap, 'x'));
    ASSERT_FALSE(noted);
    EXPECT_TRUE(noted.error().to_string().ends_with(over)) << noted.error().to_string();
    EXPECT_EQ(folder_bytes(), before);

    // Written directly past the cap, as another writer could leave it.
    Item huge = item("huge");
    huge.notes = std::string(cap, 'h');
    store_as(huge, "huge");
    const std::string huge_bytes = base::files::read_file(lib / library::file_name("huge"), 64u << 20).value();
    // The reader refuses it, so load_all lists only the two items under the cap.
    EXPECT_FALSE(library::get("huge"));
    EXPECT_EQ(library::load_all().size(), 2u);
    const auto tagged = library::set_tags("huge", {"x"});
    ASSERT_FALSE(tagged);
    // The edit fails at reading, so nothing is written back over the huge file.
    EXPECT_EQ(tagged.error().to_string(), "reading " + (lib / library::file_name("huge")).string() + ": " + over);
    EXPECT_EQ(base::files::read_file(lib / library::file_name("huge"), 64u << 20).value(), huge_bytes);
}
