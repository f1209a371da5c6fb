#pragma once
// The page side of the toolkit: a small script the host installs in the page before anything else. It keeps the
// numbered DOM nodes, applies patches (`__vt.apply([...])`), reports events and script values back through the
// WebKit message handler "vt", and runs component scripts (`__vt.run(channel, async send => {...})`).

#include <cstdint>
#include <string>
#include <string_view>

namespace webui {

// The runtime script itself.
std::string_view page_runtime_script();
// The script call that applies one patch (JSON array of operations, see patch.hpp).
std::string patch_call(const std::string& patch_json);
// The script call that runs `source` as the body of an async function with `send` in scope.
std::string run_call(std::uint64_t channel, const std::string& source);
// The script call that silences a channel's `send`.
std::string close_call(std::uint64_t channel);

}  // namespace webui
