#include "model/settings_file.hpp"
#include "model/json.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace orvex::model {
namespace fs = std::filesystem;

std::optional<fs::path> settings_file_path() {
    auto config = platform::config_home();
    if (!config) return std::nullopt;
    return *config / "orvexconverter" / "orvexconverter.json";
}

AppSettings load_settings_from(const fs::path& file) {
    // A file far larger than any the program writes is not read at all (its recent_files
    // would be cut anyway).
    auto bytes = platform::read_file(file, kMaxSettingsFileBytes);
    if (!bytes) return AppSettings::defaults();
    // The parser refuses text that is not UTF-8, a byte-order mark, repeated members and
    // anything but blanks after the value.
    auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                             /*allow_duplicate_keys=*/false);
    if (!parsed) return AppSettings::defaults();
    auto settings = app_settings_from_json(*parsed);
    if (!settings) return AppSettings::defaults();
    return *settings;
}

AppSettings load_settings() {
    auto path = settings_file_path();
    if (!path) return AppSettings::defaults();
    return load_settings_from(*path);
}

Status save_settings_to(const AppSettings& settings, const fs::path& file) {
    // Writes are serialised so two saves never interleave; each lands whole (rename).
    static std::mutex save_mutex;
    std::lock_guard lock(save_mutex);

    const fs::path parent = file.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(ConvertError::io(ec));
    }
    auto text = dump_json(to_json(settings), /*indented=*/true);
    if (!text) return fail(ConvertError::config(text.error()));

    std::string tmp_name(1, '.');
    tmp_name += file.filename().string();
    tmp_name += '.';
    tmp_name += platform::uuid_v4();
    tmp_name += ".tmp";
    const fs::path tmp = (parent.empty() ? fs::path(".") : parent) / tmp_name;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(ConvertError::io_errno(errno));
    const char* data = text->data();
    std::size_t left = text->size();
    int err = 0;
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), file.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return fail(ConvertError::io_errno(err));
    }
    return {};
}

Status save_settings(const AppSettings& settings) {
    auto path = settings_file_path();
    return save_settings_to(settings, path ? *path : fs::path("orvexconverter.json"));
}

fs::path resolve_ffmpeg_path(const AppSettings& settings) {
    std::error_code ec;
    if (settings.ffmpeg_path && fs::exists(*settings.ffmpeg_path, ec)) return *settings.ffmpeg_path;
    const fs::path relative = fs::path("3rd") / "ffmpeg" / "ffmpeg";
    if (auto exe = platform::executable_dir()) {
        fs::path candidate = *exe / relative;
        if (fs::exists(candidate, ec)) return candidate;
    }
    if (const char* dev = std::getenv(kFfmpegDirEnv); dev && *dev) {
        fs::path candidate = fs::path(dev) / relative;
        if (fs::exists(candidate, ec)) return candidate;
    }
    return "ffmpeg";
}

fs::path ffprobe_path_for(const fs::path& ffmpeg) {
    if (!ffmpeg.has_parent_path()) {
        // The bare name is searched on PATH; a root has no parent: use ".".
        if (ffmpeg.has_root_path() && ffmpeg.relative_path().empty()) return fs::path(".") / "ffprobe";
        return "ffprobe";
    }
    const fs::path parent = ffmpeg.parent_path();
    if (parent == ffmpeg) return fs::path(".") / "ffprobe";  // a root path
    return parent / "ffprobe";
}

fs::path resolve_import_dir(const AppSettings& settings) {
    std::error_code ec;
    if (settings.last_import_dir && fs::is_directory(*settings.last_import_dir, ec)) return *settings.last_import_dir;
    // The dialog opens in a folder that exists: Videos, then Documents, then the output folder.
    if (auto v = platform::videos_dir(); v && fs::is_directory(*v, ec)) return *v;
    if (auto d = platform::documents_dir(); d && fs::is_directory(*d, ec)) return *d;
    return settings.output_dir;
}

}  // namespace orvex::model
