// The sound of the corpus movies: every parse sample that declares sound yields a WAV, and
// no file of the corpus (broken ones included) upsets the audio extraction.
#include "engine/media/audio.hpp"
#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace orvex::engine {
namespace {

namespace fs = std::filesystem;

TEST(CorpusAudio, SamplesWithSoundGiveAWav) {
    auto corpus = test::corpus_dir();
    if (!corpus) GTEST_SKIP() << "corpus folder not found";
    test::TempDir dir;
    auto manifest = nlohmann::json::parse(test::read_file(*corpus / "parse" / "manifest.json"));
    int with_sound = 0;
    for (const auto& f : manifest["files"]) {
        const std::string name = f["file"];
        SCOPED_TRACE(name);
        auto bytes = test::read_bytes(*corpus / "parse" / name);
        const auto& codes = f["tag_codes"];
        const bool declares =
            std::any_of(codes.begin(), codes.end(), [](const auto& c) { return c == 14 || c == 18 || c == 45; });
        EXPECT_EQ(swf_has_audio(bytes), declares);
        if (!declares) continue;
        ++with_sound;
        auto wav = dir / (name + ".wav");
        auto st = extract_audio_via_ffmpeg(bytes, wav);
        // Stream sound blocks must give samples; a head without blocks or an event sound
        // of a few samples (DefineSound.swf holds ten) may leave nothing to play.
        const bool streams = std::any_of(codes.begin(), codes.end(), [](const auto& c) { return c == 19; });
        if (streams) {
            ASSERT_TRUE(st.has_value()) << st.error().message();
            EXPECT_GT(fs::file_size(wav), 44u);
        } else if (!st) {
            EXPECT_EQ(st.error().kind(), model::ErrorKind::Audio);
        }
    }
    EXPECT_GE(with_sound, 3);
}

TEST(CorpusAudio, BrokenFilesFailCleanly) {
    auto corpus = test::corpus_dir();
    if (!corpus) GTEST_SKIP() << "corpus folder not found";
    test::TempDir dir;
    for (const auto& e : fs::directory_iterator(*corpus / "parse" / "broken")) {
        SCOPED_TRACE(e.path().filename().string());
        auto bytes = test::read_bytes(e.path());
        (void)swf_has_audio(bytes);
        auto native = extract_stream_audio(bytes);
        if (!native) {
            EXPECT_EQ(native.error().kind(), model::ErrorKind::Audio);
        }
        auto copy = uncompressed_swf(bytes);
        if (!copy) {
            EXPECT_EQ(copy.error().kind(), model::ErrorKind::SwfParse);
        }
    }
}

}  // namespace
}  // namespace orvex::engine
