// The installer download: fetched with its signature into memory, verified there, written
// into a new private folder and started detached from it.
#include "update/app_update.hpp"

#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "update/installer_signature.hpp"
#include "update/version_record.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvex::update {

namespace {

// Used when the address ends in a slash. The signature's trusted comment must then name this file.
constexpr std::string_view kDefaultInstallerName = "OrvexVideoConverter_Setup.run";
const std::vector<std::string> kInstallerSwitches = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS"};

// Reads errno, so it has to run before another call can overwrite it.
std::string errno_text() { return std::error_code(errno, std::system_category()).message(); }

// The file name an address downloads to, or a refusal for one that is not a plain name.
std::expected<std::string, std::string> installer_file_name(const std::string& url) {
    std::size_t slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    if (name.empty()) name = std::string(kDefaultInstallerName);
    // The plain-name check lets dots through, so "." and ".." are refused here; joined to the
    // private folder they would mean the folder itself or its parent.
    if (name == "." || name == ".." || !is_plain_installer_name(name)) {
        return std::unexpected("The update package name is not a plain file name: " + name);
    }
    return name;
}

// The installer and its signature differ only in the size cap. Connecting is held to the shorter
// check timeout, while a stalled transfer gets the download timeout: 30 and 600 seconds by
// default.
platform::HttpOptions download_options(const UpdateConfig& config, std::uint64_t cap) {
    platform::HttpOptions options;
    options.protocols = "https";
    options.connect_timeout = config.check_timeout;
    options.stall_timeout = config.download_timeout;
    options.max_body = cap;
    return options;
}

// GET into memory; the prefixes start the texts of a failed request, a refused status and a
// failed body.
std::expected<std::string, std::string> download(const std::string& url, const platform::HttpOptions& options,
                                                 std::string_view fetch_prefix, std::string_view status_prefix,
                                                 std::string_view read_prefix) {
    auto response = platform::http_get_to_memory(url, options);
    if (!response) {
        const auto& e = response.error();
        if (e.kind == platform::HttpFailure::Client) return std::unexpected("Failed to create HTTP client: " + e.message);
        // Over the cap, or failed after a 2xx status: the body was already on its way, so the read
        // prefix fits better than the fetch prefix.
        bool body_failed = e.kind == platform::HttpFailure::TooLarge || (e.status >= 200 && e.status <= 299);
        return std::unexpected(std::string(body_failed ? read_prefix : fetch_prefix) + e.message);
    }
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(std::string(status_prefix) + platform::http_status_text(response->status));
    }
    // Moved, not copied, as an installer may take up to 512 MiB under the default cap.
    return std::move(response->body);
}

// Writes `bytes` as an executable file `name` in a new folder only this user can enter;
// the file is created fresh, never through a link. Returns its path.
std::expected<std::filesystem::path, std::string> save_private(const UpdateConfig& config, const std::string& name,
                                                               const std::string& bytes) {
    std::error_code ec;
    std::filesystem::path root = config.temp_root.empty() ? std::filesystem::temp_directory_path(ec) : config.temp_root;
    // Set only if looking up the system's temporary folder failed; a configured root leaves it
    // clear.
    if (ec) return std::unexpected("Failed to save update package: " + ec.message());
    std::string pattern = (root / "orvex-update-XXXXXX").string();
    // Replaces the six X characters in place, which is why the pattern is a mutable string, and
    // creates the folder with access for its owner alone.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected("Failed to save update package: " + errno_text());
    std::filesystem::path folder(pattern);
    // The folder is opened once, refusing a symbolic link, and the file is then created relative
    // to this descriptor instead of looking the path up again.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return std::unexpected("Failed to save update package: " + errno_text());
    // O_EXCL makes an existing entry an error instead of opening it. Mode 0700 lets the owner run
    // the file, and O_CLOEXEC keeps the descriptor out of started programs.
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    ::close(dir);
    if (fd < 0) return std::unexpected("Failed to save update package: " + errno_text());
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop continues from the count done so far;
    // an interrupted write is simply repeated.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure as well, since a write that makes no progress would loop
        // forever.
        if (n <= 0) {
            // Taken before close, which may change errno.
            std::string error = errno_text();
            ::close(fd);
            return std::unexpected("Failed to save update package: " + error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close. The descriptor also has to be closed
    // before the start, as Linux refuses to execute a file that is open for writing.
    if (::close(fd) != 0) return std::unexpected("Failed to save update package: " + errno_text());
    return folder / name;
}

}  // namespace

// Works in a fixed order: the name is checked before any request, and the signature before
// anything is written to disk. The first failing step ends the call with its text, so a file that
// fails verification is neither saved nor started.
std::expected<void, std::string> download_and_start_installer(const UpdateConfig& config, const std::string& url) {
    auto name = installer_file_name(url);
    if (!name) return std::unexpected(name.error());
    auto installer = download(url, download_options(config, config.max_installer_size), "Failed to download update: ",
                              "Download failed with HTTP ", "Failed to read update package: ");
    if (!installer) return std::unexpected(installer.error());
    auto signature = download(url + ".sig", download_options(config, config.max_signature_size),
                              "Failed to download update signature: ", "Signature download failed with HTTP ",
                              "Failed to read update signature: ");
    if (!signature) return std::unexpected(signature.error());
    // A view of the downloaded buffer, without a copy. The same buffer is saved below, so the
    // bytes written are those that were verified.
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(installer->data()), installer->size());
    if (auto verified = verify_installer_signature(bytes, *signature, *name, config.public_keys); !verified) {
        return std::unexpected(verified.error());
    }
    auto path = save_private(config, *name, *installer);
    if (!path) return std::unexpected(path.error());
    // The program's path goes first, followed by the switches as separate arguments.
    std::vector<std::string> argv{path->string()};
    argv.insert(argv.end(), kInstallerSwitches.begin(), kInstallerSwitches.end());
    if (auto started = platform::start_detached(argv); !started) {
        return std::unexpected("Failed to start installer: " + started.error().message());
    }
    return {};
}

}  // namespace orvex::update
