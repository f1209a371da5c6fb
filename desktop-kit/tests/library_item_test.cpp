// The item file format: the writer's exact bytes, the strict reader's messages and positions, and what a newer app
// stored beside the known members surviving a rewrite.

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop-kit/src/library/item.hpp"

namespace library = desktop_kit::library;
using library::Item;

namespace {

// Reads a file from the source tree's fixtures folder in binary mode, so line endings compare byte
// for byte. A file that cannot be opened yields an empty string, and the comparison fails.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/desktop-kit/tests/fixtures/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every field is set. The title holds a quote, a newline, a backslash, non-ASCII letters, ESC and
// DEL to exercise escaping. updated is the largest 64-bit unsigned value.
Item full_item() {
    Item item;
    item.id = "zembrik:take/41";
    item.app = "zembrik";
    item.kind = library::Kind::video;
    item.title = "Launch \"teaser\"\n\\ é/ü\x1b\x7f";
    item.status = library::Status::polishing;
    item.manual = true;
    item.auto_status = library::Status::recording;
    item.network = "";
    item.files = {{"/media/takes/take1.mov", library::Role::source, {}},
                  {"/media/takes/thumb.png", library::Role::thumbnail, {}}};
    item.tags = {"launch", "\ttab"};
    item.links = {{"drennix", "Launch post", "drennix://draft/9", {}}};
    item.date = "2026-11-04T09:00";
    item.open = "zembrik://take/41";
    item.notes = "outline\r\nline two\b\f";
    item.url = "https://example.com/t?a=1&b=2";
    item.updated = 18446744073709551615ull;
    return item;
}

// Only the keys that the reader's messages below show as required: id, app, kind, title, status
// and date.
constexpr std::string_view minimal_file = R"({"id":"a","app":"kolvatt","kind":"audio","title":"T","status":"ready","date":""})";

// Returns "read" on success, so a case that wrongly parses fails with a readable mismatch.
std::string read_error(std::string_view text) {
    const auto item = library::from_json(text);
    return item ? "read" : item.error().to_string();
}

}  // namespace

// The writer's bytes must equal the golden file, and reading them back must give the same item.
TEST(LibraryItem, WriterBytesMatchTheGoldenFileAndReadBack) {
    const auto bytes = library::to_json(full_item());
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(*bytes, fixture("library_item_full.json"));
    const auto back = library::from_json(*bytes);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, full_item());
}

TEST(LibraryItem, DefaultsAreLeftOutExceptFilesDateAndUpdated) {
    const auto item = library::from_json(minimal_file);
    ASSERT_TRUE(item) << item.error().to_string();
    EXPECT_FALSE(item->manual);
    EXPECT_FALSE(item->auto_status || item->network || item->url);
    EXPECT_EQ(item->updated, 0u);
    // The writer always writes files, date and updated, even when they hold defaults. It leaves
    // out manual, auto, network, url and the empty lists.
    EXPECT_EQ(*library::to_json(*item), "{\n  \"id\": \"a\",\n  \"app\": \"kolvatt\",\n  \"kind\": \"audio\",\n"
                                        "  \"title\": \"T\",\n  \"status\": \"ready\",\n  \"files\": [],\n"
                                        "  \"date\": \"\",\n  \"updated\": 0\n}");

    // Present keys holding their defaults read as absent and vanish on the next write; null is none where allowed.
    const auto defaults = library::from_json(
        R"({"id":"a","app":"kolvatt","kind":"audio","title":"T","status":"ready","date":"","tags":[],"links":[],)"
        R"("notes":"","open":"","manual":false,"auto":null,"network":null,"url":null,"files":[]})");
    ASSERT_TRUE(defaults) << defaults.error().to_string();
    // Explicit defaults and nulls read as the same item as the minimal file, so the next write
    // drops them.
    EXPECT_EQ(*defaults, *item);
}

