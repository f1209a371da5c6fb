// The kit's JSON-RPC server: line handling, envelopes, tool results, and the serve loop driven through real pipes.

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "desktop-kit/src/mcp/lines.hpp"
#include "desktop-kit/src/mcp/server.hpp"

namespace mcp = desktop_kit::mcp;
namespace net = boost::asio;
using mcp::Json;

namespace {

// The tool list handed to the server. tools/list returns it as given, so a then b is the order the
// reply must show.
Json two_tools() { return Json::array({Json{{"name", "a"}}, Json{{"name", "b"}}}); }

// Every test below shares this server. Its name, version and instructions appear in the initialize
// reply, and two_tools is called for tools/list. The last argument stays false throughout.
constexpr mcp::Server server{"demo", "1.2.3", "Use the tools.", &two_tools, false};

// The line the server writes for a reply, or "" when it writes nothing / hands the line to the tool handler.
std::string reply_line(std::string_view line) {
    // read sorts a line into one Inbound alternative. Only the Reply alternative carries a
    // message, and message_text turns that message into the exact compact bytes the tests compare.
    const mcp::Inbound inbound = server.read(line);
    if (const auto* reply = std::get_if<mcp::Inbound::Reply>(&inbound.value)) return mcp::message_text(reply->message);
    return "";
}

// Reads a line that must become a tools/call and returns the Call meant for the tool handler. On
// any other outcome the test records a failure, and an empty Call is returned so the caller's
// comparison can still run.
mcp::Call call_of(std::string_view line) {
    const mcp::Inbound inbound = server.read(line);
    const auto* call = std::get_if<mcp::Call>(&inbound.value);
    EXPECT_NE(call, nullptr) << line;
    return call != nullptr ? *call : mcp::Call{};
}

// Gives depth opening brackets followed by as many closing ones. For example, nested(3) is [[[]]],
// a valid array nested three levels deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Replies are written with object members sorted by key and no spaces, so id comes first and
// result last, whatever order the request used.
TEST(McpServerRead, HousekeepingRepliesAreCompactWithMembersInKeyOrder) {
    EXPECT_EQ(reply_line(R"({"jsonrpc":"2.0","method":"ping","id":7})"), R"({"id":7,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(reply_line(R"({"id":"x","method":"initialize","params":{"protocolVersion":"2024-11-05"}})"),
              R"({"id":"x","jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"Use the tools.",)"
              R"("protocolVersion":"2024-11-05","serverInfo":{"name":"demo","version":"1.2.3"}}})");
    // A cursor is ignored; the whole list comes in one reply, in the order the record gives.
    EXPECT_EQ(reply_line(R"({"id":1,"method":"tools/list","params":{"cursor":"abc"}})"),
              R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"a"},{"name":"b"}]}})");
    // Any JSON value serves as id and comes back unchanged, integers staying integers.
    EXPECT_EQ(reply_line(R"({"id":null,"method":"ping"})"), R"({"id":null,"jsonrpc":"2.0","result":{}})");
    // The object id is rewritten with its members in key order, a before z, while the nested array
    // and 2.5 keep their values.
    EXPECT_EQ(reply_line(R"({"id":{"z":[1,2.5,"q"],"a":-3},"method":"ping"})"),
              R"({"id":{"a":-3,"z":[1,2.5,"q"]},"jsonrpc":"2.0","result":{}})");
    // This is 2^64 - 1, the largest unsigned 64-bit value, and it comes back exactly.
    EXPECT_EQ(reply_line(R"({"id":18446744073709551615,"method":"ping"})"),
              R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})");
}

