/*
 * Changes the media library's item files: planning ideas, handing a plan over to the item made for
 * it, adding media files as items, and setting status, tags or notes. Each call without "_in"
 * finds the library folder through dir() and forwards to its "_in" twin, which takes the folder as
 * an argument. Single-field changes go through edit, which reads the existing item, changes it,
 * stamps the time, lets an optional Admit refuse the result and only then writes. Kind detection
 * by file extension, slugs and the search match used by listings are here as well.
 */
#include "desktop-kit/src/library/edits.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "desktop-kit/src/library/store.hpp"

namespace desktop_kit::library {

namespace fs = std::filesystem;

namespace {

// Copies the trimmed view so that the item owns its text.
std::string trimmed(std::string_view text) { return std::string(base::utf8::trim(text)); }

// Reads, changes and writes back one item, stamping the time of the change, unless `admit` refuses the changed item.
// The item read holds the id of its file, so the write replaces the file that was read.
template <class Change>
base::Status edit(const fs::path& folder, std::string_view id, const Admit& admit, Change&& change) {
    // An item that cannot be read returns its error, and nothing is written.
    auto item = read_existing_in(folder, id);
    if (!item) return base::fail(std::move(item).error());
    change(*item);
    item->updated = now_seconds();
    // An empty Admit lets every change through; a refusal returns before the write, so the file
    // stays as it was.
    if (admit) {
        if (auto admitted = admit(*item); !admitted) return admitted;
    }
    return write(folder, *item);
}

// Gives the no_folder failure when dir() has no folder, in whatever result type fn returns:
// Result<Item>, Status or a Result of a vector.
template <class Fn>
auto in_library(Fn&& fn) -> decltype(fn(fs::path())) {
    const auto folder = dir();
    if (!folder) return base::fail(std::string(no_folder));
    return fn(*folder);
}

// The labels feed the search text, so a query for "blog post" finds blog items; every other kind
// goes by its enum name.
std::string_view kind_label(Kind kind) {
    switch (kind) {
        case Kind::blog: return "Blog post";
        case Kind::social: return "Social post";
        default: return kind.name();
    }
}

std::string_view status_label(Status status) {
    // Indexed by the enum value, so the seven labels must stay in the order of Status's values.
    static constexpr std::string_view labels[] = {"Planned", "Recording", "Polishing", "Ready",
                                                  "Queued",  "Posted",    "Published"};
    return labels[static_cast<Status::Value>(status)];
}

// The files a list of paths names, each path resolved once: `find` answers what `same_file` against every noted path
// would, without resolving every noted path again for each path looked up.
class FileIndex {
public:
    // What `same_file` compares of a path: its components, and its canonical form when it resolves.
    struct Key {
        std::string components;
        std::optional<std::string> canonical;
    };
    // canonical fails for a path that does not exist; its key then holds only the component text,
    // and it can match only that way.
    static Key key(const fs::path& path) {
        std::error_code error;
        fs::path canonical = fs::canonical(path, error);
        return Key{component_text(path), error ? std::nullopt : std::optional<std::string>(canonical.native())};
    }

