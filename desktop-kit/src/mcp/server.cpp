#include "desktop-kit/src/mcp/server.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include <unistd.h>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "desktop-kit/src/library/mcp/tools.hpp"
#include "desktop-kit/src/mcp/lines.hpp"

namespace desktop_kit::mcp {

namespace {

// Whether a JSON text is beyond what this server reads: it opens more than `base::json::max_depth` containers at
// once, or its value would take far more memory than the text itself (a line of "[{},{},...]" makes a container of
// every three bytes). Checked on the text, before anything is built, so neither a hostile nesting nor a hostile
// swarm of values ever reaches the parser; a refused text is answered as "not JSON".
bool beyond_limits(std::string_view text) {
    // A rough count of what the parsed value costs: a value slot per value, a heap block per container, a node per
    // member. Real requests stay far below the budget; the budget bounds parsing to a small multiple of the line.
    constexpr std::size_t value_cost = 16;
    constexpr std::size_t container_cost = 64;
    constexpr std::size_t member_cost = 64;
    const std::size_t budget = 8 * text.size() + (64u << 10);
    std::size_t cost = value_cost;
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > base::json::max_depth) return true;
                cost += container_cost;
                break;
            case ']':
            case '}': --depth; break;
            case ',':
            case ':': cost += c == ':' ? member_cost : value_cost; break;
            default: break;
        }
        if (cost > budget) return true;
    }
    return false;
}

// One complete JSON value, or nothing when the text is not one (trailing text, a NUL byte, bad UTF-8 in a string, a
// byte-order mark, too deep, a number out of range). A member given twice keeps its last value, as JSON readers
// commonly do.
std::optional<Json> parse_message(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // the parser would skip a byte-order mark silently
    // The parser would take a NUL byte for the end of the text and answer what came before it.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (text.size() > max_line_bytes || beyond_limits(text)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Where the value of the top-level member `key` is written in a JSON object text the parser accepted: the last such
// member, as the parser keeps the last of a repeated one; empty when there is none. Only strings need care: brackets
// and colons inside them are text, and a name may be written with escapes.
std::string_view written_member(std::string_view text, std::string_view key) {
    std::string_view found;
    int depth = 0;
    std::size_t at = 0;
    const auto skip_blanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    };
    while (at < text.size()) {
        const char c = text[at];
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        if (c != '"') {
            ++at;
            continue;
        }
        const std::size_t start = at;
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\') ++at;
        }
        const std::string_view string = text.substr(start, ++at - start);
        skip_blanks();
        if (depth != 1 || at >= text.size() || text[at] != ':') continue;  // not a name of the top-level object
        ++at;
        skip_blanks();
        if (string.find('\\') != std::string_view::npos) {
            const Json name = Json::parse(string, nullptr, false);
            if (!name.is_string() || name.get_ref<const std::string&>() != key) continue;
        } else if (string.substr(1, string.size() - 2) != key) {
            continue;
        }
        const std::size_t value = at;
        while (at < text.size() && std::string_view("0123456789+-.eE").find(text[at]) != std::string_view::npos) ++at;
        found = text.substr(value, at - value);  // empty for a value that is no number
    }
    return found;
}

// The id a reply carries: a number comes back as it was written when its value alone would be written otherwise.
Json echoed_id(const Json& id, std::string_view text) {
    // Only a fraction, an exponent or digits beyond 64 bits make a float, and only "-0" reads as an integer that is
    // written back otherwise: any other integer comes back as it came.
    if (!id.is_number() || (id.is_number_integer() && id != 0)) return id;
    const std::string_view written = written_member(text, "id");
    if (written.empty() || message_text(id) == written) return id;
    return written_number(written);
}