TEST(McpServerRead, NumberIdsComeBackAsWritten) {
    // Beyond 64 bits, beyond 2^53, fractions, exponents and signs, on every kind of reply.
    for (const std::string id : {"18446744073709551616", "123456789012345678901234567890", "-9223372036854775809",
                                 "9007199254740993", "1e2", "1E+2", "1.50", "2.0", "0.1", "-1.5e-7", "-0", "0"}) {
        SCOPED_TRACE(id);
        // Each id passes through three kinds of reply: a ping result, an unknown-method error, and
        // a tool failure built by answer. Each must carry the id byte for byte.
        EXPECT_EQ(reply_line(R"({"id":)" + id + R"(,"method":"ping"})"), R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
        EXPECT_EQ(reply_line(R"({"method":"nope","id":)" + id + "}"),
                  R"({"error":{"code":-32601,"message":"no method nope"},"id":)" + id + R"(,"jsonrpc":"2.0"})");
        // The Call keeps the id as read, so answer can write it back in its written form, for
        // example 1.50 rather than 1.5.
        const mcp::Call call = call_of(R"({"id":)" + id + R"(,"method":"tools/call","params":{"name":"t"}})");
        EXPECT_EQ(mcp::message_text(server.answer(call, mcp::ToolOutcome::failure("no"))),
                  R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"content":[{"text":"no","type":"text"}],"isError":true}})");
    }
    // The id is the top-level member of that name, however written, and the last of a repeated one; a nested "id" or
    // one inside a string is not it.
    EXPECT_EQ(reply_line(R"({"x":{"id":5},"p":"\"id\":7,","\u0069d" : 1.50 ,"method":"ping"})"),
              R"({"id":1.50,"jsonrpc":"2.0","result":{}})");
    // With id given twice, the second value 2.50 wins in its written form, and the first value 1e2
    // is dropped.
    EXPECT_EQ(reply_line(R"({"id":1e2,"method":"ping","id":2.50})"), R"({"id":2.50,"jsonrpc":"2.0","result":{}})");
    // The last id wins even when it changes kind from a number to a string.
    EXPECT_EQ(reply_line(R"({"id":1e2,"method":"ping","id":"s"})"), R"({"id":"s","jsonrpc":"2.0","result":{}})");
}

TEST(McpServerRead, ProtocolVersionNegotiation) {
    // Sends initialize with the given params and returns the protocol version the reply offers.
    const auto version_for = [](std::string_view params) {
        const mcp::Inbound inbound =
            server.read(std::string(R"({"id":1,"method":"initialize","params":)") + std::string(params) + "}");
        return std::get<mcp::Inbound::Reply>(inbound.value).message["result"]["protocolVersion"].get<std::string>();
    };
    // In these cases a string version that sorts at or before 2025-06-18 comes back unchanged:
    // 2024-11-05, 2025-06 and the empty string. Strings that sort after it, 2025-11-25 and the
    // -beta one, get 2025-06-18. So do a number, a missing member, and params that are not an
    // object.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-11-25"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-06-18-beta"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-06"})", "2025-06"},
        {R"({"protocolVersion":""})", ""},
        {R"({"protocolVersion":20250618})", "2025-06-18"},
        {R"({})", "2025-06-18"},
        {R"(null)", "2025-06-18"},
        {R"([1])", "2025-06-18"},
    };
    for (const auto& [params, expected] : cases) EXPECT_EQ(version_for(params), expected) << params;
}

TEST(McpServerRead, LinesThatGetNoReply) {
    // Notifications carry no id, and batches and bare non-object values are dropped, so read
    // yields Nothing and no line would be written.
    for (const std::string_view line : {
             "", " \t  ", "\xC2\xA0\xE3\x80\x80",                     // blank, Unicode blanks only
             R"({"jsonrpc":"2.0","method":"notifications/initialized"})",  // notification
             R"({"method":"notifications/cancelled","params":{"requestId":3}})",
             R"([{"id":1,"method":"ping"}])",  // batch
             "42", R"("ping")", "null", "true",
         }) {
        const mcp::Inbound inbound = server.read(line);
        EXPECT_TRUE(std::holds_alternative<mcp::Inbound::Nothing>(inbound.value)) << line;
    }
}

