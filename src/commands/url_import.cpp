/*
 * Fetches a media file over HTTP into the downloads folder and returns the path it is stored
 * under. download_media_from_url writes the body to a temporary part, checks the response, settles
 * the media type and only then gives the part its lasting name. The first bytes decide the type
 * when they are a SWF signature; otherwise the extension in the address does. Each check returns
 * early on failure, while the part still has its temporary name, so a refused download never
 * appears under a stored name.
 */
#include "commands/url_import.hpp"

#include "engine/media/process_registry.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/http_client.hpp"
#include "platform/logging.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace orvex::commands {

namespace {

using model::ConvertError;

// Lower case and without the dot, as extension_of_name returns them. The count must follow the
// list: with too few names the remaining entries would be empty.
constexpr std::array<std::string_view, 13> kMediaTypes = {"swf", "exe", "flv", "avi",  "mp4", "m4v", "mkv",
                                                         "mov", "wmv", "mpg", "3gp", "webm", "mpeg"};

spdlog::logger& log() {
    static auto& l = platform::logger("orvexconverter_lib::commands");
    return l;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The extension of a name: after its last dot, none when the only dot leads the name.
std::string extension_of_name(std::string_view name) {
    // "clip.MP4" gives "mp4"; ".mp4" and "clip." both give an empty extension.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return lower_ascii(name.substr(dot + 1));
}

bool has_swf_signature(const std::string& head) {
    return head.size() >= 3 && (head.starts_with("FWS") || head.starts_with("CWS") || head.starts_with("ZWS"));
}

model::Result<std::string> media_type_for(const std::string& head, const std::string& ext) {
    // Content outranks the address: a SWF behind a name ending in .mp4 is stored as swf.
    if (has_swf_signature(head)) return std::string("swf");
    if (ext.empty()) {
        return model::fail(ConvertError::job(
            "Could not determine media type from URL; use a link ending in a known extension (mp4, swf, …)"));
    }
    if (std::find(kMediaTypes.begin(), kMediaTypes.end(), ext) == kMediaTypes.end()) {
        return model::fail(ConvertError::job("Unsupported media type from URL (extension ." + ext + ")"));
    }
    // The signature was tested above, so an swf extension that gets here belongs to other content,
    // for instance a web page.
    if (ext == "swf") {
        return model::fail(ConvertError::job("Downloaded content is not a valid SWF (expected FWS/CWS/ZWS header)"));
    }
    return ext;
}

std::string read_head(int fd) {
    std::string head(3, '\0');
    // pread reads from offset 0 wherever the download left the descriptor's position. A failed
    // read gives an empty head, which counts as no signature.
    ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return head;
}

// Renames the finished download to its stored name; until then it is a temporary file of
// this process (removed on every way out, and by the next start if the program is killed).
model::Result<std::filesystem::path> store(engine::TempFile& part, const std::filesystem::path& folder,
                                           const std::string& url, const std::string& type) {
    const std::string name = name_from_url(url);
    // The address's own name is kept only when its extension matches the type found: a SWF behind
    // "clip.mp4" becomes "download.swf".
    std::string base = (!name.empty() && extension_of_name(name) == type) ? name : "download." + type;
    // Eight characters of a new UUID keep downloads of the same name apart, as in
    // "1a2b3c4d_clip.mp4". The cleaned name holds no '/', so the target lies directly in `folder`.
    const std::filesystem::path target = folder / (platform::uuid_v4().substr(0, 8) + "_" + sanitize_download_name(base));
    if (auto kept = part.keep_as(target); !kept) return model::fail(kept.error());
    return target;
}

}  // namespace

std::filesystem::path downloads_folder() {
    if (auto data = platform::data_home()) return *data / "orvexconverter" / "downloads";
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec) / "orvexconverter" / "downloads";
}

std::string sanitize_download_name(std::string_view name) {
    std::string out;
    // Bytes of one UTF-8 character (a lead byte and its continuation bytes) become one '_'.
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (std::isalnum(c) || c == '-' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else if ((c & 0xC0) != 0x80) {
            // Continuation bytes have the form 10xxxxxx and add nothing here, so the two bytes C3
            // A9 of "é" give a single '_'.
            out.push_back('_');
        }
    }
    return out;
}

std::string name_from_url(std::string_view url) {
    auto slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // Without a '?' find returns npos, and substr then keeps the whole name.
    return std::string(name.substr(0, name.find('?')));
}

platform::HttpOptions url_import_options() {
    platform::HttpOptions options;
    options.max_body = kMaxDownloadBytes;
    options.connect_timeout = std::chrono::seconds(30);
    options.min_speed = kMinDownloadSpeed;
    options.stall_timeout = kDownloadStallLimit;
    options.total_timeout = kDownloadTimeLimit;
    return options;
}

model::Result<std::filesystem::path> download_media_from_url(const std::string& url) {
    return download_media_from_url(url, url_import_options());
}

model::Result<std::filesystem::path> download_media_from_url(const std::string& url,
                                                             const platform::HttpOptions& options) {
    const std::filesystem::path folder = downloads_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return model::fail(ConvertError::io_at("Cannot create the downloads folder", folder, ec));
    // The part is created in the downloads folder itself, so the later rename does not have to
    // cross file systems.
    auto part = engine::TempFile::create_in(folder, "part");
    if (!part) return model::fail(part.error());
    auto response = platform::http_get_to_fd(url, part->fd(), options);
    if (!response) {
        const std::string& message = response.error().message;
        switch (response.error().kind) {
            case platform::HttpFailure::Client: return model::fail(ConvertError::job("HTTP client error: " + message));
            case platform::HttpFailure::Request: return model::fail(ConvertError::job("Download failed: " + message));
            case platform::HttpFailure::Cancelled: return model::fail(import_cancelled());
            case platform::HttpFailure::TooLarge:
            case platform::HttpFailure::Write:
                return model::fail(ConvertError::job("Failed to read download body: " + message));
        }
    }
    // The status is checked before the content is looked at, so the body of an error answer is not
    // taken for media.
    if (response->status < 200 || response->status > 299) {
        return model::fail(ConvertError::job("Download failed with HTTP " + platform::http_status_text(response->status)));
    }
    // The signature test needs three bytes.
    if (response->body_size < 3) return model::fail(ConvertError::job("Downloaded file is too small"));
    auto type = media_type_for(read_head(part->fd()), extension_of_name(name_from_url(url)));
    if (!type) return model::fail(type.error());
    // The data is flushed to disk before the rename, so that after a crash the stored name does
    // not stand for a file whose bytes were never written.
    if (::fsync(part->fd()) != 0) return model::fail(ConvertError::io_errno(errno));
    auto stored = store(*part, folder, url, *type);
    if (stored) log().info("[URL Import] Saved {} bytes -> {}", response->body_size, stored->string());
    return stored;
}

model::ConvertError import_cancelled() { return ConvertError::cancelled(model::ErrorKind::Job, "URL import cancelled"); }

bool has_web_scheme(std::string_view url) {
    auto starts = [url](std::string_view scheme) {
        return url.size() >= scheme.size() && lower_ascii(url.substr(0, scheme.size())) == scheme;
    };
    return starts("http://") || starts("https://");
}

}  // namespace orvex::commands
