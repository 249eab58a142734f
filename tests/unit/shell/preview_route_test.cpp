// The page's frame route: the raw pixels of the pictures the preview keeps, by number.
#include "shell/preview_route.hpp"

#include "commands/preview_commands.hpp"
#include "engine/frames/frame_ops_codec.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "service/preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace orvex;
namespace fs = std::filesystem;

namespace {

// A movie whose square moves right by 20 px a frame.
fs::path make_movie(const test::TempDir& dir, int frames) {
    // The temporary folder belongs to the caller and must outlive every use of the returned path.
    fs::path file = dir / "movie.swf";
    test::moving_square_movie(frames).write(file);
    return file;
}

// The URL made for the page has no leading slash, whereas the route expects one, so it is added
// here.
std::string route_of(const model::PreviewFrame& frame) { return "/" + commands::preview_frame_url(frame.serial); }

// Gives each test a preview service of its own with an 8-frame movie loaded. The folder is
// declared before the service, so it is destroyed after it and the movie file exists for as long
// as the service does.
struct RouteTest : testing::Test {
    test::TempDir dir;
    service::PreviewService preview =
        service::PreviewService::create(service::make_shared_settings(model::AppSettings::defaults()));

    void SetUp() override { ASSERT_TRUE(preview.load(make_movie(dir, 8))); }

    // Steps the preview by one picture. A failure is recorded without ending the test, since a
    // function that returns a value cannot use ASSERT, and the caller then gets an empty frame.
    model::PreviewFrame advance() {
        auto frame = preview.advance();
        EXPECT_TRUE(frame) << frame.error().message();
        return frame ? *frame : model::PreviewFrame{};
    }
};

}  // namespace

TEST(PreviewRoute, OnlyTheRoutesPathsAreItsOwn) {
    auto preview = service::PreviewService::create(service::make_shared_settings(model::AppSettings::defaults()));
    // A number must be plain digits, optionally followed by one ".jpg". 18446744073709551616 is
    // 2^64, one more than 64 bits can hold, so it is refused, while the value one below it is
    // accepted further down.
    for (std::string_view path : {"/", "/index.html", "/app.js", "preview-frame/1", "/preview-frame/", "/preview-frame",
                                  "/preview-frame/abc", "/preview-frame/+1", "/preview-frame/-1", "/preview-frame/1/2",
                                  "/preview-frame/1 ", "/preview-frame/.jpg", "/preview-frame/1.png", "/preview-frame/1.jpg.jpg",
                                  "/preview-frame/18446744073709551616", "//preview-frame/1"}) {
        EXPECT_FALSE(shell::is_frame_route(path)) << path;
        // The empty result means the path is not this route's business, which differs from a 404
        // answer.
        EXPECT_FALSE(shell::answer_frame_route(preview, path)) << path;
    }
    auto big = commands::preview_frame_request("/preview-frame/18446744073709551615.jpg");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->serial, 18446744073709551615u);
    EXPECT_TRUE(big->jpeg);
    // Nothing loaded: a route path that no picture has.
    auto none = shell::answer_frame_route(preview, "/preview-frame/1");
    // A well-formed path is answered even when no picture has that number: the result is present
    // and carries the 404 itself.
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
    EXPECT_EQ(none->reason, "preview frame 1 is not kept");
}