TEST(LibraryItem, ReaderMessagesNameTheFailureAndWhereItStopped) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Columns count from 1 and point at the last character read. In the first case the closing
    // brace is character 52. The duplicate "id" in the third case ends at column 14, its closing
    // quote. Empty input reports column 0.
    const Case cases[] = {
        // Required keys: the first absent one in field order, at the closing brace.
        {R"({"id":"a","app":"b","kind":"video","status":"ready"})", "missing field `title` at line 1 column 52"},
        {"{\"id\":\"a\",\"app\":\"b\",\"kind\":\"video\",\"title\":\"t\",\n\"status\":\"ready\"\n}",
         "missing field `date` at line 3 column 1"},
        {R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
        {R"({"id":null,"id":"a"})", "invalid type: null, expected a string at line 1 column 10"},
        {R"({"status":"Ready"})",
         "unknown variant `Ready`, expected one of `planned`, `recording`, `polishing`, `ready`, `queued`, `posted`, "
         "`published` at line 1 column 17"},
        {R"({"kind":5})", "expected value at line 1 column 9"},
        {R"({"kind":{"movie":null}})",
         "unknown variant `movie`, expected one of `video`, `audio`, `image`, `blog`, `social` at line 1 column 16"},
        {R"({"manual":null})", "invalid type: null, expected a boolean at line 1 column 14"},
        {R"({"tags":null})", "invalid type: null, expected a sequence at line 1 column 12"},
        {R"({"date":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"tags":["a",7]})", "invalid type: integer `7`, expected a string at line 1 column 14"},
        {R"({"files":[{"path":1}]})", "invalid type: integer `1`, expected path string at line 1 column 19"},
        {R"({"files":[{"role":"video"}]})", "missing field `path` at line 1 column 26"},
        // The system would see the path only up to the NUL: checks of the file would look at "/m/clip.mp4".
        {R"({"files":[{"path":"/m/clip.mp4\u0000.mov","role":"video"}]})",
         "invalid value: a path holding a NUL character, expected a path string at line 1 column 41"},
        {R"({"files":["x"]})", "invalid type: string \"x\", expected struct File at line 1 column 13"},
        {R"({"links":[{"app":"a","label":"b"}]})", "missing field `target` at line 1 column 33"},
        {R"({"updated":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
        {R"({"updated":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
        {R"({"updated":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 31"},
        {R"({"updated":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 14"},
        {"[\"a\",\"b\",\"video\"]", "invalid length 3, expected struct Item with 16 elements at line 1 column 17"},
        {R"(["a","b","video","t","ready"])",
         "invalid length 11, expected struct Item with 16 elements at line 1 column 29"},
        {R"(["a","b","video","t","ready",false,null,null,[],[],[]])",
         "invalid length 11, expected struct Item with 16 elements at line 1 column 54"},
        {R"(["a","b","video","t","ready",false,null,null,[],[],[],"","","",null,0,1])",
         "trailing characters at line 1 column 70"},
        {R"({"files":[["/x"]]})", "invalid length 1, expected struct File with 2 elements at line 1 column 16"},
        {"7", "invalid type: integer `7`, expected struct Item at line 1 column 1"},
        {"\"x\"", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"id":"a","app":"b","kind":"video","title":"t","status":"ready","date":""} x)",
         "trailing characters at line 1 column 76"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
        {R"({"id":"a" "app":"b"})", "expected `,` or `}` at line 1 column 11"},
        {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
        {"{\"id\":\"a\xFF\"}", "invalid unicode code point at line 1 column 9"},
        {"{\"id\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
    };
    // A failing case prints its input beside the message.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// A file is anyone's to write: what a message quotes of it is capped and has no control characters, and the message
// still ends with its place.
TEST(LibraryItem, ReaderMessagesCapWhatTheyQuoteAndKeepTheirPlace) {
    // The file holds the six-character escape, which the reader turns into the ESC control
    // character. The quoted value shows ESC as a space and is cut to 300 characters followed by an
    // ellipsis.
    const std::string long_text = "\\u001b" + std::string(5000, 'x');  // an escape in the file, ESC when read
    const std::string capped = " " + std::string(299, 'x') + "\u2026";
    const std::string long_number = std::string(5000, '9');
    struct Case {
        std::string text;
        std::string message;
    };
    // Each column is the quote or digit where reading stopped. `{"status":"` is 11 characters and
    // the value is 6 + 5000, so the closing quote is at 11 + 5006 + 1 = 5018. `{"updated":` is 11,
    // so the long number ends at 5011, or at 5013 with ".5".
    const Case cases[] = {
        {R"({"status":")" + long_text + R"("})",
         "unknown variant `" + capped + "`, expected one of `planned`, `recording`, `polishing`, `ready`, `queued`, "
         "`posted`, `published` at line 1 column 5018"},
        {R"({"updated":")" + long_text + R"("})",
         "invalid type: string \"" + capped + "\", expected u64 at line 1 column 5019"},
        {R"({"updated":)" + long_number + "}",
         "invalid value: integer `" + std::string(300, '9') + "\u2026`, expected u64 at line 1 column 5011"},
        {R"({"updated":)" + long_number + ".5}",
         "invalid type: floating point `" + std::string(300, '9') + "\u2026`, expected u64 at line 1 column 5013"},
    };
    // Only the first 40 characters of the input are printed, to keep failure output short.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text.substr(0, 40);
}

// Three inputs encode one item. The object form writes kind as a one-member object. The array form
// lists fields in order. The short array stops at date, so later fields take their defaults.
TEST(LibraryItem, ArrayFormAndOneMemberEnumObjectsRead) {
    const auto object_form = library::from_json(
        R"({"id":"a","app":"b","kind":{"video":null},"title":"t","status":"ready","date":"2026-01-02","updated":9})");
    const auto array_form = library::from_json(R"(["a","b","video","t","ready",false,null,null,[],[],[],"2026-01-02",)"
                                               R"("","",null,9])");
    const auto short_form = library::from_json(R"(["a","b","video","t","ready",false,null,null,[],[],[],"2026-01-02"])");
    ASSERT_TRUE(object_form) << object_form.error().to_string();
    ASSERT_TRUE(array_form) << array_form.error().to_string();
    ASSERT_TRUE(short_form) << short_form.error().to_string();
    // The array form and the object form read as equal items.
    EXPECT_EQ(*array_form, *object_form);
    EXPECT_EQ(object_form->kind, library::Kind::video);
    EXPECT_EQ(short_form->updated, 0u);
    // A File may also be written as a two-element array of path and role.
    const auto files = library::from_json(
        R"({"id":"a","app":"b","kind":"image","title":"t","status":"ready","date":"","files":[["/p.png","image"]]})");
    ASSERT_TRUE(files) << files.error().to_string();
    EXPECT_EQ(files->files.at(0).role, library::Role::image);
}

// Members this reader does not know are kept as raw JSON, in document order, both on the item and
// inside each file.
TEST(LibraryItem, UnknownMembersOfANewerWriterStayInOrderAtEveryLevel) {
    const std::string text =
        R"({"schema":3,"id":"a","app":"zembrik","kind":"video","title":"T","status":"ready","date":"",)"
        R"("files":[{"path":"/m/a.mov","role":"source","hash":"ab12","size":123456789012345678901234567890}],)"
        R"("links":[{"app":"drennix","label":"L","target":"d://1","pinned":true}],)"
        R"("extra":{"nested":[1,{"deep":null}],"empty":{},"none":[]},"Title":"kept apart"})";
    const auto item = library::from_json(text);
    ASSERT_TRUE(item) << item.error().to_string();
    // "Title" differs from "title" by case, so it is kept with the unknown members.
    EXPECT_EQ(item->unknown.json,
              R"("schema":3,"extra":{"nested":[1,{"deep":null}],"empty":{},"none":[]},"Title":"kept apart")");
    // An integer wider than 64 bits is kept as its digits, not converted.
    EXPECT_EQ(item->files.at(0).unknown.json, R"("hash":"ab12","size":123456789012345678901234567890)");
    // Spaced and escaped otherwise, the same members are the same item.
    std::string spaced = text;
    // An escaped key and extra whitespace around the unknown members still compare equal to the
    // compact original.
    spaced.replace(spaced.find(R"("schema":3)"), 10, "\n \"sch\\u0065ma\" :\t3 ");
    spaced.replace(spaced.find(R"("none":[])"), 9, R"("none" : [ ])");
    const auto same = library::from_json(spaced);
    ASSERT_TRUE(same) << spaced;
    EXPECT_EQ(*same, *item);
    // On writing, the unknown members follow the known ones and are re-indented like the rest,
    // with the big integer intact.
    const auto written = library::to_json(*item);
    ASSERT_TRUE(written);
    EXPECT_NE(written->find("      \"size\": 123456789012345678901234567890\n"), std::string::npos) << *written;
    EXPECT_NE(written->find("      \"pinned\": true\n    }"), std::string::npos) << *written;
    EXPECT_TRUE(written->ends_with(
        "  \"updated\": 0,\n  \"schema\": 3,\n  \"extra\": {\n    \"nested\": [\n      1,\n      {\n"
        "        \"deep\": null\n      }\n    ],\n    \"empty\": {},\n    \"none\": []\n  },\n"
        "  \"Title\": \"kept apart\"\n}"))
        << *written;
    const auto again = library::from_json(*written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *item);
}

// The depth limit applies even inside the unknown member "x", whose value is otherwise only
// skipped.
TEST(LibraryItem, NestingIsBoundedEvenInsideSkippedValues) {
    const auto nested = [](int depth) {
        return R"({"id":"a","app":"b","kind":"video","title":"t","status":"ready","date":"","x":)" +
               std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') +
               "}";
    };
    // 127 levels of arrays read without error.
    EXPECT_TRUE(library::from_json(nested(127)));
    // 100,000 levels are refused with a recursion-limit error rather than read.
    const auto deep = library::from_json(nested(100000));
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().to_string().starts_with("recursion limit exceeded at line 1 column ")) << deep.error().to_string();
}

// One non-UTF-8 byte in a file path makes to_json fail, so the writer never emits a path the
// reader could not take.
TEST(LibraryItem, APathThatIsNotUtf8CannotBeWritten) {
    Item item = full_item();
    item.files.push_back({"/media/\xFF.mov", library::Role::video, {}});
    const auto bytes = library::to_json(item);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().to_string(), "path contains invalid UTF-8 characters");
}

// Files compare by path components and role. Doubled or trailing separators and "." components do
// not matter. A leading "./" does, and ".." is not resolved.
TEST(LibraryItem, FilesCompareByPathComponents) {
    const auto file = [](const char* path) { return library::File{path, library::Role::video, {}}; };
    EXPECT_EQ(file("/a//b/"), file("/a/b"));
    EXPECT_EQ(file("/a/./b"), file("/a/b"));
    EXPECT_EQ(file("./a"), file("./a"));
    EXPECT_NE(file("./a"), file("a"));
    EXPECT_NE(file("/a/../b"), file("/b"));
    EXPECT_NE(file("/a/b"), (library::File{"/a/b", library::Role::clip, {}}));
}

// A list costs far more memory than its bytes: an item file within the size cap holding millions of empty tags, links
// or files would take hundreds of megabytes to read. Each list reads up to its cap and no further, and the writer never
// writes an item the reader would refuse.
TEST(LibraryItem, ListsReadUpToTheirCapAndNoFurther) {
    struct Case {
        std::string_view key;
        std::string_view element;
    };
    const Case cases[] = {
        {"tags", R"("")"},
        {"links", R"({"app":"","label":"","target":""})"},
        {"files", R"({"path":"","role":"other"})"},
    };
    // head carries every required key, so the list under test is the only thing that can fail.
    const std::string head = R"({"id":"a","app":"b","kind":"video","title":"t","status":"ready","date":"",)";
    for (const auto& [key, element] : cases) {
        // Builds the JSON array of `count` copies of the element, separated by commas.
        const auto text_of = [&](std::size_t count) {
            std::string text = head + "\"" + std::string(key) + "\":[";
            for (std::size_t i = 0; i < count; ++i) {
                if (i > 0) text += ',';
                text += element;
            }
            return text + "]}";
        };
        // A list holding exactly max_list_elements reads and writes back.
        const std::string at_cap = text_of(library::max_list_elements);
        const auto read = library::from_json(at_cap);
        ASSERT_TRUE(read) << key << ": " << read.error().to_string();
        EXPECT_TRUE(library::to_json(*read)) << key;

        const std::string past_cap = text_of(library::max_list_elements + 1);
        // The refusal stands at the first element past the cap.
        const std::size_t column = at_cap.size();
        const auto refused = library::from_json(past_cap);
        ASSERT_FALSE(refused) << key;
        EXPECT_EQ(refused.error().to_string(), "too many " + std::string(key) +
                                                   ": an item holds at most 10000 at line 1 column " +
                                                   std::to_string(column));
    }

    // The writer enforces the same cap: one tag too many is refused with the same message without
    // a position, and removing it makes the item writable again.
    Item tagged = full_item();
    tagged.tags.assign(library::max_list_elements + 1, "x");
    const auto written = library::to_json(tagged);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), "too many tags: an item holds at most 10000");
    tagged.tags.pop_back();
    EXPECT_TRUE(library::to_json(tagged));
}
