// Time of one get_preview_frame (the frame from the preview thread and its JSON reply) for
// an SWF movie and a 1080p clip, of one playback step of a 1080p clip (the next frame from
// the running decoder, reduced to 960x540, and its reply), and of the reply's serialisation.
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "model/records.hpp"
#include "platform/process.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using orvex::model::Json;

struct Fixture {
    orvex::test::TempDir dir;
    std::unique_ptr<orvex::commands::AppState> state;
    std::unique_ptr<orvex::commands::Dispatcher> dispatcher;
    fs::path movie, clip, long_clip;

    Fixture() {
        setenv("HOME", dir.path().c_str(), 1);
        state = orvex::commands::AppState::build();
        dispatcher = std::make_unique<orvex::commands::Dispatcher>(*state);
        orvex::test::SwfWriter w(10, 1920, 1080, 24.0);
        orvex::test::ShapeBuilder shape;
        shape.rect(2000, 2000, 20000, 12000, shape.add_fill(orvex::test::solid_fill({30, 90, 200})));
        w.define_shape(1, shape);
        w.place(1, 1);
        w.show_frame();
        movie = dir / "movie.swf";
        w.write(movie);
        clip = dir / "clip.mp4";
        orvex::platform::run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                                      "-t", "2", "-pix_fmt", "yuv420p", clip.string()});
        // 16 s without encoding them: the 2 s clip played eight times over.
        long_clip = dir / "long.mp4";
        orvex::platform::run_process({"ffmpeg", "-v", "error", "-stream_loop", "7", "-i", clip.string(), "-c", "copy",
                                      long_clip.string()});
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void get_preview_frame(benchmark::State& st, const fs::path& file) {
    auto& f = fixture();
    f.dispatcher->call("load_preview", Json{{"path", file.string()}});
    for (auto _ : st) {
        auto [ok, json] = orvex::commands::serialise_answer(f.dispatcher->call("get_preview_frame", Json::object()));
        benchmark::DoNotOptimize(json);
        if (!ok) st.SkipWithError(json.c_str());
    }
}

void BM_PreviewFrameSwf1080p(benchmark::State& st) { get_preview_frame(st, fixture().movie); }
void BM_PreviewFrameClip1080p(benchmark::State& st) { get_preview_frame(st, fixture().clip); }

// advance_preview_frame back to back: each step also waits for FFmpeg to decode and scale
// the frame, which in playback happens during the pause between frames.
void BM_PreviewStepClip1080p(benchmark::State& st) {
    auto& f = fixture();
    f.dispatcher->call("load_preview", Json{{"path", f.long_clip.string()}});
    for (auto _ : st) {
        auto [ok, json] = orvex::commands::serialise_answer(f.dispatcher->call("advance_preview_frame", Json::object()));
        benchmark::DoNotOptimize(json);
        if (!ok) st.SkipWithError(json.c_str());
    }
}

void BM_PreviewReplySerialise960x540(benchmark::State& st) {
    orvex::model::PreviewFrame frame{960, 540, 0, std::vector<std::uint8_t>(960 * 540 * 4)};
    for (std::size_t i = 0; i < frame.rgba.size(); ++i) frame.rgba[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : st) benchmark::DoNotOptimize(orvex::model::preview_frame_json(frame));
}

}  // namespace

BENCHMARK(BM_PreviewFrameSwf1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewFrameClip1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewStepClip1080p)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_PreviewReplySerialise960x540)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
