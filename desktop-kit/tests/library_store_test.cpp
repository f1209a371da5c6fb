// The library folder: where it is, file names, load order, atomic writes, the producer merge, and a second process
// rewriting items while this one lists and edits.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/testing/eventually.hpp"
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

// Builds a ready video item for the app "zembrik" titled "Take"; tests change only the id, the
// date and the updated stamp through it, so load order and merges turn on those three alone.
Item make(std::string id, std::string date = "2026-11-02", std::uint64_t updated = 1) {
    Item item;
    item.id = std::move(id);
    item.app = "zembrik";
    item.kind = Kind::video;
    item.title = "Take";
    item.status = Status::ready;
    item.date = std::move(date);
    item.updated = updated;
    return item;
}

// A file that cannot be read comes back as "<unreadable>", so a comparison against expected text
// fails and prints that marker rather than stopping the test.
std::string slurp(const fs::path& path) { return base::files::read_file(path).value_or("<unreadable>"); }

std::vector<std::string> ids(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

// Members are built in declaration order, so the temporary HOME exists before the library folder
// does; the first test relies on library::dir() naming the folder's path until ORVANE_LIBRARY is
// changed.
class LibraryStore : public ::testing::Test {
protected:
    base::testing::TempHome home;  // HOME and no XDG_* for the folder rules
    LibraryFolder folder;
};

}  // namespace

// The lookup order shown here: a set ORVANE_LIBRARY wins even when empty (giving ".") or relative
// (kept as written); unset, XDG_DATA_HOME/orvane/library if that is set, else
// HOME/.local/share/orvane/library.
TEST_F(LibraryStore, FolderComesFromTheVariableWheneverItIsSet) {
    EXPECT_EQ(library::dir(), folder.path());
    ::setenv("ORVANE_LIBRARY", "", 1);
    EXPECT_EQ(library::dir(), fs::path("."));  // the working folder
    ::setenv("ORVANE_LIBRARY", "relative/lib", 1);
    EXPECT_EQ(library::dir(), fs::path("relative/lib"));
    ::unsetenv("ORVANE_LIBRARY");
    EXPECT_EQ(library::dir(), home.path() / ".local" / "share" / "orvane" / "library");
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(library::dir(), fs::path("/srv/data/orvane/library"));
    ::unsetenv("XDG_DATA_HOME");
    // Reading tools never create the folder.
    EXPECT_TRUE(library::load_all().empty());
    EXPECT_FALSE(library::get("x"));
    // The library folder under the temporary HOME does not exist at this point, so loading and
    // getting must report nothing without creating any part of that path.
    EXPECT_FALSE(fs::exists(home.path() / ".local"));
}

// Each file name is a fixed hex hash plus ".json", which the checks below expect to be 21
// characters, whatever separators, parent steps or newlines the id holds.
TEST_F(LibraryStore, FileNamesAreTheFnvHashOfTheIdAndNeverThePath) {
    EXPECT_EQ(library::file_name(""), "cbf29ce484222325.json");
    EXPECT_EQ(library::file_name("a"), "af63dc4c8601ec8c.json");
    for (const std::string id : {"../../x", "/etc/passwd", "a/b", "..", "plan:1-x\n"}) {
        ASSERT_TRUE(library::write(folder.path(), make(id)));
        const fs::path file = folder / library::file_name(id);
        EXPECT_TRUE(fs::is_regular_file(file)) << id;
        EXPECT_EQ(library::get(id)->id, id);
    }
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().filename().string().size(), 21u) << entry.path();
        ++entries;
    }
    // Exactly five entries, one per id, so none of those ids made a subfolder or a second file in
    // the folder.
    EXPECT_EQ(entries, 5u);
}

TEST_F(LibraryStore, WrittenFilesAreIndentedAndEndAtTheBrace) {
    // Writing into a folder that does not exist yet creates the missing levels, here both "new"
    // and "deeper".
    ASSERT_TRUE(library::write(folder.path() / "new" / "deeper", make("a")));
    const std::string text = slurp(folder / "new" / "deeper" / library::file_name("a"));
    EXPECT_TRUE(text.starts_with("{\n  \"id\": \"a\",\n")) << text;
    EXPECT_TRUE(text.ends_with("\n}")) << text;
}

