#pragma once
// Pixel operations applied to every RGBA frame between decoding or rendering and
// encoding (crop, scale, background flattening, colour texts, crop mapping), and the
// writing of one frame as a still image of an image sequence.
//
// Frames are RGBA, straight alpha, rows top to bottom, width x height x 4 bytes. A buffer
// shorter than its sizes claim is tolerated: missing pixels read as transparent black.
#include "model/convert_error.hpp"
#include "model/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::engine {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// An owned RGBA image.
struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A colour value to a byte: rounded half away from zero, limited to 0..255. Inline and free
// of library calls, as it runs per channel of every blended pixel.
inline std::uint8_t round_to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (!(v < 255.0f)) return 255;
    const auto whole = static_cast<std::uint32_t>(v);
    return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// Cuts the crop rectangle (fitted into the frame: clamped, even-sized) out of the frame.
// A copy of the frame when the rectangle is the whole frame or the frame is empty.
RgbaImage crop_frame(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                     const model::CropConfig& crop);

// Scales the frame to the target size with a smooth filter: a triangle (bilinear) kernel
// widened to the scale factor when shrinking, so every source pixel contributes (no
// aliasing), weighted by alpha so transparent pixels lend no colour. Returns
// target_width x target_height x 4 bytes; all zero when a source size is 0.
std::vector<std::uint8_t> resize_frame(std::span<const std::uint8_t> rgba, std::uint32_t src_width,
                                       std::uint32_t src_height, std::uint32_t target_width,
                                       std::uint32_t target_height);

// Same filter on a whole image; shared with the watermark preparation.
RgbaImage resample_image(const RgbaImage& src, std::uint32_t target_width, std::uint32_t target_height);

// Premultiplied colours to straight alpha, in place (a colour above its alpha becomes 255;
// a transparent pixel becomes transparent black).
void unpremultiply(std::span<std::uint8_t> rgba);

// "#RRGGBB" (blanks around it, any number of leading '#') to a colour; none otherwise.
std::optional<Rgb> parse_hex_color(std::string_view text);

// Blends every pixel that is not fully opaque over `background` and makes it opaque.
// Does nothing when the buffer holds fewer than width x height x 4 bytes.
void flatten_alpha(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, Rgb background);

// Maps a crop rectangle in source pixels onto the output frame (per-axis scale, clamped,
// even-sized). None when the whole output frame is used.
std::optional<model::CropConfig> scale_crop_rect(const std::optional<model::CropConfig>& crop,
                                                 std::uint32_t src_width, std::uint32_t src_height,
                                                 std::uint32_t out_width, std::uint32_t out_height);

// "frame_" + index (at least six digits) + "." + the image extension of the format.
std::string image_file_name(std::uint32_t index, model::OutputFormat format);

// Writes one frame into `folder` as PNG, JPEG (quality 75, alpha dropped), TIFF or BMP
// according to the image-sequence format (PNG for any other format). Replaces an
// existing file of the same name. The image appears whole or not at all: a file that
// cannot be written is an Io error naming it, with nothing left at its name.
model::Status save_frame_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                               const std::filesystem::path& folder, std::uint32_t index,
                               model::OutputFormat format);

}  // namespace orvex::engine
