// Every movie of the public render corpus, run as a player would by two engines, one on
// the GPU renderer and one on the software renderer: the two frames must agree.
#include "gpu_test_support.hpp"

#include "fixtures/test_support.hpp"
#include "render/cpu/cpu_renderer.hpp"
#include "render/render_engine.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

namespace orvex::render {
namespace {

constexpr double kMinPsnr = 35.0;

// The movie's last frame after `ticks` ticks, drawn by `engine`.
model::Result<RenderedFrame> run(RenderEngine& engine, const std::vector<std::uint8_t>& swf, std::uint32_t ticks) {
    if (auto loaded = engine.load_swf(swf); !loaded) return model::fail(loaded.error());
    const std::uint32_t total = std::max<std::uint32_t>(1, engine.total_frames());
    std::uint32_t frame = 0;
    for (std::uint32_t t = 0; t < ticks; ++t) {
        frame = t % total;
        if (auto prepared = engine.prepare_frame(frame); !prepared) return model::fail(prepared.error());
    }
    return engine.render_frame(frame);
}

TEST(GpuCorpus, EveryRenderMovieLooksTheSameOnBothRenderers) {
    const auto corpus = orvex::test::corpus_dir();
    if (!corpus || !std::filesystem::exists(*corpus / "render" / "manifest.json"))
        GTEST_SKIP() << "render corpus not found beside the checkout";
    if (!test::try_gpu(4, 4)) GTEST_SKIP() << "no EGL device on this machine: GPU tests skipped";
    const auto manifest = nlohmann::json::parse(orvex::test::read_file(*corpus / "render" / "manifest.json"));
    int compared = 0;
    for (const auto& t : manifest.at("tests")) {
        const auto dir = *corpus / "render" / t.at("dir").get<std::string>();
        const auto file = dir / t.value("swf", "test.swf");
        if (!std::filesystem::exists(file)) continue;  // the manifest lists both halves
        const auto w = t.at("stage").at("width").get<std::uint32_t>();
        const auto h = t.at("stage").at("height").get<std::uint32_t>();
        const auto ticks = std::max<std::uint32_t>(1, t.value("ticks", 1u));
        const auto bytes = orvex::test::read_bytes(file);
        const std::vector<std::uint8_t> swf(bytes.begin(), bytes.end());

        auto gpu = test::try_gpu(w, h);
        ASSERT_TRUE(gpu) << dir;
        RenderEngine on_gpu(std::move(gpu));
        RenderEngine on_cpu(std::make_unique<SwfCpuRenderer>(w, h));
        auto g = run(on_gpu, swf, ticks);
        auto c = run(on_cpu, swf, ticks);
        ASSERT_EQ(g.has_value(), c.has_value()) << dir << ": " << (g ? c.error() : g.error()).message();
        if (!g) continue;  // a movie both engines refuse
        const double psnr = test::psnr_rgb(*g, *c);
        EXPECT_GE(psnr, kMinPsnr) << dir.filename();
        std::printf("%-55s PSNR %.1f dB\n", dir.filename().c_str(), psnr);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace orvex::render