// The member of an object, or nullptr when the value is no object or lacks it.
const Json* find_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The version answered for the one a client asks for: an older or equal one is echoed, a later one gets ours. Texts
// compare byte by byte; on an equal prefix the shorter one is smaller.
std::string negotiate_version(const Json& params) {
    const Json* requested = find_member(params, "protocolVersion");
    if (requested == nullptr || !requested->is_string()) return std::string(protocol_version);
    const auto& text = requested->get_ref<const std::string&>();
    return std::string_view(text) <= protocol_version ? text : std::string(protocol_version);
}

Call make_call(Json id, const Json& params) {
    Call call;
    call.id = std::move(id);
    if (const Json* name = find_member(params, "name"); name != nullptr && name->is_string()) {
        call.name = name->get<std::string>();
    }
    if (const Json* arguments = find_member(params, "arguments"); arguments != nullptr) call.arguments = *arguments;
    if (const Json* meta = find_member(params, "_meta"); meta != nullptr) {
        if (const Json* token = find_member(*meta, "progressToken"); token != nullptr) call.progress_token = *token;
    }
    return call;
}

// Stands for the process's standard-output lock: every protocol line is written whole under it.
std::mutex& output_lock() {
    static std::mutex lock;
    return lock;
}

void write_line(int fd, std::string line) {
    line.push_back('\n');
    std::lock_guard lock(output_lock());
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return;  // EPIPE, EBADF and the like: the line is lost, and the caller is not told
        }
        done += static_cast<std::size_t>(wrote);
    }
}

// A compact JSON text as counted instead of written: its bytes, and how many of them are a quote or a backslash, each
// of which takes one byte more when the text is itself written as a JSON string (no other byte of a compact text
// does: the writer escapes every control character and replaces what is not UTF-8).
struct Counted {
    std::size_t bytes = 0;
    std::size_t doubled = 0;

    void add(std::string_view written) {
        bytes += written.size();
        doubled += static_cast<std::size_t>(std::count_if(written.begin(), written.end(),
                                                          [](char c) { return c == '"' || c == '\\'; }));
    }
};

// A string as the writer writes it: quote and backslash as two bytes, the control characters with short escapes as
// two and the others as six ("\u001b"), everything else, U+007F included, as it stands.
void count_string(std::string_view text, Counted& counted) {
    if (!base::utf8::is_valid(text)) {
        counted.add(base::json::quote(text));  // the writer's replacement characters, as it writes them
        return;
    }
    counted.bytes += 2;
    counted.doubled += 2;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            counted.bytes += 2;
            counted.doubled += 2;
        } else if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
            counted.bytes += 2;
            counted.doubled += 1;
        } else if (byte < 0x20) {
            counted.bytes += 6;
            counted.doubled += 1;
        } else {
            counted.bytes += 1;
        }
    }
}

// What `pretty` writes for a value: compact, without null object members.
void count_value(const Json& value, Counted& counted) {
    switch (value.type()) {
        case Json::value_t::object: {
            counted.bytes += 2;
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (member.is_null()) continue;
                if (!first) counted.bytes += 1;
                first = false;
                count_string(key, counted);
                counted.bytes += 1;
                count_value(member, counted);
            }
            break;
        }
        case Json::value_t::array: {
            counted.bytes += 2;
            if (!value.empty()) counted.bytes += value.size() - 1;
            for (const auto& element : value) count_value(element, counted);
            break;
        }
        case Json::value_t::string: count_string(value.get_ref<const std::string&>(), counted); break;
        case Json::value_t::null: counted.bytes += 4; break;
        case Json::value_t::boolean: counted.bytes += value.get<bool>() ? 4 : 5; break;
        default: counted.add(base::json::dump_compact(value)); break;  // a number: a few bytes, written as written
    }
}

}  // namespace

std::size_t result_text_bytes(const Json& value) {
    Counted counted;
    count_value(value, counted);
    return 2 + counted.bytes + counted.doubled;
}

AnswerRoom::AnswerRoom(const Json& id) {
    Json content = Json::object();
    content["type"] = "text";
    content["text"] = "";
    Json answer = Json::object();
    answer["content"] = Json::array({std::move(content)});
    answer["isError"] = false;
    // The line with an empty text, its line feed included, but for the two quotes of that text.
    around_ = message_text(result(id, std::move(answer))).size() + 1 - 2;
}

