/*
 * Pins what callers and users see of a ConvertError: its text, its kind, the system code of an I/O
 * error and the cancellation flag. Each factory fixes a kind, and message() puts that kind's
 * prefix before the detail. Cancellation is kept apart from the text, so callers must ask the flag
 * and not search the message.
 */
#include "model/convert_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using orvex::model::ConvertError;
using orvex::model::ErrorKind;

TEST(ConvertError, DisplayTextIsPrefixPlusDetailUnchanged) {
    struct Case {
        ConvertError error;
        std::string text;
    };
    // The detail is never trimmed or inspected: " padded " keeps its blanks, giving two spaces
    // after the colon, and a detail that already starts with "Job error: " gets the prefix again.
    // other() and ffmpeg_not_found() add no prefix.
    const Case cases[] = {
        {ConvertError::swf_parse("Invalid SWF signature"), "SWF parse error: Invalid SWF signature"},
        {ConvertError::swf_runtime("No SWF loaded"), "SWF runtime error: No SWF loaded"},
        {ConvertError::render("x"), "Render error: x"},
        {ConvertError::audio(" padded "), "Audio error:  padded "},
        {ConvertError::encoder("FFmpeg process not running"), "Encoder error: FFmpeg process not running"},
        {ConvertError::pipeline("p"), "Pipeline error: p"},
        {ConvertError::job("Job error: nested"), "Job error: Job error: nested"},
        {ConvertError::config("c"), "Config error: c"},
        {ConvertError::system("s"), "System error: s"},
        {ConvertError::other(""), ""},
        {ConvertError::other("x"), "x"},
        {ConvertError::ffmpeg_not_found("FFmpeg not found: looked on PATH (/bin)."),
         "FFmpeg not found: looked on PATH (/bin)."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
    // Without the places looked in, the text still names them in general and says what to do.
    EXPECT_EQ(ConvertError::ffmpeg_not_found().message(),
              "FFmpeg not found: it is neither at the ffmpeg_path setting, in 3rd/ffmpeg beside the program, under "
              "ORVEX_FFMPEG_DIR nor on PATH. Install FFmpeg (the Debian package ffmpeg) or set its path in the "
              "settings.");
}

TEST(ConvertError, IoErrorCarriesSystemTextAndCode) {
    // ENOENT is 2 on Linux, which is the number at the end of the text.
    auto e = ConvertError::io_errno(ENOENT);
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    EXPECT_EQ(e.message(), "IO error: No such file or directory (os error 2)");
    EXPECT_EQ(e.io_code().value(), ENOENT);
}

TEST(ConvertError, CancellationIsAFlagNotText) {
    // A cancelled error still has a kind, and its prefix appears as for a failure.
    auto cancelled = ConvertError::cancelled(ErrorKind::Pipeline, "Stopped");
    EXPECT_TRUE(cancelled.is_cancelled());
    EXPECT_EQ(cancelled.message(), "Pipeline error: Stopped");
    // A failure whose text merely mentions the word is still a failure.
    EXPECT_FALSE(ConvertError::encoder("Cancelled by FFmpeg").is_cancelled());
}
