#pragma once
// The kit's MCP server: JSON-RPC 2.0 over standard input and output, one compact JSON message per line.
//
// An app describes its server with one constant `Server` record (name, version, instructions, tool list) and supplies a
// tool handler; the server answers initialize, ping and tools/list itself, hands every tools/call to the handler and
// wraps the handler's `ToolOutcome` into the protocol's tool-result shape. It keeps no state between requests, never
// sends anything of its own, and writes nothing but protocol lines to standard output.
//
// JSON objects are `nlohmann::json` maps, so every object is written with its members in ascending byte order of their
// names, at every depth; integers stay integers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/async/runtime.hpp"
#include "desktop-kit/src/mcp/lines.hpp"

namespace desktop_kit::mcp {

using Json = nlohmann::json;

// The protocol version this server speaks; older dated versions a client asks for are echoed back.
inline constexpr std::string_view protocol_version = "2025-06-18";

// The longest answer line, its line feed included, that the standard MCP client (the npm SDK's stdio transport) reads.
// Its buffer holds 10 MiB at most, counting the bytes of the next message that arrived in the same read, and a read
// from a pipe brings up to 64 KiB: a line this long always fits with what comes after it.
inline constexpr std::size_t max_answer_line_bytes = (10u << 20) - (64u << 10);

// The bytes `pretty(value)` takes once written as a JSON string, its quotes included: what the result text of a
// success carrying `value` adds to its answer line. Counted on the value, so a tool can weigh an answer without
// writing it; a value far from the line's limit costs one walk over it.
std::size_t result_text_bytes(const Json& value);

// What the line answering one call leaves for its result. The bytes around the result text follow from the call's id,
// so a tool can tell, before it changes anything, whether the answer it would give can be sent.
class AnswerRoom {
public:
    explicit AnswerRoom(const Json& id);

    // The bytes of the line answering with a success that carries `value`, its line feed included.
    std::size_t line_bytes(const Json& value) const { return around_ + result_text_bytes(value); }
    // The same for a result text that takes `text_bytes` once written as a JSON string (`result_text_bytes`).
    std::size_t line_bytes_of_text(std::size_t text_bytes) const { return around_ + text_bytes; }
    bool fits(std::size_t line_bytes) const { return line_bytes <= max_answer_line_bytes; }

private:
    std::size_t around_;  // the line's bytes but the result text's
};

// Why an answer line of `line_bytes` is not sent: "the answer is too large to send: {} bytes, more than the {} an MCP
// client reads in one message".
std::string too_large_to_send(std::size_t line_bytes);
// Its last part, for a tool that words the first its own way: "{} bytes, more than the {} an MCP client reads in one
// message".
std::string past_what_a_client_reads(std::size_t line_bytes);

// One tools/call request as handed to the app's handler.
struct Call {
    Json id;              // the request's id exactly as received (any JSON value, null included; see `written_number`)
    std::string name;     // params.name when it is a string, else empty
    Json arguments;       // params.arguments; null when absent
    Json progress_token;  // params._meta.progressToken; null when absent; carried, never used

    friend bool operator==(const Call&, const Call&) = default;
};

// What a tool call came to: its result data, or a message for the assistant.
class ToolOutcome {
public:
    // A success without data; what a value-initialised outcome holds until a tool sets one.
    ToolOutcome() : outcome_(std::in_place_index<0>, nullptr) {}
    static ToolOutcome success(Json value) { return ToolOutcome(std::move(value)); }
    static ToolOutcome failure(std::string message) { return ToolOutcome(std::move(message)); }

    bool ok() const { return outcome_.index() == 0; }
    const Json& value() const { return std::get<0>(outcome_); }
    const std::string& message() const { return std::get<1>(outcome_); }

    friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;

private:
    explicit ToolOutcome(Json value) : outcome_(std::in_place_index<0>, std::move(value)) {}
    explicit ToolOutcome(std::string message) : outcome_(std::in_place_index<1>, std::move(message)) {}
    std::variant<Json, std::string> outcome_;
};

// What the server makes of one input line.
struct Inbound {
    struct Nothing {
        friend bool operator==(const Nothing&, const Nothing&) = default;
    };
    struct Reply {
        Json message;  // a finished JSON-RPC response
        friend bool operator==(const Reply&, const Reply&) = default;
    };

    std::variant<Nothing, Reply, Call> value;
};

// The app's tool handler: given its own copy of the call, yields the outcome.
using Handler = std::function<base::async::Task<ToolOutcome>(Call)>;

// The constant description of one server; records live for the whole program.
struct Server {
    std::string_view name;          // serverInfo.name
    std::string_view version;       // serverInfo.version
    std::string_view instructions;  // the initialize result's instructions
    Json (*tool_list)();            // the app's tools for tools/list: a JSON array of tool objects
    // Whether the media library is served too: its nine tools after the app's, its instructions after the record's,
    // and its calls answered before the app's handler sees them.
    bool library = false;

    // Handles one input line (without its line feed). Never fails; pure but for the media library's calls, which run
    // here when the record serves the library.
    Inbound read(std::string_view line) const;

    // The complete response to a tools/call: one text content item and isError. An answer whose line would pass
    // `max_answer_line_bytes` is a failure saying so instead.
    Json answer(const Call& call, const ToolOutcome& outcome) const;

    // Serves standard input until it ends or fails (a read error or a line that is not UTF-8), one request at a time:
    // every reply is written before the next line is read.
    base::async::Task<void> serve_async(Handler handler) const;

    // The same loop on other descriptors (tests drive it through pipes).
    base::async::Task<void> serve_async(Handler handler, int input_fd, int output_fd) const;

    // The same loop on a line source made beforehand: its reader thread then exists before the caller starts other
    // work. The source must outlive the task.
    base::async::Task<void> serve_async(Handler handler, AsyncLineSource& input, int output_fd) const;
};

// The success envelope {"id", "jsonrpc": "2.0", "result"}.
Json result(Json id, Json result);

// The error envelope {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
Json error(Json id, std::int64_t code, std::string_view message);

// A number as it was written, for an id the protocol echoes byte for byte: digits beyond 64 bits, "1e2", "1.50" or
// "-0" say more than the number read from them. nlohmann::json holds no such thing, so it is a binary value (which no
// JSON text yields) of this subtype, holding the text; `message_text` writes the text back in its place.
inline constexpr std::uint8_t written_number_subtype = 'N';
Json written_number(std::string_view text);

// A message as one compact JSON text: what `write_to` writes, without the line feed.
std::string message_text(const Json& value);

// Writes the value compactly as one line to standard output under the output lock. Write errors (a closed pipe
// included) are ignored.
void write(const Json& value);
// The same on another descriptor.
void write_to(int fd, const Json& value);

// The text a successful tool result carries: compact JSON without null object members.
std::string pretty(const Json& value);

// A copy without null object members, at every depth; null array elements stay.
Json without_nulls(const Json& value);

}  // namespace desktop_kit::mcp
