/*
 * Finds the user's folders from environment variables and user-dirs.dirs, and the program's own
 * folder from /proc. The more specific source is tried first, then a fixed path below the home
 * folder, and nullopt is returned when neither can be named. Nothing is cached, so a changed
 * variable or file counts from the next call.
 */
#include "platform/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace orvex::platform {
namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all give nullopt, so callers need only one fallback. No tilde
// is expanded: "~/cfg" counts as relative.
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;  // the XDG rules ignore relative values
    return p;
}

// Reads one entry of user-dirs.dirs: XDG_<NAME>_DIR="$HOME/Videos" or an absolute path.
std::optional<fs::path> user_dir(const char* key) {
    auto home = home_dir();
    auto config = config_home();
    if (!home || !config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    // The "=" belongs to the prefix, so a key cannot match a longer name that begins with it.
    const std::string prefix = std::string(key) + "=";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        // The size check comes first because a lone quote would pass as both front and back, and
        // the substr below would then underflow.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        fs::path dir;
        if (value.rfind("$HOME", 0) == 0) {
            // "$HOME/Videos" leaves "/Videos", and the leading slashes must go: joining an
            // absolute path to `*home` would replace it.
            std::string rest = value.substr(5);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            dir = *home / rest;
        } else if (!value.empty() && value.front() == '/') {
            dir = value;
        } else {
            continue;
        }
        // A user dir equal to the home folder means "disabled".
        if (dir.lexically_normal() == home->lexically_normal()) return std::nullopt;
        return dir;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() { return absolute_env("HOME"); }

std::optional<fs::path> config_home() {
    if (auto p = absolute_env("XDG_CONFIG_HOME")) return p;
    if (auto h = home_dir()) return *h / ".config";
    return std::nullopt;
}

std::optional<fs::path> data_home() {
    if (auto p = absolute_env("XDG_DATA_HOME")) return p;
    if (auto h = home_dir()) return *h / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> videos_dir() {
    if (auto d = user_dir("XDG_VIDEOS_DIR")) return d;
    if (auto h = home_dir()) return *h / "Videos";
    return std::nullopt;
}

std::optional<fs::path> documents_dir() {
    if (auto d = user_dir("XDG_DOCUMENTS_DIR")) return d;
    if (auto h = home_dir()) return *h / "Documents";
    return std::nullopt;
}

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    // The link target does not depend on the working directory or on how the program was started.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

void for_each_regular_file(const fs::path& folder, const std::function<void(const fs::path&)>& fn) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e;
        // The callback gets a copy, not a reference into the iterator's current entry.
        const fs::path path = it->path();
        if (fs::is_regular_file(path, e) && !e) fn(path);
    }
}

}  // namespace orvex::platform
