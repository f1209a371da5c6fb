#pragma once
// One media item of the shared library and its JSON file form.
//
// The library folder is shared with the maker's sibling apps, some of them newer than this one: members this version
// does not know are kept, in their order, and written back after the known keys, so rewriting an item (a status set by
// hand, new tags) never drops what another app stored in it. The reader is strict and its messages name the place
// ("missing field `title` at line 7 column 1"), because the tools show them to the user as they stand.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace desktop_kit::library {

// What kind of media an item is. The keys are the texts of files and tool arguments; the order is part of the type.
class Kind {
public:
    enum Value : std::uint8_t { video, audio, image, blog, social };
    static constexpr Value all[] = {video, audio, image, blog, social};

    constexpr Kind(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    std::string_view key() const;   // "video"
    std::string_view name() const;  // "Video"

    // The kind whose key is exactly `key`.
    static std::optional<Kind> from_key(std::string_view key);
    // The kind of a media file by its extension (lower-cased): "clip.MOV" is a video; none for other files.
    static std::optional<Kind> of(const std::filesystem::path& path);

private:
    Value value_;
};

// Where an item stands, in pipeline order: a later status compares greater.
class Status {
public:
    enum Value : std::uint8_t { planned, recording, polishing, ready, queued, posted, published };
    static constexpr Value all[] = {planned, recording, polishing, ready, queued, posted, published};

    constexpr Status(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    std::string_view key() const;  // "planned"

    // The status whose key is exactly `key` (case-sensitive, nothing trimmed).
    static std::optional<Status> from_key(std::string_view key);

private:
    Value value_;
};

// What one file of an item is for.
class Role {
public:
    enum Value : std::uint8_t { source, video, clip, audio, thumbnail, image, captions, text, other };
    static constexpr Value all[] = {source, video, clip, audio, thumbnail, image, captions, text, other};

    constexpr Role(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    std::string_view key() const;  // "thumbnail"
    static std::optional<Role> from_key(std::string_view key);

private:
    Value value_;
};

// The members of a JSON object that this version does not know, as one compact JSON text of their own
// ("\"schema\":3,\"extra\":{\"a\":[1,null]}"), in the order they were read. Strings are escaped the writer's way
// and numbers keep the digits they were written with, so equal members read from differently spaced files hold equal
// texts. Kept as text rather than as a tree: a sibling app's waveform of a million levels costs its bytes, not a node
// per level, and it is written back as it came, pretty-printed at its place.
struct UnknownMembers {
    std::string json;

    bool empty() const { return json.empty(); }
    friend bool operator==(const UnknownMembers&, const UnknownMembers&) = default;
};

// One media file of an item.
struct File {
    std::filesystem::path path;  // may hold bytes that are not UTF-8; such a path cannot be written
    Role role = Role::other;
    UnknownMembers unknown;  // members of a newer writer, written back after the known ones

    // Paths compare component by component: repeated separators, a trailing separator and "." components after the
    // first make no difference; ".." is not resolved.
    friend bool operator==(const File&, const File&);
};

// One draft an item went into.
struct Link {
    std::string app;
    std::string label;
    std::string target;  // what opens the draft; links with equal targets are one link
    UnknownMembers unknown;

    friend bool operator==(const Link&, const Link&) = default;
};

struct Item {
    std::string id;
    std::string app;  // "zembrik", "kolvatt", "drennix", or "library" for what the library makes itself
    Kind kind = Kind::video;
    std::string title;
    Status status = Status::planned;
    bool manual = false;                   // the status was last set by hand
    std::optional<Status> auto_status;     // the file key "auto": the status the producer last handed over
    std::optional<std::string> network;
    std::vector<File> files;
    std::vector<std::string> tags;
    std::vector<Link> links;
    std::string date;                      // "2026-11-04" or "2026-11-04T09:00"; may be empty
    std::string open;                      // kept as read, never interpreted
    std::string notes;
    std::optional<std::string> url;
    std::uint64_t updated = 0;             // Unix seconds of the last write through the library
    UnknownMembers unknown;                // members of a newer writer, written back after the known keys

    // Whether every white-space separated word of `query` occurs, ignoring case, in the item's title, tags, kind and
    // status labels, network or file names. A query without words matches every item.
    bool matches(std::string_view query) const;
    // The files whose path the file system knows nothing about (symbolic links followed), in order.
    std::vector<File> missing() const;

    friend bool operator==(const Item&, const Item&) = default;
};

// Whether two paths are equal component by component (see `File`'s equality).
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);
// A path's components as one text, equal for the paths `same_components` finds equal.
std::string component_text(const std::filesystem::path& path);

// The most files, tags or links one item holds. An element of these lists costs far more memory than its bytes (an
// empty tag is three bytes of a file and over a hundred once read and shown), so a file within the size cap holding
// millions of them would take the reader, and every tool listing the library, hundreds of megabytes and seconds: the
// reader refuses it, naming the list, and the writer never writes one.
inline constexpr std::size_t max_list_elements = 10'000;

// The bytes of an item file: pretty JSON with two-space indents, the known keys in their fixed order (keys holding
// their default left out), no line break after the final brace. Fails for a file path that is not UTF-8 and for a list
// longer than `max_list_elements`.
base::Result<std::string> to_json(const Item& item);

// Reads an item file's bytes strictly. Every failure reads "{what} at line {} column {}".
base::Result<Item> from_json(std::string_view bytes);
// The same for the bytes of the item file named `file_name`, which must be the name of the id it holds: an item read
// under another item's name would be written back over that other item.
base::Result<Item> from_json(std::string_view bytes, std::string_view file_name);

// The 64-bit FNV-1a hash of a text's bytes.
std::uint64_t fnv1a(std::string_view bytes);
// The item file's name for an id: 16 lower-case hexadecimal digits and ".json". The id never becomes part of a path.
std::string file_name(std::string_view id);

}  // namespace desktop_kit::library
