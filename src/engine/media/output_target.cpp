/*
 * Reports why an output cannot be written, as Io errors that carry a path, at three moments around
 * an FFmpeg run. Before it, the target, its folder and the free space are checked with direct
 * system calls. Afterwards FFmpeg's error text is searched line by line for known causes, and a
 * last check sees whether the file is there. Paths are made absolute where possible, for the
 * messages and for matching the text. No state is kept between the calls.
 */
#include "engine/media/output_target.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace orvex::engine {

namespace fs = std::filesystem;
using model::ConvertError;

namespace {

constexpr std::string_view kWriteFile = "Cannot write output file";
constexpr std::string_view kWriteFolder = "Cannot write to output folder";
constexpr std::string_view kReadInput = "Cannot read input file";

// Falls back to the path as given when it cannot be made absolute, so an error still has a path to
// name.
fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    auto abs = fs::absolute(p, ec);
    return ec ? p : abs;
}

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// The system's texts for the causes FFmpeg reports about a file.
constexpr std::array<std::pair<std::string_view, int>, 8> kCauses{{
    {"No space left on device", ENOSPC},
    {"Disk quota exceeded", EDQUOT},
    {"File too large", EFBIG},
    {"Read-only file system", EROFS},
    {"Permission denied", EACCES},
    {"No such file or directory", ENOENT},
    {"Not a directory", ENOTDIR},
    {"Is a directory", EISDIR},
}};

// Causes that can only be about the file being written.
bool about_writing(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS; }

}  // namespace

model::Status check_output_target(const fs::path& output) {
    const fs::path target = absolute_or_same(output);
    std::error_code ec;
    const auto st = fs::status(target, ec);
    // For a file that does not exist yet, both this test and the next fail and the folder decides.
    if (!ec && fs::is_directory(st)) return model::fail(ConvertError::io_at(kWriteFile, target, errno_code(EISDIR)));
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
        // A device or pipe is written in place; its folder plays no part.
        if (::access(target.c_str(), W_OK) != 0) {
            return model::fail(ConvertError::io_at(kWriteFile, target, errno_code(errno)));
        }
        return {};
    }
    fs::path folder = target.parent_path();
    // Empty only for a bare file name that could not be made absolute, which means the current
    // folder.
    if (folder.empty()) folder = ".";
    const auto fst = fs::status(folder, ec);
    // A missing folder is caught with or without an error code; ENOENT stands in when there is
    // none.
    if (ec || !fs::exists(fst)) {
        return model::fail(ConvertError::io_at(kWriteFolder, folder, ec ? ec : errno_code(ENOENT)));
    }
    if (!fs::is_directory(fst)) return model::fail(ConvertError::io_at(kWriteFolder, folder, errno_code(ENOTDIR)));
    // Creating an entry in a folder takes search permission as well as write permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return model::fail(ConvertError::io_at(kWriteFolder, folder, errno_code(errno)));
    }
    struct statvfs fsst {};
    if (::statvfs(folder.c_str(), &fsst) == 0) {
        // The superuser may also use the blocks kept back for it.
        const auto free_blocks = ::geteuid() == 0 ? fsst.f_bfree : fsst.f_bavail;
        // A file system that reports no blocks at all cannot be called full; a failed statvfs also
        // lets the target pass.
        if (free_blocks == 0 && fsst.f_blocks != 0) {
            return model::fail(ConvertError::io_at(kWriteFolder, folder, errno_code(ENOSPC)));
        }
    }
    return {};
}

std::optional<ConvertError> ffmpeg_file_error(std::string_view text, const fs::path& output,
                                              const std::optional<fs::path>& input) {
    const fs::path out = absolute_or_same(output);
    const std::string out_text = out.string();
    const std::optional<fs::path> in = input ? std::optional(absolute_or_same(*input)) : std::nullopt;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        for (const auto& [cause, err] : kCauses) {
            if (line.find(cause) == std::string_view::npos) continue;
            // The input is tested first, so a line naming both paths is blamed on the input.
            if (in && line.find(in->string()) != std::string_view::npos) {
                return ConvertError::io_at(kReadInput, *in, errno_code(err));
            }
            // "No space left on device" counts even on a line without a path, while "Permission
            // denied" needs the output's absolute path on the same line.
            if (line.find(out_text) != std::string_view::npos || about_writing(err)) {
                return ConvertError::io_at(kWriteFile, out, errno_code(err));
            }
        }
    }
    return std::nullopt;
}

std::optional<ConvertError> missing_output_error(const fs::path& output) {
    std::error_code ec;
    if (fs::exists(output, ec)) return std::nullopt;
    const fs::path target = absolute_or_same(output);
    ConvertError e = ConvertError::io_at(kWriteFile, target, ec ? ec : errno_code(ENOENT));
    fs::path folder = target.parent_path();
    // The error above already holds its cause, so ec can be reused here.
    const bool folder_gone = !folder.empty() && !fs::is_directory(folder, ec);
    e.add_note(folder_gone ? "its folder was removed while the file was being written"
                           : "the file was removed while it was being written");
    return e;
}

}  // namespace orvex::engine
