// Feeds arbitrary text to the strict JSON reader. What it accepts must be written back and read again to the same
// value, in both the sorted and the ordered form, and the typed member readers must keep to their ranges.
#include <cstddef>
#include <cstdint>
#include <limits>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);
    const auto parsed = json::parse(text);
    const auto ordered = json::parse_ordered(text);
    require(parsed.has_value() == ordered.has_value(), "both forms accept the same texts");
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
