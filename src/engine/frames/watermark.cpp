/*
 * Fits an image watermark to a frame size and blends prepared overlays into RGBA frames.
 * Preparation decodes the file, limits its size to the frame, resamples it and has place_watermark
 * choose the corner. The result carries pixels, position and opacity, so apply needs only a frame
 * and its dimensions and can run repeatedly without changing the overlay. Text overlays use the
 * same placement function and the same blending.
 */
#include "engine/frames/watermark.hpp"

#include "engine/frames/frame_ops.hpp"
#include "engine/frames/frame_ops_codec.hpp"
#include "platform/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace orvex::engine {

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::watermark");
    return logger;
}

// Float to u32, truncating toward zero and saturating (NaN and negatives give 0).
std::uint32_t saturate_u32(float v) {
    // The negated test also catches NaN, and the upper limit is checked before the cast because
    // converting an out-of-range float to an integer is undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

// std::clamp would hand a NaN back unchanged, so that case is decided first.
float clamp_or(float v, float lo, float hi, float if_nan) { return std::isnan(v) ? if_nan : std::clamp(v, lo, hi); }

}  // namespace

std::pair<std::int32_t, std::int32_t> place_watermark(model::WatermarkPosition position, std::uint32_t w,
                                                      std::uint32_t h, std::uint32_t frame_width,
                                                      std::uint32_t frame_height) {
    constexpr std::int64_t margin = 10;
    // Signed 64-bit arithmetic lets an overlay larger than the frame give a negative difference,
    // which becomes 0; unsigned subtraction would wrap to a huge position.
    const std::int64_t free_x = std::max<std::int64_t>(std::int64_t{frame_width} - w, 0);
    const std::int64_t free_y = std::max<std::int64_t>(std::int64_t{frame_height} - h, 0);
    // A 100-pixel overlay in a 640-pixel frame has free_x 540, so right is 530 and the centre is
    // 270. At 635 pixels free_x is 5 and right becomes 0.
    const std::int64_t right = std::max<std::int64_t>(free_x - margin, 0);
    const std::int64_t bottom = std::max<std::int64_t>(free_y - margin, 0);
    std::int64_t x = margin, y = margin;
    switch (position) {
        case model::WatermarkPosition::TopLeft: break;
        case model::WatermarkPosition::TopRight: x = right; break;
        case model::WatermarkPosition::BottomLeft: y = bottom; break;
        case model::WatermarkPosition::BottomRight: x = right, y = bottom; break;
        case model::WatermarkPosition::Center: x = free_x / 2, y = free_y / 2; break;
    }
    auto to_i32 = [](std::int64_t v) { return static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX)); };
    return {to_i32(x), to_i32(y)};
}

