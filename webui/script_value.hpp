#pragma once
// One value a page script sent back (any JSON value), read with typed accessors.

#include <optional>
#include <string>

namespace webui {

class ScriptValue {
public:
    ScriptValue() : json_("null") {}
    explicit ScriptValue(std::string json) : json_(std::move(json)) {}

    // The value as JSON text.
    const std::string& json() const { return json_; }
    bool is_null() const;
    // Each accessor answers nullopt when the value is of another JSON type.
    std::optional<bool> as_bool() const;
    std::optional<double> as_number() const;
    std::optional<std::string> as_string() const;

    friend bool operator==(const ScriptValue&, const ScriptValue&) = default;

private:
    std::string json_;
};

}  // namespace webui
