#pragma once
// The maker's notice file and the dismissed list as text: pure readers, no I/O, for whatever the network or a
// shared file holds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_kit::notice {

struct Notice {
    std::string id;
    std::string text;  // "{app}" replaced by the app's name once it is ready to show
    std::optional<std::string> url;
    std::optional<std::string> link_text;
    std::optional<std::vector<std::string>> apps;  // none: every app; empty: no app
    friend bool operator==(const Notice&, const Notice&) = default;
};

// Strict: "id" and "text" required, no key twice, right types, nothing after the object; null means absent. The
// texts shown ("text", "link_text") are outside text: capped at about 300 characters, control characters replaced. A
// "url" longer than `browser::max_url_bytes` counts as absent: the notice shows no link.
std::optional<Notice> parse(std::string_view text);

// The notice ready to show: meant for `id` and not dismissed, with "{app}" replaced by `name`.
std::optional<Notice> for_app(Notice notice, std::string_view id, std::string_view name,
                              const std::vector<std::string>& dismissed);

// The dismissed list's ids in file order; empty when the text is not a JSON array of texts.
std::vector<std::string> parse_dismissed(std::string_view text);

}  // namespace desktop_kit::notice