    // Notes a path as one of the files, listed by `owner`; the first owner of a file stays.
    void add(const Key& key, std::string owner) {
        // emplace leaves an existing entry in place, which keeps the first owner of a path.
        by_components_.emplace(key.components, owner);
        if (key.canonical) by_canonical_.emplace(*key.canonical, std::move(owner));
    }
    // The owner of a noted path that is the same file as the path of `key`; nullptr when there is none.
    const std::string* find(const Key& key) const {
        // The component text is tried first; the canonical form catches a second spelling of the
        // same file, such as one going through a link.
        if (const auto it = by_components_.find(key.components); it != by_components_.end()) return &it->second;
        if (!key.canonical) return nullptr;
        const auto it = by_canonical_.find(*key.canonical);
        return it != by_canonical_.end() ? &it->second : nullptr;
    }

private:
    std::unordered_map<std::string, std::string> by_components_;
    std::unordered_map<std::string, std::string> by_canonical_;
};

// Audio and image get their own roles; every other kind is stored as video.
Role role_for(Kind kind) {
    switch (kind) {
        case Kind::audio: return Role::audio;
        case Kind::image: return Role::image;
        default: return Role::video;
    }
}

}  // namespace

std::optional<Kind> Kind::of(const fs::path& path) {
    // The extension includes its dot, so a size below 2 refuses names with no extension or a lone
    // dot. "Clip.MP4" gives ".MP4", then "mp4", then video; "a.tar.gz" gives ".gz" and no kind.
    const std::string extension = path.filename().extension().native();
    if (extension.size() < 2 || !base::utf8::is_valid(extension)) return std::nullopt;
    const std::string lower = base::unicode::to_lower(std::string_view(extension).substr(1));
    static constexpr std::pair<std::string_view, Kind::Value> table[] = {
        {"mp4", video}, {"mov", video},  {"m4v", video},  {"mkv", video},  {"webm", video}, {"gif", video},
        {"mp3", audio}, {"wav", audio},  {"m4a", audio},  {"aac", audio},  {"ogg", audio},  {"flac", audio},
        {"opus", audio}, {"png", image}, {"jpg", image}, {"jpeg", image}, {"webp", image}, {"heic", image}};
    for (const auto& [key, kind] : table) {
        if (key == lower) return Kind(kind);
    }
    return std::nullopt;
}

// Joins the title, tags, kind and status labels, network and file names with spaces and
// lower-cases them. Each white-space-separated piece of the lower-cased query must occur somewhere
// in that text, so "ready clip" needs both "ready" and "clip", in any order. An empty or all-blank
// query matches every item.
bool Item::matches(std::string_view query) const {
    std::string haystack = title;
    haystack += ' ';
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) haystack += ' ';
        haystack += tags[i];
    }
    haystack += ' ';
    haystack += kind_label(kind);
    haystack += ' ';
    haystack += status_label(status);
    haystack += ' ';
    if (network) haystack += *network;
    haystack += ' ';
    bool first = true;
    for (const auto& file : files) {
        const fs::path name = file.path.filename();
        if (name.empty()) continue;
        if (!first) haystack += ' ';
        first = false;
        haystack += base::utf8::lossy(name.native());
    }
    const std::string text = base::unicode::to_lower(haystack);
    const std::string words = base::unicode::to_lower(query);

    // Every piece between runs of white space must occur in the text.
    std::size_t pos = 0;
    while (pos < words.size()) {
        std::size_t start = pos;
        // Skips the white space before the next piece; an undecodable byte stops the skip and
        // starts a piece.
        while (start < words.size()) {
            const auto decoded = base::utf8::decode(words, start);
            if (!decoded || !base::utf8::is_space(decoded->code)) break;
            start += decoded->length;
        }
        std::size_t end = start;
        while (end < words.size()) {
            const auto decoded = base::utf8::decode(words, end);
            if (decoded && base::utf8::is_space(decoded->code)) break;
            // An undecodable byte moves on by one and stays part of the piece.
            end += decoded ? decoded->length : 1;
        }
        // end equals start only after trailing white space, which then adds no piece.
        if (end > start && text.find(std::string_view(words).substr(start, end - start)) == std::string::npos) {
            return false;
        }
        pos = end;
    }
    return true;
}

// A path whose status cannot be read counts as missing too, not only one that does not exist.
std::vector<File> Item::missing() const {
    std::vector<File> gone;
    for (const auto& file : files) {
        std::error_code error;
        const auto status = fs::status(file.path, error);
        if (error || status.type() == fs::file_type::not_found) gone.push_back(file);
    }
    return gone;
}

// Letters and digits are kept after lower-casing; every other code point, and each undecodable
// byte, becomes one '-', with no collapsing: "My Clip!" gives "my-clip-".
std::string slug(std::string_view title) {
    const std::string lower = base::unicode::to_lower(title);
    std::string out;
    out.reserve(lower.size());
    for (std::size_t pos = 0; pos < lower.size();) {
        const auto decoded = base::utf8::decode(lower, pos);
        const std::size_t length = decoded ? decoded->length : 1;
        if (decoded && (base::unicode::is_alphabetic(decoded->code) || base::unicode::is_numeric(decoded->code))) {
            out.append(lower, pos, length);
        } else {
            out += '-';
        }
        pos += length;
    }
    return out;
}

