// Per-frame cost of the composition every converted frame goes through (crop, resize,
// flatten, watermark), and of writing one still image, at common output sizes.
#include "engine/frames/frame_ops.hpp"
#include "engine/frames/watermark.hpp"
#include "fixtures/test_support.hpp"
#include "unit/engine/frames/pixels.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using orvex::engine::PreparedWatermark;

// A frame with some variety in colour and alpha, so no path is trivially skipped.
std::vector<std::uint8_t> test_frame(std::uint32_t w, std::uint32_t h) {
    auto f = orvex::test::coordinate_frame(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            if ((x / 64 + y / 64) % 3 == 0) f[(static_cast<std::size_t>(y) * w + x) * 4 + 3] = 128;
    return f;
}

// The same without transparency, as frames are once flattened onto a background.
std::vector<std::uint8_t> opaque_frame(std::uint32_t w, std::uint32_t h) { return orvex::test::coordinate_frame(w, h); }

PreparedWatermark logo(std::uint32_t w, std::uint32_t h) {
    PreparedWatermark wm;
    wm.pixels = test_frame(w, h);
    wm.width = w;
    wm.height = h;
    wm.x = 20;
    wm.y = 20;
    wm.opacity = 0.8f;
    return wm;
}

// Source and output sizes of the common cases: scaling up and down to 720p and 1080p.
void sizes(benchmark::internal::Benchmark* b) {
    b->Args({854, 480, 1280, 720})->Args({1920, 1080, 1280, 720})->Args({1280, 720, 1920, 1080})->Args(
        {3840, 2160, 1920, 1080});
}

void BM_ResizeFrame(benchmark::State& state) {
    const auto sw = static_cast<std::uint32_t>(state.range(0)), sh = static_cast<std::uint32_t>(state.range(1));
    const auto tw = static_cast<std::uint32_t>(state.range(2)), th = static_cast<std::uint32_t>(state.range(3));
    const auto frame = state.range(4) ? test_frame(sw, sh) : opaque_frame(sw, sh);
    for (auto _ : state) benchmark::DoNotOptimize(orvex::engine::resize_frame(frame, sw, sh, tw, th));
    state.SetItemsProcessed(state.iterations());
}
// Last argument: 1 when the frame has transparent areas (colours are premultiplied then).
BENCHMARK(BM_ResizeFrame)
    ->Args({854, 480, 1280, 720, 0})
    ->Args({1920, 1080, 1280, 720, 0})
    ->Args({1280, 720, 1920, 1080, 0})
    ->Args({3840, 2160, 1920, 1080, 0})
    ->Args({1280, 720, 1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

// The whole composition of one frame: flatten, crop, resize, two watermarks.
void BM_ComposeFrame(benchmark::State& state) {
    const auto sw = static_cast<std::uint32_t>(state.range(0)), sh = static_cast<std::uint32_t>(state.range(1));
    const auto tw = static_cast<std::uint32_t>(state.range(2)), th = static_cast<std::uint32_t>(state.range(3));
    const auto source = test_frame(sw, sh);
    const auto crop = orvex::engine::scale_crop_rect(orvex::model::CropConfig{8, 8, sw - 16, sh - 16}, sw, sh, sw, sh);
    const PreparedWatermark image = logo(tw / 5, th / 5);
    const PreparedWatermark text = logo(tw / 3, 60);
    for (auto _ : state) {
        auto frame = source;
        orvex::engine::flatten_alpha(frame, sw, sh, {0, 0, 0});
        auto cut = orvex::engine::crop_frame(frame, sw, sh, *crop);
        auto out = orvex::engine::resize_frame(cut.rgba, cut.width, cut.height, tw, th);
        image.apply(out, tw, th);
        text.apply(out, tw, th);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComposeFrame)->Apply(sizes)->Unit(benchmark::kMillisecond);

void BM_FlattenAlpha(benchmark::State& state) {
    const auto frame = test_frame(1920, 1080);
    for (auto _ : state) {
        state.PauseTiming();
        auto f = frame;
        state.ResumeTiming();
        orvex::engine::flatten_alpha(f, 1920, 1080, {255, 255, 255});
        benchmark::DoNotOptimize(f.data());
    }
}
BENCHMARK(BM_FlattenAlpha)->Unit(benchmark::kMillisecond);

void BM_ApplyWatermark(benchmark::State& state) {
    auto frame = test_frame(1920, 1080);
    const PreparedWatermark wm = logo(400, 200);
    for (auto _ : state) {
        wm.apply(frame, 1920, 1080);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_ApplyWatermark)->Unit(benchmark::kMicrosecond);

void BM_SaveFrameImage(benchmark::State& state) {
    const auto format = static_cast<orvex::model::OutputFormat>(state.range(0));
    const auto frame = test_frame(1280, 720);
    orvex::test::TempDir dir;
    for (auto _ : state) {
        auto r = orvex::engine::save_frame_image(frame, 1280, 720, dir.path(), 0, format);
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
}
BENCHMARK(BM_SaveFrameImage)
    ->Arg(static_cast<int>(orvex::model::OutputFormat::PngSeq))
    ->Arg(static_cast<int>(orvex::model::OutputFormat::JpgSeq))
    ->Arg(static_cast<int>(orvex::model::OutputFormat::TiffSeq))
    ->Arg(static_cast<int>(orvex::model::OutputFormat::BmpSeq))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