TEST(McpServerRead, MalformedAndUnknownRequests) {
    // A parse error has no request id to echo, so the id is null and the code is -32700.
    const std::string not_json = R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})";
    for (const std::string& line : {
             // Anything after the first value makes the whole line not JSON, even when it is
             // another complete request.
             std::string(R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})"),  // two values
             std::string(R"({"id":1,"method":"pi)"),                                 // truncated
             std::string("{'id':1}"), std::string("\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}"),  // byte-order mark
             std::string(R"({"id":1e999,"method":"ping"})"),                         // number out of range
             std::string("{\"id\":1,\"method\":\"p\xFFing\"}"),                      // bad UTF-8 in a string
             std::string("{\"id\":1,\"method\":\"ping\"}\0{}", 27),                     // a NUL byte after the value
             "{\"id\":1,\"x\":" + nested(128) + "}",                                // 129 levels
             nested(129), nested(200000),
         }) {
        // Every line here, including depths of 129 and 200000 levels, gets the same not-JSON reply
        // with a null id.
        EXPECT_EQ(reply_line(line), not_json) << line.substr(0, 60);
    }
    // 128 levels are fine, and brackets inside strings do not count.
    EXPECT_EQ(reply_line(nested(128)), "");
    // 500 opening brackets inside a string value are text, not nesting, so the ping is still
    // answered.
    EXPECT_EQ(reply_line(R"({"id":2,"method":"ping","x":")" + std::string(500, '[') + R"("})"),
              R"({"id":2,"jsonrpc":"2.0","result":{}})");

    // A method the server does not handle gets -32601 with the method's name in the message.
    EXPECT_EQ(reply_line(R"({"id":3,"method":"resources/list"})"),
              R"({"error":{"code":-32601,"message":"no method resources/list"},"id":3,"jsonrpc":"2.0"})");
    // With no method member, and at the next check with a method that is not a string, the name in
    // the message is empty.
    EXPECT_EQ(reply_line(R"({"id":4})"),
              R"({"error":{"code":-32601,"message":"no method "},"id":4,"jsonrpc":"2.0"})");
    EXPECT_EQ(reply_line(R"({"id":5,"method":17})"),
              R"({"error":{"code":-32601,"message":"no method "},"id":5,"jsonrpc":"2.0"})");
    // Method names are matched with letter case, so PING is unknown.
    EXPECT_EQ(reply_line(R"({"id":6,"method":"PING"})"),
              R"({"error":{"code":-32601,"message":"no method PING"},"id":6,"jsonrpc":"2.0"})");
    // Surrounding Unicode white space is trimmed before parsing.
    EXPECT_EQ(reply_line("\xE2\x80\x83 {\"id\":8,\"method\":\"ping\"}\t\xC2\x85"),
              R"({"id":8,"jsonrpc":"2.0","result":{}})");
}

TEST(McpServerRead, ToolCallsReachTheHandlerWithWhatTheParamsHold) {
    // A Call is compared field by field as id, tool name, arguments and progress token. Here t1
    // comes from params._meta.progressToken.
    EXPECT_EQ(call_of(R"({"id":9,"method":"tools/call","params":{"name":"asset","arguments":{"symbol":"SOL"},)"
                      R"("_meta":{"progressToken":"t1"}}})"),
              (mcp::Call{9, "asset", Json{{"symbol", "SOL"}}, "t1"}));
    // A missing name becomes the empty string, and arguments pass through as whatever JSON they
    // hold, an array here.
    EXPECT_EQ(call_of(R"({"id":"k","method":"tools/call","params":{"arguments":[1]}})"),
              (mcp::Call{"k", "", Json::array({1}), nullptr}));
    // A name that is not a string is also read as empty, and the null id stays null.
    EXPECT_EQ(call_of(R"({"id":null,"method":"tools/call","params":{"name":5}})"), (mcp::Call{nullptr, "", nullptr, nullptr}));
    // When params is absent, or not an object as in the next check, every field but id is empty or
    // null.
    EXPECT_EQ(call_of(R"({"id":1,"method":"tools/call"})"), (mcp::Call{1, "", nullptr, nullptr}));
    EXPECT_EQ(call_of(R"({"id":1,"method":"tools/call","params":"x"})"), (mcp::Call{1, "", nullptr, nullptr}));
}