base::Result<Item> plan_in(const fs::path& folder, Kind kind, std::string_view title, std::string_view date,
                           std::string_view notes, std::vector<std::string> tags, const Admit& admit) {
    const std::uint64_t now = now_seconds();
    Item item;
    // The id joins the creation second and the slug of the raw title: "Intro" at second 1000 gives
    // "plan:1000-intro".
    item.id = "plan:" + std::to_string(now) + "-" + slug(title);
    item.app = "library";
    item.kind = kind;
    item.title = trimmed(title);
    item.status = Status::planned;
    item.tags = std::move(tags);
    item.date = trimmed(date);
    item.notes = trimmed(notes);
    item.updated = now;
    return upsert_in(folder, std::move(item), admit);
}

base::Result<Item> plan(Kind kind, std::string_view title, std::string_view date, std::string_view notes,
                        std::vector<std::string> tags, const Admit& admit) {
    return in_library(
        [&](const fs::path& folder) { return plan_in(folder, kind, title, date, notes, std::move(tags), admit); });
}

// Merges the plan into an existing item: the plan's notes go first, and tags and links the item
// lacks are appended. The item is written before the plan's file is removed, so a failure in the
// removal leaves the merged item stored beside the plan.
base::Result<Item> fulfil_in(const fs::path& folder, std::string_view plan_id, std::string_view item_id,
                             const Admit& admit) {
    // Merging a plan into itself and then removing its file would lose the item; so would ids that share one file.
    if (plan_id == item_id) {
        return base::fail(base::log::cap_outside_text(plan_id) + " is both the plan and the item made for it");
    }
    // Two distinct ids can map to one file name; merging them would write the item and then remove
    // that same file.
    if (file_name(plan_id) == file_name(item_id)) {
        return base::fail(base::log::cap_outside_text(plan_id) + " and " + base::log::cap_outside_text(item_id) +
                          " share one file name: neither can be handed to the other");
    }
    auto planned = read_existing_in(folder, plan_id);
    if (!planned) return base::fail(std::move(planned).error());
    if (planned->status != Status::planned) {
        return base::fail(base::log::cap_outside_text(plan_id) + " isn't a planned idea");
    }
    auto made = read_existing_in(folder, item_id);
    if (!made) return base::fail(std::move(made).error());

    Item& item = *made;
    // Plan notes "Idea" and item notes "Cut" become "Idea\n\nCut"; when either side is empty, the
    // other is kept as it is.
    if (item.notes.empty()) {
        item.notes = planned->notes;
    } else if (!planned->notes.empty()) {
        item.notes = planned->notes + "\n\n" + item.notes;
    }
    for (const auto& tag : planned->tags) {
        if (std::find(item.tags.begin(), item.tags.end(), tag) == item.tags.end()) item.tags.push_back(tag);
    }
    // A plan link whose target the item already holds is dropped, even when the two links differ
    // in other fields.
    for (const auto& link : planned->links) {
        const bool known =
            std::any_of(item.links.begin(), item.links.end(), [&](const Link& l) { return l.target == link.target; });
        if (!known) item.links.push_back(link);
    }
    item.updated = now_seconds();
    if (admit) {
        if (auto admitted = admit(item); !admitted) return base::fail(std::move(admitted).error());
    }
    if (auto written = write(folder, item); !written) return base::fail(std::move(written).error());

    // An empty folder path stands for the current directory, matching where the item was written.
    const fs::path plan_file = (folder.empty() ? fs::path(".") : folder) / file_name(plan_id);
    std::error_code error;
    fs::remove(plan_file, error);
    if (error) {
        return base::fail(base::Error(base::files::system_error_text(error.value())).context("removing " + plan_file.string()));
    }
    return std::move(item);
}

base::Result<Item> fulfil(std::string_view plan_id, std::string_view item_id, const Admit& admit) {
    return in_library([&](const fs::path& folder) { return fulfil_in(folder, plan_id, item_id, admit); });
}

