// FFmpeg encoder throughput (raw RGBA frames in, file out) per output format at 1280x720,
// and the one-time hardware-encoder probe with its fallback.
#include "engine/media/encoder.hpp"
#include "fixtures/test_support.hpp"
#include "model/format_catalogue.hpp"
#include "model/settings_file.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using namespace orvex;

constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr int kFrames = 48;

// A moving gradient, so the encoder has real motion to code.
std::vector<std::uint8_t> frame_at(int n) {
    std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            auto* p = &rgba[(std::size_t{y} * kWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>(x + n * 4);
            p[1] = static_cast<std::uint8_t>(y + n * 2);
            p[2] = static_cast<std::uint8_t>((x ^ y) + n);
            p[3] = 255;
        }
    }
    return rgba;
}

// `stoppable`: written as a run writes, with its cancel cell (writes that poll the pipe and
// give up on a stop); else with plain blocking writes, to show what the polling costs.
void BM_Encode(benchmark::State& state, model::OutputFormat format, bool stoppable = true) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(frame_at(i));
    test::TempDir dir;
    const auto settings = model::AppSettings::defaults();
    engine::ensure_hw_encoders_probed(model::resolve_ffmpeg_path(settings));
    for (auto _ : state) {
        engine::EncoderConfig config;
        config.output_path = dir / ("out." + std::string(model::extension_of(format)));
        config.width = kWidth;
        config.height = kHeight;
        config.fps = 24;
        config.output_format = format;
        config.video_codec = engine::default_video_codec(format);
        auto enc = engine::Encoder::start(settings, config,
                                          stoppable ? std::make_shared<std::atomic<bool>>(false) : nullptr);
        if (!enc) {
            state.SkipWithError(enc.error().message().c_str());
            return;
        }
        for (int i = 0; i < kFrames; ++i) {
            if (auto w = enc->write_frame(frames[static_cast<std::size_t>(i) % frames.size()]); !w) {
                state.SkipWithError(w.error().message().c_str());
                return;
            }
        }
        if (auto f = enc->finish(); !f) {
            state.SkipWithError(f.error().message().c_str());
            return;
        }
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_HardwareProbe(benchmark::State& state) {
    const auto ffmpeg = model::resolve_ffmpeg_path(model::AppSettings::defaults());
    for (auto _ : state) {
        engine::reset_hw_encoder_state_for_tests("/dev");
        engine::ensure_hw_encoders_probed(ffmpeg);
    }
}

}  // namespace

BENCHMARK(BM_HardwareProbe)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Encode, mp4, orvex::model::OutputFormat::Mp4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Encode, webm, orvex::model::OutputFormat::WebM)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Encode, mov, orvex::model::OutputFormat::Mov)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Encode, avi, orvex::model::OutputFormat::Avi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Encode, gif, orvex::model::OutputFormat::Gif)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Uncompressed frames: the run is bound by the pipe, so the stoppable writes show their cost.
BENCHMARK_CAPTURE(BM_Encode, avi_alpha, orvex::model::OutputFormat::AviAlpha)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Encode, avi_alpha_blocking_writes, orvex::model::OutputFormat::AviAlpha, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

BENCHMARK_MAIN();
