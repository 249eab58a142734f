// Kind names (one per tag family, as the movie statistics count them) and SWF text decoding.
#include <gtest/gtest.h>

#include "swf/reader.hpp"
#include "swf/strings.hpp"

namespace orvex::swf {
namespace {

TEST(KindName, OneNamePerTagFamily) {
    struct Case {
        std::uint16_t code;
        Bytes body;
        std::string_view kind;
    };
    const Bytes place2 = {0x06, 0x01, 0x00, 0x01, 0x00, 0x00};
    const Case cases[] = {
        {code::DefineShape3, {}, "DefineShape"},        // malformed: still named by its code
        {code::PlaceObject2, place2, "PlaceObject"},
        {code::RemoveObject2, {1, 0}, "RemoveObject"},
        {code::DefineFont3, {}, "DefineFont2"},
        {code::DefineFont, {1, 0}, "DefineFont"},
        {code::DefineBitsJpeg4, {}, "DefineBitsJpeg3"},
        {code::DefineBitsLossless2, {}, "DefineBitsLossless"},
        {code::DefineMorphShape2, {}, "DefineMorphShape"},
        {code::SoundStreamHead2, {0, 0, 0, 0}, "SoundStreamHead2"},
        {code::DoAbc2, {}, "DoAbc2"},
        {code::DefineFontInfo2, {}, "DefineFontInfo"},
        {code::Protect, {}, "Protect"},
        {code::FreeCharacter, {1, 0}, "FreeCharacter"},
        {1000 % 1024, {}, "Unknown"},
        {16, {}, "Unknown"},
    };
    for (const auto& c : cases) {
        Bytes header = {static_cast<std::uint8_t>(((c.code << 6) | 0x3F) & 0xFF),
                        static_cast<std::uint8_t>((c.code << 6 | 0x3F) >> 8),
                        static_cast<std::uint8_t>(c.body.size()), 0, 0, 0};
        header.insert(header.end(), c.body.begin(), c.body.end());
        auto tags = parse_tags(header, 10);
        ASSERT_TRUE(tags.has_value()) << c.code;
        ASSERT_EQ(tags->size(), 1u);
        EXPECT_EQ(kind_name((*tags)[0]), c.kind) << "code " << c.code;
    }
    EXPECT_TRUE(is_defined_code(code::DefineBinaryData));
    EXPECT_FALSE(is_defined_code(code::FreeCharacter));
    EXPECT_EQ(code_name(code::PlaceObject3), "PlaceObject3");
}

TEST(Utf8Lossy, InvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xef\xbf\xbd";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x99\x82"},
        {"a\xff" "b", "a" + r + "b"},
        {"\xc0\xaf", r + r},                     // overlong
        {"\xed\xa0\x80", r + r + r},             // surrogate
        {"\xe4\xb8", r},                         // cut-off sequence: one replacement
        {"\xe4\xb8z", r + "z"},
        {"\xf4\x90\x80\x80", r + r + r + r},     // above U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(utf8_lossy_codes("A\xf0\x9f\x99\x82\xff"), (std::u32string{U'A', U'\U0001F642', U'\uFFFD'}));
}

}  // namespace
}  // namespace orvex::swf
