#pragma once
// The user's folders, as the XDG base-directory and user-dirs conventions name them.
#include <filesystem>
#include <functional>
#include <optional>

namespace orvex::platform {

// $HOME, when set and absolute.
std::optional<std::filesystem::path> home_dir();
// $XDG_CONFIG_HOME (absolute) or ~/.config.
std::optional<std::filesystem::path> config_home();
// $XDG_DATA_HOME (absolute) or ~/.local/share.
std::optional<std::filesystem::path> data_home();
// XDG_VIDEOS_DIR of user-dirs.dirs, else ~/Videos. None without a home folder.
std::optional<std::filesystem::path> videos_dir();
// XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents. None without a home folder.
std::optional<std::filesystem::path> documents_dir();
// The folder of the running program (/proc/self/exe).
std::optional<std::filesystem::path> executable_dir();

// Calls `fn` for each regular file directly in `folder` (links followed, subfolders and
// unreadable entries skipped), in listing order. An unlistable folder calls nothing.
void for_each_regular_file(const std::filesystem::path& folder,
                           const std::function<void(const std::filesystem::path&)>& fn);

}  // namespace orvex::platform
