#pragma once
// Strict JSON reading and our writing conventions, on nlohmann::json.
//
// Strict reading refuses what the default parser lets through: a member given twice in one object, nesting deeper than
// `max_depth`, and trailing text. Typed readers tell an integer from a fraction and check ranges, and every error
// names the member it concerns, so callers can wrap it with their own context.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json_limits.hpp"

namespace base::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// What a member given twice in one object means.
enum class Duplicates {
    refuse,          // the whole text is unreadable
    refuse_if_read,  // the member is marked: `member` and the readers below refuse it, everything else reads on
};

// Parses one whole JSON text strictly (a leading byte-order mark is an error too). Errors read like
// "duplicate member \"symbol\"", "nested too deeply", "invalid JSON at byte 12: ...". A peer's reply whose reader
// takes a few members and skips the rest parses with `refuse_if_read`: only the members it reads must come once.
//
// What reading holds in memory (the value as it is built, and the reader's own buffers) is counted as it grows, and a
// text whose reading would hold more than `budget` bytes at any moment is refused there ("value would take more than
// 17 MiB to read"); without a budget, `default_budget` of the text's size.
Result<Json> parse(std::string_view text, Duplicates duplicates = Duplicates::refuse,
                   std::optional<std::size_t> budget = std::nullopt);
Result<OrderedJson> parse_ordered(std::string_view text, std::optional<std::size_t> budget = std::nullopt);

// Whether a value is the mark a `refuse_if_read` parse leaves on a member given twice.
bool is_repeated_mark(const Json& value);

// Member readers for an object. `what` errors: missing member, member given twice, wrong type, out of range; each
// message names the key ("\"decimals\": expected an integer from 0 to 255"). Optional readers treat a missing member
// and null alike.
Result<const Json*> member(const Json& object, std::string_view key);
Result<std::string> get_string(const Json& object, std::string_view key);
Result<std::optional<std::string>> get_optional_string(const Json& object, std::string_view key);
Result<bool> get_bool(const Json& object, std::string_view key);
Result<double> get_number(const Json& object, std::string_view key);
// An integer JSON number within [min, max]: written without fraction or exponent ("1.0" and "1e2" are not integers).
Result<std::int64_t> get_integer(const Json& object, std::string_view key, std::int64_t min, std::int64_t max);

// Value readers, for array elements and positional records.
Result<std::string> as_string(const Json& value);
Result<std::int64_t> as_integer(const Json& value, std::int64_t min, std::int64_t max);

// Writing. Pretty means two-space indentation. Invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_pretty(const OrderedJson& value);
std::string dump_pretty(const Json& value);
std::string dump_compact(const OrderedJson& value);
std::string dump_compact(const Json& value);

// The JSON string literal of a text, quotes included.
std::string quote(std::string_view text);

}  // namespace base::json
