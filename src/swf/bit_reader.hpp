#pragma once
// A bounds-checked little-endian byte and bit reader over one tag body. Reading past
// the end never touches memory outside the data: it marks the reader failed and yields
// zeros, so a parse function reads straight through and is checked once at its end.
// Loops over counts from the file test ok() so a failed reader ends them.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "swf/types.hpp"

namespace orvex::swf {

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Marks the reader failed; the first reason is kept.
    void fail(std::string_view reason) {
        if (error_.empty()) error_ = reason.empty() ? std::string("malformed data") : std::string(reason);
        pos_ = data_.size();
        bits_ = 0;
        nbits_ = 0;
    }

    // Byte position: whole bytes taken ahead for bit reading are not counted as read.
    std::size_t pos() const { return pos_ - nbits_ / 8; }
    std::size_t size() const { return data_.size(); }
    std::size_t remaining() const { return data_.size() - pos(); }
    bool at_end() const { return pos() >= data_.size(); }
    // Bit position from the start of the data, and the data itself.
    std::uint64_t bit_pos() const { return std::uint64_t{pos_} * 8 - nbits_; }
    const std::uint8_t* data() const { return data_.data(); }

    // ---- bytes (each byte read first drops any partly read byte) ----
    std::uint8_t u8() {
        align();
        if (pos_ >= data_.size()) return short_read();
        return data_[pos_++];
    }
    std::uint16_t u16() {
        align();
        if (remaining() < 2) return short_read();
        std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u32() {
        align();
        if (remaining() < 4) return short_read();
        std::uint32_t v = static_cast<std::uint32_t>(data_[pos_]) | (static_cast<std::uint32_t>(data_[pos_ + 1]) << 8) |
                          (static_cast<std::uint32_t>(data_[pos_ + 2]) << 16) |
                          (static_cast<std::uint32_t>(data_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32() { return std::bit_cast<float>(u32()); }
    float f16();  // half-precision float
    // Variable-length u32: 7 bits per byte, low bits first, at most 5 bytes.
    std::uint32_t encoded_u32();

    // The next n bytes, or an empty span (and failure) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t n) {
        align();
        if (remaining() < n) {
            short_read();
            return {};
        }
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    std::span<const std::uint8_t> rest() {
        align();
        auto s = data_.subspan(pos_);
        pos_ = data_.size();
        return s;
    }
    void skip(std::size_t n) { bytes(n); }
    // Moves to an absolute byte position within the data.
    void seek(std::size_t p) {
        align();
        if (p > data_.size()) {
            short_read();
            return;
        }
        if (ok()) pos_ = p;
    }
    // A NUL-terminated string (without the NUL). A missing terminator fails.
    std::string cstring();

    // ---- bits, most significant first ----
    std::uint32_t ubits(unsigned n) {
        if (n == 0) return 0;
        if (n > 32) {
            fail("bit field wider than 32 bits");
            return 0;
        }
        if (nbits_ < n) {
            refill();
            if (nbits_ < n) return short_read();
        }
        nbits_ -= n;
        return static_cast<std::uint32_t>((bits_ >> nbits_) & ((std::uint64_t{1} << n) - 1));
    }
    std::int32_t sbits(unsigned n) {
        if (n == 0) return 0;
        std::uint32_t v = ubits(n);
        if (n < 32 && (v & (1u << (n - 1)))) v |= ~((1u << n) - 1);
        return static_cast<std::int32_t>(v);
    }
    bool bit() { return ubits(1) != 0; }
    // Drops the rest of a partly read byte (whole bytes taken ahead are given back).
    void align() {
        pos_ -= nbits_ / 8;
        nbits_ = 0;
        bits_ = 0;
    }

    // ---- common structures ----
    Rect rect();
    Matrix matrix();
    ColorTransform color_transform(bool with_alpha);
    Rgba rgb() {
        Rgba c;
        c.r = u8();
        c.g = u8();
        c.b = u8();
        c.a = 255;
        return c;
    }
    Rgba rgba() {
        Rgba c = rgb();
        c.a = u8();
        return c;
    }
    Rgba argb() {
        Rgba c;
        c.a = u8();
        c.r = u8();
        c.g = u8();
        c.b = u8();
        return c;
    }

private:
    // Takes whole bytes ahead into the bit buffer, up to 56 unread bits (the bits above
    // them are shifted out as later bytes come in, and masked off when read).
    void refill() {
        while (nbits_ <= 56 && pos_ < data_.size()) {
            bits_ = (bits_ << 8) | data_[pos_++];
            nbits_ += 8;
        }
    }
    std::uint8_t short_read() {
        fail("unexpected end of data");
        return 0;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::uint64_t bits_ = 0;
    unsigned nbits_ = 0;
    std::string error_;
};

}  // namespace orvex::swf