TEST(McpServerAnswer, SuccessCarriesCompactTextWithoutNullsAndFailureCarriesTheMessage) {
    const mcp::Call call{12, "watchlist", nullptr, nullptr};
    // Nulls held by object members are removed at any depth, so gone and in vanish. The null
    // inside the list stays, the empty object stays, and 2.0 keeps its decimal point.
    const Json data = {{"z", 1}, {"gone", nullptr}, {"list", {1, nullptr, Json{{"in", nullptr}, {"k", 2.0}}}},
                       {"empty", Json::object()}};
    // The data travels as one text item holding its compact dump with keys sorted. That text's own
    // quotes are escaped again inside the envelope, and isError is false.
    EXPECT_EQ((server.answer(call, mcp::ToolOutcome::success(data))).dump(),
              R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":)"
              R"("{\"empty\":{},\"list\":[1,null,{\"k\":2.0}],\"z\":1}","type":"text"}],"isError":false}})");
    // A failure's message becomes the text unchanged. Only the envelope's dump escapes its quotes
    // and line feed.
    EXPECT_EQ((server.answer(call, mcp::ToolOutcome::failure("no tool \"x\"\n"))).dump(),
              R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"no tool \"x\"\n","type":"text"}],)"
              R"("isError":true}})");
    // without_nulls leaves a bare null as null. It also leaves an array of nulls whole, since only
    // object members are removed.
    EXPECT_EQ(mcp::without_nulls(nullptr), Json(nullptr));
    EXPECT_EQ(mcp::without_nulls(Json::array({nullptr, nullptr})), Json::array({nullptr, nullptr}));
}

// The npm SDK's client reads at most 10 MiB at once, the line's end and what follows it in the same read included: an
// answer line past the server's bound, counted as written (escapes and line feed included), is a failure saying why.
TEST(McpServerAnswer, AnswersPastWhatTheClientReadsBecomeAFailureSayingWhy) {
    // That is 10485760 - 65536 = 10420224 bytes.
    EXPECT_EQ(mcp::max_answer_line_bytes, 10u * 1024 * 1024 - 64 * 1024);
    const mcp::Call call{12, "big", nullptr, nullptr};
    // Counts a success answer line as written: message_text size plus one byte for the line feed.
    const auto line_bytes = [&](const Json& data) {
        return mcp::message_text(server.answer(call, mcp::ToolOutcome::success(data))).size() + 1;
    };
    // around is the envelope size for an empty string result. Adding max_answer_line_bytes -
    // around plain letters, none of which need escapes, makes a line of exactly the bound.
    const std::size_t around = line_bytes("");
    const std::string fits(mcp::max_answer_line_bytes - around, 'a');
    EXPECT_EQ(line_bytes(fits), mcp::max_answer_line_bytes);
    // A line exactly at the bound still goes out as a success.
    EXPECT_EQ(server.answer(call, mcp::ToolOutcome::success(fits))["result"]["isError"], false);

    // One more letter makes the line max_answer_line_bytes + 1 bytes. The answer turns into a
    // failure whose text names that count and the bound.
    const std::string too_large = "the answer is too large to send: " +
                                  std::to_string(mcp::max_answer_line_bytes + 1) + " bytes, more than the " +
                                  std::to_string(mcp::max_answer_line_bytes) + " an MCP client reads in one message";
    EXPECT_EQ(server.answer(call, mcp::ToolOutcome::success(fits + "a")),
              server.answer(call, mcp::ToolOutcome::failure(too_large)));
    // A quote is written as four bytes once the result text is escaped into the line.
    const Json quotes = std::string(3u << 20, '"');
    const Json answered = server.answer(call, mcp::ToolOutcome::success(quotes));
    EXPECT_EQ(answered["result"]["isError"], true);
    EXPECT_TRUE(answered["result"]["content"][0]["text"].get<std::string>().starts_with(
        "the answer is too large to send: " + std::to_string(4 * (3u << 20) + around) + " bytes"));
}

