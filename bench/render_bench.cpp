// Rendering throughput of the perf corpus movies on the CPU renderer (frames per second,
// every frame prepared and rendered in order; the movie's one-time load is timed apart),
// at stage size and at 1920x1080, beside the rate at which libx264 (preset fast) encodes
// 1920x1080 on the same machine: rendering should run at least twice as fast, so a
// conversion never waits for it. A movie made here, whose shapes all move every frame
// (the common motion tween), shows what the mesh cache saves when only positions change.
#include "fixtures/swf_writer.hpp"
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
#include <cmath>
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

constexpr std::uint32_t kTweenFrames = 120;
constexpr std::uint16_t kTweenShapes = 16;

// A flower of `petals` curved petals around (0, 0), filled and outlined.
test::ShapeBuilder flower(std::uint16_t id, int petals, std::int32_t radius) {
    test::ShapeBuilder b;
    const auto hue = static_cast<std::uint8_t>(id * 37);
    std::uint32_t fill = 0;
    switch (id % 3) {
        case 0: fill = b.add_fill(test::solid_fill({hue, 120, 200, 255})); break;
        case 1:
            fill = b.add_fill(test::linear_gradient({{0, {hue, 0, 0, 255}}, {255, {0, 0, hue, 255}}},
                                                    test::scale(radius / 16384.0 * 2, radius / 16384.0 * 2)));
            break;
        default:
            fill = b.add_fill(test::radial_gradient({{0, {255, 255, hue, 255}}, {255, {hue, 40, 90, 200}}},
                                                    test::scale(radius / 16384.0, radius / 16384.0)));
            break;
    }
    const auto line = b.add_line(test::line_style(static_cast<std::uint16_t>(20 + 10 * (id % 4)), {20, 20, 20, 255}));
    const double step = 2 * M_PI / (2 * petals);
    auto at = [&](double angle, double r) {
        return std::pair{static_cast<std::int32_t>(std::lround(std::cos(angle) * r)),
                         static_cast<std::int32_t>(std::lround(std::sin(angle) * r))};
    };
    const auto [x0, y0] = at(0, radius * 0.55);
    b.move_to(x0, y0).fill0(0).fill1(fill).line(line);
    for (int k = 0; k < petals; ++k) {
        const auto [cx, cy] = at((2 * k + 1) * step, radius * 1.4);
        const auto [ax, ay] = at((2 * k + 2) * step, radius * 0.55);
        b.curve_to(cx, cy, ax, ay);
    }
    return b;
}

// kTweenShapes flowers of different sizes drifting across a 550 x 400 stage: every shape
// moves by a fraction of a pixel and more each frame, as a motion tween does.
std::vector<std::uint8_t> tweened_movie() {
    test::SwfWriter w(10, 550, 400, 24.0);
    for (std::uint16_t id = 1; id <= kTweenShapes; ++id) w.define_shape(id, flower(id, 6 + id % 7, 500 + 60 * id));
    auto where = [](std::uint16_t id, std::uint32_t frame) {
        const double t = frame + id * 7.0;
        return test::translate(static_cast<std::int32_t>(1000 + (id % 4) * 2500 + std::lround(t * 23.3) % 3000),
                               static_cast<std::int32_t>(1200 + (id / 4) * 1600 + std::lround(std::sin(t / 9) * 900)));
    };
    for (std::uint32_t f = 0; f < kTweenFrames; ++f) {
        for (std::uint16_t id = 1; id <= kTweenShapes; ++id) {
            if (f == 0) w.place(id, id, where(id, f));
            else w.modify(id, where(id, f));
        }
        w.show_frame();
    }
    return w.bytes();
}

// size 0 x 0: the movie's stage size.
void BM_Render(benchmark::State& state, const std::string& name, std::uint32_t width, std::uint32_t height) {
    const auto bytes = name == "tween" ? tweened_movie() : perf_movie(name);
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
BENCHMARK_CAPTURE(BM_Render, tween_moving_shapes_stage, std::string("tween"), 0, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Render, tween_moving_shapes_1080, std::string("tween"), 1920, 1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_X264Fast1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
