#pragma once
// The library folder: one item file per item, named by the FNV-1a hash of its id, replaced in one step by a rename so
// that the sibling apps sharing the folder never read half a file. Nothing is kept in memory between calls.
//
// A stored file that exists but does not read as an item is never written over: it may belong to a newer app, or be
// damaged in a way its owner can still repair. Loads skip it; writes through `upsert_in` report the reader's message.
// Nor does a file whose stored id is not the one its name comes from: an edit always writes back the file it read.
// Two ids whose hashes are equal share one file name: the file stands for the id it holds and never for the other.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop-kit/src/library/item.hpp"

namespace desktop_kit::library {

// The library folder: $ORVANE_LIBRARY whenever it is set (the empty value meaning the working folder), else
// "orvane/library" in the user's data folder; nullopt without a home folder. Not created here.
std::optional<std::filesystem::path> dir();

// The largest item file the library reads or writes. Every reader and every edit holds to this one cap, so an item
// one of them stored is one all of them read; an edit whose item would pass it is refused before anything is written.
inline constexpr std::size_t item_file_cap = 16u << 20;

// Reads the item file of an id, strictly: nullopt when there is no such file, the system's error when it cannot be
// read (larger than the cap included), the reader's message when it is not an item or holds another item's id, and a
// message naming both ids when it holds the item of another id with the same file name.
base::Result<std::optional<Item>> read_in(const std::filesystem::path& folder, std::string_view id);
// The same, but a missing file is the system's error too: for edits, which need the item to be there.
base::Result<Item> read_existing_in(const std::filesystem::path& folder, std::string_view id);

// The stored item of an id in the library folder; nullopt when there is none, it does not read or its file holds
// another id's item.
std::optional<Item> get(std::string_view id);

// Every readable item in the folder, newest date first (an empty date last), equal dates by `updated`, newest first.
// Files that do not read, temporary files and anything not named "*.json" are passed over.
std::vector<Item> load_in(const std::filesystem::path& folder);
std::vector<Item> load_all();

// The items of `load_in`, handed to `visit` one by one in the folder's listing order instead of held together: a
// caller that keeps only what it needs of each never has more than one whole item in memory.
void for_each_item_in(const std::filesystem::path& folder, const std::function<void(Item&&)>& visit);
void for_each_item(const std::function<void(Item&&)>& visit);
// The item of the file `name` in the folder, read as `for_each_item_in` reads it: for a caller that let go of an item
// it was handed and needs it again. Nullopt when the file no longer reads.
std::optional<Item> read_named_in(const std::filesystem::path& folder, std::string_view name);

// The load order of two items by their `Item.date` and `Item.updated`: whether the first comes before the second.
bool loads_before(std::string_view date, std::uint64_t updated, std::string_view other_date,
                  std::uint64_t other_updated);

// Stores the item in its file, creating the folder when needed. An item whose file would pass the cap is refused.
base::Status write(const std::filesystem::path& folder, const Item& item);

// A caller's last word on the item an edit is about to store, asked once the item is decided and before anything is
// written: a failure refuses the edit whole, with the failure's message. An empty one admits every item.
using Admit = std::function<base::Status(const Item&)>;

// Stores an item a producer hands over, merged with the stored one (tags, links, notes, url kept; a status set by hand
// stands until the producer's moves past it). An unchanged item is not written. Returns the item as stored. `admit`
// sees the merged item, changed or not.
base::Result<Item> upsert_in(const std::filesystem::path& folder, Item item, const Admit& admit = {});

// Items stored together: `upsert` decides what `upsert_in` would store, item by item, as if every item held so far
// were already in its file, and `commit` writes all of them with one sync for the lot instead of two per item. An item
// past the cap is refused by `upsert`, before anything is written. Nothing is written until `commit`.
class WriteBatch {
public:
    explicit WriteBatch(std::filesystem::path folder);

    base::Result<Item> upsert(Item item);
    // Creates the folder when needed and writes every item held, then holds none.
    base::Status commit();

private:
    struct Held {
        std::filesystem::path path;
        std::string bytes;
    };
    std::filesystem::path folder_;
    std::vector<Held> files_;
};

// Whether two paths name the same file: equal component by component, or the same canonical path.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Today's local date, "2026-11-02".
std::string today();

// The current time in whole Unix seconds; 0 before the epoch.
std::uint64_t now_seconds();

}  // namespace desktop_kit::library