TEST(PreviewRoute, JpegOnlyForOpaquePictures) {
    // A picture whose colours change across it; opaque, or with one pixel see-through.
    std::vector<std::uint8_t> rgba(64 * 32 * 4);
    // Every fourth byte is alpha and stays 255. The other three take four times the column, from 0
    // to 252: byte 400 belongs to pixel 100, which is column 36 of row 1, and gets 144.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i / 4 % 64 * 4);
    service::StoredFrame opaque{7, 64, 32, model::share_pixels(rgba)};
    // Clears the alpha of pixel 100 alone, so a single see-through pixel must be enough to rule
    // out JPEG.
    rgba[4 * 100 + 3] = 0;
    service::StoredFrame see_through{8, 64, 32, model::share_pixels(rgba)};

    // The request is a picture number and a flag asking for JPEG. Without the flag even an opaque
    // picture goes out raw.
    auto raw = shell::answer_kept_frame({7, false}, opaque);
    EXPECT_EQ(raw.content_type, shell::kRawFrameType);
    EXPECT_EQ(raw.body, opaque.rgba);  // the kept bytes themselves
    auto jpeg = shell::answer_kept_frame({7, true}, opaque);
    ASSERT_EQ(jpeg.status, 200);
    ASSERT_EQ(jpeg.content_type, shell::kJpegFrameType);
    auto decoded = engine::decode_image_data(*jpeg.body);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->width, 64u);
    ASSERT_EQ(decoded->height, 32u);
    int worst = 0;
    for (std::size_t i = 0; i < decoded->rgba.size(); ++i)
        worst = std::max(worst, std::abs(int(decoded->rgba[i]) - int((*opaque.rgba)[i])));
    // JPEG is lossy, so the decoded picture is compared by its largest difference in any channel,
    // alpha included, instead of byte for byte.
    EXPECT_LE(worst, 24);
    // A JPEG has no transparency: such a picture is sent as it is.
    auto kept = shell::answer_kept_frame({8, true}, see_through);
    EXPECT_EQ(kept.content_type, shell::kRawFrameType);
    EXPECT_EQ(kept.body, see_through.rgba);
    // No stored picture means 404, whichever form was requested.
    EXPECT_EQ(shell::answer_kept_frame({9, true}, std::nullopt).status, 404);
}

TEST_F(RouteTest, AnswersTheShownPictureByteForByte) {
    auto shown = preview.current_frame();
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_NE(shown->serial, 0u);
    auto answer = shell::answer_frame_route(preview, route_of(*shown));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(answer->content_type, shell::kRawFrameType);
    // The movie's stage is 200 by 100 pixels with four bytes each, which makes 80000 bytes.
    ASSERT_EQ(answer->body->size(), 200u * 100 * 4);
    EXPECT_EQ(*answer->body, *shown->rgba);
    // Each picture has a number of its own.
    auto next = advance();
    // Numbers grow with each picture, so an older URL cannot name a newer picture.
    EXPECT_GT(next.serial, shown->serial);
    EXPECT_EQ(*shell::answer_frame_route(preview, route_of(next))->body, *next.rgba);
}

TEST_F(RouteTest, PicturesReplacedByNewerOnesAreNoLongerServed) {
    auto first = advance();
    // These steps add as many newer pictures as the service keeps, which leaves no room for the
    // first one.
    for (std::size_t i = 0; i < service::kKeptPreviewFrames; ++i) advance();
    auto stale = shell::answer_frame_route(preview, route_of(first));
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 404);
    // A 404 answer has no body, so the status must be checked before the body is read.
    EXPECT_FALSE(stale->body);
    // Loading another file, or unloading, forgets the pictures of the old one.
    auto last = advance();
    // Confirms the picture was being served just before the unload; otherwise the 404 below would
    // prove nothing.
    ASSERT_EQ(shell::answer_frame_route(preview, route_of(last))->status, 200);
    preview.unload();
    EXPECT_FALSE(preview.current_frame());  // answered after the unload
    EXPECT_EQ(shell::answer_frame_route(preview, route_of(last))->status, 404);
}

TEST_F(RouteTest, APictureBeingSentIsNeverOverwrittenByTheNextFrames) {
    auto frame = advance();
    auto answer = shell::answer_frame_route(preview, route_of(frame));
    ASSERT_TRUE(answer && answer->status == 200);
    // Takes a copy of the bytes and notes their address while the answer stays held. Only the copy
    // can reveal a later overwrite, because the answer itself would change along with its buffer.
    const std::vector<std::uint8_t> sent = *answer->body;
    const std::uint8_t* memory = answer->body->data();
    // Playback goes on (buffers are reused from frame to frame) while the answer is held.
    std::vector<std::uint8_t> previous = sent;
    int changed = 0;
    // Twelve steps go past the end of the 8-frame movie. Each picture is compared with the one
    // before it, and the check below asks for at least 7 changes, leaving room for repeated
    // pictures.
    for (int i = 0; i < 12; ++i) {
        auto next = advance();
        ASSERT_TRUE(next.rgba);
        if (*next.rgba != previous) ++changed;
        previous = *next.rgba;
    }
    EXPECT_GT(changed, 6);  // the pictures moved on
    // Same address and same contents: the held buffer was neither moved nor reused while playback
    // went on.
    EXPECT_EQ(answer->body->data(), memory);
    EXPECT_EQ(*answer->body, sent);
}
