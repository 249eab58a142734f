/*
 * Checks the way from sound in SWF movies to WAV and MP3 files. SwfWriter collects tags in order
 * and returns the movie in one of three container forms. Uncompressed stream sound is read by
 * extract_stream_audio into an AudioBuffer; extract_audio_via_ffmpeg writes a WAV file and is also
 * tested with MP3 and event sounds. The FfmpegAudioTest cases parse the WAV files to measure
 * length and loudness, and those that make MP3 input need an ffmpeg with libmp3lame.
 */
#include "engine/media/audio.hpp"
#include "fixtures/swf_writer.hpp"
#include "media_test_util.hpp"
#include "model/settings_file.hpp"
#include "swf/reader.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <map>

namespace orvex::engine {
namespace {

namespace fs = std::filesystem;
using swf::Compression;
using test::SwfWriter;
using test::TempDir;

// Each char goes through uint8_t first: where char is signed, a byte of 0x80 or more would
// otherwise become negative and set the higher bits of the result.
std::uint32_t le32(const std::string& s, std::size_t at) {
    return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8 |
           static_cast<std::uint8_t>(s[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8);
}

// `rate` is the SWF rate code, not hertz: 0 to 3 stand for 5512, 11025, 22050 and 44100. Format 3
// is uncompressed little-endian sound, and the `true` selects 16-bit samples.
swf::SoundStreamFormat pcm16(std::uint8_t rate, bool stereo, std::uint8_t format = 3) {
    return {format, rate, true, stereo};
}

// A stream head carries two formats. `playback` is only a hint for the player, while `stream`
// describes the data in the blocks, so tests can set them apart to see which one is used.
swf::SoundStreamHeadTag head(swf::SoundStreamFormat stream, swf::SoundStreamFormat playback = {3, 3, true, true}) {
    swf::SoundStreamHeadTag h;
    h.version = 2;
    h.playback = playback;
    h.stream = stream;
    return h;
}

swf::SoundStreamBlockTag block(std::vector<std::uint8_t> bytes) { return {std::move(bytes)}; }

// Little-endian 16-bit samples as bytes.
std::vector<std::uint8_t> s16(std::initializer_list<std::int16_t> values) {
    std::vector<std::uint8_t> out;
    for (auto v : values) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return out;
}

// `seconds` of a 440 Hz tone as 16-bit samples.
std::vector<std::uint8_t> tone(double seconds, std::uint32_t rate) {
    // One channel with a peak of 12000. The DefineSound tags below must state the matching sample
    // count: 0.5 s at 22050 Hz gives 11025.
    std::vector<std::uint8_t> out;
    const auto n = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < n; ++i) {
        auto v =
            static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate)));
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return out;
}

// WAV facts: rate, channels, sample frames, peak amplitude.
struct WavFacts {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::size_t frames = 0;
    int peak = 0;
};
WavFacts wav_facts(const fs::path& path) {
    auto bytes = test::read_file(path);
    WavFacts f;
    // A file that is too short or is no WAV gives all zeros, so the expectations on rate and
    // channels fail in the calling test.
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return f;
    f.channels = le16(bytes, 22);
    f.rate = le32(bytes, 24);
    // FFmpeg may add chunks before "data".
    auto data = bytes.find("data", 12);
    if (data == std::string::npos || f.channels == 0) return f;
    // Counts 16-bit samples from the smaller of the declared data size and the bytes present. For
    // stereo, 192000 bytes are 96000 samples, or 48000 frames.
    const std::size_t n = std::min<std::size_t>(le32(bytes, data + 4), bytes.size() - data - 8) / 2;
    f.frames = n / f.channels;
    for (std::size_t i = 0; i < n; ++i)
        f.peak = std::max(f.peak, std::abs(static_cast<std::int16_t>(le16(bytes, data + 8 + 2 * i))));
    return f;
}