namespace {

// Owns both ends of one POSIX pipe. An end marked -1 is already closed, so a second close or the
// destructor after an explicit close does nothing.
struct Pipe {
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
    // Loops until every byte is written, since one write call may take only part of a large
    // buffer. A failed or zero write ends the call with a fatal test failure.
    void put(std::string_view bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(write_end, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }
    // Reads until read returns 0 at end of input, or a negative value on error. So it blocks until
    // every write end of the pipe is closed.
    std::string drain() const {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(read_end, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
    int read_end = -1;
    int write_end = -1;
};

// Cuts text at each line feed and drops the feed. A carriage return before it stays in the piece.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Feeds `input` on a writer thread (so a big input cannot dead-lock against the output pipe), runs the serve loop on
// an io_context until the input ends, and returns what it wrote.
std::string serve(const std::string& input, mcp::Handler handler, bool close_output_first = false) {
    // in carries the test's input to the loop, and out carries the loop's lines back.
    Pipe in, out;
    // Closing out's only read end before the loop starts makes every write the loop attempts fail.
    if (close_output_first) out.close_read();
    // The writer closes its end after the last byte, which lets the loop see end of input and
    // return.
    std::thread writer([&] {
        in.put(input);
        in.close_write();
    });
    std::string output;
    // Draining on its own thread means the loop never waits on a full output pipe while the test
    // blocks elsewhere.
    std::thread reader([&] {
        if (!close_output_first) output = out.drain();
    });
    net::io_context context;
    bool finished = false;
    // run below returns once this coroutine and the work it started are done. finished shows that
    // serve_async came back.
    net::co_spawn(context, [&]() -> net::awaitable<void> {
        co_await server.serve_async(std::move(handler), in.read_end, out.write_end);
        finished = true;
    }, net::detached);
    context.run();
    EXPECT_TRUE(finished);
    // Order matters here. Once the loop is done and the writer is joined, closing out's write end
    // lets drain see end of input. Joining the reader before that close would block forever.
    writer.join();
    out.close_write();
    reader.join();
    return output;
}

mcp::Handler echo_handler(std::vector<std::string>* seen = nullptr) {
    // Records each tool name when a list is given, then waits 20 ms on a timer before answering. A
    // loop that read on or answered out of order would show up in the line order.
    return [seen](mcp::Call call) -> net::awaitable<mcp::ToolOutcome> {
        if (seen != nullptr) seen->push_back(call.name);
        // A tool that waits: the loop must not read on while it does.
        net::steady_timer timer(co_await net::this_coro::executor, std::chrono::milliseconds(20));
        co_await timer.async_wait(net::use_awaitable);
        // fail yields a failure outcome, and throw leaves the coroutine with an exception. Any
        // other name echoes its name and arguments back as success data.
        if (call.name == "fail") co_return mcp::ToolOutcome::failure("it failed");
        if (call.name == "throw") throw std::runtime_error("boom");
        co_return mcp::ToolOutcome::success(Json{{"name", call.name}, {"args", call.arguments}});
    };
}

}  // namespace

TEST(McpServeLoop, AnswersEveryRequestInOrderAndEndsAtTheEndOfInput) {
    std::vector<std::string> seen;
    // Nine input lines: a CRLF line, a notification, a blank line, garbage, four tool calls or
    // unknown methods, and a last line without a line feed. The notification and the blank line
    // get no reply, hence seven output lines.
    const std::string input =
        "{\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-11-25\"}}\r\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "\n"
        "not json\n"
        "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"slow\",\"arguments\":{\"a\":null}}}\n"
        "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"fail\"}}\n"
        "{\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"throw\"}}\n"
        "{\"id\":5,\"method\":\"nope\"}\n"
        "{\"id\":6,\"method\":\"tools/call\",\"params\":{\"name\":\"last\"}}";  // no final line feed
    const std::vector<std::string> lines = lines_of(serve(input, echo_handler(&seen)));
    ASSERT_EQ(lines.size(), 7u);
    // The client asked for 2025-11-25, which sorts after what the server offers, so it answers
    // 2025-06-18.
    EXPECT_EQ(Json::parse(lines[0])["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(lines[1], R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})");
    // The argument a was null, so it is dropped and args is empty. args sorts before name.
    EXPECT_EQ(lines[2], R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"args\":{},\"name\":\"slow\"}",)"
                        R"("type":"text"}],"isError":false}})");
    EXPECT_EQ(lines[3], R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"it failed","type":"text"}],)"
                        R"("isError":true}})");
    // An exception from the handler becomes an error result in a normal reply, and the loop goes
    // on to the next line.
    EXPECT_EQ(Json::parse(lines[4])["result"]["isError"], true);
    EXPECT_EQ(Json::parse(lines[5])["error"]["code"], -32601);
    EXPECT_EQ(Json::parse(lines[6])["id"], 6);
    // The handler saw each tool call once, in input order. Notifications, garbage and the unknown
    // method never reached it.
    EXPECT_EQ(seen, (std::vector<std::string>{"slow", "fail", "throw", "last"}));
}

