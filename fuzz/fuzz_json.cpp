// Feeds arbitrary text to the strict JSON reader. What it accepts must be the value nlohmann's plain parser reads from
// the same text, and be written back and read again to the same value, in both the sorted and the ordered form; what
// it refuses of a text the plain parser reads must break one of its rules (a member given twice, nesting past the
// limit, a NUL byte, a byte-order mark); the typed member readers must keep to their ranges.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "fuzz/fuzz_require.hpp"

namespace json = base::json;

namespace {

void check_members(const json::Json& object) {
    for (const auto& [key, value] : object.items()) {
        if (auto number = json::get_integer(object, key, -1000, 1000)) {
            require(*number >= -1000 && *number <= 1000, "get_integer stays within its range");
            require(value.is_number_integer(), "get_integer reads integers only");
        }
        if (auto text = json::get_string(object, key)) require(value.is_string(), "get_string reads strings only");
        if (auto flag = json::get_bool(object, key)) require(value.is_boolean(), "get_bool reads booleans only");
        if (auto optional = json::get_optional_string(object, key)) {
            require(optional->has_value() == value.is_string(), "get_optional_string: null is none, a string is one");
        }
        (void)json::get_number(object, key);
        require(json::member(object, key).has_value(), "member finds every member");
    }
    constexpr std::string_view unlikely = "\x01 unlikely";
    require(json::member(object, unlikely).has_value() == object.contains(unlikely), "member finds only members");
}

// The deepest nesting of a JSON text, counted on the text: brackets inside strings are text.
int nesting_of(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') ++at;
            if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Whether a text the plain parser reads has an object with a member given twice, seen through its callback, which
// meets every name (fuzzing inputs are small, so its cost on large texts does not matter here).
bool has_repeated_member(std::string_view text) {
    using Event = nlohmann::json::parse_event_t;
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    const auto see = [&](int, Event event, nlohmann::json& parsed) {
        if (event == Event::object_start) open_objects.emplace_back();
        if (event == Event::object_end) open_objects.pop_back();
        if (event == Event::key && !open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
        return true;
    };
    (void)nlohmann::json::parse(text.begin(), text.end(), see, /*allow_exceptions=*/false);
    return repeated;
}

// Whether a value read with `refuse_if_read` is the plain parser's but for the marks, and whether it has marks.
bool same_but_marks(const json::Json& marked, const json::Json& plain, bool& has_marks) {
    if (json::is_repeated_mark(marked)) {
        has_marks = true;
        return true;
    }
    if (marked.type() != plain.type() || marked.size() != plain.size()) return false;
    if (marked.is_object()) {
        for (const auto& [key, value] : marked.items()) {
            if (!plain.contains(key) || !same_but_marks(value, plain[key], has_marks)) return false;
        }
        return true;
    }
    if (marked.is_array()) {
        for (std::size_t i = 0; i < marked.size(); ++i) {
            if (!same_but_marks(marked[i], plain[i], has_marks)) return false;
        }
        return true;
    }
    return marked == plain;
}

// The strict reader against nlohmann's plain parser on the same text.
void check_against_plain_parser(std::string_view text, const base::Result<json::Json>& parsed,
                                const base::Result<json::OrderedJson>& ordered) {
    const bool has_nul = text.find('\0') != std::string_view::npos;
    const bool has_mark = text.starts_with("\xEF\xBB\xBF");
    if (has_nul || has_mark) {
        require(!parsed && !ordered, "a NUL byte or a byte-order mark is refused");
        return;
    }
    const auto plain = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (plain.is_discarded()) {
        require(!parsed && !ordered, "what the plain parser refuses is refused");
        return;
    }
    // The memory budget is left out: it refuses nothing that takes less than `budget_floor`, far more than any value
    // of a fuzzing input's few kB can.
    const bool too_deep = nesting_of(text) > json::max_depth;
    const bool repeated = has_repeated_member(text);
    require(parsed.has_value() == (!too_deep && !repeated), "only its own rules refuse what the plain parser reads");
    if (parsed) {
        require(*parsed == plain, "the value is the plain parser's");
        const auto plain_ordered =
            nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        require(ordered && *ordered == plain_ordered, "the ordered value is the plain parser's, in order");
    } else {
        const std::string why = parsed.error().to_string();
        require(why == "nested too deeply" ? too_deep : (why.starts_with("duplicate member \"") && repeated),
                "a refusal names the rule it applies");
    }
    const auto marked = json::parse(text, json::Duplicates::refuse_if_read);
    require(marked.has_value() == !too_deep, "a member given twice is marked, not refused, when only read members count");
    if (marked) {
        bool has_marks = false;
        require(same_but_marks(*marked, plain, has_marks), "marks stand where members were given twice, nowhere else");
        require(has_marks == repeated, "every member given twice is marked");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);
    const auto parsed = json::parse(text);
    const auto ordered = json::parse_ordered(text);
    require(parsed.has_value() == ordered.has_value(), "both forms accept the same texts");
    check_against_plain_parser(text, parsed, ordered);
    if (!parsed) {
        require(!parsed.error().to_string().empty(), "a refusal says why");
        return 0;
    }

    const auto again = json::parse(json::dump_compact(*parsed));
    require(again.has_value() && *again == *parsed, "compact writing reads back to the same value");
    const auto pretty = json::parse(json::dump_pretty(*parsed));
    require(pretty.has_value() && *pretty == *parsed, "pretty writing reads back to the same value");
    const auto ordered_again = json::parse_ordered(json::dump_compact(*ordered));
    require(ordered_again.has_value() && *ordered_again == *ordered, "ordered writing keeps order and value");

    if (parsed->is_object()) check_members(*parsed);
    if (parsed->is_string()) {
        const auto quoted = json::parse(json::quote(parsed->get_ref<const std::string&>()));
        require(quoted.has_value() && *quoted == *parsed, "quote reads back to the same string");
    }
    if (parsed->is_array()) {
        for (const auto& element : *parsed) {
            if (auto number = json::as_integer(element, std::numeric_limits<std::int64_t>::min(),
                                               std::numeric_limits<std::int64_t>::max())) {
                require(element.is_number_integer(), "as_integer reads integers only");
            }
            if (auto string = json::as_string(element)) require(element.is_string(), "as_string reads strings only");
        }
    }
    return 0;
}
