/*
 * Table-driven tests of how an update record becomes one installer name and version. parse_version
 * turns version text into three numbers, match_installer_name takes the version text out of a file
 * name, find_candidate picks one installer from a whole record, and trim_unicode_space strips both
 * ends of a text. The tables put accepted and refused inputs side by side, and a failing row
 * prints its input.
 */
#include "update/version_record.hpp"

#include <gtest/gtest.h>

using namespace orvex::update;

// Two parts are the minimum and a missing third counts as 0; whatever follows a third dot is
// ignored, even "beta". A plus sign and leading zeros pass, but an empty part, a minus, a space or
// a trailing letter refuses the whole text. Each part must fit 32 bits: 4294967295 passes,
// 4294967296 does not.
TEST(VersionRecord, ParseVersion) {
    struct Case {
        std::string_view text;
        std::optional<VersionTriple> expected;
    };
    const Case cases[] = {
        {"1.2.3", VersionTriple{1, 2, 3}},
        {"1.2", VersionTriple{1, 2, 0}},
        {"1.2.3.4", VersionTriple{1, 2, 3}},
        {"1.2.3.beta", VersionTriple{1, 2, 3}},
        {"+1.+2.+3", VersionTriple{1, 2, 3}},
        {"007.0.4294967295", VersionTriple{7, 0, 4294967295u}},
        {"1", std::nullopt},
        {"1.2.", std::nullopt},
        {".1.2", std::nullopt},
        {"1..2", std::nullopt},
        {"1.+.2", std::nullopt},
        {"1.-2.3", std::nullopt},
        {"1. 2.3", std::nullopt},
        {"1.2a.3", std::nullopt},
        {"1.4294967296.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

TEST(VersionRecord, InstallerNames) {
    struct Case {
        std::string_view name;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"OrvexConverter_Setup_1.2.3.run", "1.2.3"},
        {"OrvexVideoConverter_Setup_2.0.run", "2.0"},
        {"ORVEXCONVERTER_SETUP_1.1.RUN", "1.1"},
        {"OrvexConverter_Setup_1.2.3.4.run", "1.2.3.4"},
        {"OrvexConverter_Setup_1.run", std::nullopt},
        {"OrvexConverter_Setup_.run", std::nullopt},
        {"OrvexConverter_Setup_1.2.3.exe", std::nullopt},
        {" OrvexConverter_Setup_1.2.3.run", std::nullopt},
        {"OrvexConverter_Setup_1.2.3.run ", std::nullopt},
        {"OtherProduct_Setup_1.2.3.run", std::nullopt},
        {".run", std::nullopt},
        // The fourth part is not read as a version, so only the name check keeps these out.
        {"OrvexConverter_Setup_1.2.3./../../evil.run", std::nullopt},
        {"OrvexConverter_Setup_1.2.3.x?y=1.run", std::nullopt},
        {"OrvexConverter_Setup_1.2.3.a b.run", std::nullopt},
        {"OrvexConverter_Setup_1.2.3.<b>.run", std::nullopt},
        {"OrvexConverter_Setup_1.2.3.%2e.run", std::nullopt},
        {"OrvexConverter_Setup_1.2.3.\x01.run", std::nullopt},
        {"OrvexConverter_Setup_1.2.3.\xE2\x80\xAE.run", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(match_installer_name(c.name), c.version) << c.name;
}

TEST(VersionRecord, Candidates) {
    struct Case {
        std::string_view record;
        std::optional<std::string> version;
        // Compared only when a version is expected; the empty rows leave it "".
        std::string name;
    };
    // Versions compare as numbers, so 1.10.0 beats 1.9.0. In a JSON object the key decides before
    // the version: 3.1 under the first key wins over 9.0.0 under another. A bare version is built
    // into a full installer name.
    const Case cases[] = {
        {"OrvexConverter_Setup_1.2.3.run", "1.2.3", "OrvexConverter_Setup_1.2.3.run"},
        {"OrvexConverter_Setup_1.9.0.run\nOrvexConverter_Setup_1.10.0.run\nOrvexConverter_Setup_1.2.0.run", "1.10.0",
         "OrvexConverter_Setup_1.10.0.run"},
        // Equal versions: the later line wins, whatever its prefix.
        {"OrvexVideoConverter_Setup_1.2.run\nOrvexConverter_Setup_1.2.0.run", "1.2.0", "OrvexConverter_Setup_1.2.0.run"},
        {"  \r\n\xC2\xA0OrvexConverter_Setup_1.5.0.run \r\nnotes\r\n", "1.5.0", "OrvexConverter_Setup_1.5.0.run"},
        {R"({"OrvexConverter":"2.0.0"})", "2.0.0", "OrvexVideoConverter_Setup_2.0.0.run"},
        {R"({"OrvexVideoConverter":5,"Orvex Video Converter":"soon","orvexconverter":"1.5.0"})", "1.5.0",
         "OrvexVideoConverter_Setup_1.5.0.run"},
        {R"({"OrvexVideoConverter":"OrvexConverter_Setup_3.1.run","OrvexConverter":"9.0.0"})", "3.1",
         "OrvexConverter_Setup_3.1.run"},
        // A bare version that would make a name with path characters does not count.
        {R"({"OrvexVideoConverter":"1.2.3./x","OrvexConverter":"1.4.0"})", "1.4.0", "OrvexVideoConverter_Setup_1.4.0.run"},
        {R"(["OrvexConverter_Setup_1.1.0.run", 7, "OrvexConverter_Setup_1.3.0.run", "x"])", "1.3.0",
         "OrvexConverter_Setup_1.3.0.run"},
        // Nothing usable in a JSON value (its lines hold no name either); a text that is no
        // JSON is searched line by line.
        {R"(["x", 1, {"OrvexConverter": "1.2.3"}])", std::nullopt, ""},
        {"{broken\nOrvexConverter_Setup_1.7.0.run\n", "1.7.0", "OrvexConverter_Setup_1.7.0.run"},
        {"", std::nullopt, ""},
        {" \r\n \n\t", std::nullopt, ""},
        {"OtherProduct_Setup_9.0.0.run\nOrvexConverter_Setup_9.0.0.exe", std::nullopt, ""},
        {R"({"Kelvaro":"1.2.3"})", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto found = find_candidate(c.record);
        // ASSERT leaves the test on a mismatch, so the dereferences below are reached only when
        // both sides hold a value.
        ASSERT_EQ(found.has_value(), c.version.has_value()) << c.record;
        if (!found) continue;
        EXPECT_EQ(found->version, *c.version) << c.record;
        EXPECT_EQ(found->installer_name, c.name) << c.record;
    }
}

TEST(VersionRecord, TrimsUnicodeSpace) {
    EXPECT_EQ(trim_unicode_space("\xE3\x80\x80 a b\xE2\x80\xA8\n"), "a b");
    EXPECT_EQ(trim_unicode_space("\xC2\xA0"), "");
    // The literal is split because a hex escape takes every hex digit after it, and "a" is one.
    EXPECT_EQ(trim_unicode_space("\xE2\x80\xAE" "a"), "\xE2\x80\xAE" "a");  // a format character is no space
}
