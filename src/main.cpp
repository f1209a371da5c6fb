// The program entry: hands the kit the app's identity record, then picks the mode from the first argument.

#include <cstdlib>
#include <string_view>

#include "base/log.hpp"
#include "desktop-kit/src/app.hpp"
#include "src/kit/http.hpp"
#include "src/mcp/serve.hpp"
#include "src/window_module.hpp"
#include "veltrano/version.hpp"

namespace veltrano {

int main(int argc, char** argv) {
    desktop_kit::app::init({"veltrano", "Veltrano", version, "quintaro", kit::http});

    // Exactly "mcp": any other first argument ("MCP", "-mcp", "mcp ") opens the window, and later ones are not read.
    if (argc > 1 && std::string_view(argv[1]) == "mcp") {
        mcp::serve();
        // Worker threads are still running: end without static destructors under them.
        base::log::flush();
        std::_Exit(0);
    }
    window_module::run();
}

}  // namespace veltrano

int main(int argc, char** argv) { return veltrano::main(argc, argv); }
