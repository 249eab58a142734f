/*
 * Checks how SWF video streams become RGBA pictures: the placeholder of the in-process path, the
 * frames a StreamingDecoder delivers by index, and the FFmpeg filter chosen for deblocking. The
 * fixture's movie() has FFmpeg encode a short clip, writes its tags again in the wanted container
 * form and fills `stream` from the tag that defines the video, so it has to run before a test uses
 * `stream`. The tests then start a decoder on those bytes and ask for frames with rising indexes;
 * going back needs restart().
 */
#include "engine/media/video_decoder.hpp"
#include "fixtures/swf_writer.hpp"
#include "media_test_util.hpp"
#include "swf/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace orvex::engine {
namespace {

namespace fs = std::filesystem;
using swf::Compression;
using test::TempDir;

TEST(InProcessVideo, PlaceholderForCodecsFfmpegDecodes) {
    VideoStreamCharacter stream{7, 10, 320, 240, 4, false, 0};
    const std::vector<std::uint8_t> payload{1, 2, 3};
    // An empty payload gives no picture at all, while the three bytes above, no real frame, give
    // the placeholder.
    EXPECT_FALSE(decode_video_frame({}, stream, nullptr).has_value());
    auto pic = decode_video_frame(payload, stream, nullptr);
    ASSERT_TRUE(pic.has_value());
    ASSERT_EQ(pic->rgba.size(), 320u * 240 * 4);
    auto px = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p = &pic->rgba[(std::size_t{y} * 320 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Squares of 16 pixels alternate: (0,0) and (16,16) share the lighter colour, (16,0) has the
    // darker one.
    EXPECT_EQ(px(0, 0), (std::vector<int>{60, 60, 80, 255}));
    EXPECT_EQ(px(16, 0), (std::vector<int>{40, 40, 60, 255}));
    EXPECT_EQ(px(16, 16), (std::vector<int>{60, 60, 80, 255}));
    // A declared size beyond any real video is capped.
    EXPECT_EQ(placeholder_picture(65535, 2).width, kMaxVideoSide);
    for (std::uint8_t codec : {2, 3, 4, 5, 6}) EXPECT_TRUE(uses_streaming_decoder(codec));
    EXPECT_FALSE(uses_streaming_decoder(0));
}

class StreamingDecoderTest : public ::testing::Test {
protected:
    // A 10-frame 64x48 movie whose video FFmpeg encodes with `codec` and writes as SWF;
    // its tags are rewritten into the container form `c`.
    std::vector<std::uint8_t> movie(const std::string& codec, Compression c) {
        auto path = dir / (codec + ".swf");
        // Encoded once per codec within a test: further container forms reuse the file, as dir
        // lives as long as the fixture.
        if (!fs::exists(path)) {
            test::run_ffmpeg(
                {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", codec, path.string()});
        }
        auto bytes = test::rewrite_swf(path, c);
        auto parsed = swf::read_movie(bytes);
        EXPECT_TRUE(parsed.has_value());
        for (const auto& t : parsed->tags) {
            if (auto* v = t.get<swf::DefineVideoStreamTag>()) {
                stream = {v->id, v->num_frames, v->width, v->height, v->codec, v->smoothing, v->deblocking};
            }
        }
        return bytes;
    }

    TempDir dir;
    VideoStreamCharacter stream;
};

TEST_F(StreamingDecoderTest, DeliversEveryFrameInOrderForEachCodecAndContainer) {
    for (const char* codec : {"flv1", "flashsv"}) {
        for (auto c : {Compression::None, Compression::Zlib, Compression::Lzma}) {
            SCOPED_TRACE(std::string(codec) + " " + std::to_string(static_cast<int>(c)));
            auto bytes = movie(codec, c);
            ASSERT_EQ(stream.width, 64);
            auto dec = StreamingDecoder::start(bytes, stream);
            ASSERT_TRUE(dec.has_value());
            std::vector<std::uint8_t> previous;
            for (std::uint32_t n = 0; n < 10; ++n) {
                auto f = dec->next_frame(n);
                ASSERT_TRUE(f.has_value()) << n;
                EXPECT_EQ(f->width, 64u);
                EXPECT_EQ(f->rgba.size(), 64u * 48 * 4);
                // The test source moves, so equal neighbours would mean a frame delivered twice.
                // Frame 0 is compared with an empty vector and passes.
                EXPECT_NE(f->rgba, previous) << "frame " << n << " repeats the one before";
                previous = std::move(f->rgba);
            }
            // 10 frames per second for 1 s give indexes 0 to 9. Asking for 10 fails and leaves the
            // position, the index of the next frame, at 10.
            EXPECT_FALSE(dec->next_frame(10).has_value());
            EXPECT_EQ(dec->position(), 10u);
        }
    }
}

TEST_F(StreamingDecoderTest, SkipsForwardAndRestartsForBackwardSeeks) {
    auto bytes = movie("flv1", Compression::Zlib);
    auto seq = StreamingDecoder::start(bytes, stream);
    ASSERT_TRUE(seq.has_value());
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t n = 0; n < 10; ++n) frames.push_back(seq->next_frame(n)->rgba);

    auto dec = StreamingDecoder::start(bytes, stream);
    ASSERT_TRUE(dec.has_value());
    auto five = dec->next_frame(5);
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(five->rgba, frames[5]);
    // Frames 0 to 4 were passed over on the way to 5, so 6 comes next. Frame 2 now lies behind the
    // position and is refused until restart() goes back to 0.
    EXPECT_EQ(dec->position(), 6u);
    EXPECT_FALSE(dec->next_frame(2).has_value());
    ASSERT_TRUE(dec->restart());
    EXPECT_EQ(dec->position(), 0u);
    EXPECT_EQ(dec->next_frame(2)->rgba, frames[2]);
}

TEST_F(StreamingDecoderTest, CutCompressedFileStillGivesItsFirstFrames) {
    auto bytes = movie("flv1", Compression::Zlib);
    // The cut ends the zlib data early. Just frames 0 and 1 are asked for, since how many survive
    // depends on how large each one was encoded.
    bytes.resize(bytes.size() * 2 / 3);
    auto dec = StreamingDecoder::start(bytes, stream);
    ASSERT_TRUE(dec.has_value());
    EXPECT_TRUE(dec->next_frame(0).has_value());
    EXPECT_TRUE(dec->next_frame(1).has_value());
}

TEST_F(StreamingDecoderTest, DeclaredSizeDecidesThePictureSize) {
    auto bytes = movie("flv1", Compression::None);
    auto wider = stream;
    wider.width = 128;
    wider.height = 96;
    auto dec = StreamingDecoder::start(bytes, wider);
    ASSERT_TRUE(dec.has_value());
    auto f = dec->next_frame(0);
    ASSERT_TRUE(f.has_value());
    // The clip is coded as 64x48 (12288 bytes of RGBA), yet the frame has the declared 128x96,
    // which is 49152 bytes.
    EXPECT_EQ(f->rgba.size(), 128u * 96 * 4);
}

TEST(VideoDeblocking, FilterFollowsTheStreamValueOrEachPictureFlag) {
    struct Case {
        const char* name;
        std::uint8_t codec;
        // For codec 2, 0 leaves the choice to the picture flags, 1 is off, and from 2 on the level
        // is one less than the value.
        std::uint8_t deblocking;
        // One flag per picture, used when deblocking is 0: the first case has both set and still
        // gets no filter.
        std::vector<bool> packets;
        std::optional<std::string> filter;
    };
    // Mixed flags become runs of picture numbers counted from 0: false, true, true, false, true
    // gives 1 to 2 and 4 to 4. When every flag is set, the filter needs no enable expression.
    const std::vector<Case> cases{
        {"h263 off", 2, 1, {true, true}, std::nullopt},
        {"h263 level 1", 2, 2, {}, "pp=hb/vb"},
        {"h263 level 3", 2, 4, {}, "pp=hb/vb/dr"},
        {"h263 pictures say no", 2, 0, {false, false}, std::nullopt},
        {"h263 every picture", 2, 0, {true, true, true}, "pp=hb/vb"},
        {"h263 some pictures", 2, 0, {false, true, true, false, true}, "pp=hb/vb:enable='between(n,1,2)+between(n,4,4)'"},
        {"vp6 own filter", 4, 0, {}, std::nullopt},
        {"vp6 level 2", 4, 3, {}, "deblock=filter=weak:planes=7"},
        {"vp6 alpha level 4", 5, 5, {}, "deblock=filter=strong:planes=7"},
        {"screen video", 3, 5, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        VideoStreamCharacter stream{1, 5, 64, 48, c.codec, false, c.deblocking, c.packets};
        EXPECT_EQ(deblocking_filter(stream), c.filter) << c.name;
    }
    // Alternating flags beyond what an expression should hold: the majority decides.
    std::vector<bool> alternating(200);
    // Sets 0, 2 and so on up to 198: 100 runs of one picture, and exactly half of the 200 flags,
    // which is enough to filter the whole stream.
    for (std::size_t i = 0; i < alternating.size(); i += 2) alternating[i] = true;
    EXPECT_EQ(deblocking_filter({1, 200, 64, 48, 2, false, 0, alternating}), "pp=hb/vb");
}

// Coarse H.263 pictures: deblocked, the steps across 8-pixel block edges shrink while the
// picture stays the same otherwise.
TEST_F(StreamingDecoderTest, DeblockedPicturesHaveSofterBlockEdges) {
    const auto path = dir / "coarse.swf";
    // Quantiser 31 is the coarsest H.263 has, which makes the block edges strong enough to
    // measure.
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.3", "-c:v", "flv1", "-qmin", "31",
                      "-q:v", "31", path.string()});
    auto bytes = test::rewrite_swf(path, Compression::None);
    auto parsed = swf::read_movie(bytes);
    ASSERT_TRUE(parsed.has_value());
    for (const auto& t : parsed->tags) {
        if (auto* v = t.get<swf::DefineVideoStreamTag>()) stream = {v->id, v->num_frames, v->width, v->height, v->codec};
    }
    // Returns the mean step in green between horizontal neighbours of frame 0, first across block
    // edges, then inside blocks.
    auto edge_steps = [&](std::uint8_t deblocking) {
        auto s = stream;
        s.deblocking = deblocking;
        auto dec = StreamingDecoder::start(bytes, s);
        EXPECT_TRUE(dec.has_value());
        auto f = dec ? dec->next_frame(0) : std::nullopt;
        EXPECT_TRUE(f.has_value());
        if (!f) return std::pair{0.0, 0.0};
        double at_edges = 0, inside = 0;
        for (std::uint32_t y = 0; y < 48; ++y) {
            for (std::uint32_t x = 1; x < 64; ++x) {
                const auto* p = &f->rgba[(std::size_t{y} * 64 + x) * 4];
                // p[-3] is the green of the pixel to the left, which is why x starts at 1.
                const double step = std::abs(int(p[1]) - int(p[-3]));
                (x % 8 == 0 ? at_edges : inside) += step;
            }
        }
        // Of the 63 steps in a row, 7 lie at x = 8, 16 and so on up to 56, and the other 56 inside
        // blocks; there are 48 rows.
        return std::pair{at_edges / (48 * 7), inside / (48 * 56)};
    };
    const auto plain = edge_steps(1);
    const auto deblocked = edge_steps(2);
    EXPECT_LT(deblocked.first, plain.first * 0.9);
    EXPECT_NEAR(deblocked.second, plain.second, plain.second * 0.25);
}

TEST_F(StreamingDecoderTest, RefusesWhatCannotBeDecoded) {
    auto bytes = movie("flv1", Compression::None);
    auto zero = stream;
    zero.width = 0;
    EXPECT_FALSE(StreamingDecoder::start(bytes, zero).has_value());
    auto huge = stream;
    // 65535 x 65535 x 4 bytes would be about 17 GB for one frame.
    huge.width = 65535;
    huge.height = 65535;
    EXPECT_FALSE(StreamingDecoder::start(bytes, huge).has_value());
    // A compressed SWF header, version 10 with length 50, then bytes that do not begin a zlib
    // stream.
    const std::vector<std::uint8_t> junk{'C', 'W', 'S', 10, 50, 0, 0, 0, 1, 2, 3};
    EXPECT_FALSE(StreamingDecoder::start(junk, stream).has_value());

    // A movie without frames of the stream: nothing to decode.
    test::SwfWriter empty;
    empty.show_frame();
    // `stream` still describes the video of the first movie, which this one does not define.
    EXPECT_FALSE(StreamingDecoder::start(empty.bytes(), stream).has_value());
}

TEST_F(StreamingDecoderTest, TemporaryCopyLivesWithTheDecoder) {
    auto bytes = movie("flv1", Compression::Zlib);
    TempDir tmp;  // a temporary folder of this test's own
    // Set before start() so that the decoder's copy lands here; the clip itself lies in the
    // fixture's dir and is not counted.
    test::ScopedEnv env("TMPDIR", tmp.path().string());
    auto copies = [&] { return std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()); };
    {
        auto dec = StreamingDecoder::start(bytes, stream);
        ASSERT_TRUE(dec.has_value());
        EXPECT_EQ(copies(), 1);
        ASSERT_TRUE(dec->next_frame(0).has_value());
    }
    EXPECT_EQ(copies(), 0);
}

}  // namespace
}  // namespace orvex::engine
