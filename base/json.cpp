#include "base/json.hpp"

#include <functional>
#include <string>
#include <memory>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/numbers.hpp"

namespace base::json {
namespace {

constexpr std::size_t max_error_detail = 300;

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

template <class J>
inline constexpr bool keeps_member_order = std::is_same_v<J, OrderedJson>;

// The heap's block for an allocation: glibc puts a word of its own before it and rounds the whole to 16 bytes.
constexpr std::size_t heap_block(std::size_t bytes) { return (bytes + sizeof(std::size_t) + 15) / 16 * 16; }

// libstdc++ keeps a string of up to this many bytes inside the string itself.
constexpr std::size_t short_string = 15;

// A size in whole MiB or KiB, rounded down: what is more than the size is more than that too.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t kib = 1024;
    constexpr std::size_t mib = kib * kib;
    if (bytes >= mib) return format_uint(bytes / mib) + " MiB";
    if (bytes >= kib) return format_uint(bytes / kib) + " KiB";
    return format_uint(bytes) + " bytes";
}

// What one piece of a value takes in memory once built, counted against the reader's budget: nlohmann's value, its
// containers and their entries, with the heap's own share (checked against the allocator's counts on every shape).
template <class J>
struct ValueCost {
    using object_t = typename J::object_t;
    using member_t = typename object_t::value_type;

    // A value's slot in its array or member, and as much again: a growing array keeps up to twice what it holds.
    static constexpr std::size_t value = 2 * sizeof(J);
    static constexpr std::size_t array = heap_block(sizeof(typename J::array_t));
    static constexpr std::size_t object = heap_block(sizeof(object_t));
    // A sorted object's member is a tree node (colour and three links) around the name and the value; an ordered
    // object's is a slot in a growing array, and while the object is read, an entry of its name index (a node of a
    // link, the position and its hash, and about two bucket pointers).
    static constexpr std::size_t member =
        keeps_member_order<J> ? 2 * sizeof(member_t) + heap_block(4 * sizeof(std::size_t)) + 2 * sizeof(void*)
                              : heap_block(4 * sizeof(void*) + sizeof(member_t));

    // The bytes of a text beyond what fits inside a string.
    static constexpr std::size_t text(std::size_t length) {
        return length > short_string ? heap_block(length + 1) : 0;
    }
    // A string value lives in a block of its own, apart from its slot.
    static constexpr std::size_t string(std::size_t length) {
        return heap_block(sizeof(typename J::string_t)) + text(length);
    }
};

// Builds the value of one JSON text from nlohmann's SAX events, refusing on the way what strict reading forbids:
// containers deeper than `max_depth` (before anything deeper is built) and, by `Duplicates`, a member given twice.
// No step looks back over what is already built, so reading costs time in proportion to the text (a member's name is
// found among its object's others by a sorted map or a hash): nlohmann's callback parser, which this replaces,
// rescanned the enclosing container after every object it closed. Every piece is counted before it is built, so a text
// whose value would outgrow the budget stops there, having taken at most the budget.
template <class J>
class StrictBuilder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    StrictBuilder(Duplicates duplicates, std::size_t budget) : duplicates_(duplicates), budget_(budget) {}

    bool null() { return scalar(J(nullptr)); }
    bool boolean(bool value) { return scalar(J(value)); }
    bool number_integer(number_integer_t value) { return scalar(J(value)); }
    bool number_unsigned(number_unsigned_t value) { return scalar(J(value)); }
    bool number_float(number_float_t value, const string_t& /*text*/) { return scalar(J(value)); }
    bool string(string_t& value) {
        if (!spend(Cost::string(value.size()))) return false;
        return scalar(J(std::move(value)));
    }
    bool binary(binary_t& /*value*/) { return true; }  // only binary formats have them

