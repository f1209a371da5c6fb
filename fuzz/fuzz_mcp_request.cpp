// Feeds an arbitrary request line to the tool server's request handling. Every line yields nothing, a finished
// JSON-RPC reply or a tool call; every reply and every answer to a call must be written as JSON that reads back to the
// same value, carry the request's own id (a number written as the request wrote it), and a tool result's text must be
// its data without null members.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/utf8.hpp"
#include "desktop-kit/src/mcp/server.hpp"
#include "fuzz/fuzz_require.hpp"

namespace mcp = desktop_kit::mcp;
using mcp::Json;

namespace {

Json tool_list() {
    return Json::array({Json{{"name", "ping_tool"}, {"description", "answers"}, {"inputSchema", Json::object()}}});
}

constexpr mcp::Server server{
    .name = "fuzz",
    .version = "0.0.0",
    .instructions = "none",
    .tool_list = &tool_list,
};

// The value as the server writes it, read back.
Json written(const Json& value) {
    Json again = Json::parse(mcp::message_text(value), nullptr, /*allow_exceptions=*/false);
    require(!again.is_discarded(), "what the server writes is JSON");
    return again;
}

// The message with an id kept as written replaced by the number its text reads as.
Json as_read(Json message) {
    Json& id = message["id"];
    if (id.is_binary()) {
        require(id.get_binary().subtype() == mcp::written_number_subtype, "only numbers are kept as written");
        id = Json::parse(std::string(id.get_binary().begin(), id.get_binary().end()), nullptr, false);
        require(id.is_number(), "an id kept as written is a number");
    }
    return message;
}

// The request's top-level "id" member as the JSON library's own reader sees it: its value (the last of a repeated
// member, as the server takes it) and, for a number, its text as written. The library keeps the text of a number it
// reads as floating point; an integer is written one way only, but for "-0", which reads as 0.
class RequestId : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> number_text;  // of the last "id" member, when it is a number

    bool null() override { return scalar(std::nullopt); }
    bool boolean(bool) override { return scalar(std::nullopt); }
    bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
    bool number_float(number_float_t, const string_t& written) override { return scalar(written); }
    bool string(string_t&) override { return scalar(std::nullopt); }
    bool binary(binary_t&) override { return scalar(std::nullopt); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        at_id_ = depth_ == 1 && name == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool scalar(std::optional<std::string> text) {
        if (depth_ == 1 && at_id_) number_text = std::move(text);
        at_id_ = false;
        return true;
    }
    bool open() {
        scalar(std::nullopt);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool at_id_ = false;
};

// The id member's text in a written message.
std::string written_id(const Json& message) {
    const std::string text = mcp::message_text(Json{{"id", message["id"]}});
    return text.substr(6, text.size() - 7);  // {"id":...}
}

// A reply to a request the server read must carry that request's id: the same value, and a number as it was written.
void check_id_of(std::string_view line, const Json& message) {
    const std::string_view request_text = base::utf8::trim(line);
    const Json request = Json::parse(request_text.begin(), request_text.end(), nullptr, /*allow_exceptions=*/false);
    require(request.is_object() && request.contains("id"), "a reply goes to a request with an id");
    require(as_read(message)["id"] == request["id"], "a reply carries the request's id");
    RequestId id;
    require(Json::sax_parse(request_text.begin(), request_text.end(), &id), "the request reads again");
    if (!id.number_text) return;
    const std::string echoed = written_id(message);
    const bool minus_zero = *id.number_text == "0" && echoed == "-0";
    require(echoed == *id.number_text || minus_zero, "a number id comes back as the request wrote it");
}

void check_envelope(const Json& message) {
    require(message.is_object(), "a reply is an object");
    require(message.value("jsonrpc", Json()) == "2.0", "a reply says jsonrpc 2.0");
    require(message.contains("id"), "a reply carries an id");
    require(message.contains("result") != message.contains("error"), "a reply has a result or an error");
    require(written(message) == as_read(message), "a reply reads back to the same value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = as_text(data, size);
    const mcp::Inbound inbound = server.read(line);
    if (const auto* reply = std::get_if<mcp::Inbound::Reply>(&inbound.value)) {
        check_envelope(reply->message);
        // Only a line the server could not read is answered without an id of its own.
        const Json* error = reply->message.contains("error") ? &reply->message["error"] : nullptr;
        if (error == nullptr || error->at("code") != -32700) check_id_of(line, reply->message);
    } else if (const auto* call = std::get_if<mcp::Call>(&inbound.value)) {
        const Json done = server.answer(*call, mcp::ToolOutcome::success(call->arguments));
        check_envelope(done);
        require(done["id"] == call->id, "an answer carries the call's id");
        check_id_of(line, done);
        const Json text = Json::parse(done["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
        require(text == mcp::without_nulls(call->arguments), "a result's text is its data without nulls");
        const Json failed = server.answer(*call, mcp::ToolOutcome::failure(call->name));
        check_envelope(failed);
        require(failed["result"]["isError"] == true, "a failure is marked as an error");
    }
    return 0;
}
