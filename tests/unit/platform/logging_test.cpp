/*
 * Runs the logger against a fresh temporary folder and reads orvexconverter.log back to see what
 * reached the disk. Every test calls init_logging_in first, and those that expect success then log
 * through a named logger, so the folder's state before that call decides the outcome. Covered are
 * the line format, size-based pruning, appending and an unopenable log.
 */
#include "platform/logging.hpp"

#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace orvex::platform;
using orvex::test::TempDir;
namespace fs = std::filesystem;

TEST(Logging, LineFormAndLevels) {
    TempDir dir;
    ASSERT_TRUE(init_logging_in(dir.path()));
    auto& log = logger("orvexconverter_lib::engine::encoder");
    log.debug("[Encoder] dropped");
    log.info("[Encoder] one");
    log.warn("two\nlines");
    log.error("three");
    const auto text = orvex::test::read_file(dir / "orvexconverter.log");
    // regex_match must cover the whole text, so a written debug line would fail the match. The
    // second line of the warning carries no prefix of its own.
    const std::regex form(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO orvexconverter_lib::engine::encoder\] \[Encoder\] one
\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d WARN orvexconverter_lib::engine::encoder\] two
lines
\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ERROR orvexconverter_lib::engine::encoder\] three
)");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(Logging, PruningDeletesOnlyFilesOverTheLimit) {
    TempDir dir;
    auto make = [&](const std::string& name, std::uintmax_t size) {
        // Resizing sets the length without writing that much data from the test.
        orvex::test::write_file(dir / name, "");
        fs::resize_file(dir / name, size);
    };
    make("orvexconverter.log", kLogSizeLimit + 1);
    make("at-limit.log", kLogSizeLimit);
    make("other.bin", kLogSizeLimit + 100);
    fs::create_directories(dir / "sub");
    orvex::test::write_file(dir / "sub" / "big", "");
    fs::resize_file(dir / "sub" / "big", kLogSizeLimit + 1);

    ASSERT_TRUE(init_logging_in(dir.path()));
    logger("orvexconverter_lib").info("Orvex Video Converter starting...");
    EXPECT_FALSE(fs::exists(dir / "other.bin"));
    EXPECT_TRUE(fs::exists(dir / "at-limit.log"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "big"));
    const auto text = orvex::test::read_file(dir / "orvexconverter.log");
    EXPECT_NE(text.find("INFO orvexconverter_lib] Orvex Video Converter starting...\n"), std::string::npos);
    EXPECT_LT(text.size(), 200u);  // started afresh
}

TEST(Logging, ExistingLogIsAppendedTo) {
    TempDir dir;
    orvex::test::write_file(dir / "orvexconverter.log", "old line\n");
    ASSERT_TRUE(init_logging_in(dir.path()));
    logger("orvexconverter_lib").info("new");
    // rfind with position 0 matches only at the start; the bracket shows the new entry directly
    // follows the old newline.
    EXPECT_EQ(orvex::test::read_file(dir / "orvexconverter.log").rfind("old line\n[", 0), 0u);
}

TEST(Logging, UnopenableLogFileIsReported) {
    TempDir dir;
    fs::create_directories(dir / "orvexconverter.log");  // a folder where the file should be
    EXPECT_FALSE(init_logging_in(dir.path()));
}
