/*
 * Reads the images out of an ICO file, picks one for a wanted size and can wrap a single image as
 * an ICO file again. The images are views into the caller's bytes, not copies, so those bytes must
 * outlive them. Only the rebuilt file owns its data.
 */
#include "shell/window_icon.hpp"

#include <algorithm>
#include <array>

namespace orvex::shell {
namespace {

// Little-endian: bytes 0x34 0x12 give 0x1234. There is no bounds check, so callers make sure that
// `at + 1` lies inside the span.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (std::uint32_t(b[at + 1]) << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

}  // namespace

bool IcoImage::is_png() const {
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    return data.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), data.begin());
}

std::vector<IcoImage> ico_images(std::span<const std::uint8_t> file) {
    std::vector<IcoImage> images;
    if (file.size() < 6 || le16(file, 0) != 0 || le16(file, 2) != 1) return images;
    std::size_t count = le16(file, 4);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = 6 + i * 16;
        // A directory cut short ends the loop but keeps the images found so far; an entry with a
        // bad range is only skipped.
        if (entry + 16 > file.size()) break;
        std::uint64_t size = le32(file, entry + 8), offset = le32(file, entry + 12);
        // Offset is tested first, so the subtraction cannot wrap below zero.
        if (size == 0 || offset > file.size() || size > file.size() - offset) continue;
        IcoImage image;
        // The size is stored in one byte, where 0 stands for 256.
        image.width = file[entry] ? file[entry] : 256;
        image.height = file[entry + 1] ? file[entry + 1] : 256;
        image.data = file.subspan(offset, size);
        images.push_back(image);
    }
    return images;
}

std::optional<IcoImage> ico_image_for_side(std::span<const std::uint8_t> file, int side) {
    std::optional<IcoImage> best;
    for (const auto& image : ico_images(file)) {
        if (!best) { best = image; continue; }
        bool fits = image.width >= side, best_fits = best->width >= side;
        // Prefers the smallest image at least `side` wide, otherwise the widest one. With widths
        // 16, 32 and 48, a side of 24 gives 32 and a side of 64 gives 48. On equal widths the
        // earlier image stays.
        if ((fits && (!best_fits || image.width < best->width)) || (!fits && !best_fits && image.width > best->width))
            best = image;
    }
    return best;
}

std::vector<std::uint8_t> single_image_ico(const IcoImage& image) {
    std::vector<std::uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out.push_back(std::uint8_t(image.width >= 256 ? 0 : image.width));
    out.push_back(std::uint8_t(image.height >= 256 ? 0 : image.height));
    out.push_back(0);  // palette size
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, std::uint32_t(image.data.size()));
    // The data starts right after the 6-byte header and one 16-byte entry: 6 + 16 = 22.
    put32(out, 22);
    out.insert(out.end(), image.data.begin(), image.data.end());
    return out;
}

}  // namespace orvex::shell
