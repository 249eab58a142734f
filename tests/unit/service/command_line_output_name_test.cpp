// The command-line converter names its output as the window names a job's: an existing
// file or folder of that name is never replaced, the next free NAME_1, NAME_2, ... is taken.
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

TEST(CommandLineOutputName, ARunBesideAnEarlierOutputTakesTheNextFreeName) {
    PrivateHome home;
    TempDir dir;
    SwfWriter w(10, 32, 24, 10.0);
    ShapeBuilder s;
    s.rect(0, 0, 320, 240, s.add_fill(solid_fill({255, 0, 0, 255})));
    w.define_shape(1, s);
    w.place(1, 1);
    w.show_frame();
    w.show_frame();
    w.write(dir / "movie.swf");

    // The first run's output, read back whole (an image sequence: its folder's files).
    auto contents = [](const fs::path& p) {
        if (!fs::is_directory(p)) return read_file(p);
        std::string all;
        for (const auto& e : fs::directory_iterator(p)) all += e.path().filename().string() + read_file(e.path());
        return all;
    };
    struct Case {
        const char* format;
        const char* first;
        const char* second;
    };
    for (const Case& c : {Case{"mp4", "movie.mp4", "movie_1.mp4"}, Case{"png_seq", "movie_png", "movie_png_1"}}) {
        SCOPED_TRACE(c.format);
        const fs::path out = dir / (std::string("out_") + c.format);
        std::string first_contents;
        for (const char* name : {c.first, c.second}) {
            platform::RunOptions opts;
            opts.timeout = std::chrono::seconds(120);
            auto r = platform::run_process(
                {ORVEX_CONVERT_PATH, (dir / "movie.swf").string(), c.format, "--out", out.string()}, opts);
            ASSERT_TRUE(r.has_value());
            ASSERT_TRUE(r->status.success()) << r->err;
            EXPECT_EQ(r->out, (out / name).string() + "\n");
            if (name == c.first) first_contents = contents(out / name);
        }
        EXPECT_FALSE(first_contents.empty());
        EXPECT_EQ(contents(out / c.first), first_contents);
        EXPECT_TRUE(fs::exists(out / c.second));
    }
}

}  // namespace
}  // namespace orvex::test
