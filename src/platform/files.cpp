/*
 * Checks what kind of file a path names and reads whole files under a size cap, reporting failures
 * as values instead of exceptions.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvex::platform {
namespace {

// Closes the descriptor when the read ends, whichever way.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::string> non_regular_file_refusal(const std::filesystem::path& path) {
    struct stat st {};
    // A failed stat gives no refusal, which leaves the error to the later open.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    return "Not a regular file: " + path.string();
}

std::expected<std::vector<std::uint8_t>, int> read_file(const std::filesystem::path& path, std::uint64_t max_size) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    // The errno value is copied into the result before the destructor of `f` can close anything
    // and change it.
    if (f.fd < 0) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    // Refuses before allocating, so the vector never starts out larger than the cap.
    if (static_cast<std::uint64_t>(st.st_size) > max_size) return std::unexpected(EFBIG);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // The stated size first, then whatever follows (a file that grew, or a pipe).
    std::uint8_t probe[65536];
    while (true) {
        // A pipe states size 0, so its bytes all go through `probe`, where the cap is checked
        // before each append.
        const bool into_data = got < data.size();
        const ssize_t n = into_data ? ::read(f.fd, data.data() + got, data.size() - got) : ::read(f.fd, probe, sizeof probe);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        if (!into_data) {
            if (got + static_cast<std::uint64_t>(n) > max_size) return std::unexpected(EFBIG);
            data.insert(data.end(), probe, probe + n);
        }
        got += static_cast<std::size_t>(n);
    }
    // Drops the unused tail when the file shrank after fstat.
    data.resize(got);
    return data;
}

}  // namespace orvex::platform
