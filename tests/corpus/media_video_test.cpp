// The video streams of the corpus movies, decoded frame by frame through FFmpeg, and the
// first picture compared with the reference image of the movie's first frame.
#include "engine/movie/bitmap_decoder.hpp"
#include "engine/media/video_decoder.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "swf/reader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include <cmath>

namespace orvex::engine {
namespace {

namespace fs = std::filesystem;

struct VideoMovie {
    VideoStreamCharacter stream;
    std::size_t frames = 0;  // VideoFrame tags of the stream
    swf::Rgba background{255, 255, 255, 255};
};

std::optional<VideoMovie> video_of(std::span<const std::uint8_t> bytes) {
    auto movie = swf::read_movie(bytes);
    if (!movie) return std::nullopt;
    VideoMovie v;
    bool found = false;
    for (const auto& t : movie->tags) {
        if (auto* s = t.get<swf::DefineVideoStreamTag>(); s && !found) {
            v.stream = {s->id, s->num_frames, s->width, s->height, s->codec, s->smoothing, s->deblocking};
            found = true;
        }
        if (auto* f = t.get<swf::VideoFrameTag>(); f && found && f->stream_id == v.stream.id) ++v.frames;
        if (auto* b = t.get<swf::SetBackgroundColorTag>()) v.background = b->color;
    }
    if (!found) return std::nullopt;
    return v;
}

// PSNR over RGB of the picture laid over the background, against the reference.
double psnr_over_background(const DecodedVideoFrame& pic, swf::Rgba bg, const DecodedBitmap& ref) {
    double sum = 0;
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < std::min(pic.height, ref.height); ++y) {
        for (std::uint32_t x = 0; x < std::min(pic.width, ref.width); ++x) {
            const auto* p = &pic.rgba[(std::size_t{y} * pic.width + x) * 4];
            const auto* r = &ref.rgba[(std::size_t{y} * ref.width + x) * 4];
            const double a = p[3] / 255.0;
            const double over[3] = {p[0] * a + bg.r * (1 - a), p[1] * a + bg.g * (1 - a), p[2] * a + bg.b * (1 - a)};
            for (int c = 0; c < 3; ++c) {
                const double d = over[c] - r[c];
                sum += d * d;
                ++n;
            }
        }
    }
    const double mse = n ? sum / static_cast<double>(n) : 0;
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(CorpusVideo, EmbeddedVideoDecodesFrameByFrame) {
    auto corpus = test::corpus_dir();
    if (!corpus) GTEST_SKIP() << "corpus folder not found";
    auto manifest = nlohmann::json::parse(test::read_file(*corpus / "render" / "manifest.json"));
    int tested = 0;
    for (const auto& t : manifest["tests"]) {
        if (!t.value("with_video", false)) continue;
        const fs::path dir = *corpus / "render" / t["dir"].get<std::string>();
        SCOPED_TRACE(dir.filename().string());
        auto bytes = test::read_bytes(dir / "test.swf");
        auto movie = video_of(bytes);
        ASSERT_TRUE(movie.has_value());
        ASSERT_GT(movie->frames, 0u);
        auto dec = StreamingDecoder::start(bytes, movie->stream);
        ASSERT_TRUE(dec.has_value());
        std::optional<DecodedVideoFrame> first;
        for (std::uint32_t n = 0; n < movie->frames; ++n) {
            auto pic = dec->next_frame(n);
            ASSERT_TRUE(pic.has_value()) << "frame " << n;
            ASSERT_EQ(pic->rgba.size(), std::size_t{movie->stream.width} * movie->stream.height * 4);
            if (!first) first = std::move(pic);
        }
        EXPECT_FALSE(dec->next_frame(static_cast<std::uint32_t>(movie->frames)).has_value());

        // The reference shows the movie's first frame: the video at the stage origin.
        auto png = test::read_bytes(dir / "output.expected.png");
        auto ref = decode_bitmap(png, {});
        ASSERT_TRUE(ref.has_value());
        const double psnr = psnr_over_background(*first, movie->background, *ref);
        RecordProperty(dir.filename().string() + "_psnr", static_cast<int>(psnr));
        if (movie->stream.codec == 5) {
            // VP6 with alpha: FFmpeg's alpha plane does not match the reference player's
            // (about 21 dB); the picture is still the right one (a wrong frame or garbage
            // stays far below 15 dB).
            EXPECT_GT(psnr, 15.0);
            std::size_t transparent = 0;
            for (std::size_t i = 3; i < first->rgba.size(); i += 4) transparent += first->rgba[i] < 128;
            EXPECT_GT(transparent, first->rgba.size() / 4 / 10);
        } else {
            EXPECT_GT(psnr, 35.0) << "codec " << int(movie->stream.codec);
        }
        ++tested;
    }
    EXPECT_GT(tested, 0);
}

// The VP6-with-alpha movie made into a plain VP6 one: each VideoFrame keeps only its colour
// data (the alpha packet is a 24-bit offset, the colour data, then the alpha data).
TEST(CorpusVideo, PlainVp6DecodesLikeTheColourOfVp6WithAlpha) {
    auto corpus = test::corpus_dir();
    if (!corpus) GTEST_SKIP() << "corpus folder not found";
    const auto file = *corpus / "render" / "visual__video__colorconversion__vp6a" / "test.swf";
    if (!fs::exists(file)) GTEST_SKIP() << "no VP6 movie in the corpus";
    auto bytes = test::read_bytes(file);
    auto movie = swf::read_movie(bytes);
    ASSERT_TRUE(movie.has_value());
    auto alpha = video_of(bytes);
    ASSERT_TRUE(alpha.has_value());
    ASSERT_EQ(alpha->stream.codec, 5);

    test::SwfWriter w(movie->header.version, movie->header.width_px(), movie->header.height_px(),
                      movie->header.frame_rate());
    for (const auto& t : movie->tags) {
        if (t.is<swf::EndTag>()) continue;
        swf::TagBody body = t.body;
        if (auto* v = std::get_if<swf::DefineVideoStreamTag>(&body)) v->codec = 4;
        if (auto* f = std::get_if<swf::VideoFrameTag>(&body)) {
            ASSERT_GE(f->data.size(), 3u);
            const std::size_t offset = std::size_t{f->data[0]} << 16 | std::size_t{f->data[1]} << 8 | f->data[2];
            ASSERT_LE(3 + offset, f->data.size());
            f->data = swf::Bytes(f->data.begin() + 3, f->data.begin() + 3 + static_cast<std::ptrdiff_t>(offset));
        }
        w.raw(t.code, test::encode_body(body, t.code));
    }
    auto plain_bytes = w.bytes(swf::Compression::Zlib);
    auto plain = video_of(plain_bytes);
    ASSERT_TRUE(plain.has_value());
    ASSERT_EQ(plain->stream.codec, 4);

    auto with_alpha = StreamingDecoder::start(bytes, alpha->stream);
    auto without = StreamingDecoder::start(plain_bytes, plain->stream);
    ASSERT_TRUE(with_alpha && without);
    for (std::uint32_t n = 0; n < alpha->frames; ++n) {
        auto a = with_alpha->next_frame(n);
        auto b = without->next_frame(n);
        ASSERT_TRUE(a && b) << n;
        ASSERT_EQ(a->rgba.size(), b->rgba.size());
        // The alpha stream's colours are premultiplied: made straight, they give the plain
        // colour back when multiplied by the alpha again (a colour above its alpha is white).
        std::size_t differing = 0;
        for (std::size_t i = 0; i < a->rgba.size(); i += 4) {
            const unsigned alpha = a->rgba[i + 3];
            for (std::size_t c = 0; c < 3; ++c) {
                const unsigned plain_c = b->rgba[i + c], straight = a->rgba[i + c];
                const bool same = alpha == 0 || (plain_c > alpha ? straight == 255
                                                  : std::abs(static_cast<int>((straight * alpha + 127) / 255) - static_cast<int>(plain_c)) <= 1);
                differing += !same;
            }
            EXPECT_EQ(b->rgba[i + 3], 255);
        }
        EXPECT_EQ(differing, 0u);
    }
}

}  // namespace
}  // namespace orvex::engine
