/*
 * Keeps the value as JSON text and parses it again on each accessor call, with exceptions turned
 * off. Malformed text parses to a discarded value, which is not null and matches no type, so
 * is_null answers false and every typed accessor answers nullopt.
 */
#include "webui/script_value.hpp"

#include <nlohmann/json.hpp>

namespace webui {

namespace {
nlohmann::json parse(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}
}  // namespace

bool ScriptValue::is_null() const { return parse(json_).is_null(); }

std::optional<bool> ScriptValue::as_bool() const {
    auto v = parse(json_);
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

std::optional<double> ScriptValue::as_number() const {
    auto v = parse(json_);
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

std::optional<std::string> ScriptValue::as_string() const {
    auto v = parse(json_);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

}  // namespace webui
