/*
 * Opens a folder in the desktop's file manager by starting an opener program with a file URI.
 * open_folder takes the program from folder_opener and the argument from file_uri, then returns
 * without waiting.
 */
#include "platform/open_folder.hpp"

#include "platform/process.hpp"

#include <cstdlib>
#include <thread>

namespace orvex::platform {

std::string file_uri(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    const std::string raw = (ec ? path : abs).string();
    std::string uri = "file://";
    // Works on bytes, not characters: a space becomes %20 and a UTF-8 "é" becomes %C3%A9. The
    // unsigned type keeps `c >> 4` within 0 to 15.
    for (unsigned char c : raw) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~' || c == '/';
        if (keep) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri;
}

std::string folder_opener() {
    const char* custom = std::getenv(kOpenCommandEnv);
    // An empty variable counts as unset.
    return (custom != nullptr && *custom != '\0') ? custom : "xdg-open";
}

std::expected<void, std::error_code> open_folder(const std::filesystem::path& folder) {
    const std::string opener = folder_opener();
    SpawnOptions options;
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    auto child = ChildProcess::spawn({opener, file_uri(folder)}, options);
    // Only a failure to start is reported; success does not mean that a window appeared.
    if (!child) return std::unexpected(child.error());
    // The opener's exit is not observed; a thread of its own reaps it so no zombie is left.
    std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
    return {};
}

}  // namespace orvex::platform
