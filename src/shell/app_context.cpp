/*
 * Supplies the built-in description of the program and answers questions about it.
 * build_app_context parses the version constant first and stops if that fails, then fills an
 * AppContext with owned copies of the constants. start_url, is_app_uri and grants work from those
 * stored fields alone.
 */
#include "shell/app_context.hpp"

#include <algorithm>
#include <charconv>

namespace orvex::shell {
namespace {

constexpr std::string_view kProductName = "Orvex Video Converter";
constexpr std::string_view kVersion = "1.0.0";

WindowConfig main_window() {
    WindowConfig window;
    window.title = std::string(kProductName);
    return window;
}

}  // namespace

model::Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    std::string_view rest = text;
    for (std::size_t i = 0; i < 3; ++i) {
        auto end = i < 2 ? rest.find('.') : rest.size();
        if (end == std::string_view::npos) return model::fail(model::ConvertError::config("bad version " + std::string(text)));
        auto part = rest.substr(0, end);
        // from_chars stops at the first foreign character and would read "3-beta" as 3, so the
        // digits are checked apart. Its error code still catches a number too large for unsigned.
        bool digits = !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        if (!digits || ec != std::errc() || (part.size() > 1 && part[0] == '0'))
            return model::fail(model::ConvertError::config("bad version " + std::string(text)));
        rest = i < 2 ? rest.substr(end + 1) : std::string_view();
    }
    return version;
}

model::Result<AppContext> build_app_context() {
    auto version = parse_semantic_version(kVersion);
    if (!version) return model::fail(version.error());
    AppContext context;
    context.product_name = std::string(kProductName);
    context.executable_name = "orvexconverter";
    context.version = std::string(kVersion);
    context.identifier = "app.kelvaro.orvexconverter";
    context.window = main_window();
    context.package = {std::string(kProductName), *version, "Kelvaro",
                       "Orvex Video Converter - Universal media format converter for Windows", "orvexconverter"};
    context.scheme = "orvex";
    context.host = "app";
    // The page uses only these shell operations; showing, hiding, retitling or moving the
    // window and running programs are not among them.
    context.granted_operations = {"dialog.open", "event.listen", "event.unlisten"};
    context.page_api_script = std::string(page_api_script());
    return context;
}

std::string AppContext::start_url() const {
    return scheme + "://" + host + "/" + window.page;
}

bool AppContext::is_app_uri(std::string_view uri) const {
    std::string origin = scheme + "://" + host;
    if (!uri.starts_with(origin)) return false;
    uri.remove_prefix(origin.size());
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

bool AppContext::grants(std::string_view operation) const {
    return std::ranges::find(granted_operations, operation) != granted_operations.end();
}

}  // namespace orvex::shell