// Expected order: newest date first, equal dates by the later updated stamp ("newer, updated
// later" at 5 before "newer" at 1), "2026-11-02T09:00" before "2026-11-02" as the longer string,
// and the empty date last despite its stamp of 99.
TEST_F(LibraryStore, LoadsNewestDateFirstAndPassesOverWhatIsNotAnItem) {
    ASSERT_TRUE(library::write(folder.path(), make("older", "2026-10-30", 9)));
    ASSERT_TRUE(library::write(folder.path(), make("newer", "2026-11-02", 1)));
    ASSERT_TRUE(library::write(folder.path(), make("newer, updated later", "2026-11-02", 5)));
    ASSERT_TRUE(library::write(folder.path(), make("undated", "", 99)));
    ASSERT_TRUE(library::write(folder.path(), make("timed", "2026-11-02T09:00", 0)));
    const std::string valid = slurp(folder / library::file_name("older"));
    // Each of these holds a valid item but must be skipped: an upper-case extension, temporary
    // names, a bare ".json", a folder named like an item and a truncated object.
    std::ofstream(folder / "x.JSON") << valid;
    std::ofstream(folder / "x.123.tmp") << valid;
    std::ofstream(folder / ".0123456789abcdef.json.tmp-Ab12Cd") << valid;
    std::ofstream(folder / ".json") << valid;
    fs::create_directory(folder / "y.json");
    std::ofstream(folder / "z.json") << "{\"id\": \"damaged\"";

    EXPECT_EQ(ids(library::load_in(folder.path())),
              (std::vector<std::string>{"timed", "newer, updated later", "newer", "older", "undated"}));
    EXPECT_TRUE(library::load_in(folder / "missing").empty());
}

// Merge rules checked here: tags become a sorted set ({"b","a","b"} with {"a"} gives {"a","b"}), a
// link with the same target takes the incoming label while other stored links stay, and fields the
// producer leaves out (notes, url) keep their stored values.
TEST_F(LibraryStore, UpsertMergesWhatTheProducerDoesNotKnow) {
    Item stored = make("take");
    stored.tags = {"b", "a", "b"};
    stored.links = {{"drennix", "old label", "d://1", {}}, {"drennix", "second", "d://2", {}}};
    stored.notes = "kept notes";
    stored.url = "https://example.com";
    ASSERT_TRUE(library::write(folder.path(), stored));

    Item incoming = make("take");
    incoming.tags = {"a"};
    incoming.links = {{"kolvatt", "new label", "d://1", {}}};
    incoming.files = {{"/m/take.mov", library::Role::source, {}}};
    const auto merged = library::upsert_in(folder.path(), incoming);
    ASSERT_TRUE(merged) << merged.error().to_string();
    EXPECT_EQ(merged->tags, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(merged->links.size(), 2u);
    EXPECT_EQ(merged->links[0].label, "new label");
    EXPECT_EQ(merged->links[1].target, "d://2");
    EXPECT_EQ(merged->notes, "kept notes");
    EXPECT_EQ(merged->url, "https://example.com");
    EXPECT_EQ(merged->auto_status, Status::ready);
    EXPECT_EQ(*library::get("take"), *merged);

    // Handed over again unchanged: the file is not touched and keeps its stamp.
    const auto before = base::files::stamp(folder / library::file_name("take"));
    // Upserting the same item again changes nothing, so neither the updated stamp nor the file's
    // stamp moves.
    const auto again = library::upsert_in(folder.path(), incoming);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->updated, merged->updated);
    EXPECT_EQ(base::files::stamp(folder / library::file_name("take")), before);
}

