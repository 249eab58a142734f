// libFuzzer target over bitmap decoding: the first byte picks the path, the next bytes give
// the lossless header fields, the rest is the image data (split in two for the alpha plane).
#include "engine/movie/bitmap_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    if (size < 6) return 0;
    std::span<const std::uint8_t> rest(data + 6, size - 6);
    switch (data[0] % 3) {
        case 0: (void)engine::decode_bitmap(rest, {}); break;
        case 1: {
            const std::size_t cut = rest.size() / 2;
            (void)engine::decode_bitmap(rest.first(cut), rest.subspan(cut));
            break;
        }
        default: {
            // Sides up to 1023 keep one run's allocation small; the size checks are the same.
            const auto w = static_cast<std::uint16_t>(((data[2] << 8) | data[3]) & 0x3FF);
            const auto h = static_cast<std::uint16_t>(((data[4] << 8) | data[5]) & 0x3FF);
            const auto format = static_cast<swf::LosslessFormat>(data[1] % 3 + 3);
            (void)engine::decode_lossless_bitmap(static_cast<std::uint8_t>(1 + (data[0] & 1)), format, data[1], w, h,
                                                 rest);
            break;
        }
    }
    return 0;
}
