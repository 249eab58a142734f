/*
 * Builds the application context through build_app_context and pins what it holds: identity, main
 * window, package data, start address, page script, accepted page origin and granted operations.
 * The tests that need a context build their own and assert success before reading through it, so
 * they share no state. Version parsing is tested on its own with literal strings.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

namespace {

using orvex::shell::build_app_context;
using orvex::shell::parse_semantic_version;
using orvex::shell::SemanticVersion;

TEST(AppContext, IdentityWindowAndPackage) {
    auto context = build_app_context();
    ASSERT_TRUE(context) << context.error().message();
    EXPECT_EQ(context->product_name, "Orvex Video Converter");
    EXPECT_EQ(context->executable_name, "orvexconverter");
    EXPECT_EQ(context->version, "1.0.0");
    const auto& w = context->window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Orvex Video Converter");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1200, 780));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1000, 650));
    // The main window must be configured hidden, although it is also marked focused and decorated.
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.focused);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar);
    EXPECT_EQ(context->package.version, (SemanticVersion{1, 0, 0}));
    EXPECT_EQ(context->package.authors, "Kelvaro");
    EXPECT_EQ(context->package.package_name, "orvexconverter");
    EXPECT_EQ(context->start_url(), "orvex://app/index.html");
    EXPECT_NE(context->page_api_script.find("__ORVEX__"), std::string::npos);
}

TEST(AppContext, OnlyThePageOriginIsTheApp) {
    auto context = build_app_context();
    ASSERT_TRUE(context);
    struct Case { const char* uri; bool app; };
    for (auto [uri, app] : {Case{"orvex://app/index.html", true}, Case{"orvex://app/", true}, Case{"orvex://app", true},
                            Case{"orvex://app/app.js?x=1", true}, Case{"orvex://app.evil.example/", false},
                            Case{"orvex://apps/", false}, Case{"orvex://other/index.html", false},
                            Case{"https://app/index.html", false}, Case{"file:///etc/passwd", false},
                            Case{"about:blank", false}, Case{"", false}})
        EXPECT_EQ(context->is_app_uri(uri), app) << uri;
}

TEST(AppContext, GrantHoldsOnlyTheDialogAndEvents) {
    auto context = build_app_context();
    ASSERT_TRUE(context);
    for (const char* op : {"dialog.open", "event.listen"}) EXPECT_TRUE(context->grants(op)) << op;
    // Near neighbours of the granted names are refused too: granting dialog.open does not bring
    // dialog.save with it, and the empty name is no operation.
    for (const char* op : {"window.setTitle", "window.show", "window.hide", "window.setSize", "shell.execute",
                           "shell.open", "dialog.save", "invoke", ""})
        EXPECT_FALSE(context->grants(op)) << op;
}

TEST(AppContext, SemanticVersionParsing) {
    EXPECT_EQ(parse_semantic_version("1.0.0"), (SemanticVersion{1, 0, 0}));
    EXPECT_EQ(parse_semantic_version("10.20.300"), (SemanticVersion{10, 20, 300}));
    // Exactly three plain decimal numbers are accepted. A leading zero, sign, space or suffix
    // fails the parse, and so does 99999999999, which is too large for 32 bits.
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "1..0", "01.0.0", "1.0.x", "-1.0.0", "1.0.0-beta", " 1.0.0",
                            "99999999999.0.0"})
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

}  // namespace
