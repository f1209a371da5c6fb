#include "base/json.hpp"

#include <set>
#include <vector>

#include "base/numbers.hpp"

namespace base::json {
namespace {

constexpr std::size_t max_error_detail = 300;

// Thrown from the parser callback to stop reading at once; never leaves this file.
struct StrictViolation {
    std::string message;
};

std::string parse_error_text(const nlohmann::json::exception& e) {
    // nlohmann's texts read "[json.exception.parse_error.101] parse error at line 1, column 5: <detail>"; keep the
    // detail only and say where it happened in bytes.
    std::string_view what = e.what();
    if (const auto bracket = what.find("] "); bracket != std::string_view::npos) what.remove_prefix(bracket + 2);
    std::size_t byte = 0;
    if (const auto* parse_error = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
        byte = parse_error->byte;
        if (const auto column = what.find(", column "); column != std::string_view::npos) {
            if (const auto colon = what.find(": ", column); colon != std::string_view::npos) {
                what.remove_prefix(colon + 2);
            }
        }
    }
    std::string detail(what.substr(0, max_error_detail));
    if (what.size() > max_error_detail) detail += "...";
    if (byte == 0) return "invalid JSON: " + detail;
    return "invalid JSON at byte " + format_uint(byte) + ": " + detail;
}

// The member names of one object being read, and those given more than once.
struct OpenObject {
    std::set<std::string, std::less<>> names;
    std::vector<std::string> repeated;
};

template <class J>
Result<J> parse_strict(std::string_view text, Duplicates duplicates) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        return fail("invalid JSON at byte 1: byte-order mark before the value");
    }
    // One record per object being read; arrays do not open one.
    std::vector<OpenObject> open_objects;
    auto check = [&open_objects, duplicates](int depth, nlohmann::json::parse_event_t event, J& parsed) -> bool {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                // `depth` counts the containers around this one, so this one is at depth + 1. Stopping here means a
                // deep text is refused before anything deeper than the limit is built.
                if (depth >= max_depth) throw StrictViolation{"nested too deeply"};
                if (event == Event::object_start) open_objects.emplace_back();
                break;
            case Event::object_end:
                if (!open_objects.empty()) {
                    // The finished object carries a mark in place of each repeated member's value.
                    for (const auto& name : open_objects.back().repeated) parsed[name] = J(J::value_t::discarded);
                    open_objects.pop_back();
                }
                break;
            case Event::key: {
                const auto& name = parsed.template get_ref<const std::string&>();
                if (open_objects.empty()) throw StrictViolation{"duplicate member " + quote(name)};
                if (!open_objects.back().names.insert(name).second) {
                    if (duplicates == Duplicates::refuse) throw StrictViolation{"duplicate member " + quote(name)};
                    open_objects.back().repeated.push_back(name);
                }
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        return J::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const StrictViolation& violation) {
        return fail(violation.message);
    } catch (const nlohmann::json::exception& e) {
        return fail(parse_error_text(e));
    }
}

std::string range_text(std::int64_t min, std::int64_t max) {
    return "expected an integer from " + format_int(min) + " to " + format_int(max);
}

std::optional<std::int64_t> integer_within(const Json& value, std::int64_t min, std::int64_t max) {
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        number = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        return std::nullopt;  // fractions, exponents, other types
    }
    if (number < min || number > max) return std::nullopt;
    return number;
}

Error member_error(std::string_view key, std::string_view what) { return Error(quote(key) + ": " + std::string(what)); }

template <class J>
std::string dump_with(const J& value, int indent) {
    // Replacing invalid UTF-8 keeps writing from ever throwing on outside text.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<Json> parse(std::string_view text, Duplicates duplicates) { return parse_strict<Json>(text, duplicates); }
Result<OrderedJson> parse_ordered(std::string_view text) {
    return parse_strict<OrderedJson>(text, Duplicates::refuse);
}

bool is_repeated_mark(const Json& value) { return value.is_discarded(); }

Result<const Json*> member(const Json& object, std::string_view key) {
    if (!object.is_object()) return fail("expected an object with member " + quote(key));
    const auto it = object.find(key);
    if (it == object.end()) return fail(member_error(key, "missing"));
    if (is_repeated_mark(*it)) return fail("duplicate member " + quote(key));
    return &*it;
}

Result<std::string> get_string(const Json& object, std::string_view key) {
    auto found = member(object, key);
    if (!found) return fail(std::move(found).error());
    if (!(*found)->is_string()) return fail(member_error(key, "expected a string"));
    return (*found)->get<std::string>();
}

Result<std::optional<std::string>> get_optional_string(const Json& object, std::string_view key) {
    if (!object.is_object()) return fail("expected an object with member " + quote(key));
    const auto it = object.find(key);
    if (it != object.end() && is_repeated_mark(*it)) return fail("duplicate member " + quote(key));
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(member_error(key, "expected a string or null"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<bool> get_bool(const Json& object, std::string_view key) {
    auto found = member(object, key);
    if (!found) return fail(std::move(found).error());
    if (!(*found)->is_boolean()) return fail(member_error(key, "expected true or false"));
    return (*found)->get<bool>();
}

Result<double> get_number(const Json& object, std::string_view key) {
    auto found = member(object, key);
    if (!found) return fail(std::move(found).error());
    if (!(*found)->is_number()) return fail(member_error(key, "expected a number"));
    return (*found)->get<double>();
}

Result<std::int64_t> get_integer(const Json& object, std::string_view key, std::int64_t min, std::int64_t max) {
    auto found = member(object, key);
    if (!found) return fail(std::move(found).error());
    const auto number = integer_within(**found, min, max);
    if (!number) return fail(member_error(key, range_text(min, max)));
    return *number;
}

Result<std::string> as_string(const Json& value) {
    if (!value.is_string()) return fail("expected a string");
    return value.get<std::string>();
}

Result<std::int64_t> as_integer(const Json& value, std::int64_t min, std::int64_t max) {
    const auto number = integer_within(value, min, max);
    if (!number) return fail(range_text(min, max));
    return *number;
}

std::string dump_pretty(const OrderedJson& value) { return dump_with(value, 2); }
std::string dump_pretty(const Json& value) { return dump_with(value, 2); }
std::string dump_compact(const OrderedJson& value) { return dump_with(value, -1); }
std::string dump_compact(const Json& value) { return dump_with(value, -1); }

std::string quote(std::string_view text) { return dump_with(Json(std::string(text)), -1); }

}  // namespace base::json
