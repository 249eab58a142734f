/*
 * Compares the page files served by the program with their sources in the ui folder, byte for
 * byte. Expected bytes come from disk through read_ui_file and actual ones from serve_page_asset,
 * so a stale or damaged embedded copy shows up as a difference. The remaining tests cover content
 * types and the fallback to the page document.
 */
#include "shell/page_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::vector<std::uint8_t> read_ui_file(std::string_view key) {
    // The leading slash is dropped because joining an absolute path would replace the source
    // folder: "/app.js" becomes ui/app.js. The key must therefore not be empty.
    std::filesystem::path path = std::filesystem::path(ORVEX_SOURCE_DIR) / "ui" / std::string(key.substr(1));
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    // A file that failed to open yields an empty vector here, after the expectation above has
    // recorded the failure.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageAssets, EveryKeyDecompressesToTheExactPageFile) {
    auto keys = orvex::shell::page_asset_keys();
    std::vector<std::string_view> sorted(keys.begin(), keys.end());
    std::ranges::sort(sorted);
    // Sorting a copy first makes the check independent of key order; a file added to the page must
    // also be added here.
    EXPECT_EQ(sorted, (std::vector<std::string_view>{
                          "/app.js", "/app_adding.js", "/app_dialogs.js", "/app_helpers.js", "/app_jobs.js",
                          "/app_language.js", "/app_preview.js", "/app_settings.js", "/i18n.js", "/icon.ico",
                          "/index.html", "/styles.css"}));
    for (auto key : keys) {
        auto asset = orvex::shell::serve_page_asset(key);
        EXPECT_EQ(asset.bytes, read_ui_file(key)) << key;
        // Rules out a match between two empty results, which the comparison above would accept.
        EXPECT_FALSE(asset.bytes.empty()) << key;
    }
}

TEST(PageAssets, ContentTypesFollowTheKind) {
    struct Case { std::string_view path, type_prefix; };
    for (auto [path, prefix] : {Case{"/index.html", "text/html"}, Case{"/app.js", "text/javascript"},
                                Case{"/app_preview.js", "text/javascript"},
                                Case{"/i18n.js", "text/javascript"}, Case{"/styles.css", "text/css"},
                                Case{"/icon.ico", "image/x-icon"}})
        EXPECT_TRUE(orvex::shell::serve_page_asset(path).content_type.starts_with(prefix)) << path;
}

TEST(PageAssets, RootEmptyAndUnknownPathsGiveThePageDocument) {
    auto index = read_ui_file("/index.html");
    // Lookup is exact and case-sensitive, so "/APP.JS" and "app.js/x" get the index document
    // instead of an error.
    for (std::string_view path : {"", "/", "/nope", "/ui/index.html", "/../index.html", "/APP.JS", "app.js/x"}) {
        auto asset = orvex::shell::serve_page_asset(path);
        EXPECT_EQ(asset.bytes, index) << '"' << path << '"';
        EXPECT_TRUE(asset.content_type.starts_with("text/html")) << path;
    }
    // A relative reference of the page resolves to its entry; a query does not change it.
    EXPECT_EQ(orvex::shell::serve_page_asset("app.js").bytes, read_ui_file("/app.js"));
    EXPECT_EQ(orvex::shell::serve_page_asset("/styles.css?v=1").bytes, read_ui_file("/styles.css"));
}

}  // namespace
