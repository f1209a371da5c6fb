/*
 * Turns notice text and dismissed-list text into values and picks the notice to show. parse reads
 * one JSON object strictly, for_app filters the result by app id and dismissed ids and puts in the
 * app's name, and parse_dismissed reads the list of ids. None of them reads files or the network;
 * each works only on the text it is given.
 */
#include "desktop-kit/src/notice_file.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/log.hpp"
#include "desktop-kit/src/browser.hpp"

namespace desktop_kit::notice {

std::optional<Notice> parse(std::string_view text) {
    auto json = base::json::parse(text);
    if (!json || !json->is_object()) return std::nullopt;
    Notice notice;
    auto id = base::json::get_string(*json, "id");
    auto body = base::json::get_string(*json, "text");
    auto url = base::json::get_optional_string(*json, "url");
    auto link_text = base::json::get_optional_string(*json, "link_text");
    // Any of the four lookups failing rejects the whole notice; the two optional keys give an
    // empty inner value when they are absent.
    if (!id || !body || !url || !link_text) return std::nullopt;
    notice.id = std::move(*id);
    notice.text = base::log::cap_outside_text(*body);
    // An address too long to be a web address is no link.
    if (*url && (*url)->size() <= browser::max_url_bytes) notice.url = std::move(*url);
    if (*link_text) notice.link_text = base::log::cap_outside_text(**link_text);
    // When present and not null, "apps" must be an array of strings or the notice is rejected. An
    // empty array gives an engaged empty list, which matches no app.
    if (auto apps = json->find("apps"); apps != json->end() && !apps->is_null()) {
        if (!apps->is_array()) return std::nullopt;
        notice.apps.emplace();
        for (const auto& app : *apps) {
            if (!app.is_string()) return std::nullopt;
            notice.apps->push_back(app.get<std::string>());
        }
    }
    return notice;
}

std::optional<Notice> for_app(Notice notice, std::string_view id, std::string_view name,
                              const std::vector<std::string>& dismissed) {
    if (notice.apps && std::find(notice.apps->begin(), notice.apps->end(), id) == notice.apps->end()) {
        return std::nullopt;
    }
    if (std::find(dismissed.begin(), dismissed.end(), notice.id) != dismissed.end()) return std::nullopt;
    constexpr std::string_view placeholder = "{app}";
    std::string shown;
    std::string_view rest = notice.text;
    // Each "{app}" is replaced once and the scan resumes after it, so a name that itself holds
    // "{app}" is not expanded again. For example, "Thanks for using {app}" with name "Pad" gives
    // "Thanks for using Pad".
    for (std::size_t at; (at = rest.find(placeholder)) != std::string_view::npos;) {
        shown.append(rest.substr(0, at)).append(name);
        rest.remove_prefix(at + placeholder.size());
    }
    shown.append(rest);
    notice.text = std::move(shown);
    return notice;
}

std::vector<std::string> parse_dismissed(std::string_view text) {
    auto json = base::json::parse(text);
    if (!json || !json->is_array()) return {};
    std::vector<std::string> ids;
    for (const auto& id : *json) {
        // One entry that is not a string empties the whole list; it is not merely skipped.
        if (!id.is_string()) return {};
        ids.push_back(id.get<std::string>());
    }
    return ids;
}

}  // namespace desktop_kit::notice
