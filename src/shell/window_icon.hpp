#pragma once
// The window icon: the 16 x 16 image of the application icon ("/icon.ico" of the page
// files), found in the ICO directory without decoding.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvex::shell {

inline constexpr int kWindowIconSide = 16;

struct IcoImage {
    int width = 0, height = 0;  // 256 for a directory value of 0
    std::span<const std::uint8_t> data;  // a PNG stream or a BMP without its file header
    bool is_png() const;
};

// The images listed in an ICO file, in file order; entries that point outside the file
// are skipped. Empty for anything that is not an ICO file.
std::vector<IcoImage> ico_images(std::span<const std::uint8_t> file);

// The image of the given side, else the smallest image larger than it, else the largest.
std::optional<IcoImage> ico_image_for_side(std::span<const std::uint8_t> file, int side);

// A one-image ICO file holding `image` (for decoders that read whole ICO files).
std::vector<std::uint8_t> single_image_ico(const IcoImage& image);

}  // namespace orvex::shell
