// Converted textures shared between engines: one conversion per bitmap and colour
// transform, whichever engine asks first and however many ask at once.
#include "render/cpu/paint_source.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvex::render {
namespace {

// Two engines' bitmaps over the same bytes, as two render workers of one movie hold them.
std::shared_ptr<const std::vector<std::uint8_t>> pixels(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t i = 0; i < w * h; ++i) rgba.insert(rgba.end(), {200, 100, 50, static_cast<std::uint8_t>(i % 256)});
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
}

TEST(TextureCache, EnginesShareOneConversionPerBitmapAndTransform) {
    auto bytes = pixels(64, 48);
    auto a = make_bitmap(64, 48, bytes, 1);
    auto b = make_bitmap(64, 48, bytes, 7);  // another engine's entry for the same character
    ColorTransformF tinted;
    tinted.mult = {0.5f, 1.0f, 1.0f, 1.0f};

    TextureCache one, two;
    auto plain = one.get(a, {});
    EXPECT_EQ(two.get(b, {}), plain);
    EXPECT_NE(two.get(b, tinted), plain);
    EXPECT_EQ(one.get(a, tinted), two.get(b, tinted));

    // Other bytes with equal content are another bitmap: converted on their own.
    auto copy = make_bitmap(64, 48, pixels(64, 48), 1);
    auto other = one.get(copy, {});
    EXPECT_NE(other, plain);
    EXPECT_EQ(other->texels.size(), plain->texels.size());
    EXPECT_TRUE(std::equal(other->texels.begin(), other->texels.end(), plain->texels.begin(),
                           [](const Pix& x, const Pix& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }));
}

TEST(TextureCache, ConcurrentFirstUsesWaitForOneConversion) {
    // Big enough to be converted in parts on several threads.
    auto bytes = pixels(1500, 1500);
    std::vector<std::shared_ptr<const Texture>> got(6);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < got.size(); ++k) {
        threads.emplace_back([&, k] {
            TextureCache cache;  // each thread an engine of its own
            got[k] = cache.get(make_bitmap(1500, 1500, bytes, k + 1), {});
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& t : got) EXPECT_EQ(t, got.front());
    // Every texel written: premultiplied colour never above its alpha, alpha from the bytes.
    const auto& tex = *got.front();
    ASSERT_EQ(tex.texels.size(), 1500u * 1500u);
    for (std::size_t i = 0; i < tex.texels.size(); i += 997) {
        const auto expected_alpha = static_cast<std::uint16_t>(((i % 256) * 32768 + 127) / 255);
        EXPECT_EQ(tex.texels[i].a, expected_alpha) << i;
        EXPECT_LE(tex.texels[i].r, tex.texels[i].a) << i;
    }
}

TEST(TextureCache, MissingBytesLeaveTheRestClear) {
    auto short_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(8, 255));
    TextureCache cache;
    auto tex = cache.get(make_bitmap(1200, 1000, short_bytes), {});
    ASSERT_EQ(tex->texels.size(), 1200u * 1000u);
    EXPECT_EQ(tex->texels[1].a, 32768);
    for (std::size_t i = 2; i < tex->texels.size(); i += 4099) EXPECT_EQ(tex->texels[i].a, 0) << i;
    EXPECT_EQ(tex->texels.back().a, 0);
}

}  // namespace
}  // namespace orvex::render