void PreparedWatermark::apply(std::span<std::uint8_t> frame, std::uint32_t frame_width,
                              std::uint32_t frame_height) const {
    // The negated test also returns for a NaN opacity. A zero frame width has to stop here because
    // the stride is a divisor below.
    if (!(opacity > 0.0f) || width == 0 || height == 0 || frame_width == 0) return;
    if (pixels.size() < static_cast<std::size_t>(width) * height * 4) return;
    const float op = std::min(opacity, 1.0f);
    const std::size_t frame_stride = static_cast<std::size_t>(frame_width) * 4;
    // A buffer shorter than the stated height lowers the row count, so only complete rows that
    // exist are blended.
    const std::int64_t rows = std::min<std::int64_t>(frame_height, static_cast<std::int64_t>(frame.size() / frame_stride));

    // The loop bounds are in overlay coordinates: x = -5 starts at column 5, and x = 630 in a
    // 640-pixel frame ends before column 10.
    const std::int64_t i0 = std::max<std::int64_t>(0, -std::int64_t{y});
    const std::int64_t i1 = std::min<std::int64_t>(height, rows - y);
    const std::int64_t j0 = std::max<std::int64_t>(0, -std::int64_t{x});
    const std::int64_t j1 = std::min<std::int64_t>(width, std::int64_t{frame_width} - x);
    for (std::int64_t i = i0; i < i1; ++i) {
        const std::uint8_t* o = &pixels[(static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j0)) * 4];
        std::uint8_t* f = &frame[static_cast<std::size_t>(y + i) * frame_stride + static_cast<std::size_t>(x + j0) * 4];
        for (std::int64_t j = j0; j < j1; ++j, o += 4, f += 4) {
            // The weight joins pixel alpha and overall opacity: alpha 128 at opacity 0.5 gives
            // about 0.251.
            const float w = o[3] / 255.0f * op;
            if (w <= 0.001f) continue;
            if (f[3] == 255) {
                for (int c = 0; c < 3; ++c) f[c] = round_to_byte(f[c] * (1.0f - w) + o[c] * w);
                continue;
            }
            // Overlay composited over a pixel that is not opaque: its alpha rises too.
            const float fa = f[3] / 255.0f;
            // Half coverage over a half-transparent pixel gives 0.5 + 0.5 * 0.5 = 0.75. Colours
            // are stored unmultiplied, so the weighted sum is divided by this alpha, which cannot
            // be zero because w is above 0.001.
            const float out_a = w + fa * (1.0f - w);
            for (int c = 0; c < 3; ++c) f[c] = round_to_byte((o[c] * w + f[c] * fa * (1.0f - w)) / out_a);
            f[3] = round_to_byte(out_a * 255.0f);
        }
    }
}

model::Result<PreparedWatermark> prepare_image_watermark(const model::WatermarkConfig& config,
                                                         std::uint32_t frame_width, std::uint32_t frame_height) {
    const std::string shown = config.image_path.string();
    std::error_code ec;
    const auto status = std::filesystem::status(config.image_path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found)
        return model::fail(model::ConvertError::pipeline(fmt::format("Watermark image not found: {}", shown)));

    auto decoded = decode_image_file(config.image_path);
    if (!decoded)
        return model::fail(
            model::ConvertError::pipeline(fmt::format("Failed to load watermark {}: {}", shown, decoded.error())));

    // A NaN opacity becomes 0, for which apply returns at once, while a NaN scale becomes 1.
    const float opacity = clamp_or(config.opacity, 0.0f, 1.0f, 0.0f);
    const float scale = clamp_or(config.scale, 0.05f, 1.0f, 1.0f);

    // The minimum of 8 columns and 1 row is applied to each side separately, so a 4 x 4 image at
    // scale 1 becomes 8 x 4.
    std::uint32_t tw = saturate_u32(std::max(static_cast<float>(decoded->width) * scale, 8.0f));
    std::uint32_t th = saturate_u32(std::max(static_cast<float>(decoded->height) * scale, 1.0f));
    // The 20 pixels are the 10-pixel margin on both sides; the comparison keeps the subtraction
    // from wrapping in smaller frames.
    const std::uint32_t mw = std::max(frame_width > 20 ? frame_width - 20 : 0u, 8u);
    const std::uint32_t mh = std::max(frame_height > 20 ? frame_height - 20 : 0u, 1u);
    // Width is fitted first, and the height test then works on the reduced size. A 1024 x 1024
    // image in a 532 x 276 frame has limits 512 and 256, so it becomes 512 x 512 and then 256 x
    // 256.
    if (tw > mw) {
        th = saturate_u32(std::max(static_cast<float>(th) * (static_cast<float>(mw) / static_cast<float>(tw)), 1.0f));
        tw = mw;
    }
    if (th > mh) {
        tw = saturate_u32(std::max(static_cast<float>(tw) * (static_cast<float>(mh) / static_cast<float>(th)), 8.0f));
        th = mh;
    }

    RgbaImage scaled = resample_image(*decoded, tw, th);
    const auto [x, y] = place_watermark(config.position, tw, th, frame_width, frame_height);
    log().info("[Watermark] image {}x{} at ({}, {}), opacity={:.0f}%", tw, th, x, y, opacity * 100.0f);
    return PreparedWatermark{std::move(scaled.rgba), tw, th, x, y, opacity};
}

}  // namespace orvex::engine