base::Result<std::vector<Item>> add_files_in(const fs::path& folder, const std::vector<fs::path>& paths,
                                             const Admit& admit) {
    // Every file the library lists, each resolved once for the whole call.
    FileIndex stored;
    // Built once for the whole call, so each listed path is resolved once instead of once for
    // every path added.
    for_each_item_in(folder, [&](Item&& item) {
        for (const auto& file : item.files) stored.add(FileIndex::key(file.path), {});
    });
    // Paths stored by this call: another path to one of those files is the same file, not a second item.
    FileIndex added_now;
    std::vector<Item> added;
    // Written together at the end: one sync for all the new items instead of two for each. A failure part way still
    // leaves the items decided before it stored, then reports it, as when each was written in turn.
    WriteBatch batch(folder);
    for (const auto& path : paths) {
        const auto kind = Kind::of(path);
        if (!kind) continue;
        const FileIndex::Key key = FileIndex::key(path);
        // A file the library already lists is skipped without an error and is not returned.
        if (stored.find(key) != nullptr) continue;
        std::string id = "library:" + base::utf8::lossy(path.native());
        // A different path to a file added earlier in this call is skipped; the very same path
        // text again gives the same id and is upserted into the batch again.
        if (const std::string* earlier = added_now.find(key); earlier != nullptr && *earlier != id) continue;

        Item item;
        item.id = id;
        item.app = "library";
        item.kind = *kind;
        // The title is the file name without its extension, or empty for a path that ends without
        // a file name.
        item.title = path.has_filename() ? base::utf8::lossy(path.stem().native()) : std::string();
        item.files.push_back(File{path, role_for(*kind), {}});
        item.date = today();
        item.updated = now_seconds();
        item.status = Status::ready;
        auto result = batch.upsert(std::move(item));
        // The items decided before the failure are still committed; a commit error is reported
        // ahead of the upsert's own error.
        if (!result) {
            if (auto written = batch.commit(); !written) return base::fail(std::move(written).error());
            return base::fail(std::move(result).error());
        }
        // A refusal comes before anything is written: the batch is dropped whole.
        if (admit) {
            if (auto admitted = admit(*result); !admitted) return base::fail(std::move(admitted).error());
        }
        // Noted only after Admit accepts, so a refused path blocks no later path to the same file.
        added_now.add(key, std::move(id));
        added.push_back(std::move(*result));
    }
    if (auto written = batch.commit(); !written) return base::fail(std::move(written).error());
    return added;
}

base::Result<std::vector<Item>> add_files(const std::vector<fs::path>& paths, const Admit& admit) {
    return in_library([&](const fs::path& folder) { return add_files_in(folder, paths, admit); });
}

base::Status set_status_in(const fs::path& folder, std::string_view id, Status status, const Admit& admit) {
    // Setting a status by hand also marks the item manual and sets its date to today, replacing
    // any planned date.
    return edit(folder, id, admit, [&](Item& item) {
        item.status = status;
        item.manual = true;
        item.date = today();
    });
}

base::Status set_status(std::string_view id, Status status, const Admit& admit) {
    return in_library([&](const fs::path& folder) { return set_status_in(folder, id, status, admit); });
}

base::Status set_tags_in(const fs::path& folder, std::string_view id, std::vector<std::string> tags,
                         const Admit& admit) {
    // Tags are trimmed and empty ones dropped; duplicates are kept as given.
    std::vector<std::string> kept;
    for (auto& tag : tags) {
        std::string clean = trimmed(tag);
        if (!clean.empty()) kept.push_back(std::move(clean));
    }
    return edit(folder, id, admit, [&](Item& item) { item.tags = std::move(kept); });
}

base::Status set_tags(std::string_view id, std::vector<std::string> tags, const Admit& admit) {
    return in_library([&](const fs::path& folder) { return set_tags_in(folder, id, std::move(tags), admit); });
}

base::Status set_notes_in(const fs::path& folder, std::string_view id, std::string_view notes, const Admit& admit) {
    // The notes are stored trimmed, so notes made only of white space become empty.
    return edit(folder, id, admit, [&](Item& item) { item.notes = trimmed(notes); });
}

base::Status set_notes(std::string_view id, std::string_view notes, const Admit& admit) {
    return in_library([&](const fs::path& folder) { return set_notes_in(folder, id, notes, admit); });
}

}  // namespace desktop_kit::library
