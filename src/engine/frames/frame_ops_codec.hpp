#pragma once
// Still-image codecs: writing RGBA frames as PNG, JPEG and TIFF files (over the packaged
// libraries) and as BMP files, and reading PNG, JPEG, GIF and TIFF files (chosen by their
// signature) into straight-alpha RGBA. Errors are the codec's or the system's text.
#include "engine/frames/frame_ops.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace orvex::engine {

// Largest side and pixel count a decoded image may have; checked before allocating.
inline constexpr std::uint32_t kMaxDecodedSide = 16384;
inline constexpr std::uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;
// Largest image file read for decoding.
inline constexpr std::uint64_t kMaxImageFileBytes = 256ull * 1024 * 1024;

struct DecodeLimits {
    std::uint64_t max_side = kMaxDecodedSide;
    std::uint64_t max_pixels = kMaxDecodedPixels;
};

enum class ImageFormat { Png, Jpeg, Gif, Tiff, Unknown };
// The format named by the data's signature.
ImageFormat detect_image_format(std::span<const std::uint8_t> data);

// Image files, each written whole or not at all (a failure leaves nothing at `path`; an
// existing file there is replaced). `rgba` holds at least width x height x 4 bytes. A file
// that cannot be written is an Io error naming it with the system's cause; an image the
// codec refuses is an Encoder error ("PNG encode failed: ...").
model::Status write_png_file(const std::filesystem::path& path, const std::uint8_t* rgba, std::uint32_t width,
                             std::uint32_t height);
// Alpha is dropped (colours kept as they are, not blended onto anything).
model::Status write_jpeg_file(const std::filesystem::path& path, const std::uint8_t* rgba, std::uint32_t width,
                              std::uint32_t height, int quality);
// The same JPEG in memory.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_image(const std::uint8_t* rgba, std::uint32_t width,
                                                                        std::uint32_t height, int quality);
model::Status write_tiff_file(const std::filesystem::path& path, const std::uint8_t* rgba, std::uint32_t width,
                              std::uint32_t height);
// 24-bit bottom-up BMP with a 40-byte information header; pixels beyond the given bytes are
// written black.
model::Status write_bmp_file(const std::filesystem::path& path, std::span<const std::uint8_t> rgba,
                             std::uint32_t width, std::uint32_t height);

// Decodes the first image of PNG, JPEG, GIF or TIFF data (chosen by signature) into
// straight-alpha RGBA; sizes beyond `limits` are refused before allocating.
std::expected<RgbaImage, std::string> decode_image_data(std::span<const std::uint8_t> data,
                                                        const DecodeLimits& limits = {});
// The same for a regular file, whatever its name says.
std::expected<RgbaImage, std::string> decode_image_file(const std::filesystem::path& path);

}  // namespace orvex::engine
