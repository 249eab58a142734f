#pragma once
// The page files (ui/), compressed with Brotli when the program is built and carried in
// the program. Each request decompresses its entry anew; nothing is read from disk.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvex::shell {

struct PageAsset {
    std::string_view content_type;
    std::vector<std::uint8_t> bytes;
};

// The decompressed entry for a request path ("/app.js"). "", "/" and every path that is
// not a key give "/index.html".
PageAsset serve_page_asset(std::string_view path);

// Every key of the table: "/index.html", "/app.js", ...
std::span<const std::string_view> page_asset_keys();

}  // namespace orvex::shell
