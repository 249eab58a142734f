/*
 * Decodes the compound values of BitReader: half floats, variable-length integers, strings and the
 * bit-packed rectangle, matrix and colour transform. The packed structures align at both ends, so
 * byte reads can follow them directly. A short read leaves zeros in the result, and callers test
 * ok() afterwards.
 */
#include "swf/bit_reader.hpp"

#include <cmath>

namespace orvex::swf {

float BitReader::f16() {
    const std::uint16_t h = u16();
    const int sign = (h >> 15) & 1;
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    float v;
    if (exponent == 0) {
        v = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        v = mantissa == 0 ? INFINITY : NAN;
    } else {
        // The implied leading bit is the added 1024: 0x3C00 has exponent 15 and mantissa 0, giving
        // 1024 * 2^-10 = 1.0.
        v = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    }
    return sign ? -v : v;
}

// The bytes AC 02 give 0x2C + (2 << 7) = 300. Of a fifth byte only the low four bits fit; its
// continuation bit is ignored.
std::uint32_t BitReader::encoded_u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        const std::uint8_t b = u8();
        v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) break;
    }
    return v;
}

std::string BitReader::cstring() {
    align();
    if (at_end()) {
        fail("string without terminator");
        return {};
    }
    const std::uint8_t* begin = data_.data() + pos_;
    const void* nul = std::memchr(begin, 0, remaining());
    if (nul == nullptr) {
        fail("string without terminator");
        return {};
    }
    const auto len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - begin);
    std::string s(reinterpret_cast<const char*>(begin), len);
    pos_ += len + 1;
    return s;
}

Rect BitReader::rect() {
    align();
    const unsigned n = ubits(5);
    Rect r;
    r.x_min = sbits(n);
    r.x_max = sbits(n);
    r.y_min = sbits(n);
    r.y_max = sbits(n);
    align();
    return r;
}

Matrix BitReader::matrix() {
    align();
    Matrix m;
    // An absent pair keeps the defaults of Matrix; the translation below has no such flag.
    if (bit()) {
        const unsigned n = ubits(5);
        m.a = sbits(n);
        m.d = sbits(n);
    }
    if (bit()) {
        const unsigned n = ubits(5);
        m.b = sbits(n);
        m.c = sbits(n);
    }
    const unsigned n = ubits(5);
    m.tx = sbits(n);
    m.ty = sbits(n);
    align();
    return m;
}

ColorTransform BitReader::color_transform(bool with_alpha) {
    align();
    ColorTransform ct;
    const bool has_add = bit();
    const bool has_mult = bit();
    // Four bits limit the width to 15, so each field fits int16_t. Multipliers precede addends,
    // although the flags come the other way round.
    const unsigned n = ubits(4);
    auto field = [&] { return static_cast<std::int16_t>(sbits(n)); };
    if (has_mult) {
        ct.r_mult = field();
        ct.g_mult = field();
        ct.b_mult = field();
        if (with_alpha) ct.a_mult = field();
    }
    if (has_add) {
        ct.r_add = field();
        ct.g_add = field();
        ct.b_add = field();
        if (with_alpha) ct.a_add = field();
    }
    align();
    return ct;
}

}  // namespace orvex::swf
