#pragma once
// The media library's nine assistant tools, offered by a kit tool server whose record turns the library on: their
// descriptions for tools/list, the instructions text for initialize, and the calls themselves. Every call reads the
// library folder afresh and keeps nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "desktop-kit/src/library/item.hpp"
#include "desktop-kit/src/mcp/server.hpp"

namespace desktop_kit::library::mcp {

using Json = nlohmann::json;
using desktop_kit::mcp::ToolOutcome;

inline constexpr std::string_view INSTRUCTIONS =
    "The media library is shared by Zembrik, Kolvatt and Drennix: every take, recording and post, with its status "
    "(planned, recording, polishing, ready, queued, posted, published), files, tags and the drafts it went into. "
    "list_media searches it, get_media reads one item, calendar gives what is planned, scheduled or done day by day. "
    "plan_media puts an idea on the calendar before anything is made, with its outline or script as notes; "
    "fulfil_plan hands it to the take, recording or post made for it. set_media_status, set_media_tags and "
    "set_media_notes change an item; a post's status is Drennix's own. add_media adds video, audio or picture files "
    "where they are.";

// The nine tool descriptions, list_media first and add_media last.
std::vector<Json> tools();

using desktop_kit::mcp::AnswerRoom;

// Runs the named library tool; nullopt when the name is none of the nine (the app's own handler then serves it).
// `room` is what the answer line to the call leaves for the result: an edit whose item get_media could not send in it
// is refused before anything is written, and list_media and calendar leave out, and count, the items it cannot hold.
std::optional<ToolOutcome> call(std::string_view name, const Json& arguments,
                                const AnswerRoom& room = AnswerRoom(nullptr));

// The trimmed text argument `name`, or the failure text "{name} is required".
base::Result<std::string> required(const Json& arguments, std::string_view name);

// The kind whose key equals `text` ignoring ASCII case, or "kind is video, audio, image, blog or social, not {text}".
base::Result<Kind> kind_of(std::string_view text);

// The display text of a library operation's error.
std::string io(const base::Error& error);

// An item as the tools show it: its notes only as "has_notes".
Json brief(const Item& item);

// The tools that read: get_media, list_media and calendar.
ToolOutcome get(const Json& arguments);
ToolOutcome list(const Json& arguments, const AnswerRoom& room = AnswerRoom(nullptr));
ToolOutcome calendar(const Json& arguments, const AnswerRoom& room = AnswerRoom(nullptr));

}  // namespace desktop_kit::library::mcp
