#pragma once
// The edits that put items into the library and change them: plans made before anything is recorded, their hand-over
// to what was made for them, media files added where they lie, and a status, tags or notes set by hand. Each is a read
// of item files followed by one write; none takes a lock (the folder's sharing rules are the store's). The caller's
// `Admit` sees the item each edit would store, before anything is written, and may refuse the edit whole.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop-kit/src/library/item.hpp"
#include "desktop-kit/src/library/store.hpp"

namespace desktop_kit::library {

// What the edits answer when there is no library folder (no home folder and no ORVANE_LIBRARY).
inline constexpr std::string_view no_folder = "no settings folder on this computer";

// The slug of a title: lower-cased, every character that is neither alphabetic nor numeric turned into "-" (runs and
// ends kept): "Launch Teaser #2" gives "launch-teaser--2".
std::string slug(std::string_view title);

// Puts an idea on the calendar: a planned item "plan:{seconds}-{slug}" of app "library".
base::Result<Item> plan_in(const std::filesystem::path& folder, Kind kind, std::string_view title, std::string_view date,
                           std::string_view notes, std::vector<std::string> tags, const Admit& admit = {});
base::Result<Item> plan(Kind kind, std::string_view title, std::string_view date, std::string_view notes,
                        std::vector<std::string> tags, const Admit& admit = {});

// Hands a plan to the item made for it: the plan's notes, tags and links move there, and the plan's file goes. Refused
// when both ids are one, before anything is written.
base::Result<Item> fulfil_in(const std::filesystem::path& folder, std::string_view plan_id, std::string_view item_id,
                             const Admit& admit = {});
base::Result<Item> fulfil(std::string_view plan_id, std::string_view item_id, const Admit& admit = {});

// Adds media files as ready items "library:{path}", passing over files without a media kind and files the library
// already lists (the same file through another path included). Returns the items stored, in path order.
// `admit` sees each item to be stored in turn; a refusal stores none of them.
base::Result<std::vector<Item>> add_files_in(const std::filesystem::path& folder,
                                             const std::vector<std::filesystem::path>& paths, const Admit& admit = {});
base::Result<std::vector<Item>> add_files(const std::vector<std::filesystem::path>& paths, const Admit& admit = {});

// Setters: each reads the stored item strictly (a missing or unreadable file is the error), changes one thing, stamps
// `updated` and writes it back.
base::Status set_status_in(const std::filesystem::path& folder, std::string_view id, Status status,
                           const Admit& admit = {});
base::Status set_status(std::string_view id, Status status, const Admit& admit = {});
base::Status set_tags_in(const std::filesystem::path& folder, std::string_view id, std::vector<std::string> tags,
                         const Admit& admit = {});
base::Status set_tags(std::string_view id, std::vector<std::string> tags, const Admit& admit = {});
base::Status set_notes_in(const std::filesystem::path& folder, std::string_view id, std::string_view notes,
                          const Admit& admit = {});
base::Status set_notes(std::string_view id, std::string_view notes, const Admit& admit = {});

}  // namespace desktop_kit::library
