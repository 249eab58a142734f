// The one UTF-8 codec: every decoding (text, scalar values, prefixes) and the encoder agree
// on where one character ends, valid or not.
#include <gtest/gtest.h>

#include "swf/strings.hpp"

namespace orvex::swf {
namespace {

const std::string R = "\xef\xbf\xbd";  // U+FFFD

struct Case {
    std::string in;
    std::string out;     // utf8_lossy
    std::size_t chars;   // characters utf8_lossy_codes gives
};

const Case kCases[] = {
    {"plain", "plain", 5},
    {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x99\x82", 8},
    {std::string("a\0b", 3), std::string("a\0b", 3), 3},
    {"a\xff" "b", "a" + R + "b", 3},
    {"\x80\x80", R + R, 2},                          // lone continuation bytes
    {"\xc0\xaf", R + R, 2},                          // overlong lead bytes
    {"\xe0\x80\xaf", R + R + R, 3},                  // overlong three-byte form
    {"\xed\xa0\x80", R + R + R, 3},                  // surrogate
    {"\xf4\x90\x80\x80", R + R + R + R, 4},          // above U+10FFFF
    // Cut sequences: one replacement for the whole cut part, wherever it ends.
    {"\xc3", R, 1},
    {"x\xc3", "x" + R, 2},
    {"\xc3z", R + "z", 2},
    {"\xe4\xb8", R, 1},
    {"\xe4\xb8z", R + "z", 2},
    {"\xf0\x9f\x99", R, 1},
    {"\xf0\x9f\x99\xc3\xa9", R + "\xc3\xa9", 2},
    {"\xc3\xc3\xa9", R + "\xc3\xa9", 2},
};

TEST(Utf8Codec, EveryDecodingAgreesOnTheSameCharacters) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(utf8_lossy(c.in), c.out);
        EXPECT_EQ(platform::is_utf8(c.in), c.out == c.in);
        const std::u32string codes = utf8_lossy_codes(c.in);
        EXPECT_EQ(codes.size(), c.chars);
        EXPECT_EQ(utf8_encode(codes), c.out);
        // Decoding is idempotent: the output is valid and decodes to itself.
        EXPECT_EQ(utf8_lossy(c.out), c.out);
        // A prefix of n characters ends where the n-th decoded character ends.
        for (std::size_t n = 0; n <= c.chars; ++n) {
            EXPECT_EQ(utf8_lossy(utf8_prefix(c.in, n)), utf8_encode(codes.substr(0, n))) << n;
        }
        EXPECT_EQ(utf8_prefix(c.in, c.chars + 1), c.in);
    }
}

TEST(Utf8Codec, EncoderReplacesWhatIsNotAScalarValue) {
    EXPECT_EQ(utf8_encode(U"A\u00e9\u4e2d\U0001F642"), "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x99\x82");
    EXPECT_EQ(utf8_encode(std::u32string{0xD800, 0x110000, 0x10FFFF}), R + R + "\xf4\x8f\xbf\xbf");
}

TEST(Utf8Codec, TrimBlanksDropsOnlyBlanksAtTheEnds) {
    EXPECT_EQ(trim_blanks(" \t a b\r\n"), "a b");
    EXPECT_EQ(trim_blanks(" \n\t"), "");
    EXPECT_EQ(trim_blanks(""), "");
}

}  // namespace
}  // namespace orvex::swf
