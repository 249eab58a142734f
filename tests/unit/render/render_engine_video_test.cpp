// Embedded video drawn by the render engine: each stream from its own frames, at the frame
// its placement names, forwards and after a step back.
#include "fixtures/test_support.hpp"
#include "fixtures/video_movies.hpp"
#include "render_engine_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvex::render::test {
namespace {

using orvex::test::TwoVideoMovie;

bool near(const std::array<int, 4>& got, const std::array<std::uint8_t, 3>& want, int tolerance = 40) {
    for (std::size_t k = 0; k < 3; ++k) {
        if (std::abs(got[k] - int{want[k]}) > tolerance) return false;
    }
    return true;
}

TEST(RenderEngineVideo, EachStreamShowsItsOwnPicturesInItsOwnPlace) {
    orvex::test::TempDir dir;
    const auto bytes = orvex::test::two_video_movie(dir.path());
    ASSERT_FALSE(bytes.empty()) << "FFmpeg could not make the clips";
    auto engine = cpu_engine(TwoVideoMovie::kWidth, TwoVideoMovie::kHeight);
    ASSERT_TRUE(engine->load_swf(bytes).has_value());
    ASSERT_EQ(engine->total_frames(), TwoVideoMovie::kFrames);
    // Forwards, then back to an earlier frame (each stream's decoding starts over).
    for (std::uint32_t n : {0u, 2u, 7u, 9u, 3u}) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        ASSERT_TRUE(engine->prepare_frame(n).has_value());
        auto frame = engine->render_frame(n);
        ASSERT_TRUE(frame.has_value()) << frame.error().message();
        const auto left = pixel(*frame, 16, 12), right = pixel(*frame, 48, 12), bar = pixel(*frame, 32, 28);
        EXPECT_TRUE(near(left, TwoVideoMovie::left_at(n)))
            << "left " << left[0] << "," << left[1] << "," << left[2];
        EXPECT_TRUE(near(right, TwoVideoMovie::right_at(n)))
            << "right " << right[0] << "," << right[1] << "," << right[2];
        EXPECT_TRUE(near(bar, TwoVideoMovie::kGrey, 2));
    }
}

}  // namespace
}  // namespace orvex::render::test
