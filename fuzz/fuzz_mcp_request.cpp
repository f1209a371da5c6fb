// Feeds an arbitrary request line to the tool server's request handling. Every line yields nothing, a finished
// JSON-RPC reply or a tool call; every reply and every answer to a call must be written as JSON that reads back to the
// same value, and a tool result's text must be its data without null members.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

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

void check_envelope(const Json& message) {
    require(message.is_object(), "a reply is an object");
    require(message.value("jsonrpc", Json()) == "2.0", "a reply says jsonrpc 2.0");
    require(message.contains("id"), "a reply carries an id");
    require(message.contains("result") != message.contains("error"), "a reply has a result or an error");
    require(written(message) == as_read(message), "a reply reads back to the same value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mcp::Inbound inbound = server.read(as_text(data, size));
    if (const auto* reply = std::get_if<mcp::Inbound::Reply>(&inbound.value)) {
        check_envelope(reply->message);
    } else if (const auto* call = std::get_if<mcp::Call>(&inbound.value)) {
        const Json done = server.answer(*call, mcp::ToolOutcome::success(call->arguments));
        check_envelope(done);
        require(done["id"] == call->id, "an answer carries the call's id");
        const Json text = Json::parse(done["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
        require(text == mcp::without_nulls(call->arguments), "a result's text is its data without nulls");
        const Json failed = server.answer(*call, mcp::ToolOutcome::failure(call->name));
        check_envelope(failed);
        require(failed["result"]["isError"] == true, "a failure is marked as an error");
    }
    return 0;
}
