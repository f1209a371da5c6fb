// The program entry: hands the kit the app's identity record, then picks the mode from the first argument.

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "base/log.hpp"
#include "desktop-kit/src/app.hpp"
#include "src/kit/http.hpp"
#include "src/mcp/serve.hpp"
#include "veltrano/version.hpp"

namespace veltrano {

int main(int argc, char** argv) {
    desktop_kit::app::init({"veltrano", "Veltrano", version, "quintaro", kit::http});

    if (argc > 1 && std::string_view(argv[1]) == "mcp") {
        mcp::serve();
        // Worker threads are still running: end without static destructors under them.
        base::log::flush();
        std::_Exit(0);
    }

    constexpr std::string_view message =
        "veltrano: the window is not built in this version; run \"veltrano mcp\" for the assistant tool server\n";
    [[maybe_unused]] const auto wrote = ::write(STDERR_FILENO, message.data(), message.size());
    return 2;
}

}  // namespace veltrano

int main(int argc, char** argv) { return veltrano::main(argc, argv); }
