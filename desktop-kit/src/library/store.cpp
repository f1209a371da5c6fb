#include "desktop-kit/src/library/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/local_time.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

namespace desktop_kit::library {

namespace fs = std::filesystem;

namespace {

// The empty folder name stands for the working folder.
fs::path usable(const fs::path& folder) { return folder.empty() ? fs::path(".") : folder; }

base::Result<Item> parse(const std::string& bytes, const fs::path& path) {
    return from_json(bytes, path.filename().native());
}

// The item of `id` in a file's bytes. Ids are many and file names are 64-bit hashes, so two ids can share a file:
// the file then holds the item of one of them, and the other id must neither read it nor be written over it.
base::Result<Item> parse_for(std::string_view id, const std::string& bytes, const fs::path& path) {
    auto item = parse(bytes, path);
    if (!item || item->id == id) return item;
    return base::fail(path.filename().string() + " holds " + base::log::cap_outside_text(item->id) + ", not " +
                      base::log::cap_outside_text(id) + ": the two ids share one file name");
}

// The item of a file's bytes, as `read_in` gives it.
base::Result<std::optional<Item>> parse_stored(std::string_view id, const std::string& bytes, const fs::path& path) {
    auto item = parse_for(id, bytes, path);
    if (!item) return base::fail(std::move(item).error());
    return std::optional<Item>(std::move(*item));
}

// A stored item merged into the one a producer hands over (`incoming`), as `upsert_in` describes.
void merge_stored(Item& incoming, const Item& stored) {
    for (const auto& tag : stored.tags) {
        if (std::find(incoming.tags.begin(), incoming.tags.end(), tag) == incoming.tags.end()) {
            incoming.tags.push_back(tag);
        }
    }
    for (const auto& link : stored.links) {
        const bool known = std::any_of(incoming.links.begin(), incoming.links.end(),
                                       [&](const Link& l) { return l.target == link.target; });
        if (!known) incoming.links.push_back(link);
    }
    if (incoming.notes.empty()) incoming.notes = stored.notes;
    if (!incoming.url) incoming.url = stored.url;
    const bool media = incoming.kind == Kind::video || incoming.kind == Kind::audio || incoming.kind == Kind::image;
    const bool producer_unchanged = stored.auto_status && incoming.status == *stored.auto_status;
    if (media && (producer_unchanged || incoming.status <= stored.status)) {
        incoming.status = stored.status;
        incoming.manual = stored.manual;
        incoming.date = stored.date;
    }
    incoming.updated = stored.updated;
    // What a newer app stored beside the known members stays with the item and with its files.
    if (incoming.unknown.empty()) incoming.unknown = stored.unknown;
    for (auto& file : incoming.files) {
        if (!file.unknown.empty()) continue;
        const auto same = std::find_if(stored.files.begin(), stored.files.end(),
                                       [&](const File& f) { return same_components(f.path, file.path); });
        if (same != stored.files.end()) file.unknown = same->unknown;
    }
}

}  // namespace

std::optional<fs::path> dir() {
    if (const char* chosen = std::getenv("ORVANE_LIBRARY"); chosen != nullptr) return usable(fs::path(chosen));
    const auto data = base::paths::data_home();
    if (!data) return std::nullopt;
    return *data / "orvane" / "library";
}

base::Result<std::optional<Item>> read_in(const fs::path& folder, std::string_view id) {
    const fs::path path = usable(folder) / file_name(id);
    auto bytes = base::files::read_file_if_exists(path, item_file_cap);
    if (!bytes) return base::fail(std::move(bytes).error());
    if (!*bytes) return std::optional<Item>();
    return parse_stored(id, **bytes, path);
}

base::Result<Item> read_existing_in(const fs::path& folder, std::string_view id) {
    const fs::path path = usable(folder) / file_name(id);
    auto bytes = base::files::read_file(path, item_file_cap);
    if (!bytes) return base::fail(std::move(bytes).error());
    return parse_for(id, *bytes, path);
}

std::optional<Item> get(std::string_view id) {
    const auto folder = dir();
    if (!folder) return std::nullopt;
    auto item = read_in(*folder, id);
    if (!item) return std::nullopt;
    return std::move(*item);
}

namespace {

// The item of a file as the folder walk reads it. The file's bytes are gone by the time the caller has the item.
std::optional<Item> read_item(const fs::path& path) {
    auto bytes = base::files::read_file(path, item_file_cap);
    if (!bytes) return std::nullopt;
    auto item = parse(*bytes, path);
    if (!item) return std::nullopt;
    return std::move(*item);
}

}  // namespace

void for_each_item_in(const fs::path& folder, const std::function<void(Item&&)>& visit) {
    std::error_code error;
    fs::directory_iterator entries(usable(folder), error);
    if (error) return;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        if (path.extension() != ".json") continue;
        if (auto item = read_item(path)) visit(std::move(*item));
    }
}