TEST(WavWriter, HeaderAndSampleRoundTrip) {
    TempDir dir;
    AudioBuffer empty;
    ASSERT_TRUE(write_wav(dir / "e.wav", empty).has_value());
    auto e = test::read_file(dir / "e.wav");
    // An empty buffer still makes a valid file of header alone. The RIFF size leaves out its own
    // first 8 bytes, hence 44 - 8 = 36.
    ASSERT_EQ(e.size(), 44u);
    EXPECT_EQ(e.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(e, 4), 36u);
    EXPECT_EQ(e.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(e, 40), 0u);

    AudioBuffer b;
    b.sample_rate = 22050;
    b.channels = 2;
    b.samples = {32767 / 32768.0f, -1.0f, 1 / 32768.0f, 0.0f, 2.0f, -2.0f};
    ASSERT_TRUE(write_wav(dir / "b.wav", b).has_value());
    auto w = test::read_file(dir / "b.wav");
    ASSERT_EQ(w.size(), 44u + 12);
    EXPECT_EQ(le16(w, 20), 1);
    EXPECT_EQ(le16(w, 22), 2);
    EXPECT_EQ(le32(w, 24), 22050u);
    // Bytes per second: 22050 frames of two 16-bit channels, 4 bytes each.
    EXPECT_EQ(le32(w, 28), 22050u * 4);
    EXPECT_EQ(le16(w, 32), 4);
    EXPECT_EQ(le16(w, 34), 16);
    EXPECT_EQ(le32(w, 40), 12u);
    // Samples are scaled by 32767 and cut towards zero, then limited to 16 bits: 1 / 32768 becomes
    // 0.99997 and so 0, and -1.0 gives -32767. Only the out-of-range -2.0 reaches -32768.
    const std::int16_t expected[] = {32766, -32767, 0, 0, 32767, -32768};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<std::int16_t>(le16(w, 44 + 2 * i)), expected[i]) << i;

    auto bad = write_wav(dir / "missing" / "x.wav", b);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), model::ErrorKind::Io);
}

TEST(StreamAudio, UncompressedBlocksFollowTheLastStreamHead) {
    SwfWriter w;
    w.add(block(s16({1, 2, 3, 4})));               // before any head: ignored
    w.add(head(pcm16(1, true), pcm16(3, false)));  // stream 11025 stereo; playback differs
    w.add(block(s16({100, -100, 7})));             // 6 bytes: one stereo frame
    w.add(block(s16({9})));                        // 2 bytes: less than a frame
    w.show_frame();
    w.add(head(pcm16(2, true)));  // a later head relabels everything
    w.add(block(s16({5, 6})));
    w.show_frame();
    for (auto c : {Compression::None, Compression::Zlib, Compression::Lzma}) {
        auto buf = extract_stream_audio(w.bytes(c));
        ASSERT_TRUE(buf.has_value()) << buf.error().message();
        // The last head sets the format of the whole result, even for the block that was read
        // under 11025 Hz.
        EXPECT_EQ(buf->sample_rate, 22050u);
        EXPECT_EQ(buf->channels, 2);
        // Two samples come from the 6-byte block and two from the last one. The leftover 7 must
        // not be joined with the 9 of the next block: together they would make a full stereo frame
        // and six samples.
        ASSERT_EQ(buf->samples.size(), 4u);
        EXPECT_FLOAT_EQ(buf->samples[0], 100 / 32768.0f);
        EXPECT_FLOAT_EQ(buf->samples[1], -100 / 32768.0f);
        EXPECT_FLOAT_EQ(buf->samples[3], 6 / 32768.0f);
    }
}

TEST(StreamAudio, EightBitMonoIsDecoded) {
    SwfWriter w;
    w.add(head({0, 0, false, false}));
    w.add(block({128, 255, 0}));
    w.show_frame();
    auto buf = extract_stream_audio(w.bytes());
    ASSERT_TRUE(buf.has_value());
    EXPECT_EQ(buf->sample_rate, 5512u);
    EXPECT_EQ(buf->channels, 1);
    ASSERT_EQ(buf->samples.size(), 3u);
    // Eight-bit samples are unsigned with silence at 128: 255 becomes 127 * 256 and 0 becomes -128
    // * 256, which is -1.0 after division by 32768.
    EXPECT_FLOAT_EQ(buf->samples[0], 0.0f);
    EXPECT_FLOAT_EQ(buf->samples[1], 127 * 256 / 32768.0f);
    EXPECT_FLOAT_EQ(buf->samples[2], -1.0f);
}

