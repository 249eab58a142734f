/*
 * Turns a request path into a content type and decompressed bytes taken from a table held in
 * memory. The path is normalised to a key, looked up in an index, and on a miss answered with the
 * index page. The index and the key list are each built on first use and kept; both hold views
 * into the table's keys, so they rely on the table staying in place.
 */
#include "shell/page_assets.hpp"

#include "shell/page_assets_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <string>
#include <unordered_map>

namespace orvex::shell {
namespace {

constexpr std::string_view kIndexKey = "/index.html";

// The match is case-sensitive: "/a.PNG" falls through to application/octet-stream.
std::string_view content_type_for(std::string_view key) {
    auto ends_with = [&](std::string_view ext) { return key.ends_with(ext); };
    if (ends_with(".html")) return "text/html; charset=utf-8";
    if (ends_with(".js")) return "text/javascript; charset=utf-8";
    if (ends_with(".css")) return "text/css; charset=utf-8";
    if (ends_with(".ico")) return "image/x-icon";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

// Key -> table index, built once; a lookup is one hash and one comparison.
const std::unordered_map<std::string_view, std::size_t>& index_by_key() {
    static const auto table = [] {
        std::unordered_map<std::string_view, std::size_t> map;
        auto assets = detail::compressed_page_assets();
        // emplace keeps the first entry if a key occurs twice.
        for (std::size_t i = 0; i < assets.size(); ++i) map.emplace(assets[i].key, i);
        return map;
    }();
    return table;
}

const std::vector<std::string_view>& key_list() {
    static const auto keys = [] {
        std::vector<std::string_view> list;
        for (const auto& asset : detail::compressed_page_assets()) list.push_back(asset.key);
        return list;
    }();
    return keys;
}

// `decoded` goes in as the room in `out` and comes back as the number of bytes written. Failure
// gives an empty vector, which the caller cannot tell from an empty asset.
std::vector<std::uint8_t> decompress(const detail::CompressedAsset& asset) {
    std::vector<std::uint8_t> out(asset.original_size);
    std::size_t decoded = out.size();
    auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                          out.data());
    // The table is made by the build from the same bytes; a mismatch means a broken build.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size) return {};
    return out;
}

}  // namespace

PageAsset serve_page_asset(std::string_view path) {
    // Query and fragment are not part of the key ("/app.js?v=2" is "/app.js").
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    std::string key;
    // "app.js" becomes "/app.js", and "" becomes "/".
    if (!path.starts_with('/')) key.push_back('/');
    key.append(path);
    const auto& index = index_by_key();
    auto found = index.find(key);
    if (found == index.end()) found = index.find(kIndexKey);
    if (found == index.end()) return {"text/plain; charset=utf-8", {}};
    const auto& asset = detail::compressed_page_assets()[found->second];
    // The type follows the key that was found, not the requested path, so a path answered with the
    // index page is labelled text/html.
    return {content_type_for(asset.key), decompress(asset)};
}

std::span<const std::string_view> page_asset_keys() {
    return key_list();
}

}  // namespace orvex::shell
