#include "service/preview.hpp"
#include "service/preview_frames.hpp"
#include "service/preview_grab.hpp"
#include "service/preview_session.hpp"

#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "platform/process.hpp"
#include "render/render_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvex;
using orvex::test::TempDir;
namespace fs = std::filesystem;

namespace {

service::SharedSettings default_settings() { return service::make_shared_settings(model::AppSettings::defaults()); }

// A 40 x 30 clip of 10 frames at 10 fps, each frame a different grey.
fs::path make_clip(const TempDir& dir) {
    fs::path clip = dir / "clip.mp4";
    auto made = platform::run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                       "color=c=black:size=40x30:rate=10:duration=1,geq=lum='N*25':cb=128:cr=128",
                                       "-pix_fmt", "yuv420p", clip.string()});
    EXPECT_TRUE(made && made->status.success());
    return clip;
}

// A movie whose square moves right by 20 px a frame.
fs::path make_movie(const TempDir& dir, int frames) {
    fs::path file = dir / "movie.swf";
    test::moving_square_movie(frames).write(file, swf::Compression::Zlib);
    return file;
}

}  // namespace

TEST(PreviewGrab, FitPreviewSize) {
    struct Case {
        std::uint32_t w, h, fw, fh;
    };
    const Case cases[] = {{1920, 1080, 960, 540}, {1366, 768, 960, 540}, {1000, 564, 960, 540}, {961, 961, 960, 960},
                          {640, 480, 640, 480},   {960, 1, 960, 1},      {0, 0, 1, 1},         {0, 100, 1, 100},
                          {2000, 1, 960, 2},      {1000, 3, 960, 2},     {640, 481, 640, 481}};
    for (const auto& c : cases) {
        EXPECT_EQ(service::fit_preview_size(c.w, c.h), std::make_pair(c.fw, c.fh)) << c.w << "x" << c.h;
    }
}

TEST(PreviewGrab, ArgumentsAndErrors) {
    auto args = service::grab_arguments("/v/a.mp4", 1920, 1080, 2.0, 1);
    EXPECT_EQ(args, (std::vector<std::string>{"-nostdin", "-y", "-loglevel", "error", "-threads", "2", "-ss", "2.000000", "-i",
                                              "file:/v/a.mp4", "-map", "0:v:0", "-fps_mode", "passthrough", "-frames:v",
                                              "1", "-vf", "scale=960:540,format=rgba", "-f", "rawvideo", "-pix_fmt",
                                              "rgba", "-s", "960x540", "pipe:1"}));
    // A kept decoder has no frame limit.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-frames:v"), 1);
    auto kept = service::grab_arguments("/v/a.mp4", 8, 8, 0.0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "-frames:v"), 0);
    // A decoder from the start does not seek (files without a seek index refuse even 0).
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "-ss"), 0);
    // A decoder that keeps the alpha plane is named before the input.
    auto alpha = service::grab_arguments("/v/a.webm", 8, 8, 0.0, std::nullopt, "libvpx-vp9");
    EXPECT_EQ(std::find(alpha.begin(), alpha.end(), "libvpx-vp9") - std::find(alpha.begin(), alpha.end(), "-c:v"), 1);
    EXPECT_LT(std::find(alpha.begin(), alpha.end(), "-c:v"), std::find(alpha.begin(), alpha.end(), "-i"));
    EXPECT_EQ(service::preview_time_text(1.5), "1.500000");
    TempDir dir;
    auto missing = service::extract_media_frame(dir / "no-ffmpeg", "/v/a.mp4", 10, 10, 0.0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), model::ErrorKind::FfmpegNotFound);
    // A stand-in FFmpeg that hangs is ended at the time limit.
    fs::path hung = dir / "ffmpeg";
    test::write_file(hung, "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(hung, fs::perms::owner_all);
    auto slow = service::extract_media_frame(hung, "/v/a.mp4", 10, 10, 0.0, std::chrono::milliseconds(300));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message().rfind("Render error: FFmpeg frame extraction failed: ", 0), 0u);
    // Errors carry the first 300 characters of FFmpeg's output.
    test::write_file(hung, "#!/bin/sh\nprintf '%01000d' 0 >&2\nexit 1\n");
    auto failed = service::extract_media_frame(hung, "/v/a.mp4", 10, 10, 0.0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Render error: FFmpeg frame extraction failed: " + std::string(300, '0'));
}

