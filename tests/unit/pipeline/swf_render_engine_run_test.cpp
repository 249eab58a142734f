// Runs through the real render engine: the movie's picture (stage colour, shapes, embedded
// video) reaches the video and the images, with the stage mapped onto the requested size.
#include "fixtures/video_movies.hpp"
#include "pipeline/swf_pipeline.hpp"
#include "swf_pipeline_util.hpp"

#include <gtest/gtest.h>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;

// A 160x120 stage in blue with a red rectangle over its left half, 4 frames.
std::vector<std::uint8_t> half_red_movie() {
    test::SwfWriter w(10, 160, 120, 25.0);
    w.background({0, 0, 255, 255});
    test::ShapeBuilder s;
    auto red = s.add_fill(test::solid_fill({255, 0, 0, 255}));
    // Shape coordinates are in twips, 20 to a pixel, so this covers x 0 to 80 and y 0 to 120 of
    // the stage; the right half shows the background.
    s.rect(0, 0, 80 * 20, 120 * 20, red);
    w.define_shape(1, s);
    // A placed shape stays on the display list until it is removed, so one placement fills all
    // four frames.
    w.place(1, 1);
    for (int i = 0; i < 4; ++i) w.show_frame();
    return w.bytes(swf::Compression::Zlib);
}

TEST(SwfRenderEngineRun, TheMoviesPictureReachesVideoAndImages) {
    test::ScopedEnv cpu("ORVEX_RENDERER", "cpu");
    test::use_software_h264();
    test::TempDir dir;
    struct Case {
        OutputFormat format;
        std::uint32_t width, height;  // requested; 0 for the stage size
    };
    // The second case doubles both sides of the stage, so the aspect ratio stays 4:3 and the
    // picture scales without borders.
    for (const auto& c : {Case{OutputFormat::Mp4, 0, 0}, Case{OutputFormat::PngSeq, 320, 240}}) {
        SCOPED_TRACE(std::string(model::to_name(c.format)));
        SwfRoute in;
        in.request.settings.output_format = c.format;
        // Zero leaves both settings at their defaults, which must give the stage's 160x120.
        if (c.width != 0) {
            in.request.settings.width = c.width;
            in.request.settings.height = c.height;
        }
        in.swf_data = half_red_movie();
        in.stem = "half";
        in.request.app_settings = model::AppSettings::defaults();
        in.request.app_settings.output_dir = dir.path();
        in.request.control = std::make_shared<PipelineControl>();
        auto out = swf_pipeline_worker(std::move(in));
        ASSERT_TRUE(out.has_value()) << out.error().message();

        const std::uint32_t w = c.width ? c.width : 160, h = c.height ? c.height : 120;
        // A video run returns the file, an image run the folder with the numbered pictures. The
        // movie does not change between frames, so the exact frame picked does not matter.
        const fs::path picture = c.format == OutputFormat::Mp4 ? *out : *out / "frame_000002.png";
        if (c.format == OutputFormat::Mp4) {
            EXPECT_EQ(test::video_facts(*out).frames, 4u);
        }
        auto frame = test::decode_frame(picture, c.format == OutputFormat::Mp4 ? 2 : 0);
        // Four bytes per pixel. A wrong output size ends the test here, before pixel() indexes the
        // buffer with w.
        ASSERT_EQ(frame.size(), std::size_t{w} * h * 4);
        // Sample points are fractions of the output size, so one list serves both cases: 0.4 is x
        // 64 of 160 or 128 of 320, left of the colour edge at 80 or 160. They keep clear of that
        // edge, where scaling and lossy coding blend the colours.
        for (auto [fx, fy, want] : {std::tuple{0.1, 0.5, test::kRed}, {0.4, 0.1, test::kRed}, {0.6, 0.5, test::kBlue},
                                    {0.9, 0.9, test::kBlue}}) {
            const auto x = static_cast<std::uint32_t>(fx * w), y = static_cast<std::uint32_t>(fy * h);
            EXPECT_TRUE(test::near(test::pixel(frame, w, x, y), want)) << x << "," << y;
        }
    }
}

TEST(SwfRenderEngineRun, EachEmbeddedVideoStreamReachesTheOutputInItsOwnPlace) {
    using test::TwoVideoMovie;
    test::ScopedEnv cpu("ORVEX_RENDERER", "cpu");
    test::use_software_h264();
    test::TempDir dir;
    SwfRoute in;
    in.request.settings.output_format = OutputFormat::Mp4;
    in.swf_data = test::two_video_movie(dir.path());
    ASSERT_FALSE(in.swf_data.empty()) << "FFmpeg could not make the clips";
    in.stem = "two_videos";
    in.request.app_settings = model::AppSettings::defaults();
    in.request.app_settings.output_dir = dir / "out";
    in.request.control = std::make_shared<PipelineControl>();
    auto out = swf_pipeline_worker(std::move(in));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(test::video_facts(*out).frames, TwoVideoMovie::kFrames);
    constexpr std::uint32_t w = TwoVideoMovie::kWidth;
    // The movie's colours have three channels; opaque alpha is added to compare them with RGBA
    // pixels.
    auto rgb = [](const std::array<std::uint8_t, 3>& c) { return test::Rgba4{c[0], c[1], c[2], 255}; };
    // The expected colours are asked for by side and frame number, so swapped streams or a picture
    // from the wrong frame fail wherever those colours differ.
    for (std::uint32_t n : {2u, 7u}) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        const auto frame = test::decode_frame(*out, n);
        ASSERT_EQ(frame.size(), std::size_t{w} * TwoVideoMovie::kHeight * 4);
        EXPECT_TRUE(test::near(test::pixel(frame, w, 16, 12), rgb(TwoVideoMovie::left_at(n))));
        EXPECT_TRUE(test::near(test::pixel(frame, w, 48, 12), rgb(TwoVideoMovie::right_at(n))));
    }
}

}  // namespace
}  // namespace orvex::pipeline
