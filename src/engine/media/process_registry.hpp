#pragma once
// The process-wide list of running FFmpeg child processes (so one step can end them all),
// and the program's temporary files.
#include "model/convert_error.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace orvex::platform {
class ChildProcess;
}

namespace orvex::engine {

void register_ffmpeg_pid(std::uint32_t pid);
void unregister_ffmpeg_pid(std::uint32_t pid);
// SIGKILL to every listed process. A PID leaves the list before its owner reaps it, so a
// listed PID always belongs to our own unreaped child.
void kill_all_ffmpeg();
// The PIDs listed now (tests and diagnostics).
std::vector<std::uint32_t> registered_ffmpeg_pids();
// Registers a freshly started child and arranges that it is unregistered just before it
// is reaped.
void register_child(platform::ChildProcess& child);

inline constexpr std::string_view kTempPrefix = "orvexconverter_";

// A name in the temporary folder: orvexconverter_<uuid>.<ext> (leading dots of ext removed).
// Only the name; nothing is created.
std::filesystem::path temp_file_path(std::string_view extension);

// A temporary file created by this process (O_EXCL, mode 0600). It stays marked as live
// while the object exists; the destructor removes it.
class TempFile {
public:
    static model::Result<TempFile> create(std::string_view extension);
    // The same in another folder (named and cleaned up the same way).
    static model::Result<TempFile> create_in(const std::filesystem::path& folder, std::string_view extension);
    TempFile(TempFile&&) noexcept;
    TempFile& operator=(TempFile&&) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    // Removes the file now.
    void remove();
    // Renames the file to `target` and lets it go: it is no temporary file any more. On
    // failure the file stays a temporary file.
    model::Status keep_as(const std::filesystem::path& target);

private:
    TempFile() = default;
    std::filesystem::path path_;
    int fd_ = -1;
};

// Removes this process's temporary files and the left-overs of processes that have gone;
// never the live files of another running copy. Folders are never removed.
void cleanup_temp_files();
void cleanup_temp_files_in(const std::filesystem::path& folder);

}  // namespace orvex::engine
