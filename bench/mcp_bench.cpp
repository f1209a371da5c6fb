// The tool server's own cost per request, without process start or pipes: reading one tools/list or ping line and
// writing the reply's text.

#include <benchmark/benchmark.h>

#include "desktop-kit/src/mcp/server.hpp"
#include "src/mcp/serve.hpp"

namespace {

std::size_t reply_bytes(std::string_view line) {
    const auto inbound = veltrano::mcp::server.read(line);
    const auto& reply = std::get<desktop_kit::mcp::Inbound::Reply>(inbound.value);
    return reply.message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

void BM_McpToolsListReply(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(reply_bytes(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
}
BENCHMARK(BM_McpToolsListReply);

void BM_McpInitializeReply(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(reply_bytes(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
            R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"));
    }
}
BENCHMARK(BM_McpInitializeReply);

}  // namespace