std::optional<Item> read_named_in(const fs::path& folder, std::string_view name) {
    return read_item(usable(folder) / name);
}

void for_each_item(const std::function<void(Item&&)>& visit) {
    if (const auto folder = dir()) for_each_item_in(*folder, visit);
}

bool loads_before(std::string_view date, std::uint64_t updated, std::string_view other_date,
                  std::uint64_t other_updated) {
    if (date != other_date) return date > other_date;
    return updated > other_updated;
}

std::vector<Item> load_in(const fs::path& folder) {
    std::vector<Item> items;
    for_each_item_in(folder, [&](Item&& item) { items.push_back(std::move(item)); });
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return loads_before(a.date, a.updated, b.date, b.updated);
    });
    return items;
}

std::vector<Item> load_all() {
    const auto folder = dir();
    return folder ? load_in(*folder) : std::vector<Item>();
}

namespace {

// The bytes of an item's file, refused past the readers' cap in the readers' words: what is stored can always be read
// back.
base::Result<std::string> file_bytes(const fs::path& path, const Item& item) {
    auto bytes = to_json(item);
    if (!bytes) return base::fail(std::move(bytes).error().context("writing " + path.string()));
    if (bytes->size() > item_file_cap) {
        const std::string over = "larger than " + std::to_string(item_file_cap) + " bytes";
        return base::fail(base::Error(over).context("writing " + path.string()));
    }
    return bytes;
}

base::Status create_folder(const fs::path& target) {
    std::error_code error;
    fs::create_directories(target, error);
    if (error) {
        return base::fail(base::Error(base::files::system_error_text(error.value())).context("creating " + target.string()));
    }
    return base::ok();
}

// The producer's item merged with the stored one, and whether the file needs writing.
std::pair<Item, bool> upserted(Item item, const std::optional<Item>& stored) {
    item.auto_status = item.status;
    if (stored) {
        merge_stored(item, *stored);
        if (item == *stored) return {std::move(item), false};
    }
    item.updated = now_seconds();
    return {std::move(item), true};
}

}  // namespace

base::Status write(const fs::path& folder, const Item& item) {
    const fs::path target = usable(folder);
    const fs::path path = target / file_name(item.id);
    auto bytes = file_bytes(path, item);
    if (!bytes) return base::fail(std::move(bytes).error());
    if (auto created = create_folder(target); !created) return created;
    return base::files::write_atomic(path, *bytes);
}

base::Result<Item> upsert_in(const fs::path& folder, Item item, const Admit& admit) {
    auto stored = read_in(folder, item.id);
    // A file that exists but does not read is left as it is: the caller hears why.
    if (!stored) return base::fail(std::move(stored).error());
    auto [merged, changed] = upserted(std::move(item), *stored);
    if (admit) {
        if (auto admitted = admit(merged); !admitted) return base::fail(std::move(admitted).error());
    }
    if (changed) {
        if (auto written = write(folder, merged); !written) return base::fail(std::move(written).error());
    }
    return std::move(merged);
}

WriteBatch::WriteBatch(fs::path folder) : folder_(usable(folder)) {}

base::Result<Item> WriteBatch::upsert(Item item) {
    const fs::path path = folder_ / file_name(item.id);
    const auto held = std::find_if(files_.begin(), files_.end(), [&](const Held& file) { return file.path == path; });
    // An item this batch holds stands for its file, read as the file would be.
    auto stored = held != files_.end() ? parse_stored(item.id, held->bytes, path) : read_in(folder_, item.id);
    if (!stored) return base::fail(std::move(stored).error());
    auto [merged, changed] = upserted(std::move(item), *stored);
    if (!changed) return std::move(merged);
    auto bytes = file_bytes(path, merged);
    if (!bytes) return base::fail(std::move(bytes).error());
    if (held != files_.end()) {
        held->bytes = std::move(*bytes);
    } else {
        files_.push_back(Held{path, std::move(*bytes)});
    }
    return std::move(merged);
}

base::Status WriteBatch::commit() {
    if (files_.empty()) return base::ok();
    if (auto created = create_folder(folder_); !created) return created;
    std::vector<base::files::AtomicWrite> writes;
    writes.reserve(files_.size());
    for (const auto& file : files_) writes.push_back({file.path, file.bytes});
    auto written = base::files::write_atomic_batch(writes);
    files_.clear();
    return written;
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (same_components(a, b)) return true;
    std::error_code error_a;
    std::error_code error_b;
    const fs::path canonical_a = fs::canonical(a, error_a);
    const fs::path canonical_b = fs::canonical(b, error_b);
    return !error_a && !error_b && canonical_a == canonical_b;
}

std::string today() { return base::format_local(base::system_clock().wall_now(), "%Y-%m-%d"); }

std::uint64_t now_seconds() {
    const auto since_epoch = base::system_clock().wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace desktop_kit::library