TEST(StreamAudio, RefusesWhatItCannotDecode) {
    SwfWriter mp3;
    mp3.add(head({2, 3, true, true}));
    mp3.add(block(std::vector<std::uint8_t>(400, 0xFF)));
    mp3.show_frame();
    auto compressed = extract_stream_audio(mp3.bytes());
    ASSERT_FALSE(compressed.has_value());
    EXPECT_NE(compressed.error().detail().find("needs FFmpeg"), std::string::npos);

    SwfWriter event_only;
    event_only.add(swf::DefineSoundTag{1, pcm16(3, false), 4, s16({1, 2, 3, 4})});
    event_only.show_frame();
    // An event sound counts as audio here, yet the stream reader finds nothing in the same movie,
    // because it looks at stream blocks and not at DefineSound tags.
    EXPECT_TRUE(swf_has_audio(event_only.bytes()));
    EXPECT_EQ(extract_stream_audio(event_only.bytes()).error().message(), "Audio error: No audio data found in SWF");

    // The signature announces zlib data, but what follows the header is not. The yes-or-no
    // question answers false, while the extraction reports the cause.
    const std::vector<std::uint8_t> junk{'C', 'W', 'S', 10, 50, 0, 0, 0, 1, 2, 3};
    EXPECT_FALSE(swf_has_audio(junk));
    EXPECT_EQ(extract_stream_audio(junk).error().detail().rfind("Failed to decompress SWF: ", 0), 0u);
}

TEST(UncompressedCopy, EveryContainerFormGivesTheSameFws) {
    SwfWriter w(8, 320, 240, 12.5);
    w.background({1, 2, 3});
    w.show_frame();
    auto fws = w.bytes(Compression::None);
    for (auto c : {Compression::Zlib, Compression::Lzma}) {
        auto copy = uncompressed_swf(w.bytes(c));
        ASSERT_TRUE(copy.has_value());
        // The whole file is compared, so the signature in the header has to change along with the
        // body.
        EXPECT_EQ(*copy, fws);
    }
}

// GoogleTest builds a new fixture for each test, so tests may use the same file names without
// meeting each other's output.
class FfmpegAudioTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FfmpegAudioTest, Mp3StreamSoundInEveryContainerForm) {
    // FFmpeg's own SWF writer makes a movie with MP3 stream sound; its tags are rewritten
    // into the three container forms.
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame", "-ar", "22050", "-ac",
                      "1", (dir / "ff.swf").string()});
    for (auto c : {Compression::None, Compression::Zlib, Compression::Lzma}) {
        SCOPED_TRACE(static_cast<int>(c));
        auto wav = dir / "out.wav";
        auto st = extract_audio_via_ffmpeg(test::rewrite_swf(dir / "ff.swf", c), wav);
        ASSERT_TRUE(st.has_value()) << st.error().message();
        auto f = wav_facts(wav);
        // The source is 22050 Hz mono; the output is resampled to 48000 Hz stereo whatever the
        // movie holds.
        EXPECT_EQ(f.rate, 48000u);
        EXPECT_EQ(f.channels, 2);
        // The margin is wide because MP3 adds encoder delay and fills up its last frame.
        EXPECT_NEAR(static_cast<double>(f.frames) / 48000, 1.0, 0.1);
        EXPECT_GT(f.peak, 1000);
    }
}

