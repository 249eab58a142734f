/*
 * Decompresses an SWF and writes it out again in FWS form. The header's rectangle is packed afresh
 * through BitOut, then the signature, rectangle, frame rate, frame count and tag data are appended
 * in that order. The length field is filled in last, because it states the size of the finished
 * output.
 */
#include "swf/uncompressed.hpp"

#include "swf/decompress.hpp"

#include <algorithm>

namespace orvex::swf {

namespace {

// SWF bit fields are stored most significant bit first.
class BitOut {
public:
    void bits(unsigned n, std::uint32_t v) {
        for (unsigned i = n; i-- > 0;) {
            acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((v >> i) & 1u));
            if (++used_ == 8) flush();
        }
    }
    // Pads a partly filled byte with zero bits on the right, since the next header field starts on
    // a byte boundary. With no bits waiting it adds nothing.
    void flush() {
        if (used_ == 0) return;
        out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - used_)));
        acc_ = 0;
        used_ = 0;
    }
    const Bytes& bytes() const { return out_; }

private:
    Bytes out_;
    std::uint8_t acc_ = 0;
    unsigned used_ = 0;
};

// Finds the narrowest two's complement width that holds v: 0 and -1 need 1 bit, 1 needs 2, and
// 11000 needs 15 because it lies between 2^13 and 2^14.
unsigned signed_bits(std::int32_t v) {
    unsigned n = 1;
    while (n < 32 && (v < -(std::int64_t{1} << (n - 1)) || v >= (std::int64_t{1} << (n - 1)))) ++n;
    return n;
}

void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

std::expected<UncompressedSwf, std::string> to_uncompressed_swf(std::span<const std::uint8_t> file) {
    auto d = decompress(swf_payload(file));
    if (!d) return std::unexpected(d.error());
    const auto& h = d->header;
    BitOut rect;
    const std::int32_t values[] = {h.stage.x_min, h.stage.x_max, h.stage.y_min, h.stage.y_max};
    unsigned nbits = 1;
    // The four values share one width, so the widest decides. At 15 bits the rectangle takes 5 + 4
    // * 15 = 65 bits, which flush pads to 9 bytes.
    for (auto v : values) nbits = std::max(nbits, signed_bits(v));
    rect.bits(5, nbits);
    for (auto v : values) rect.bits(nbits, static_cast<std::uint32_t>(v));
    rect.flush();

    UncompressedSwf result;
    result.stream_error = d->stream_error;
    Bytes& out = result.bytes;
    out.reserve(8 + rect.bytes().size() + 4 + d->tag_data.size());
    out.insert(out.end(), {'F', 'W', 'S', h.version, 0, 0, 0, 0});
    out.insert(out.end(), rect.bytes().begin(), rect.bytes().end());
    put_u16(out, h.frame_rate_raw);
    put_u16(out, h.frame_count);
    out.insert(out.end(), d->tag_data.begin(), d->tag_data.end());
    const auto length = static_cast<std::uint32_t>(out.size());
    // Little-endian, over the four zeros reserved at offsets 4 to 7.
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return result;
}

}  // namespace orvex::swf
