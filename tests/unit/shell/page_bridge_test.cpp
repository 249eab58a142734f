/*
 * Feeds JSON text from the page to parse_bridge_message and checks the typed request that comes
 * out: a command call, a file dialog or a refusal with a reason. The other direction is tested as
 * exact strings, namely the answers and event scripts sent back to the page. The parsing tests
 * share one context, because the grant it holds decides which operations pass.
 */
#include "shell/page_bridge.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvex::shell;

// Built on the first call and kept for the whole run, so each parsing test sees the same grant.
const AppContext& context() {
    static const AppContext value = *build_app_context();
    return value;
}

TEST(PageBridge, InvokeCarriesNameAndArguments) {
    auto request = parse_bridge_message(context(), R"({"kind":"invoke","command":"get_jobs","args":{"a":[1,"x"]}})");
    ASSERT_EQ(request.kind, BridgeKind::Invoke);
    EXPECT_EQ(request.command, "get_jobs");
    // The arguments are compared as dumped JSON text, which shows that nested values come through
    // unchanged.
    EXPECT_EQ(request.args.dump(), R"({"a":[1,"x"]})");
    // Missing or null arguments become an empty object.
    EXPECT_EQ(parse_bridge_message(context(), R"({"kind":"invoke","command":"x"})").args.dump(), "{}");
    EXPECT_EQ(parse_bridge_message(context(), R"({"kind":"invoke","command":"x","args":null})").args.dump(), "{}");
}

TEST(PageBridge, OperationsOutsideTheGrantAndMalformedRequestsAreRefused) {
    // The list mixes operations outside the grant, calls whose command is missing or not a string,
    // and text that is not a JSON object. event.listen is refused as a bridge message even though
    // the context grants that name.
    for (const char* text : {R"({"kind":"window.setTitle","title":"x"})", R"({"kind":"window.show"})",
                             R"({"kind":"window.hide"})", R"({"kind":"shell.execute","program":"sh"})",
                             R"({"kind":"shell.open","path":"/"})", R"({"kind":"event.listen"})",
                             R"({"kind":"invoke"})", R"({"kind":"invoke","command":7})", R"({"command":"get_jobs"})",
                             "[]", "not json", ""}) {
        auto request = parse_bridge_message(context(), text);
        EXPECT_EQ(request.kind, BridgeKind::Refused) << text;
        EXPECT_FALSE(request.error.empty()) << text;
    }
}

TEST(PageBridge, DeeplyNestedArgumentsAreRefusedUnparsed) {
    // Both kinds of nesting are tried, arrays and objects. The text opens 100000 levels and closes
    // none, so getting the depth message rather than a syntax error shows that depth is checked
    // before the JSON is parsed as a whole.
    for (const char* open : {"[", R"({"a":)"}) {
        std::string deep;
        for (int i = 0; i < 100000; ++i) deep += open;
        auto request = parse_bridge_message(context(), R"({"kind":"invoke","command":"get_jobs","args":)" + deep);
        EXPECT_EQ(request.kind, BridgeKind::Refused);
        EXPECT_EQ(request.error, "Command arguments nest deeper than 64 levels");
    }
}

TEST(PageBridge, DialogOptionsAreRead) {
    auto request = parse_bridge_message(context(), R"({"kind":"dialog.open","options":{"multiple":true,
        "defaultPath":"/home/u","filters":[{"name":"Video","extensions":["mp4","MKV",""]},{"name":"none","extensions":[]},
        "junk",{"name":"All","extensions":["*"]}]}})");
    ASSERT_EQ(request.kind, BridgeKind::DialogOpen);
    EXPECT_TRUE(request.dialog.multiple);
    // An option left out reads as false.
    EXPECT_FALSE(request.dialog.directory);
    EXPECT_EQ(request.dialog.default_path, "/home/u");
    ASSERT_EQ(request.dialog.filters.size(), 2u);  // empty and malformed filters are dropped
    // The empty extension is dropped from a filter that is otherwise kept, and the letter case
    // stays as sent.
    EXPECT_EQ(request.dialog.filters[0].extensions, (std::vector<std::string>{"mp4", "MKV"}));
    EXPECT_EQ(request.dialog.filters[1].name, "All");
    auto bare = parse_bridge_message(context(), R"({"kind":"dialog.open"})");
    ASSERT_EQ(bare.kind, BridgeKind::DialogOpen);
    EXPECT_TRUE(bare.dialog.filters.empty());
}

TEST(PageBridge, GlobsMatchEveryLetterCase) {
    // Each letter becomes a two-letter set, while a digit has no case and stays bare: "mp4" gives
    // [mM][pP]4.
    EXPECT_EQ(case_insensitive_glob("mp4"), "*.[mM][pP]4");
    EXPECT_EQ(case_insensitive_glob("SWF"), "*.[sS][wW][fF]");
    EXPECT_EQ(case_insensitive_glob("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
    EXPECT_EQ(case_insensitive_glob("*"), "*");
    // Glob characters inside an extension match only themselves.
    EXPECT_EQ(case_insensitive_glob("a*?"), "*.[aA][*][?]");
    // A closing bracket placed first inside a set is literal, so []] matches one "]" just as [[]
    // matches one "[".
    EXPECT_EQ(case_insensitive_glob("[x]"), "*.[[][xX][]]");
}

TEST(PageBridge, AnswersAndEventScripts) {
    // The value is inserted as ready JSON, so the caller must pass valid JSON; an empty string
    // turns into null. bridge_error differs in taking plain text and quoting it.
    EXPECT_EQ(bridge_answer(true, R"([1,2])"), R"({"ok":true,"value":[1,2]})");
    EXPECT_EQ(bridge_answer(true, ""), R"({"ok":true,"value":null})");
    EXPECT_EQ(bridge_error("no \"way\""), R"({"ok":false,"value":"no \"way\""})");
    // An empty selection answers null in both modes, not an empty array when several files were
    // allowed.
    EXPECT_EQ(dialog_answer({}, false), "null");
    EXPECT_EQ(dialog_answer({}, true), "null");
    EXPECT_EQ(dialog_answer({"/a b/c.swf"}, false), R"("/a b/c.swf")");
    EXPECT_EQ(dialog_answer({"/a", "/b"}, true), R"(["/a","/b"])");
    // The second path holds the byte 0xFF, which is not valid UTF-8, and is left out of the event.
    // The guard at the start of the script makes it do nothing while the page has not defined its
    // receiver.
    EXPECT_EQ(event_script("drag-drop", {"/x/\"q\".swf", std::string("/bad\xff")}),
              R"(window.__ORVEX_EMIT__ && window.__ORVEX_EMIT__("drag-drop", {"paths":["/x/\"q\".swf"]});)");
    EXPECT_EQ(event_script("drag-leave", {}),
              R"(window.__ORVEX_EMIT__ && window.__ORVEX_EMIT__("drag-leave", {"paths":[]});)");
}

}  // namespace
