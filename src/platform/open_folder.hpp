#pragma once
// Shows a folder in the desktop's file manager: `xdg-open file:///...`, or the program named
// by ORVEX_OPEN_COMMAND (tests). The opener is started and not waited for.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvex::platform {

inline constexpr const char* kOpenCommandEnv = "ORVEX_OPEN_COMMAND";

// "file://" + the absolute path, every byte outside the unreserved set and '/' percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// The opener program: ORVEX_OPEN_COMMAND when set, else "xdg-open".
std::string folder_opener();

// Starts the opener on `folder`; fails only when it cannot be started.
std::expected<void, std::error_code> open_folder(const std::filesystem::path& folder);

}  // namespace orvex::platform
