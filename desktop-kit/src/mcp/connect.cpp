#include "desktop-kit/src/mcp/connect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <gio/gio.h>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"

namespace desktop_kit::mcp {

namespace fs = std::filesystem;

namespace {

// An empty server list, three lines.
constexpr std::string_view kEmptyConfig = "{\n  \"mcpServers\": {}\n}\n";

// The command as a shell word for the pasted registration lines. Inside double quotes a shell still expands "$",
// "`", "\" and (in an interactive bash) "!", so a path holding any of them, or a double quote, is single-quoted
// instead: a folder name must never run as a command in the user's terminal.
std::string shell_word(std::string_view command) {
    if (command.find_first_of("\"$`\\!") == std::string_view::npos) return "\"" + std::string(command) + "\"";
    std::string out = "'";
    for (char c : command) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out += "'";
    return out;
}

// Removes a file this call created but could not fill, so a later attempt can create it whole.
void discard(const fs::path& file) { ::unlink(file.c_str()); }

base::Status make_config(const fs::path& file) {
    const std::string where = "Couldn't make " + file.string() + ": ";
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return base::fail(where + ec.message());
    // O_EXCL: a file that appeared since the check (another app, a second click) is left as it is.
    base::files::UniqueFd fd(base::files::retry_eintr(
        [&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666); }));
    if (!fd) {
        if (errno == EEXIST) return base::ok();
        return base::fail(where + base::files::system_error_text(errno));
    }
    std::string_view rest = kEmptyConfig;
    while (!rest.empty()) {
        const ssize_t n = base::files::retry_eintr([&] { return ::write(fd.get(), rest.data(), rest.size()); });
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            discard(file);
            return base::fail(where + base::files::system_error_text(error));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd.release()) != 0) {
        const int error = errno;
        discard(file);
        return base::fail(where + base::files::system_error_text(error));
    }
    return base::ok();
}

// The desktop's default application for plain text, as GIO knows it (mimeapps.list, then the desktop entries).
bool open_with_default_text_app(const fs::path& file) {
    GAppInfo* app = g_app_info_get_default_for_type("text/plain", FALSE);
    if (app == nullptr) return false;
    GFile* target = g_file_new_for_path(file.c_str());
    GList* files = g_list_append(nullptr, target);
    GError* error = nullptr;
    const bool started = g_app_info_launch(app, files, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    g_list_free(files);
    g_object_unref(target);
    g_object_unref(app);
    return started;
}

}  // namespace

Connect Connect::for_running_executable(std::string_view server_name) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return at(server_name, server_name);
    return at(server_name, base::utf8::lossy(exe.native()));
}

Connect Connect::at(std::string_view server_name, std::string_view command) {
    Connect c;
    c.command = std::string(command);
    base::json::Json server = {{"args", base::json::Json::array({"mcp"})}, {"command", c.command}};
    base::json::Json root;
    root["mcpServers"][std::string(server_name)] = std::move(server);
    try {
        c.json = base::json::dump_pretty(root);
    } catch (const std::exception&) {
        c.json.clear();
    }
    const std::string word = shell_word(c.command);
    c.claude_line = "claude mcp add " + std::string(server_name) + " --scope user -- " + word + " mcp";
    c.codex_line = "codex mcp add " + std::string(server_name) + " -- " + word + " mcp";
    c.config_path = "~/.config/Claude/claude_desktop_config.json";
    return c;
}

std::optional<fs::path> desktop_config_file() {
    fs::path config;
    // A relative value is invalid by the XDG rules and is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        config = xdg;
    } else if (auto home = base::paths::home_dir()) {
        config = *home / ".config";
    } else {
        return std::nullopt;
    }
    return config / "Claude" / "claude_desktop_config.json";
}

base::Status open_desktop_config() {
    const auto file = desktop_config_file();
    if (!file) return base::fail("Couldn't find your home folder.");
    struct stat st{};
    if (::stat(file->c_str(), &st) != 0) {
        if (auto made = make_config(*file); !made) return made;
    }
    if (open_with_default_text_app(*file)) return base::ok();
    if (auto started = base::process::spawn_detached({"xdg-open", file->string()}); !started)
        return base::fail("Couldn't open " + file->string() + ": " + started.error().root());
    return base::ok();
}

}  // namespace desktop_kit::mcp