TEST_F(FfmpegAudioTest, EventSoundsAreMixedAtTheirFrames) {
    // Movie at 10 fps, 20 frames: a 0.5 s uncompressed sound started at frames 0 and 12,
    // and an MP3 sound (made by FFmpeg) started at frame 5.
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=0.3", "-c:a", "libmp3lame", "-ar", "44100",
                      "-ac", "1", "-f", "mp3", (dir / "s.mp3").string()});
    auto mp3 = test::read_bytes(dir / "s.mp3");
    std::vector<std::uint8_t> mp3_data{0, 0};  // seek samples
    mp3_data.insert(mp3_data.end(), mp3.begin(), mp3.end());

    SwfWriter w(10, 100, 100, 10.0);
    w.add(swf::DefineSoundTag{1, pcm16(2, false), 11025, tone(0.5, 22050)});
    // 13230 samples are 0.3 s at 44100 Hz, the length of the tone made above.
    w.add(swf::DefineSoundTag{2, {2, 3, true, false}, 13230, mp3_data});
    for (int frame = 0; frame < 20; ++frame) {
        // A start tag belongs to the frame that the next show_frame ends, so it must be added
        // before that call. At 10 fps, frame 12 begins at 1.2 s.
        if (frame == 0 || frame == 12) w.add(swf::StartSoundTag{1, {}});
        if (frame == 5) w.add(swf::StartSoundTag{2, {}});
        w.show_frame();
    }
    auto wav = dir / "event.wav";
    auto st = extract_audio_via_ffmpeg(w.bytes(Compression::Zlib), wav);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    auto f = wav_facts(wav);
    EXPECT_EQ(f.rate, 48000u);
    EXPECT_EQ(f.channels, 2);
    // The movie lasts 2 s, but the output stops with the last sound at 1.7 s.
    EXPECT_NEAR(static_cast<double>(f.frames) / 48000, 1.2 + 0.5, 0.05);  // the last start ends it
    EXPECT_GT(f.peak, 5000);

    // The stretch between the first sound's end (0.5 s) and the MP3 start... the MP3 plays
    // from 0.5 s to about 0.85 s; 0.95 s to 1.15 s is silent.
    auto bytes = test::read_file(wav);
    auto data = bytes.find("data", 12) + 8;
    int quiet_peak = 0;
    // A stereo frame takes 4 bytes, so `4 * i` reads the left channel only, from frame 45600 up to
    // 55200.
    for (std::size_t i = 48000 * 95 / 100; i < 48000 * 115 / 100; ++i) {
        quiet_peak = std::max(quiet_peak, std::abs(static_cast<std::int16_t>(le16(bytes, data + 4 * i))));
    }
    EXPECT_LT(quiet_peak, 50);
}

TEST_F(FfmpegAudioTest, LoopsStopsAndPointsOfEventSounds) {
    // 10 fps; a 0.1 s sound looped three times from frame 0, stopped at frame 2; a start
    // at frame 1 marked "no multiple" while it plays; its first 1102 samples (at 44.1 kHz,
    // 0.025 s) from frame 5.
    SwfWriter w(10, 100, 100, 10.0);
    w.add(swf::DefineSoundTag{1, pcm16(2, false), 2205, tone(0.1, 22050)});
    swf::SoundInfo looped;
    looped.loop_count = 3;
    swf::SoundInfo single;
    single.sync_no_multiple = true;
    swf::SoundInfo stop;
    stop.sync_stop = true;
    swf::SoundInfo part;
    part.out_point = 1102;
    // Keyed by frame number; a frame without an entry gets no start tag.
    const std::map<int, swf::SoundInfo> starts{{0, looped}, {1, single}, {2, stop}, {5, part}};
    for (int frame = 0; frame < 8; ++frame) {
        if (auto it = starts.find(frame); it != starts.end()) w.add(swf::StartSoundTag{1, it->second});
        w.show_frame();
    }
    auto wav = dir / "info.wav";
    ASSERT_TRUE(extract_audio_via_ffmpeg(w.bytes(), wav).has_value());
    auto f = wav_facts(wav);
    // The last sound starts at 0.5 s and plays 1102 / 44100 = 0.025 s. Counted at the sound's own
    // 22050 Hz, the out point would give 0.05 s and a total of 0.55 s.
    EXPECT_NEAR(static_cast<double>(f.frames) / 48000, 0.525, 0.002);
    auto bytes = test::read_file(wav);
    const auto data = bytes.find("data", 12) + 8;
    auto peak = [&](double from, double to) {
        int p = 0;
        for (auto i = static_cast<std::size_t>(from * 48000); i < static_cast<std::size_t>(to * 48000); ++i) {
            p = std::max(p, std::abs(static_cast<std::int16_t>(le16(bytes, data + 4 * i))));
        }
        return p;
    };
    EXPECT_GT(peak(0.12, 0.19), 7000);   // the loop plays on
    // The tone fits 44 whole periods into 0.1 s, so a second copy started at frame 1 would run in
    // step with the loop and double the peak to over 14000.
    EXPECT_LT(peak(0.12, 0.19), 10000);  // the second start was not mixed on top
    EXPECT_LT(peak(0.2, 0.5), 50);       // stopped at frame 2
    EXPECT_GT(peak(0.5, 0.52), 7000);
}