// Each case stores a hand-set item dated 2026-01-01, then upserts the producer's version dated
// 2026-11-02.
TEST_F(LibraryStore, UpsertStatusRulesForMediaAndPosts) {
    struct Case {
        const char* what;
        Kind kind;
        Status stored;
        std::optional<Status> stored_auto;
        Status incoming;
        Status kept;
    };
    const Case cases[] = {
        {"a published video reported ready again keeps published", Kind::video, Status::published, Status::posted,
         Status::ready, Status::published},
        {"a status set back by hand stands while the producer repeats itself", Kind::audio, Status::recording,
         Status::ready, Status::ready, Status::recording},
        {"a producer moving past the status set by hand wins", Kind::image, Status::recording, Status::polishing,
         Status::ready, Status::ready},
        {"without an auto status only a later status wins", Kind::video, Status::queued, std::nullopt, Status::ready,
         Status::queued},
        {"a post always takes the producer's status", Kind::blog, Status::published, Status::posted, Status::queued,
         Status::queued},
        {"a social post too", Kind::social, Status::posted, std::nullopt, Status::planned, Status::planned},
    };
    for (const auto& c : cases) {
        Item stored = make(c.what, "2026-01-01");
        stored.kind = c.kind;
        stored.status = c.stored;
        stored.auto_status = c.stored_auto;
        // Marking the stored item as set by hand lets the cases show when that flag survives the
        // merge.
        stored.manual = true;
        ASSERT_TRUE(library::write(folder.path(), stored));
        Item incoming = make(c.what, "2026-11-02");
        incoming.kind = c.kind;
        incoming.status = c.incoming;
        const auto merged = library::upsert_in(folder.path(), incoming);
        ASSERT_TRUE(merged) << c.what;
        EXPECT_EQ(merged->status, c.kept) << c.what;
        // Whatever status is kept, auto_status always records what the producer sent.
        EXPECT_EQ(merged->auto_status, c.incoming) << c.what;
        // The stored status stands only when it is kept and differs from the incoming one; then
        // its date and manual flag stay too. In the third case, recording with auto polishing
        // meets ready, ready wins, so the date becomes 2026-11-02 and manual turns false.
        const bool stored_stands = c.kept == c.stored && c.kept != c.incoming;
        EXPECT_EQ(merged->date, stored_stands ? "2026-01-01" : "2026-11-02") << c.what;
        EXPECT_EQ(merged->manual, stored_stands) << c.what;
    }
}

