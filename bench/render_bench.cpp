// Rendering throughput of the perf corpus movies on the CPU renderer (frames per second,
// every frame prepared and rendered in order; the movie's one-time load is timed apart),
// at stage size and at 1920x1080, beside the rate at which libx264 (preset fast) encodes
// 1920x1080 on the same machine: rendering should run at least twice as fast, so a
// conversion never waits for it.
#include "fixtures/test_support.hpp"
#include "model/settings_file.hpp"
#include "platform/process.hpp"
#include "render/cpu/cpu_renderer.hpp"
#include "render/frame_buffer_pool.hpp"
#include "render/player/loaded_movie.hpp"
#include "render/render_engine.hpp"
#include "swf/decompress.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace orvex;

constexpr std::uint32_t kMaxFrames = 240;

std::vector<std::uint8_t> perf_movie(const std::string& name) {
    const auto corpus = test::corpus_dir();
    if (!corpus) return {};
    const auto path = *corpus / "perf" / name;
    if (!std::filesystem::exists(path)) return {};
    const auto bytes = test::read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// size 0 x 0: the movie's stage size.
void BM_Render(benchmark::State& state, const std::string& name, std::uint32_t width, std::uint32_t height) {
    const auto bytes = perf_movie(name);
    if (bytes.empty()) {
        state.SkipWithError("perf corpus not present");
        return;
    }
    if (width == 0) {
        auto d = swf::decompress(bytes);
        width = d ? d->header.width_px() : 550;
        height = d ? d->header.height_px() : 400;
    }
    // The movie is loaded once, before timing, as a run loads it once for all its render
    // threads; its load time is reported beside the rate.
    const auto load_start = std::chrono::steady_clock::now();
    auto movie = render::load_movie(bytes);
    const std::chrono::duration<double, std::milli> load_time = std::chrono::steady_clock::now() - load_start;
    if (!movie) {
        state.SkipWithError("load failed");
        return;
    }
    // Written frames give their buffers back, as the encode loop does.
    auto pool = std::make_shared<render::FrameBufferPool>(4);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        render::RenderEngine engine(std::make_unique<render::SwfCpuRenderer>(width, height));
        if (!engine.load_movie(*movie)) {
            state.SkipWithError("stage too large");
            return;
        }
        engine.use_frame_buffers(pool);
        const std::uint32_t total = std::min(engine.total_frames(), kMaxFrames);
        for (std::uint32_t n = 0; n < total; ++n) {
            (void)engine.prepare_frame(n);
            auto f = engine.render_frame(n);
            benchmark::DoNotOptimize(f);
            if (f) pool->give_back(std::move(f->rgba));
        }
        frames += total;
    }
    state.counters["load_ms"] = load_time.count();
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

// The reference: libx264, preset fast, encoding a 1920x1080 test picture to nothing.
void BM_X264Fast1080(benchmark::State& state) {
    constexpr int kFrames = 96;
    const auto ffmpeg = model::resolve_ffmpeg_path(model::AppSettings::defaults()).string();
    for (auto _ : state) {
        platform::SpawnOptions opts;
        opts.pipe_stdout = false;
        opts.pipe_stderr = false;
        auto child = platform::ChildProcess::spawn(
            {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24",
             "-frames:v", std::to_string(kFrames), "-c:v", "libx264", "-preset", "fast", "-f", "null", "-"},
            opts);
        if (!child) {
            state.SkipWithError("ffmpeg not started");
            return;
        }
        auto status = child->wait();
        if (!status || !status->success()) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Render, acid_large_stage, std::string("acid-large.swf"), 0, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Render, acid_large_1080, std::string("acid-large.swf"), 1920, 1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Render, acid_text_6_stage, std::string("acid-text-6.swf"), 0, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Render, acid_text_6_1080, std::string("acid-text-6.swf"), 1920, 1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Render, invalid_clip_depth_stage, std::string("invalidClipDepth.swf"), 0, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Render, invalid_clip_depth_1080, std::string("invalidClipDepth.swf"), 1920, 1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_X264Fast1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