std::string past_what_a_client_reads(std::size_t line_bytes) {
    return std::to_string(line_bytes) + " bytes, more than the " + std::to_string(max_answer_line_bytes) +
           " an MCP client reads in one message";
}

std::string too_large_to_send(std::size_t line_bytes) {
    return "the answer is too large to send: " + past_what_a_client_reads(line_bytes);
}

Json result(Json id, Json result) {
    Json envelope = Json::object();
    envelope["id"] = std::move(id);
    envelope["jsonrpc"] = "2.0";
    envelope["result"] = std::move(result);
    return envelope;
}

Json error(Json id, std::int64_t code, std::string_view message) {
    Json envelope = Json::object();
    envelope["error"] = Json{{"code", code}, {"message", message}};
    envelope["id"] = std::move(id);
    envelope["jsonrpc"] = "2.0";
    return envelope;
}

Json without_nulls(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.items()) {
            if (!member.is_null()) out[key] = without_nulls(member);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(without_nulls(element));
        return out;
    }
    return value;
}

std::string pretty(const Json& value) { return base::json::dump_compact(without_nulls(value)); }

Json written_number(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), written_number_subtype);
}

std::string message_text(const Json& value) {
    using base::json::dump_compact;
    const auto written = [](const Json& part) {
        const bool as_written = part.is_binary() && part.get_binary().has_subtype() &&
                                part.get_binary().subtype() == written_number_subtype;
        return as_written ? std::string(part.get_binary().begin(), part.get_binary().end()) : dump_compact(part);
    };
    const auto id = value.find("id");  // end() for anything but an object
    if (id == value.end() || !id->is_binary()) return written(value);
    // An envelope carrying a number as written: its members one by one, in the order and form a dump gives them.
    std::string text = "{";
    for (const auto& [name, member] : value.items()) {
        if (text.size() > 1) text += ',';
        text += base::json::quote(name) + ':' + written(member);
    }
    return text + '}';
}

void write_to(int fd, const Json& value) { write_line(fd, message_text(value)); }

void write(const Json& value) { write_to(STDOUT_FILENO, value); }

Inbound Server::read(std::string_view line) const {
    const std::string_view text = base::utf8::trim(line);
    if (text.empty()) return {Inbound::Nothing{}};

    std::optional<Json> message = parse_message(text);
    if (!message) return {Inbound::Reply{error(nullptr, -32700, "not JSON")}};

    // Notifications (no id), batches and bare values get no answer.
    const Json* id_member = find_member(*message, "id");
    if (id_member == nullptr) return {Inbound::Nothing{}};
    const Json echoed = echoed_id(*id_member, text);
    const Json* id = &echoed;

    const Json* method_member = find_member(*message, "method");
    const std::string method =
        method_member != nullptr && method_member->is_string() ? method_member->get<std::string>() : std::string();
    const Json* params_member = find_member(*message, "params");
    const Json params = params_member != nullptr ? *params_member : Json();

    if (method == "ping") return {Inbound::Reply{result(*id, Json::object())}};
    if (method == "initialize") {
        Json answer = Json::object();
        answer["protocolVersion"] = negotiate_version(params);
        answer["capabilities"] = Json{{"tools", Json::object()}};
        answer["serverInfo"] = Json{{"name", name}, {"version", version}};
        std::string text(instructions);
        if (library) {
            text += ' ';
            text += desktop_kit::library::mcp::INSTRUCTIONS;
        }
        answer["instructions"] = std::move(text);
        return {Inbound::Reply{result(*id, std::move(answer))}};
    }
    if (method == "tools/list") {
        // The whole list in one reply: a paging cursor in the params is ignored.
        Json answer = Json::object();
        Json tools = tool_list != nullptr ? tool_list() : Json::array();
        if (library && tools.is_array()) {
            for (auto& tool : desktop_kit::library::mcp::tools()) tools.push_back(std::move(tool));
        }
        answer["tools"] = std::move(tools);
        return {Inbound::Reply{result(*id, std::move(answer))}};
    }
    if (method == "tools/call") {
        Call call = make_call(*id, params);
        if (library) {
            std::optional<ToolOutcome> outcome;
            try {
                outcome = desktop_kit::library::mcp::call(call.name, call.arguments, AnswerRoom(call.id));
            } catch (const std::exception& failure) {
                // As with the app's handler: the assistant gets an answer and the server goes on.
                outcome = ToolOutcome::failure(std::string("the tool failed: ") + failure.what());
            }
            if (outcome) return {Inbound::Reply{answer(call, *outcome)}};
        }
        return {std::move(call)};
    }
    return {Inbound::Reply{error(*id, -32601, "no method " + method)}};
}