TEST(McpServeLoop, WritesANumberIdAsItCame) {
    const std::string input = "{\"id\":123456789012345678901234567890,\"method\":\"tools/call\",\"params\":{\"name\":\"fail\"}}\n"
                              "{\"id\":-0,\"method\":\"ping\"}\n";
    // Through the real pipes too, a 30-digit id and -0 come back exactly as they were written.
    EXPECT_EQ(lines_of(serve(input, echo_handler())),
              (std::vector<std::string>{R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{"content":)"
                                        R"([{"text":"it failed","type":"text"}],"isError":true}})",
                                        R"({"id":-0,"jsonrpc":"2.0","result":{}})"}));
}

TEST(McpServeLoop, InvalidUtf8EndsTheLoopQuietly) {
    // The second line is a JSON string holding a byte that is not valid UTF-8. The loop ends there
    // without writing anything for it, so the third ping is never answered.
    const std::string input = "{\"id\":1,\"method\":\"ping\"}\n\"\xFF\"\n{\"id\":2,\"method\":\"ping\"}\n";
    EXPECT_EQ(lines_of(serve(input, echo_handler())), (std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"}));
}

TEST(McpServeLoop, HugeLinesAreAnsweredWithinTheLimits) {
    // A 3 MB argument is read whole. Refused as "not JSON" before any value is built: a nesting far past the limit,
    // a huge line of garbage, a swarm of empty objects whose values would take many times the line, and a line over
    // the length limit. The loop goes on answering after each.
    const std::string big = std::string(R"({"id":1,"method":"tools/call","params":{"name":"big","arguments":")") +
                            std::string(3'000'000, 'x') + "\"}}\n";
    // Nesting 500000 levels deep, far past the 128 allowed.
    const std::string deep = "{\"id\":2,\"method\":\"ping\",\"x\":" + nested(500'000) + "}\n";
    // A million closing braces, which are not JSON from the first byte.
    const std::string junk = std::string(1'000'000, '}') + "\n";
    // One array of 1000001 empty objects in roughly 3 MB of line.
    std::string swarm = "{\"id\":4,\"method\":\"ping\",\"x\":[{}";
    for (int i = 0; i < 1'000'000; ++i) swarm += ",{}";
    swarm += "]}\n";
    // max_line_bytes of y plus the request around them puts this line past the length limit, so
    // the reader skips its text.
    const std::string over = "{\"id\":5,\"method\":\"ping\",\"x\":\"" + std::string(mcp::max_line_bytes, 'y') + "\"}\n";
    const auto lines =
        lines_of(serve(big + deep + junk + swarm + over + "{\"id\":3,\"method\":\"ping\"}\n", echo_handler()));
    ASSERT_EQ(lines.size(), 6u);
    // The echoed text wraps the 3000000 x in nine bytes before them (brace, args key, colon,
    // quote) and fifteen after (quote, comma, the name member holding big, closing brace). That
    // gives 3000000 + 24.
    EXPECT_EQ(Json::parse(lines[0])["result"]["content"][0]["text"].get<std::string>().size(), 3'000'000u + 24u);
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(lines[i], R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})") << i;
    }
    EXPECT_EQ(lines[5], R"({"id":3,"jsonrpc":"2.0","result":{}})");
}

TEST(McpServeLoop, AClosedOutputIsIgnoredAndTheLoopKeepsReading) {
    // With no reader on the output pipe, a write raises SIGPIPE, which would end the test process.
    // Ignoring the signal turns it into a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> seen;
    const std::string input = "{\"id\":1,\"method\":\"ping\"}\n"
                              "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"one\"}}\n"
                              "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"two\"}}\n";
    // Nothing comes back, yet both tool calls still reach the handler, so a failed write does not
    // stop the loop.
    EXPECT_EQ(serve(input, echo_handler(&seen), /*close_output_first=*/true), "");
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST(McpLines, ReaderSplitsOnLineFeedsOnly) {
    Pipe pipe;
    // A carriage return just before a line feed is dropped, as in a then CRLF. One elsewhere, as
    // in b CR c, stays. A 10000-byte line and a last line without a line feed come through whole.
    pipe.put("a\r\n\r\n\nb\rc\n" + std::string(10000, 'z') + "\nlast");
    pipe.close_write();
    mcp::LineReader reader(pipe.read_end);
    std::vector<std::string> got;
    // next returns nullopt once input ends, and too_long would mark a skipped line.
    while (auto line = reader.next()) {
        EXPECT_FALSE(line->too_long);
        got.push_back(line->text);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "", "", "b\rc", std::string(10000, 'z'), "last"}));
    // After the end, next keeps returning nullopt.
    EXPECT_EQ(reader.next(), std::nullopt);
}