TEST(PreviewService, NothingLoaded) {
    auto preview = service::PreviewService::create(default_settings());
    const std::string text = "SWF runtime error: No file loaded for preview";
    EXPECT_EQ(preview.current_frame().error().message(), text);
    EXPECT_EQ(preview.advance().error().message(), text);
    EXPECT_EQ(preview.seek(3).error().message(), text);
}

TEST(PreviewService, MediaAdvanceWrapsAndSeekClamps) {
    TempDir dir;
    fs::path clip = make_clip(dir);
    auto preview = service::PreviewService::create(default_settings());
    auto info = preview.load(clip);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->total_frames, 10u);
    std::vector<std::uint32_t> seen;
    std::uint8_t first_grey = preview.current_frame()->bytes()[0];
    for (int i = 0; i < 10; ++i) {
        auto frame = preview.advance();
        ASSERT_TRUE(frame) << frame.error().message();
        seen.push_back(frame->frame);
        EXPECT_EQ(frame->width, 40u);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
    EXPECT_NEAR(preview.current_frame()->bytes()[0], first_grey, 4);
    ASSERT_TRUE(preview.seek(25));
    auto last = preview.current_frame();
    EXPECT_EQ(last->frame, 9u);
    EXPECT_GT(last->bytes()[0], first_grey + 100);
    // A failed load keeps the file that was there.
    EXPECT_FALSE(preview.load(dir / "missing.mp4"));
    EXPECT_EQ(preview.current_frame()->frame, 9u);
    preview.unload();
    EXPECT_FALSE(preview.current_frame());
}

TEST(PreviewService, SoundOnlyIsRefusedAndAlphaIsShown) {
    TempDir dir;
    fs::path clip = make_clip(dir);
    auto preview = service::PreviewService::create(default_settings());
    ASSERT_TRUE(preview.load(clip));
    // Sound-only media has no picture: a plain refusal that names the file, and the
    // preview keeps what it showed.
    auto sound = platform::run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac",
                                        (dir / "sound.mp4").string()});
    ASSERT_TRUE(sound && sound->status.success());
    auto refused = preview.load(dir / "sound.mp4");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find((dir / "sound.mp4").string() + " has no picture"), std::string::npos)
        << refused.error().message();
    EXPECT_EQ(preview.current_frame()->width, 40u);
    // A VP9 picture with an alpha plane (transparent on the left, opaque on the right)
    // keeps it.
    auto alpha = platform::run_process(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "color=c=red:size=64x16:rate=10:duration=1,format=rgba,geq=r=255:g=0:b=0:a='255*X/(W-1)'", "-c:v",
         "libvpx-vp9", "-pix_fmt", "yuva420p", "-deadline", "realtime", "-auto-alt-ref", "0",
         (dir / "alpha.webm").string()});
    ASSERT_TRUE(alpha && alpha->status.success());
    ASSERT_TRUE(preview.load(dir / "alpha.webm"));
    auto frame = preview.current_frame();
    ASSERT_TRUE(frame) << frame.error().message();
    ASSERT_EQ(frame->width, 64u);
    const std::size_t row = std::size_t{8} * 64 * 4;
    EXPECT_LE(frame->bytes()[row + 3], 16);
    EXPECT_GE(frame->bytes()[row + 63 * 4 + 3], 239);
}

TEST(PreviewService, SwfAdvanceWrapsAndSeekMatchesTheRenderedMovie) {
    TempDir dir;
    fs::path movie = make_movie(dir, 3);
    auto preview = service::PreviewService::create(default_settings());
    ASSERT_TRUE(preview.load(movie));
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < 3; ++i) seen.push_back(preview.advance()->frame);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 0}));
    // The image of Seek(n) is the movie played from its start to frame n.
    ASSERT_TRUE(preview.seek(7));
    auto shown = preview.current_frame();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->frame, 2u);
    auto engine = render::RenderEngine::create(200, 100);
    ASSERT_TRUE(engine);
    ASSERT_TRUE((*engine)->load_swf(test::read_bytes(movie)));
    for (std::uint32_t f = 0; f <= 2; ++f) ASSERT_TRUE((*engine)->prepare_frame(f));
    auto expected = (*engine)->render_frame(2);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*shown->rgba, expected->rgba);
    // A bad file keeps the movie.
    test::write_file(dir / "bad.swf", "FWS garbage");
    EXPECT_FALSE(preview.load(dir / "bad.swf"));
    EXPECT_EQ(preview.current_frame()->frame, 2u);
}