TEST_F(FfmpegAudioTest, SoundsStartedByClassName) {
    SwfWriter w(10, 100, 100, 10.0);
    w.add(swf::DefineSoundTag{3, pcm16(2, false), 2205, tone(0.1, 22050)});
    w.add(swf::SymbolClassTag{{{3, "Beep"}}});
    w.show_frame();
    w.add(swf::StartSound2Tag{"Beep", {}});
    // No symbol has this name; the tag must be passed over without failing the extraction.
    w.add(swf::StartSound2Tag{"Unknown", {}});
    w.show_frame();
    auto wav = dir / "class.wav";
    ASSERT_TRUE(extract_audio_via_ffmpeg(w.bytes(), wav).has_value());
    // Frame 1 begins at 0.1 s and the sound lasts 0.1 s, so the silence before it has to be kept
    // to reach 0.2 s.
    EXPECT_NEAR(static_cast<double>(wav_facts(wav).frames) / 48000, 0.2, 0.002);  // starts at frame 1
}

TEST_F(FfmpegAudioTest, MoviesWithoutUsableSound) {
    SwfWriter none;
    none.show_frame();
    EXPECT_EQ(extract_audio_via_ffmpeg(none.bytes(), dir / "a.wav").error().message(),
              "Audio error: No audio stream in SWF");
    // A DefineSound that is never started: FFmpeg "succeeds" with a header-only WAV.
    SwfWriter unused;
    unused.add(swf::DefineSoundTag{1, pcm16(3, false), 4, s16({1, 2, 3, 4})});
    unused.show_frame();
    auto st = extract_audio_via_ffmpeg(unused.bytes(), dir / "b.wav");
    // FFmpeg's success is not enough: the result must hold samples, or the caller would receive a
    // silent file as valid audio.
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().detail(), "ffmpeg produced empty audio output");
}

TEST_F(FfmpegAudioTest, Mp3OutputsAndWavCopies) {
    auto wav = test::make_tone_wav(dir / "t.wav");
    auto settings = model::AppSettings::defaults();
    ASSERT_TRUE(finish_audio_output(wav, dir / "out.mp3", true, settings).has_value());
    EXPECT_EQ(test::read_back(dir / "out.mp3").audio_codec, "mp3");
    // Puts a file in the way, to show that the copy replaces existing output.
    test::write_file(dir / "out.wav", "old");
    // The copy is an output like any other: the usual mode, not the private one of the
    // temporary WAV it comes from.
    ::chmod(wav.c_str(), 0600);
    // The expected mode 0644 depends on the umask, so it is fixed for this call and put back at
    // once, as it applies to the whole process.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(finish_audio_output(wav, dir / "out.wav", false, settings).has_value());
    ::umask(mask);
    EXPECT_EQ(test::read_file(dir / "out.wav"), test::read_file(wav));
    EXPECT_EQ(fs::status(dir / "out.wav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(finish_audio_output(dir / "none.wav", dir / "x.wav", false, settings)
                  .error()
                  .detail()
                  .rfind("Failed to copy WAV: ", 0),
              0u);

    auto side = export_mp3(wav, dir / "clip.mp4", settings);
    ASSERT_TRUE(side.has_value());
    // The MP3 goes beside the video with its extension swapped; a name without one gets .mp3
    // added.
    EXPECT_EQ(*side, dir / "clip.mp3");
    EXPECT_TRUE(fs::exists(dir / "clip.mp3"));
    EXPECT_EQ(*export_mp3(wav, dir / "noext", settings), dir / "noext.mp3");

    auto broken = encode_mp3(dir / "none.wav", dir / "y.mp3", settings);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().detail().rfind("ffmpeg MP3 encode failed: ", 0), 0u);
}

TEST_F(FfmpegAudioTest, MissingFfmpegIsFfmpegNotFound) {
    auto wav = test::make_tone_wav(dir / "t.wav");
    // PATH is narrowed to the temporary folder, which holds no ffmpeg, and the variable named by
    // kFfmpegDirEnv is unset. With either left as it was, the program might still be found on the
    // machine.
    test::ScopedEnv path("PATH", dir.path().string());
    test::ScopedEnv dev(model::kFfmpegDirEnv, std::nullopt);
    auto st = encode_mp3(wav, dir / "o.mp3", model::AppSettings::defaults());
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind(), model::ErrorKind::FfmpegNotFound);
}

}  // namespace
}  // namespace orvex::engine
