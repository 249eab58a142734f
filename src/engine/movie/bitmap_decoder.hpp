#pragma once
// Decoding of SWF bitmaps into straight-alpha RGBA (width x height x 4 bytes, rows top to
// bottom): the JPEG family (JPEG with optional shared tables and a zlib alpha plane, PNG,
// GIF, TIFF) and the lossless family (colour-mapped, 15-bit and 32-bit pixels).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/frames/frame_ops_codec.hpp"
#include "swf/tags.hpp"

namespace orvex::engine {

// No decoded bitmap may need more than this many RGBA bytes.
inline constexpr std::size_t kMaxBitmapBytes = std::size_t{512} << 20;

using DecodedBitmap = RgbaImage;

// A JPEG-family image: the format is recognised from the data's signature. `jpeg_tables`
// (the movie's JpegTables data) completes JPEG data that relies on shared tables. A
// non-empty `alpha_data` is a zlib stream of one alpha byte per pixel; colours that come
// with such a plane are stored premultiplied and are un-multiplied. Nothing on failure.
std::optional<DecodedBitmap> decode_bitmap(std::span<const std::uint8_t> image_data,
                                           std::span<const std::uint8_t> alpha_data,
                                           std::span<const std::uint8_t> jpeg_tables = {});

// A lossless bitmap (version 1 or 2). Pixels the data does not cover stay transparent
// black. Nothing for another version or a size over the cap.
std::optional<DecodedBitmap> decode_lossless_bitmap(std::uint8_t version, swf::LosslessFormat format,
                                                    std::uint8_t color_count, std::uint16_t width,
                                                    std::uint16_t height, std::span<const std::uint8_t> data);

// A clean JPEG stream from SWF JPEG data: the shared tables (if any) and the image's own
// segments behind one start marker, with stray end/start marker pairs removed. Data that
// does not start with JPEG markers is returned unchanged.
std::vector<std::uint8_t> normalize_jpeg(std::span<const std::uint8_t> data, std::span<const std::uint8_t> tables = {});

// Inflates a zlib stream, stopping at `max_output` bytes. A stream that is corrupt or ends
// early gives the bytes inflated before that point.
std::vector<std::uint8_t> inflate_capped(std::span<const std::uint8_t> data, std::size_t max_output);

}  // namespace orvex::engine
