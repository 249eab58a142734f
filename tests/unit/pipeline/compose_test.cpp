// Frame composition with a buffer pool: the same pixels as without one, and a run that
// crops and scales every frame cycles through the same buffers instead of allocating.
#include "pipeline/compose.hpp"
#include "render/frame_buffer_pool.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvex::pipeline {
namespace {

std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, int seed) {
    std::vector<std::uint8_t> f(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>((i * 7 + i / 13 + seed * 31) & 0xFF);
    return f;
}

TEST(ComposeFrame, PooledCropAndScaleMatchUnpooledAndReuseTheirBuffers) {
    struct Case {
        const char* name;
        std::optional<model::CropConfig> crop;
        std::uint32_t width, height;
        bool background;
    };
    const Case cases[] = {
        {"crop only", model::CropConfig{6, 4, 40, 30}, 40, 30, false},
        {"crop and scale down", model::CropConfig{6, 4, 40, 30}, 20, 16, true},
        {"scale up, no crop", std::nullopt, 100, 76, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComposePlan plan;
        plan.source_width = 64;
        plan.source_height = 48;
        plan.width = c.width;
        plan.height = c.height;
        plan.crop = c.crop;
        if (c.background) plan.background = engine::Rgb{10, 20, 30};
        const std::size_t source_bytes = std::size_t{64} * 48 * 4;

        render::FrameBufferPool pool(4);
        std::set<const std::uint8_t*> seen;
        for (int round = 0; round < 8; ++round) {
            // As the encode loop does: the renderer takes a frame, it is composed, written, given back.
            auto pooled = pool.take(source_bytes);
            const auto source = pattern(64, 48, round);
            std::copy(source.begin(), source.end(), pooled.begin());
            auto plain = source;
            compose_frame(plan, pooled, &pool);
            compose_frame(plan, plain);
            ASSERT_EQ(pooled, plain) << "round " << round;
            ASSERT_EQ(pooled.size(), std::size_t{c.width} * c.height * 4);
            seen.insert(pooled.data());
            pool.give_back(std::move(pooled));
        }
        // One buffer per size in use, taken again every round.
        EXPECT_LE(seen.size(), 1u);
        EXPECT_LE(pool.idle(), 2u);
    }
}

}  // namespace
}  // namespace orvex::pipeline
