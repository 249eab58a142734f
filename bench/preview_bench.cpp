// The preview as the page meets it. A frame reaches the page in one of two forms: the JSON
// record with its pixels as an array of numbers (orvex-cmd and other callers), or a small
// record plus the frame route's answer (the window's page: the picture as a JPEG, encoded
// for each request, copied out as the web view receives it). Measured on 1080p clips at 30 fps, each frame reduced to 960x540:
//   - one playback step (advance_preview_frame: the next frame from the running decoder)
//     in both forms;
//   - one seek to frame 100 with its frame (seek_preview, then get_preview_frame and the
//     route), on a clip with a keyframe every 2 s and on one whose only keyframe is frame 0,
//     and one seek half a second ahead of the frame shown;
//   - get_preview_frame of an SWF movie and of a clip, and the JSON writer alone.
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "model/records.hpp"
#include "platform/process.hpp"
#include "shell/preview_route.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using orvex::model::Json;

void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
    orvex::platform::run_process(args);
}

struct Fixture {
    orvex::test::TempDir dir;
    std::unique_ptr<orvex::commands::AppState> state;
    std::unique_ptr<orvex::commands::Dispatcher> dispatcher;
    fs::path movie, clip, long_clip, one_key_clip;
    std::vector<std::uint8_t> page_pixels;  // where the page's copy of a frame lands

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
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "2", "-c:v", "libx264", "-preset",
                "veryfast", "-g", "60", "-pix_fmt", "yuv420p", clip.string()});
        // 16 s without encoding them: the 2 s clip played eight times over (a keyframe every 2 s).
        long_clip = dir / "long.mp4";
        ffmpeg({"-stream_loop", "7", "-i", clip.string(), "-c", "copy", long_clip.string()});
        // x264's default keyframe distance (250 frames): frame 100 is decoded from frame 0.
        one_key_clip = dir / "one_key.mp4";
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "4", "-c:v", "libx264", "-preset",
                "veryfast", "-pix_fmt", "yuv420p", one_key_clip.string()});
        page_pixels.resize(960 * 540 * 4);
    }

    void load(const fs::path& file, benchmark::State& st) {
        auto loaded = dispatcher->call("load_preview", Json{{"path", file.string()}});
        if (!loaded) st.SkipWithError("load_preview failed");
    }

    // A frame command in the page's form: the small record, then the route's bytes copied
    // out as the web view receives them.
    bool frame_by_route(std::string_view command, benchmark::State& st) {
        auto [ok, json] = orvex::commands::serialise_answer(dispatcher->call(command, Json{{"rgbaUrl", true}}));
        if (!ok) {
            st.SkipWithError(json.c_str());
            return false;
        }
        auto reply = Json::parse(json);
        auto answer = orvex::shell::answer_frame_route(*state->preview, "/" + reply["jpeg_url"].get<std::string>());
        if (!answer || answer->status != 200) {
            st.SkipWithError("the frame route has no picture");
            return false;
        }
        std::memcpy(page_pixels.data(), answer->body->data(), std::min(page_pixels.size(), answer->body->size()));
        benchmark::DoNotOptimize(page_pixels.data());
        return true;
    }

    bool frame_by_json(std::string_view command, benchmark::State& st) {
        auto [ok, json] = orvex::commands::serialise_answer(dispatcher->call(command, Json::object()));
        benchmark::DoNotOptimize(json);
        if (!ok) st.SkipWithError(json.c_str());
        return ok;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

enum class Form { Json, Route };

// `command` back to back on `file`, in one of the two forms. advance_preview_frame also
// waits for FFmpeg to decode and scale the frame, which in playback happens during the
// pause between frames.
void frames(benchmark::State& st, fs::path Fixture::*file, std::string_view command, Form form) {
    auto& f = fixture();
    f.load(f.*file, st);
    for (auto _ : st)
        if (!(form == Form::Json ? f.frame_by_json(command, st) : f.frame_by_route(command, st))) break;
}

// A seek to frame 100 and its frame, as the page's Next/Last/First buttons do. Each seek
// starts a decoder there (the previous one stands after frame 100).
void seek_to_100(benchmark::State& st, const fs::path& clip) {
    auto& f = fixture();
    f.load(clip, st);
    for (auto _ : st) {
        if (!f.dispatcher->call("seek_preview", Json{{"frame", 100}})) {
            st.SkipWithError("seek_preview failed");
            break;
        }
        if (!f.frame_by_route("get_preview_frame", st)) break;
    }
}

void BM_PreviewSeek100KeyEvery2s(benchmark::State& st) { seek_to_100(st, fixture().long_clip); }
void BM_PreviewSeek100OneKeyframe(benchmark::State& st) { seek_to_100(st, fixture().one_key_clip); }

// A seek half a second ahead of the frame shown (frame 60, then 75) and its frame, as a user
// skipping on: the running decoder reads on to it. Only the second seek is timed.
void BM_PreviewSeekHalfSecondAhead(benchmark::State& st) {
    auto& f = fixture();
    f.load(f.long_clip, st);
    for (auto _ : st) {
        st.PauseTiming();
        const bool placed = f.dispatcher->call("seek_preview", Json{{"frame", 60}}).has_value();
        st.ResumeTiming();
        if (!placed || !f.dispatcher->call("seek_preview", Json{{"frame", 75}})) {
            st.SkipWithError("seek_preview failed");
            break;
        }
        if (!f.frame_by_route("get_preview_frame", st)) break;
    }
}

void BM_PreviewReplySerialise960x540(benchmark::State& st) {
    std::vector<std::uint8_t> bytes(960 * 540 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    orvex::model::PreviewFrame frame{960, 540, 0, orvex::model::share_pixels(std::move(bytes))};
    for (auto _ : st) benchmark::DoNotOptimize(orvex::model::preview_frame_json(frame));
}

}  // namespace

BENCHMARK_CAPTURE(frames, FrameSwf1080pJson, &Fixture::movie, "get_preview_frame", Form::Json)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frames, FrameClip1080pJson, &Fixture::clip, "get_preview_frame", Form::Json)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frames, FrameClip1080pRoute, &Fixture::clip, "get_preview_frame", Form::Route)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frames, Step1080pJson, &Fixture::long_clip, "advance_preview_frame", Form::Json)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(frames, Step1080pRoute, &Fixture::long_clip, "advance_preview_frame", Form::Route)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK(BM_PreviewSeek100KeyEvery2s)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PreviewSeek100OneKeyframe)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PreviewSeekHalfSecondAhead)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PreviewReplySerialise960x540)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