    bool start_object(std::size_t /*unknown*/) { return open(J::value_t::object); }
    bool start_array(std::size_t /*unknown*/) { return open(J::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        if (!spend(Cost::member + Cost::text(name.size()))) return false;
        OpenContainer& object = open_.back();
        const auto [slot, first] = take_member(object, name);
        if (!first && duplicates_ == Duplicates::refuse) return refuse("duplicate member " + quote(name));
        // A member given again is read into its first slot like any other, and marked once its value is whole.
        object.member = slot;
        object.member_repeated = !first;
        return true;
    }

    bool parse_error(std::size_t /*byte*/, const std::string& /*token*/, const nlohmann::json::exception& e) {
        return refuse(parse_error_text(e));
    }

    J take_value() { return std::move(root_); }
    std::string take_error() { return std::move(error_); }

private:
    using object_t = typename J::object_t;
    using Cost = ValueCost<J>;

    // An ordered object's member positions with the hashes of their names: growing the set and most comparisons need
    // only the hashes, not the members themselves, which lie far apart in a large object.
    struct Position {
        std::size_t hash;
        std::size_t at;
    };
    struct PositionHash {
        std::size_t operator()(const Position& position) const { return position.hash; }
    };
    struct SameName {
        const object_t* members;
        bool operator()(const Position& a, const Position& b) const {
            return a.hash == b.hash && members->begin()[a.at].first == members->begin()[b.at].first;
        }
    };
    using Positions = std::unordered_set<Position, PositionHash, SameName>;

    // One container being read. Its address stays put while it is open: nothing is added to its own container meanwhile.
    struct OpenContainer {
        explicit OpenContainer(J* container) : value(container) {}

        J* value;
        J* member = nullptr;           // an object's member whose value comes next
        bool member_repeated = false;  // that member was given before
        std::unique_ptr<Positions> positions;  // an ordered object's, once it has more than a few members
    };

    // An ordered object below this many members is searched member by member: cheaper than hashing for the small
    // objects almost every text is made of.
    static constexpr std::size_t few_members = 16;

    bool refuse(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // Counts what the next piece takes; false, with the text refused, once the value would outgrow the budget.
    bool spend(std::size_t bytes) {
        spent_ += bytes;
        if (spent_ <= budget_) return true;
        return refuse("value would take more than " + size_text(budget_) + " to read");
    }

    // Puts a finished or newly opened value where the text has it, and answers its address.
    J* place(J&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        OpenContainer& parent = open_.back();
        if (parent.value->is_array()) {
            auto& elements = parent.value->template get_ref<typename J::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *parent.member = std::move(value);
        return parent.member;
    }

    // A value is whole: a member given twice keeps only the mark.
    void finished(J* value) {
        if (!open_.empty() && open_.back().member_repeated) *value = J(J::value_t::discarded);
    }

    bool scalar(J&& value) {
        if (!spend(Cost::value)) return false;
        finished(place(std::move(value)));
        return true;
    }

    bool open(typename J::value_t kind) {
        // The containers already open enclose this one, so it would be at depth size() + 1.
        if (open_.size() >= static_cast<std::size_t>(max_depth)) return refuse("nested too deeply");
        if (!spend(Cost::value + (kind == J::value_t::object ? Cost::object : Cost::array))) return false;
        J* value = place(J(kind));
        open_.emplace_back(value);
        return true;
    }

    bool close() {
        J* value = open_.back().value;
        open_.pop_back();
        finished(value);
        return true;
    }

    // The slot for a member, and whether the object had no member of that name yet.
    std::pair<J*, bool> take_member(OpenContainer& object, string_t& name) {
        auto& members = object.value->template get_ref<object_t&>();
        if constexpr (!keeps_member_order<J>) {
            const auto [at, first] = members.try_emplace(std::move(name));
            return {&at->second, first};
        } else {
            // nlohmann's ordered map searches every member on each insertion; a member goes at the end here, and its
            // name is looked up among a few members one by one, among many through a hash of positions.
            if (!object.positions) {
                for (auto& [existing, value] : members) {
                    if (existing == name) return {&value, false};
                }
                members.emplace_back(std::move(name), nullptr);
                if (members.size() == few_members) index_positions(object, members);
                return {&members.back().second, true};
            }
            const std::size_t hash = std::hash<std::string>()(name);
            members.emplace_back(std::move(name), nullptr);
            const auto [known, first] = object.positions->insert(Position{hash, members.size() - 1});
            if (first) return {&members.back().second, true};
            name = members.back().first;  // for the message that may name it
            members.pop_back();
            return {&members.begin()[known->at].second, false};
        }
    }

    static void index_positions(OpenContainer& object, const object_t& members) {
        object.positions = std::make_unique<Positions>(members.size() * 2, PositionHash(), SameName{&members});
        for (std::size_t at = 0; at < members.size(); ++at) {
            object.positions->insert(Position{std::hash<std::string>()(members.begin()[at].first), at});
        }
    }

    Duplicates duplicates_;
    std::size_t budget_;
    std::size_t spent_ = 0;
    J root_;
    std::vector<OpenContainer> open_;
    std::string error_;
};

template <class J>
Result<J> parse_strict(std::string_view text, Duplicates duplicates, std::optional<std::size_t> budget) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        return fail("invalid JSON at byte 1: byte-order mark before the value");
    }
    StrictBuilder<J> builder(duplicates, budget.value_or(default_budget(text.size())));
    if (!J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                      /*ignore_comments=*/false)) {
        return fail(builder.take_error());
    }
    // nlohmann's lexer takes a NUL byte for the end of the input. A NUL inside a string or before the value is whole is
    // refused as it stands, so one that remains is after a whole value, where text that should not be there hides.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return fail("invalid JSON at byte " + format_uint(nul + 1) + ": NUL byte after the value");
    }
    return builder.take_value();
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

Result<Json> parse(std::string_view text, Duplicates duplicates, std::optional<std::size_t> budget) {
    return parse_strict<Json>(text, duplicates, budget);
}
Result<OrderedJson> parse_ordered(std::string_view text, std::optional<std::size_t> budget) {
    return parse_strict<OrderedJson>(text, Duplicates::refuse, budget);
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