TEST(PreviewSession, RenderedFrameFitting) {
    render::RenderedFrame big{std::vector<std::uint8_t>(1920 * 1080 * 4), 0.0, 4, 1920, 1080};
    for (std::size_t i = 0; i < big.rgba.size(); i += 4) big.rgba[i] = static_cast<std::uint8_t>((i / 4) % 1920 % 256);
    auto fitted = service::fit_rendered_frame(std::move(big));
    EXPECT_EQ(fitted.width, 960u);
    EXPECT_EQ(fitted.height, 540u);
    EXPECT_EQ(fitted.frame, 4u);
    EXPECT_EQ(fitted.bytes()[4], 2);  // every second column
    render::RenderedFrame empty{{}, 0.0, 0, 0, 100};
    auto one = service::fit_rendered_frame(std::move(empty));
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(*one.rgba, std::vector<std::uint8_t>(400, 0));
    // A frame that fits keeps its own pixels, byte for byte.
    render::RenderedFrame small{std::vector<std::uint8_t>(640 * 480 * 4, 7), 0.0, 1, 640, 480};
    const auto* bytes = small.rgba.data();
    auto kept = service::fit_rendered_frame(std::move(small));
    EXPECT_EQ(kept.rgba->data(), bytes);
    // Decoders start half a frame before the frame's time, so its rounding never passes
    // the frame; a rate below 1 counts as 1.
    EXPECT_EQ(service::media_seek_time(0, 30.0), 0.0);
    EXPECT_EQ(service::media_seek_time(3, 10.0), 0.25);
    EXPECT_EQ(service::media_seek_time(45, 0.5), 44.5);
}

TEST(PreviewFrames, TheStoreKeepsTheNewestPicturesByNumber) {
    service::PreviewFrameStore store;
    std::vector<model::PreviewFrame> frames;
    for (std::uint8_t i = 0; i < 5; ++i) {
        frames.push_back({2, 1, i, model::share_pixels(std::vector<std::uint8_t>(8, i))});
        store.publish(frames.back());
        EXPECT_EQ(frames.back().serial, i + 1u);
    }
    // The oldest are let go; the kept ones answer with their own pixels and size.
    for (std::uint64_t serial = 1; serial <= 5; ++serial) {
        auto kept = store.find(serial);
        ASSERT_EQ(kept.has_value(), serial > 5 - service::kKeptPreviewFrames) << serial;
        if (!kept) continue;
        EXPECT_EQ(kept->rgba, frames[serial - 1].rgba);
        EXPECT_EQ(kept->width, 2u);
        EXPECT_EQ(kept->height, 1u);
    }
    EXPECT_FALSE(store.find(0));
    EXPECT_FALSE(store.find(6));
    // The newest pixels shown again (a media file's CurrentFrame) keep their number.
    model::PreviewFrame again{2, 1, 9, frames.back().rgba};
    store.publish(again);
    EXPECT_EQ(again.serial, 5u);
    store.clear();
    EXPECT_FALSE(store.find(5));
}

TEST(PreviewFrames, PixelsGoBackToThePoolOnlyWhenTheLastHolderLetsGo) {
    auto pool = std::make_shared<render::FrameBufferPool>(service::kPreviewIdleBuffers);
    auto buffer = pool->take(16);
    const auto* memory = buffer.data();
    std::fill(buffer.begin(), buffer.end(), 42);
    model::FramePixels shown = service::share_pooled(std::move(buffer), pool);
    model::FramePixels reader = shown;  // the frame route's answer, still being sent
    shown.reset();
    EXPECT_EQ(pool->idle(), 0u);
    EXPECT_EQ(*reader, std::vector<std::uint8_t>(16, 42));
    reader.reset();
    ASSERT_EQ(pool->idle(), 1u);
    // The next frame reuses that memory.
    EXPECT_EQ(pool->take(16).data(), memory);
}
