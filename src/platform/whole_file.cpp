/*
 * Writes a file's content out of sight and gives it the target's name only at commit. create opens
 * either an unnamed file or, where those are not to be had, a hidden named one; write appends to
 * it, and commit names and closes it. An empty temp_ beside an open fd_ stands for the unnamed
 * kind, and commit and discard branch on it. Whatever path leaves a WholeFile uncommitted ends in
 * discard.
 */
#include "platform/whole_file.hpp"

#include "platform/clock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace orvex::platform {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) { return {err, std::system_category()}; }

// A bare name such as "a.txt" has an empty parent path, which cannot be opened, so it becomes ".".
fs::path folder_of(const fs::path& target) {
    const fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// A hidden name beside the target that no other file holds.
fs::path hidden_name(const fs::path& target) {
    // "d/a.txt" gives "d/.a.txt.<uuid>.part". Staying in the target's folder lets the later rename
    // work, as a rename cannot cross file systems.
    return folder_of(target) / ("." + target.filename().string() + "." + uuid_v4() + ".part");
}

// An unnamed file is named through its /proc link, so both must be available.
bool unnamed_files_usable() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

}  // namespace

std::expected<WholeFile, std::error_code> WholeFile::create(const fs::path& target) {
    WholeFile f;
    f.target_ = target;
    if (unnamed_files_usable()) {
        // O_TMPFILE takes the folder, not a file name. temp_ stays empty, which later tells commit
        // to link the file.
        f.fd_ = ::open(folder_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (f.fd_ >= 0) return f;
        // Other errors (a missing folder, no space, no right) are the answer; these only
        // say that the file system has no unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno_code(errno));
    }
    // O_EXCL refuses a name that exists, so only EEXIST is worth another try with a fresh uuid.
    for (int attempt = 0; attempt < 4; ++attempt) {
        f.temp_ = hidden_name(target);
        f.fd_ = ::open(f.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (f.fd_ >= 0) return f;
        if (errno != EEXIST) break;
    }
    // Saved before clear, which may change errno. Clearing temp_ keeps f's destructor from
    // unlinking a name this call did not create.
    const int err = errno;
    f.temp_.clear();
    return std::unexpected(errno_code(err));
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)) {
    // A moved-from path has no guaranteed value; were the name still there, other's destructor
    // would unlink the file now owned here.
    other.temp_.clear();
}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is dropped before its descriptor and name are overwritten; the self
        // check keeps a self-move from discarding its own file.
        discard();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        other.temp_.clear();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

WholeFile::~WholeFile() { discard(); }

void WholeFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting both fields makes a second call do nothing.
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

// An empty span succeeds without a system call. After a failure the descriptor stays open with the
// bytes written so far, so the caller drops the object instead of committing it.
std::expected<void, std::error_code> WholeFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return std::unexpected(errno_code(EBADF));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_code(errno));
        }
        // No progress counts as an I/O error, or the loop would never end.
        if (n == 0) return std::unexpected(errno_code(EIO));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::error_code> WholeFile::commit() {
    if (fd_ < 0) return std::unexpected(errno_code(EBADF));
    // Callers pass errno by value, so it is read before the calls in discard can overwrite it.
    auto fail = [this](int err) -> std::expected<void, std::error_code> {
        discard();
        return std::unexpected(errno_code(err));
    };
    if (!temp_.empty()) {
        // Some file systems report a failed write only when the file is closed.
        if (::close(std::exchange(fd_, -1)) != 0) return fail(errno);
        // Closing came first, so a late write error shows up while the target is still untouched.
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
        temp_.clear();
        return {};
    }
    // The descriptor must stay open until the link exists, since closing an unnamed file frees it.
    // AT_SYMLINK_FOLLOW links the file itself rather than the /proc entry.
    const std::string link = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno != EEXIST) return fail(errno);
        // The name is taken: linked under a hidden name, then renamed over it in one step.
        temp_ = hidden_name(target_);
        if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int err = errno;
            // The hidden name was never made, so discard must not unlink it. If the rename below
            // fails, temp_ is kept and discard removes that link.
            temp_.clear();
            return fail(err);
        }
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
        temp_.clear();
    }
    if (::close(std::exchange(fd_, -1)) != 0) {
        const int err = errno;
        ::unlink(target_.c_str());
        return std::unexpected(errno_code(err));
    }
    return {};
}

std::expected<void, std::error_code> write_whole_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
    auto file = WholeFile::create(target);
    if (!file) return std::unexpected(file.error());
    // Returning early destroys file, which discards the partial content.
    if (auto w = file->write(bytes); !w) return w;
    return file->commit();
}

}  // namespace orvex::platform
