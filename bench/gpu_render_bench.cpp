// Frames per second of the GPU renderer and the software renderer on the public corpus's
// perf movies at 1920x1080, each movie run in order as a player would. The GPU path takes
// whatever GL the machine has (a software GL included). Prints a side-by-side table after
// the benchmark rows.
#include <benchmark/benchmark.h>

#include "fixtures/test_support.hpp"
#include "render/cpu/cpu_renderer.hpp"
#include "render/gpu/gpu_renderer.hpp"
#include "render/render_engine.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace orvex;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr std::uint32_t kMaxFrames = 240;  // frames run before the movie starts over
constexpr std::uint32_t kWarmUpFrames = 3;

std::map<std::string, std::pair<double, double>> g_fps;  // file -> (CPU, GPU)

std::unique_ptr<render::SwfRenderer> make_renderer(bool gpu) {
    if (!gpu) return std::make_unique<render::SwfCpuRenderer>(kWidth, kHeight);
    auto r = render::create_gpu_renderer(kWidth, kHeight, true);
    return r ? std::move(*r) : nullptr;
}

void run_movie(benchmark::State& state, const std::filesystem::path& file, bool gpu) {
    auto renderer = make_renderer(gpu);
    if (!renderer) {
        state.SkipWithError("no EGL device");
        return;
    }
    const std::string label(renderer->name());
    render::RenderEngine engine(std::move(renderer));
    const auto bytes = test::read_bytes(file);
    if (auto loaded = engine.load_swf({bytes.begin(), bytes.end()}); !loaded) {
        state.SkipWithError(loaded.error().message().c_str());
        return;
    }
    const std::uint32_t frames = std::min(std::max(engine.total_frames(), 1u), kMaxFrames);
    std::uint32_t n = 0;
    // The first frames decode bitmaps and fill caches: not what a long run costs per frame.
    for (; n < std::min(frames, kWarmUpFrames); ++n)
        if (!engine.prepare_frame(n) || !engine.render_frame(n)) break;
    for (auto _ : state) {
        if (n == frames) {
            engine.reset();
            n = 0;
        }
        if (!engine.prepare_frame(n)) {
            state.SkipWithError("frame preparation failed");
            return;
        }
        auto frame = engine.render_frame(n);
        if (!frame) {
            state.SkipWithError(frame.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(frame->rgba.data());
        ++n;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(label);
}

// Reads the rate back from the reporter: Google Benchmark computes it after the run.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.real_accumulated_time <= 0.0) continue;
            // Names are "<renderer>/<movie>/...".
            const std::string name = run.benchmark_name();
            const auto first = name.find('/');
            const auto second = name.find('/', first + 1);
            const std::string file = name.substr(first + 1, second - first - 1);
            const double fps = static_cast<double>(run.iterations) / run.real_accumulated_time;
            (name.starts_with("gpu/") ? g_fps[file].second : g_fps[file].first) = fps;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto corpus = test::corpus_dir();
    const auto perf = corpus ? *corpus / "perf" : std::filesystem::path();
    if (!corpus || !std::filesystem::is_directory(perf)) {
        std::fprintf(stderr, "perf corpus not found (set ORVEX_CORPUS_DIR)\n");
        return 0;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(perf))
        if (e.path().extension() == ".swf") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        for (bool gpu : {false, true})
            benchmark::RegisterBenchmark((std::string(gpu ? "gpu/" : "cpu/") + f.filename().string()).c_str(),
                                         [f, gpu](benchmark::State& s) { run_movie(s, f, gpu); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-22s %12s %12s %8s   (%ux%u)\n", "movie", "CPU fps", "GPU fps", "GPU/CPU", kWidth, kHeight);
    for (const auto& [file, fps] : g_fps)
        std::printf("%-22s %12.1f %12.1f %8.2f\n", file.c_str(), fps.first, fps.second,
                    fps.first > 0 ? fps.second / fps.first : 0.0);
    benchmark::Shutdown();
    return 0;
}
