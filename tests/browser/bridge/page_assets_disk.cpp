/*
 * Serves the page files from disk: the path picks an entry of a fixed table, and that entry's file
 * is read again on each call, so edits show without a rebuild.
 */
#include "page_assets_disk.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <string>

namespace orvex::shell {
namespace {

struct Entry {
    std::string_view key;
    std::string_view content_type;
};

constexpr std::array<Entry, 5> kEntries{{
    {"/index.html", "text/html; charset=utf-8"},
    {"/app.js", "text/javascript; charset=utf-8"},
    {"/i18n.js", "text/javascript; charset=utf-8"},
    {"/styles.css", "text/css; charset=utf-8"},
    {"/icon.ico", "image/x-icon"},
}};

// Must list the same keys as kEntries; the two tables are kept in step by hand.
constexpr std::array<std::string_view, 5> kKeys{"/index.html", "/app.js", "/i18n.js", "/styles.css", "/icon.ico"};

}  // namespace

PageAsset serve_page_asset(std::string_view path) {
    const Entry* entry = &kEntries[0];
    for (const auto& e : kEntries) {
        if (e.key == path) entry = &e;
    }
    // Only the table's key enters the file name; the requested path does not.
    std::ifstream in(std::string(ORVEX_UI_DIR) + std::string(entry->key), std::ios::binary);
    PageAsset asset{entry->content_type, {}};
    asset.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return asset;
}

std::span<const std::string_view> page_asset_keys() { return kKeys; }

}  // namespace orvex::shell
