#pragma once
// Files that appear whole or not at all. The bytes go to an unnamed file in the target's
// folder, which takes the target's name only once every byte is written (where the file
// system has no unnamed files: a hidden temporary name beside the target, renamed into
// place). A failed write, or a process that dies part way, leaves nothing at the target.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace orvex::platform {

class WholeFile {
public:
    // Opens the file that becomes `target` (mode 0666 less the umask, as any new file).
    static std::expected<WholeFile, std::error_code> create(const std::filesystem::path& target);
    WholeFile(WholeFile&& other) noexcept;
    WholeFile& operator=(WholeFile&& other) noexcept;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    // A file never committed is discarded.
    ~WholeFile();

    // Appends every byte (retrying short writes); the system's error otherwise.
    std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes);
    // Gives the file its name, replacing whatever held it before, and closes it. After a
    // failure the file is discarded.
    std::expected<void, std::error_code> commit();

private:
    WholeFile() = default;
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temp_;  // the hidden name; empty for an unnamed file
    int fd_ = -1;
};

// `bytes` as the whole content of `target`, or nothing at `target` changed.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes);

}  // namespace orvex::platform
