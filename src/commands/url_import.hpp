#pragma once
// Adding a media file from an http or https address: the download into the downloads
// folder, the media type from the content's SWF signature or the address's extension, and
// the stored file's name.
#include "commands/command_frame.hpp"
#include "model/convert_error.hpp"
#include "platform/http_client.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvex::commands {

// Largest file a URL import stores.
inline constexpr std::uint64_t kMaxDownloadBytes = 4ull << 30;

// $XDG_DATA_HOME/orvexconverter/downloads, else the same under the temporary folder.
std::filesystem::path downloads_folder();

// Every character but ASCII letters, digits, '-' and '.' becomes one '_'.
std::string sanitize_download_name(std::string_view name);

// The name an address gives: the text after its last '/', cut at the first '?'.
std::string name_from_url(std::string_view url);

// Downloads `url` (already trimmed and checked for its scheme) and stores it; the path of
// the stored file. The body goes to a ".part" file that is renamed once the media type is
// known and removed on any failure.
model::Result<std::filesystem::path> download_media_from_url(const std::string& url);
// The same with the client's limits given (tests use short ones).
model::Result<std::filesystem::path> download_media_from_url(const std::string& url,
                                                             const platform::HttpOptions& options);

}  // namespace orvex::commands