// An item file that fails to parse (the unknown kind "hologram") blocks upserts and both edit
// calls, and its bytes are left exactly as they were.
TEST_F(LibraryStore, AStoredFileThatDoesNotReadIsNeverReplaced) {
    const fs::path file = folder / library::file_name("take");
    const std::string damaged = "{\"id\": \"take\", \"app\": \"zembrik\", \"kind\": \"hologram\"}";
    std::ofstream(file) << damaged;
    const auto result = library::upsert_in(folder.path(), make("take"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "unknown variant `hologram`, expected one of `video`, `audio`, `image`, `blog`, `social` at line 1 "
              "column 51");
    EXPECT_FALSE(library::set_status_in(folder.path(), "take", Status::posted));
    EXPECT_FALSE(library::set_tags_in(folder.path(), "take", {"x"}));
    EXPECT_EQ(slurp(file), damaged);
}

// Two ids whose hashes are equal share one file: it stands for the id it holds, and the other id neither reads it
// nor replaces it, alone or in a batch.
TEST_F(LibraryStore, IdsThatShareAFileNeverStandForEachOther) {
    // The two ids come from entries whose hashes are equal, which the assert below checks before
    // anything relies on it.
    const std::string a = std::string("library:") + colliding_folders[0];
    const std::string b = std::string("library:") + colliding_folders[1];
    const std::string name = library::file_name(a);
    ASSERT_EQ(library::file_name(b), name);
    const std::string refused = name + " holds " + a + ", not " + b + ": the two ids share one file name";
    // Turns success into "done", so a failed expectation prints what the call actually returned.
    const auto message = [](const auto& result) { return result ? "done" : result.error().to_string(); };

    Item stored = make(a);
    stored.notes = "a's own";
    ASSERT_TRUE(library::write(folder.path(), stored));
    const std::string before = slurp(folder.path() / name);
    EXPECT_FALSE(library::get(b));
    EXPECT_EQ(message(library::read_in(folder.path(), b)), refused);
    EXPECT_EQ(message(library::read_existing_in(folder.path(), b)), refused);
    EXPECT_EQ(message(library::upsert_in(folder.path(), make(b))), refused);
    EXPECT_EQ(slurp(folder.path() / name), before);
    ASSERT_TRUE(library::get(a));
    EXPECT_EQ(library::get(a)->notes, "a's own");

    // A fresh folder keeps the batch check apart from the file written above; b is refused inside
    // the batch before commit, so only a is written.
    const fs::path fresh = folder.path() / "fresh";
    library::WriteBatch batch(fresh);
    ASSERT_TRUE(batch.upsert(make(a)));
    EXPECT_EQ(message(batch.upsert(make(b))), refused);
    ASSERT_TRUE(batch.commit());
    EXPECT_EQ(ids(library::load_in(fresh)), std::vector<std::string>{a});
}

// Paths that do not exist still compare by their components once repeated and trailing slashes are
// dropped; existing ones compare after symlinks and "." or ".." are resolved, and a missing path
// never matches an existing file.
TEST_F(LibraryStore, SameFileByComponentsOrCanonicalPath) {
    EXPECT_TRUE(library::same_file("/nowhere//b/", "/nowhere/b"));
    EXPECT_FALSE(library::same_file("/nowhere/a", "/nowhere/b"));
    const fs::path real = folder / "clip.mov";
    std::ofstream(real) << "x";
    fs::create_symlink(real, folder / "link.mov");
    EXPECT_TRUE(library::same_file(real, folder / "link.mov"));
    fs::create_directory(folder / "sub");
    EXPECT_TRUE(library::same_file(folder / "." / "clip.mov", folder / "sub" / ".." / "clip.mov"));
    EXPECT_FALSE(library::same_file(folder / "gone.mov", real));
}

// A sibling app in another process rewrites its items over and over while this process lists the folder and edits
// items of its own: every listing holds every item whole, and no edit is lost.
TEST_F(LibraryStore, ASecondProcessRewritingItemsNeverTearsOrLosesOne) {
    // The child rewrites its eight items for 60 rounds with notes from 40 to 2000 bytes, so a
    // listing that caught a file half-written would fail to read it and come up short.
    constexpr int theirs = 8;
    constexpr int mine = 4;
    for (int i = 0; i < theirs; ++i) ASSERT_TRUE(library::write(folder.path(), make("theirs-" + std::to_string(i))));
    for (int i = 0; i < mine; ++i) ASSERT_TRUE(library::write(folder.path(), make("mine-" + std::to_string(i))));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves with _exit, exiting 2 on a failed write, so it never returns into the test
    // runner or runs the fixture's cleanup in its own process.
    if (child == 0) {
        // The sibling: item files whose size changes from one write to the next.
        for (int round = 0; round < 60; ++round) {
            for (int i = 0; i < theirs; ++i) {
                Item item = make("theirs-" + std::to_string(i));
                item.notes = std::string(static_cast<std::size_t>(round % 50 + 1) * 40, 'n');
                if (!library::write(folder.path(), item)) ::_exit(2);
            }
        }
        ::_exit(0);
    }

    int listings = 0;
    int status = 0;
    bool child_done = false;
    // Lists at least five times and keeps going until the child has been reaped, so listings
    // overlap the sibling's writes; every listing must hold all twelve items.
    while (!child_done || listings < 5) {
        // WNOHANG polls without blocking; status is filled only by the call that reaps the child,
        // which is the only way the loop ends.
        if (!child_done && ::waitpid(child, &status, WNOHANG) == child) child_done = true;
        const auto items = library::load_in(folder.path());
        ASSERT_EQ(items.size(), static_cast<std::size_t>(theirs + mine)) << "listing " << listings;
        const std::string id = "mine-" + std::to_string(listings % mine);
        // Edits rotate over the four items of this process (listing % 4), each call replacing the
        // tags with one naming the round.
        ASSERT_TRUE(library::set_tags_in(folder.path(), id, {"round " + std::to_string(listings)}));
        ++listings;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto items = library::load_in(folder.path());
    EXPECT_EQ(items.size(), static_cast<std::size_t>(theirs + mine));
    // Every item of this process still has exactly one "round " tag, so no edit was lost or merged
    // with another while the sibling rewrote its files.
    for (int i = 0; i < mine; ++i) {
        const auto item = library::get("mine-" + std::to_string(i));
        ASSERT_TRUE(item);
        ASSERT_EQ(item->tags.size(), 1u);
        EXPECT_TRUE(item->tags[0].starts_with("round ")) << item->tags[0];
    }
}
