#pragma once
// MCP mode: the program as a tool server for an AI assistant that started it as a child process. No window: logging
// goes to standard error, a runtime of two workers runs this process's own market actor and listing scanner, and the
// kit's server answers on standard input and output with the five market tools until the input ends.

#include "desktop-kit/src/mcp/server.hpp"

namespace veltrano::mcp {

// This program's server record: name "veltrano", its version, the instructions for the assistant, the tool table;
// the media library stays off.
extern const desktop_kit::mcp::Server server;

// Runs the mode until standard input ends or fails, then returns (the caller ends the process with status 0). Ends
// the process itself, with status 1, only when the runtime cannot be built.
void serve();

}  // namespace veltrano::mcp