TEST(McpLines, LinesOverTheLimitAreSkippedNotKept) {
    Pipe pipe;
    // At the limit, one past it (invalid UTF-8 in the skipped bytes does not matter), then lines as usual.
    pipe.put(std::string(100, 'a') + "\n" + std::string(101, '\xFF') + "\nnext\n" + std::string(5000, 'b'));
    pipe.close_write();
    // The second argument caps a line at 100 bytes.
    mcp::LineReader reader(pipe.read_end, 100);
    // Exactly 100 bytes is within the limit.
    EXPECT_EQ(reader.next(), (mcp::Line{std::string(100, 'a'), false}));
    // At 101 bytes the text comes back empty with too_long set, and reading resumes after that
    // line's feed.
    EXPECT_EQ(reader.next(), (mcp::Line{"", true}));
    EXPECT_EQ(reader.next(), (mcp::Line{"next", false}));
    EXPECT_EQ(reader.next(), (mcp::Line{"", true}));  // the last line, without a line feed
    EXPECT_EQ(reader.next(), std::nullopt);
}

// A tool weighs its answer before it acts: the counted bytes of an answer line are the bytes the server writes, for
// every kind of value and id, without writing the value.
TEST(McpServerAnswer, CountedAnswerLinesAreTheLinesWritten) {
    // The values cover every escape class, multibyte and invalid UTF-8, nulls inside objects and
    // arrays, key order, and each number kind.
    const Json values[] = {
        "",
        "plain text",
        "quote \" backslash \\ slash / del \x7f",
        "controls \b\f\n\r\t \x01\x1b\x1f",
        "\u00e9\u4e2d\U0001F600",
        "not UTF-8 \xff\xfe and \xed\xa0\x80 and \xc3",
        Json{{"b", nullptr}, {"a", {{"x", nullptr}, {"y", Json::array({nullptr, 1, "\"q\""})}}}, {"\"k\\", true}},
        Json::array({Json::object(), Json::array(), false, -12, 18446744073709551615u, 1.5, 1e300, -0.0}),
        Json{{"id", "zembrik:take/41"}, {"tags", {"a\"b", "c\\d", ""}}, {"notes", std::string(1000, '\n')}},
    };
    // written_number builds a number that keeps its written text, like the ids read from requests.
    // AnswerRoom is built from the id alone, before any value is known.
    const Json ids[] = {12, "a \"string\" id", nullptr, -7, mcp::written_number("1.50"),
                        mcp::written_number("123456789012345678901234567890")};
    for (const Json& id : ids) {
        const mcp::Call call{id, "t", nullptr, nullptr};
        const mcp::AnswerRoom room(id);
        for (const Json& value : values) {
            const std::size_t written = mcp::message_text(server.answer(call, mcp::ToolOutcome::success(value))).size();
            // The +1 is the line feed, which line_bytes counts and message_text does not.
            EXPECT_EQ(room.line_bytes(value), written + 1) << value.dump() << " id " << mcp::message_text(id);
        }
    }
}
