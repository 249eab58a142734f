#pragma once
// Adding a media file from an http or https address: the download into the downloads
// folder, the media type from the content's SWF signature or the address's extension, and
// the stored file's name.
#include "commands/command_frame.hpp"
#include "model/convert_error.hpp"
#include "platform/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvex::commands {

// Largest file a URL import stores.
inline constexpr std::uint64_t kMaxDownloadBytes = 4ull << 30;
// A download slower than kMinDownloadSpeed bytes a second for kDownloadStallLimit fails (a
// server that trickles a byte a second is answered after 30 s), and none runs longer than
// kDownloadTimeLimit as a whole.
inline constexpr long kMinDownloadSpeed = 1024;
inline constexpr std::chrono::seconds kDownloadStallLimit{30};
inline constexpr std::chrono::seconds kDownloadTimeLimit{3600};

// The client limits of a URL import (above); no cancel.
platform::HttpOptions url_import_options();

// "http://" or "https://" at the start, in any letter case.
bool has_web_scheme(std::string_view url);

// The refusal of an import ended by clear-all or by the program's end.
model::ConvertError import_cancelled();

// $XDG_DATA_HOME/orvexconverter/downloads, else the same under the temporary folder.
std::filesystem::path downloads_folder();

// Every character but ASCII letters, digits, '-' and '.' becomes one '_'.
std::string sanitize_download_name(std::string_view name);

// The name an address gives: the text after its last '/', cut at the first '?'.
std::string name_from_url(std::string_view url);

// Downloads `url` (already trimmed and checked for its scheme) and stores it; the path of
// the stored file. The body goes to a temporary ".part" file in the downloads folder that is
// renamed once the media type is known and removed on any failure (a part left by a killed
// program goes at the next start, as temporary files do).
model::Result<std::filesystem::path> download_media_from_url(const std::string& url);
// The same with the client's limits given (tests use short ones).
model::Result<std::filesystem::path> download_media_from_url(const std::string& url,
                                                             const platform::HttpOptions& options);

}  // namespace orvex::commands
