#include "desktop-kit/src/library/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/local_time.hpp"
#include "base/paths.hpp"

namespace desktop_kit::library {

namespace fs = std::filesystem;

namespace {

// The empty folder name stands for the working folder.
fs::path usable(const fs::path& folder) { return folder.empty() ? fs::path(".") : folder; }

base::Result<Item> parse(const std::string& bytes, const fs::path& path) {
    return from_json(bytes, path.filename().native());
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
    auto item = parse(**bytes, path);
    if (!item) return base::fail(std::move(item).error());
    return std::optional<Item>(std::move(*item));
}

base::Result<Item> read_existing_in(const fs::path& folder, std::string_view id) {
    const fs::path path = usable(folder) / file_name(id);
    auto bytes = base::files::read_file(path, item_file_cap);
    if (!bytes) return base::fail(std::move(bytes).error());
    return parse(*bytes, path);
}

std::optional<Item> get(std::string_view id) {
    const auto folder = dir();
    if (!folder) return std::nullopt;
    auto item = read_in(*folder, id);
    if (!item) return std::nullopt;
    return std::move(*item);
}

void for_each_item_in(const fs::path& folder, const std::function<void(Item&&)>& visit) {
    std::error_code error;
    fs::directory_iterator entries(usable(folder), error);
    if (error) return;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        if (path.extension() != ".json") continue;
        auto bytes = base::files::read_file(path, item_file_cap);
        if (!bytes) continue;
        auto item = parse(*bytes, path);
        if (item) visit(std::move(*item));
    }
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

base::Status write(const fs::path& folder, const Item& item) {
    const fs::path target = usable(folder);
    const fs::path path = target / file_name(item.id);
    auto bytes = to_json(item);
    if (!bytes) return base::fail(std::move(bytes).error());
    // The readers' cap, in the readers' words: what is stored can always be read back.
    if (bytes->size() > item_file_cap) {
        const std::string over = "larger than " + std::to_string(item_file_cap) + " bytes";
        return base::fail(base::Error(over).context("writing " + path.string()));
    }
    std::error_code error;
    fs::create_directories(target, error);
    if (error) {
        return base::fail(base::Error(base::files::system_error_text(error.value())).context("creating " + target.string()));
    }
    return base::files::write_atomic(path, *bytes);
}

base::Result<Item> upsert_in(const fs::path& folder, Item item) {
    auto stored = read_in(folder, item.id);
    // A file that exists but does not read is left as it is: the caller hears why.
    if (!stored) return base::fail(std::move(stored).error());
    item.auto_status = item.status;
    if (*stored) {
        const Item& before = **stored;
        merge_stored(item, before);
        if (item == before) return item;
    }
    item.updated = now_seconds();
    if (auto written = write(folder, item); !written) return base::fail(std::move(written).error());
    return item;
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
