// Validation and file facts of SWF files: the full check and the light import path.
#include "engine/movie/swf_runtime.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "swf/tags.hpp"

namespace orvex::engine {
namespace {

using swf::Bytes;
using swf::Compression;
using test::SwfWriter;

// Goes through a std::string, which may hold zero bytes, so binary content is written whole.
std::string write_temp(const test::TempDir& dir, const std::string& name, const Bytes& b) {
    test::write_file(dir / name, std::string(b.begin(), b.end()));
    return (dir / name).string();
}

// Runs the full check and returns its detail text. A successful load gives "(loaded)", which
// matches no expected error, so a wrong success fails the caller's comparison with a readable
// value. The kind check is an EXPECT_ because ASSERT_ needs a function returning void.
std::string load_error(const Bytes& b) {
    auto r = SwfRuntime::load(b);
    if (r) return "(loaded)";
    EXPECT_EQ(r.error().kind(), model::ErrorKind::SwfParse);
    return r.error().detail();
}

// The counterpart of load_error for the light path. read_swf_info takes a path, so the bytes go
// through a temporary file first.
std::string info_error(const Bytes& b) {
    test::TempDir dir;
    auto r = read_swf_info(write_temp(dir, "f.swf", b));
    if (r) return "(read)";
    EXPECT_EQ(r.error().kind(), model::ErrorKind::SwfParse);
    return r.error().detail();
}

// ShowFrame tags then a sound-stream head (code 18, empty body allowed by the scan).
SwfWriter sound_after(int tags_before) {
    // The sound head is the top-level tag right after tags_before others, which lets a caller
    // place it exactly at or past a scan limit.
    SwfWriter w;
    for (int i = 0; i < tags_before; ++i) w.show_frame();
    swf::SoundStreamHeadTag h;
    w.add(h);
    return w;
}

TEST(SwfRuntime, SizeAndSignatureChecks) {
    // The signature is right but the data is one byte short of the smallest accepted size, so only
    // the length can be the reason for the refusal.
    const Bytes seven = {'F', 'W', 'S', 10, 0, 0, 0};
    EXPECT_EQ(load_error(seven), "File too small to be a valid SWF");
    EXPECT_EQ(info_error(seven), "File too small to be a valid SWF");
    // Eight bytes pass the size check. The length field even agrees with the real size (8, low
    // byte first), but no movie header follows, so the failure moves on to the decompression step.
    Bytes eight = {'F', 'W', 'S', 10, 8, 0, 0, 0};
    EXPECT_NE(load_error(eight), "File too small to be a valid SWF");
    EXPECT_TRUE(load_error(eight).starts_with("Failed to decompress SWF: ")) << load_error(eight);
    EXPECT_TRUE(info_error(eight).starts_with("Failed to decompress SWF: ")) << info_error(eight);

    Bytes bad = test::sample_movie().bytes();
    bad[0] = 'X';
    // The full check tests the signature itself and has its own text for it; the light path
    // reports the same bad byte under its decompression prefix.
    EXPECT_EQ(load_error(bad), "Invalid SWF signature");
    EXPECT_TRUE(info_error(bad).starts_with("Failed to decompress SWF: "));
    // A wrong second byte is refused as well, so the check looks past the first letter.
    EXPECT_EQ(load_error(Bytes{'F', 'X', 'S', 1, 2, 3, 4, 5, 6}), "Invalid SWF signature");

    test::TempDir dir;
    auto missing = read_swf_info(dir / "absent.swf");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "SWF parse error: Failed to read file: " + (dir / "absent.swf").string() +
                                             ": No such file or directory (os error 2)");
    // A folder exists but cannot be read as a file. Only the common prefix is compared, leaving
    // the reason after it open.
    auto folder = read_swf_info(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(folder.error().detail().starts_with("Failed to read file: "));
}

TEST(SwfRuntime, FrameRateStageAndDuration) {
    // The rate is raw / 256 and the duration is frames / rate. For example 0x0C80 is 3200, so 3200
    // / 256 = 12.5 fps, and 25 frames last 2 seconds. 0x8000 gives 128 fps, and 256 frames again
    // last 2 seconds. A zero rate must give a duration of 0 and not a division by zero.
    struct Case {
        std::uint16_t raw;
        std::uint16_t frames;
        double fps;
        double duration;
    };
    // The rate word is unsigned 8.8: 0x8000 and above are high rates, not negative ones.
    const Case cases[] = {{0, 100, 0.0, 0.0},       {0x1800, 48, 24.0, 2.0},     {0x0C80, 25, 12.5, 2.0},
                          {0x8000, 256, 128.0, 2.0}, {0xFFFF, 0, 255.99609375, 0.0}};
    for (const auto& c : cases) {
        SwfWriter w;
        w.frame_rate_raw(c.raw).frame_count(c.frames).show_frame();
        auto rt = SwfRuntime::load(w.bytes());
        ASSERT_TRUE(rt.has_value()) << rt.error().message();
        EXPECT_DOUBLE_EQ(rt->frame_rate, c.fps) << c.raw;
        const auto info = rt->to_swf_info("id-1", "/movies/a.swf", 123);
        EXPECT_DOUBLE_EQ(info.fps, c.fps);
        EXPECT_DOUBLE_EQ(info.duration_secs, c.duration) << c.raw;
        EXPECT_EQ(info.total_frames, c.frames);

        test::TempDir dir;
        // The light path has to reach the same rate and duration from the file alone.
        auto light = read_swf_info(write_temp(dir, "r.swf", w.bytes()));
        ASSERT_TRUE(light.has_value());
        EXPECT_DOUBLE_EQ(light->fps, c.fps);
        EXPECT_DOUBLE_EQ(light->duration_secs, c.duration);
    }

    struct Stage {
        swf::Rect rect;
        std::uint32_t w, h;
    };
    // The rectangle is xmin, xmax, ymin, ymax in twips, 20 to a pixel, and the size is the
    // difference divided by 20 with the rest dropped: 11019 / 20 = 550.95 gives 550. Negative
    // origins count through the difference: 2000 - (-2000) = 4000 gives 200. The last width is
    // 2147483647 twips, the largest signed 32-bit value, and gives 107374182 pixels.
    const Stage stages[] = {{{0, 11000, 0, 8000}, 550, 400},
                            {{0, 11019, 0, 8019}, 550, 400},
                            {{-2000, 2000, 100, 2100}, 200, 100},
                            {{5000, 1000, 8000, 0}, 0, 0},  // inverted: no size, never a huge one
                            {{-1073741824, 1073741823, 0, 20}, 107374182, 1}};
    for (const auto& s : stages) {
        SwfWriter w;
        w.stage(s.rect).show_frame();
        auto rt = SwfRuntime::load(w.bytes());
        ASSERT_TRUE(rt.has_value());
        EXPECT_EQ(rt->width, s.w);
        EXPECT_EQ(rt->height, s.h);
        test::TempDir dir;
        // Both paths must agree on the odd rectangles too, the inverted one included.
        auto light = read_swf_info(write_temp(dir, "s.swf", w.bytes()));
        ASSERT_TRUE(light.has_value());
        EXPECT_EQ(light->width, s.w);
        EXPECT_EQ(light->height, s.h);
    }
}

TEST(SwfRuntime, SoundDetection) {
    // Top-level sound: both paths see it.
    for (auto body : {swf::TagBody{swf::DefineSoundTag{}}, swf::TagBody{swf::SoundStreamHeadTag{}},
                      swf::TagBody{swf::SoundStreamHeadTag{2, {}, {}, 0, {}}}}) {
        // The sound tag comes after a ShowFrame, so finding it takes a walk past the first tag.
        SwfWriter w;
        w.show_frame().add(body);
        EXPECT_TRUE(SwfRuntime::load(w.bytes()).value().has_audio);
        test::TempDir dir;
        EXPECT_TRUE(read_swf_info(write_temp(dir, "a.swf", w.bytes())).value().has_audio);
    }
    // The light scan stops after 2000 tag headers; the full check does not.
    for (int before : {1999, 2000}) {
        // With 1999 tags before it the sound head is the 2000th and the light scan still reads it;
        // with 2000 before it, it is the 2001st and is missed. Such a file is therefore reported
        // as silent by the light path although the full check finds sound.
        const Bytes b = sound_after(before).bytes();
        EXPECT_TRUE(SwfRuntime::load(b).value().has_audio);
        test::TempDir dir;
        EXPECT_EQ(read_swf_info(write_temp(dir, "n.swf", b)).value().has_audio, before == 1999) << before;
    }
    // Sound only inside a sprite is seen by neither.
    {
        // The sound head goes into the sprite's own tag list, so the movie's top-level list holds
        // only the sprite and a ShowFrame.
        test::TagListWriter sprite;
        sprite.add(swf::SoundStreamHeadTag{}).show_frame();
        SwfWriter w;
        w.define_sprite(5, sprite).show_frame();
        EXPECT_FALSE(SwfRuntime::load(w.bytes()).value().has_audio);
        test::TempDir dir;
        EXPECT_FALSE(read_swf_info(write_temp(dir, "s.swf", w.bytes())).value().has_audio);
    }
    // Tags after the End tag are still scanned by the light path.
    {
        SwfWriter w;
        // The End tag is written by hand in the middle of the list, with the sound head behind it.
        w.show_frame().raw(swf::code::End, {}).add(swf::SoundStreamHeadTag{});
        test::TempDir dir;
        EXPECT_TRUE(read_swf_info(write_temp(dir, "e.swf", w.bytes(Compression::None, false))).value().has_audio);
    }
}

TEST(SwfRuntime, BrokenTagListsFailTheFullCheckButNotTheScan) {
    // A sound-stream head whose long header is cut off, and a shape whose length runs
    // past the end: the scan stops quietly, without sound.
    const Bytes tails[] = {{0xBF, 0x04, 0x10}, {0xBF, 0x00, 0x00, 0x01, 0x00, 0x00, 1, 2}};
    // A tag header is a little-endian word holding code * 64 + length, where length 63 announces a
    // four-byte length. The first tail reads 0x04BF = 18 * 64 + 63, but just one length byte
    // follows. The second reads 0x00BF = 2 * 64 + 63 with a length of 256, but only two body bytes
    // follow.
    for (const auto& tail : tails) {
        SwfWriter w;
        w.frame_count(7).show_frame();
        Bytes b = w.bytes(Compression::None, false);
        // The tail is added to the finished bytes because it has to end the file in the middle of
        // a tag.
        b.insert(b.end(), tail.begin(), tail.end());
        const std::string err = load_error(b);
        EXPECT_TRUE(err.starts_with("Failed to parse SWF: ")) << err;

        test::TempDir dir;
        auto light = read_swf_info(write_temp(dir, "b.swf", b));
        // The header facts are still reported although the tag list is broken, so a damaged file
        // can pass the light path and fail only on a full load.
        ASSERT_TRUE(light.has_value()) << light.error().message();
        EXPECT_FALSE(light->has_audio);
        EXPECT_EQ(light->total_frames, 7u);
        EXPECT_EQ(light->width, 550u);
    }
}

TEST(SwfRuntime, TruncatedCompressedStreamsFailBothPaths) {
    Bytes b = test::sample_movie().bytes(Compression::Zlib);
    // Cutting the end leaves the header and the start of the stream intact. Both paths must still
    // fail and not hand out facts from the part that could be unpacked.
    b.resize(b.size() - 40);
    EXPECT_TRUE(load_error(b).starts_with("Failed to decompress SWF: ")) << load_error(b);
    EXPECT_TRUE(info_error(b).starts_with("Failed to decompress SWF: ")) << info_error(b);
}

TEST(SwfRuntime, ThreeContainerFormsGiveIdenticalFacts) {
    const SwfWriter w = test::sample_movie();
    // Collects two records for each container form, one from the full load and one from the light
    // path, and checks all six against the same values at the end.
    std::vector<model::SwfInfo> infos;
    for (auto c : {Compression::None, Compression::Zlib, Compression::Lzma}) {
        const Bytes b = w.bytes(c);
        auto rt = SwfRuntime::load(b);
        ASSERT_TRUE(rt.has_value()) << rt.error().message();
        EXPECT_EQ(rt->compression, static_cast<std::uint8_t>(c));
        // The data is kept in the form it was loaded in, compressed or not.
        EXPECT_EQ(rt->data, b);
        EXPECT_EQ(rt->version, 10);
        EXPECT_EQ(rt->frame_count, 3);
        EXPECT_TRUE(rt->has_audio);
        infos.push_back(rt->to_swf_info("same", "/x/movie.swf", 1));
        test::TempDir dir;
        auto light = read_swf_info(write_temp(dir, "movie.swf", b));
        ASSERT_TRUE(light.has_value());
        // The true size differs between the container forms, so it has to be checked before it is
        // overwritten below.
        EXPECT_EQ(light->file_size, b.size());
        // The id, path and size depend on this run and on the container, so they are set to the
        // values passed to to_swf_info above. The path also decides nothing else: file_name was
        // already taken from the temporary file.
        light->id = "same";
        light->file_path = "/x/movie.swf";
        light->file_size = 1;
        infos.push_back(*light);
    }
    for (const auto& i : infos) {
        EXPECT_EQ(i.width, 550u);
        EXPECT_EQ(i.height, 400u);
        EXPECT_DOUBLE_EQ(i.fps, 24.0);
        EXPECT_EQ(i.total_frames, 3u);
        // 3 frames / 24 fps = 0.125 seconds.
        EXPECT_DOUBLE_EQ(i.duration_secs, 0.125);
        EXPECT_TRUE(i.has_audio);
        EXPECT_EQ(i.version, 10);
        EXPECT_EQ(i.file_name, "movie.swf");
    }
}

TEST(SwfRuntime, HeaderFrameCountIsReportedWhateverTheShowFrames) {
    SwfWriter w;
    // The header claims 500 frames but the tag list shows only two; both paths report the header's
    // number.
    w.frame_count(500).show_frame().show_frame();
    EXPECT_EQ(SwfRuntime::load(w.bytes()).value().frame_count, 500);
    test::TempDir dir;
    EXPECT_EQ(read_swf_info(write_temp(dir, "c.swf", w.bytes())).value().total_frames, 500u);
}

TEST(SwfRuntime, RecordFields) {
    const Bytes b = test::sample_movie().bytes(Compression::Zlib);
    const auto rt = SwfRuntime::load(b).value();
    // The byte 0xFF never occurs in valid UTF-8. The path must keep it, or the file could no
    // longer be found, while the display name has to be valid text and gets U+FFFD in its place.
    // The escape ends before "me" because m is not a hex digit.
    const auto info = rt.to_swf_info("given-id", "/some/dir/na\xffme.swf", 4242);
    EXPECT_EQ(info.id, "given-id");
    EXPECT_EQ(info.file_path, std::filesystem::path("/some/dir/na\xffme.swf"));
    EXPECT_EQ(info.file_name, "na\xef\xbf\xbdme.swf");  // invalid byte replaced
    EXPECT_EQ(info.file_size, 4242u);
    // A path ending in a slash has no last component, so the name is empty.
    EXPECT_EQ(rt.to_swf_info("i", "/some/dir/", 0).file_name, "");

    test::TempDir dir;
    const auto path = write_temp(dir, "m.swf", b);
    auto a = read_swf_info(path).value();
    auto c = read_swf_info(path).value();
    // The fixed 4 is the UUID version and [89ab] its variant.
    static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(a.id, uuid)) << a.id;
    // Reading one file twice gives two records with different ids, so an id does not identify the
    // file's content.
    EXPECT_NE(a.id, c.id);
    EXPECT_EQ(a.file_path, std::filesystem::path(path));
    EXPECT_EQ(a.file_name, "m.swf");
}

TEST(SwfRuntime, ProjectorExecutablesAreReadThroughTheirSwf) {
    const Bytes swf = test::sample_movie().bytes(Compression::Lzma);
    const Bytes exe = test::make_projector(swf);
    auto rt = SwfRuntime::load(exe);
    ASSERT_TRUE(rt.has_value()) << rt.error().message();
    EXPECT_EQ(rt->data, swf);  // later stages parse `data` as an SWF
    EXPECT_EQ(rt->compression, 2);
    EXPECT_EQ(rt->frame_count, 3);
    test::TempDir dir;
    auto light = read_swf_info(write_temp(dir, "game.exe", exe));
    ASSERT_TRUE(light.has_value()) << light.error().message();
    EXPECT_EQ(light->total_frames, 3u);
    // The size is that of the whole executable, although the movie facts come from the SWF inside
    // it.
    EXPECT_EQ(light->file_size, exe.size());
    // The payload here starts with MZ instead of an SWF signature. Its nine bytes are above the
    // size minimum, so the signature is what gets reported.
    EXPECT_EQ(load_error(test::make_projector(Bytes{'M', 'Z', 0, 0, 0, 0, 0, 0, 0})), "Invalid SWF signature");
}

}  // namespace
}  // namespace orvex::engine
