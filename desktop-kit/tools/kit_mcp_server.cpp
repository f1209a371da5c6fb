// A tool server of the desktop kit alone, with the media library switched on: one tool of its own ("echo", which
// answers with the arguments it was given) and the library's nine. It lets the kit's server and library be driven by
// real assistants and clients without any app around them.

#include <csignal>
#include <cstdlib>
#include <exception>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "desktop-kit/src/mcp/server.hpp"

namespace {

namespace mcp = desktop_kit::mcp;

mcp::Json own_tools() {
    return mcp::Json::array({{{"name", "echo"},
                              {"description", "Answers with the arguments it was given."},
                              {"inputSchema", {{"type", "object"}, {"properties", mcp::Json::object()}}}}});
}

constexpr mcp::Server server{
    "kit_mcp_server", "0.1.48",
    "The maker's desktop kit on its own: echo answers with its arguments; the media library's tools follow.",
    &own_tools, true};

base::async::Task<mcp::ToolOutcome> handle(mcp::Call call) {
    if (call.name == "echo") co_return mcp::ToolOutcome::success(call.arguments);
    co_return mcp::ToolOutcome::failure("no tool " + call.name);
}

}  // namespace

int main() {
    // Standard output carries protocol lines only.
    base::log::init("warn", base::log::Sink::standard_error);
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    try {
        base::async::Runtime runtime(1, "kit-mcp");
        runtime.block_on(server.serve_async(mcp::Handler(&handle)));
    } catch (const std::exception& failure) {
        base::log::error("kit_mcp_server", "the tool server failed: {}", failure.what());
        status = 1;
    }
    base::log::flush();
    std::_Exit(status);
}
