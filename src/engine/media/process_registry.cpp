#include "engine/media/process_registry.hpp"

#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/logging.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>

namespace orvex::engine {
namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::process_registry");
    return logger;
}

struct Registry {
    std::mutex mutex;
    std::vector<std::uint32_t> pids;
};

Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

// Paths of the temporary files this process created and still holds.
struct OwnTempFiles {
    std::mutex mutex;
    std::set<std::string> paths;
};

OwnTempFiles& own_temp_files() {
    static auto* o = new OwnTempFiles();
    return *o;
}

}  // namespace

void register_ffmpeg_pid(std::uint32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.pids.push_back(pid);
    log().info("[ProcessRegistry] Registered FFmpeg PID: {}", pid);
}

void unregister_ffmpeg_pid(std::uint32_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.pids, pid);
    log().info("[ProcessRegistry] Unregistered FFmpeg PID: {}", pid);
}

void kill_all_ffmpeg() {
    auto& r = registry();
    // The signals go out under the lock: an owner unregisters its PID (taking this lock)
    // before it reaps the child, so every PID signalled here is still our own child and
    // cannot have been reused by another process.
    std::lock_guard lock(r.mutex);
    const auto pids = std::exchange(r.pids, {});
    for (auto pid : pids) {
        log().info("[ProcessRegistry] Killing FFmpeg PID: {}", pid);
        // A child that leads its own process group takes its helpers along.
        if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

std::vector<std::uint32_t> registered_ffmpeg_pids() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.pids;
}

void register_child(platform::ChildProcess& child) {
    const auto pid = static_cast<std::uint32_t>(child.pid());
    register_ffmpeg_pid(pid);
    child.add_before_reap([](pid_t p) { unregister_ffmpeg_pid(static_cast<std::uint32_t>(p)); });
}

namespace {
fs::path temp_name_in(const fs::path& folder, std::string_view extension) {
    while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    return folder / (std::string(kTempPrefix) + platform::uuid_v4() + "." + std::string(extension));
}
}  // namespace

fs::path temp_file_path(std::string_view extension) { return temp_name_in(fs::temp_directory_path(), extension); }

model::Result<TempFile> TempFile::create(std::string_view extension) {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    if (ec) return model::fail(model::ConvertError::io(ec));
    return create_in(dir, extension);
}

model::Result<TempFile> TempFile::create_in(const fs::path& dir, std::string_view extension) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path path = temp_name_in(dir, extension);
        // The file is locked before its name appears, so a clean-up by another copy of the
        // program never sees it unlocked: an unnamed file, locked, then linked into place.
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_SH);
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                int err = errno;
                ::close(fd);
                if (err == EEXIST) continue;
                fd = -1;  // fall back to O_EXCL below
            }
        }
        if (fd < 0) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return model::fail(model::ConvertError::io_errno(errno));
            }
            ::flock(fd, LOCK_SH);
        }
        {
            auto& own = own_temp_files();
            std::lock_guard lock(own.mutex);
            own.paths.insert(path.string());
        }
        TempFile t;
        t.path_ = std::move(path);
        t.fd_ = fd;
        return t;
    }
    return model::fail(model::ConvertError::io_errno(EEXIST));
}

TempFile::TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {
    o.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
    if (this != &o) {
        remove();
        path_ = std::move(o.path_);
        o.path_.clear();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

TempFile::~TempFile() { remove(); }

void TempFile::remove() {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        auto& own = own_temp_files();
        std::lock_guard lock(own.mutex);
        own.paths.erase(path_.string());
        path_.clear();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

model::Status TempFile::keep_as(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return model::fail(model::ConvertError::io_at("Cannot store", target, std::error_code(errno, std::system_category())));
    }
    {
        auto& own = own_temp_files();
        std::lock_guard lock(own.mutex);
        own.paths.erase(path_.string());
    }
    path_.clear();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    return {};
}

void cleanup_temp_files_in(const fs::path& folder) {
    platform::for_each_regular_file(folder, [](const fs::path& path) {
        if (path.filename().string().rfind(kTempPrefix, 0) != 0) return;
        bool ours;
        {
            auto& own = own_temp_files();
            std::lock_guard lock(own.mutex);
            ours = own.paths.erase(path.string()) > 0;
        }
        if (!ours) {
            // Another copy of the program holds a shared lock on each live file it made; a
            // file nobody holds is a left-over of a process that has gone.
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) return;
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (!free) return;
        }
        log().debug("[TempCleanup] Removing {}", path.string());
        std::error_code e;
        fs::remove(path, e);
    });
}

void cleanup_temp_files() {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    if (!ec) cleanup_temp_files_in(dir);
}

}  // namespace orvex::engine