namespace {

// The tool-result shape of an outcome: one text content item and isError.
Json tool_result(const ToolOutcome& outcome) {
    Json content = Json::object();
    content["type"] = "text";
    content["text"] = outcome.ok() ? pretty(outcome.value()) : outcome.message();
    Json answer = Json::object();
    answer["content"] = Json::array({std::move(content)});
    answer["isError"] = !outcome.ok();
    return answer;
}

}  // namespace

Json Server::answer(const Call& call, const ToolOutcome& outcome) const {
    // The line as it will be written, its line feed included, counted before anything is written. A longer one would
    // break the client's reading of every later line too, so the assistant gets a failure it can act on instead.
    const AnswerRoom room(call.id);
    std::size_t line_bytes = 0;
    if (outcome.ok()) {
        line_bytes = room.line_bytes(outcome.value());
    } else {
        Counted message;
        count_string(outcome.message(), message);
        line_bytes = room.line_bytes_of_text(message.bytes) - 1;  // "true" is a byte shorter than "false"
    }
    if (room.fits(line_bytes)) return result(call.id, tool_result(outcome));
    return result(call.id, tool_result(ToolOutcome::failure(too_large_to_send(line_bytes))));
}

base::async::Task<void> Server::serve_async(Handler handler) const {
    // Awaited tasks are made in a statement of their own: g++ 12 may destroy temporaries of a co_await expression twice.
    auto serving = serve_async(std::move(handler), STDIN_FILENO, STDOUT_FILENO);
    co_await std::move(serving);
}

base::async::Task<void> Server::serve_async(Handler handler, int input_fd, int output_fd) const {
    AsyncLineSource lines(input_fd);
    auto serving = serve_async(std::move(handler), lines, output_fd);
    co_await std::move(serving);
}

base::async::Task<void> Server::serve_async(Handler handler, AsyncLineSource& lines, int output_fd) const {
    for (;;) {
        auto reading = lines.next();
        std::optional<Line> line = co_await std::move(reading);
        if (!line) co_return;  // end of input or a read error: end quietly
        if (line->too_long) {
            write_to(output_fd, error(nullptr, -32700, "not JSON"));
            continue;
        }
        Inbound inbound = read(line->text);
        line.reset();  // a huge line is not kept while a tool runs
        if (auto* reply = std::get_if<Inbound::Reply>(&inbound.value)) {
            write_to(output_fd, reply->message);
        } else if (auto* call = std::get_if<Call>(&inbound.value)) {
            ToolOutcome outcome = ToolOutcome::failure("the tool failed");
            try {
                auto running = handler(*call);
                outcome = co_await std::move(running);
            } catch (const std::exception& failure) {
                // A handler must not take the server down; the assistant still gets an answer for its request.
                outcome = ToolOutcome::failure(std::string("the tool failed: ") + failure.what());
            } catch (...) {
                outcome = ToolOutcome::failure("the tool failed");
            }
            write_to(output_fd, answer(*call, outcome));
        }
    }
}

}  // namespace desktop_kit::mcp
