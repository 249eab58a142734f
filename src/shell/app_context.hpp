#pragma once
// The constant description of the application the desktop shell runs: identity, the one
// window, the page origin, the shell operations the page may use and the page API script.
// Everything is fixed when the program is built; nothing is read from files or the
// environment.
#include "model/convert_error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvex::shell {

struct SemanticVersion {
    unsigned major = 0, minor = 0, patch = 0;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title;
    int width = 1200, height = 780;
    int min_width = 1000, min_height = 650;
    bool visible = false;  // shown 300 ms after set-up
    bool focused = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, skip_taskbar = false;
    bool file_drop_events = true;
    bool zoom_hotkeys = false;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    std::string product_name;
    std::string executable_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    PackageInfo package;
    // Page origin: scheme://host/ serves the embedded page files.
    std::string scheme;
    std::string host;
    // Shell operations the page of window `main` may call (besides every backend command).
    std::vector<std::string> granted_operations;
    // Injected into the page before its own scripts; defines window.__ORVEX__.
    std::string page_api_script;

    std::string start_url() const;           // "orvex://app/index.html"
    bool is_app_uri(std::string_view uri) const;  // a URI of the page origin
    bool grants(std::string_view operation) const;
};

// Parses "MAJOR.MINOR.PATCH" (digits only, no leading zeros beyond "0").
model::Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Builds the context; fails only when a constant is malformed.
model::Result<AppContext> build_app_context();

// The page API script (window.__ORVEX__ over the "orvex" script message handler).
std::string_view page_api_script();

}  // namespace orvex::shell
