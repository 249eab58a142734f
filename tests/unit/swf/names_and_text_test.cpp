// Kind names: one per tag family, as the movie statistics count them.
#include <gtest/gtest.h>

#include "swf/reader.hpp"

namespace orvex::swf {
namespace {

// Each body is wrapped in a hand-built tag header, parsed as a list of one and named. The names
// can't be had by stripping the version digit: SoundStreamHead2 and DoAbc2 keep theirs, and
// DefineFont3 counts as DefineFont2.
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
        // Always the long header form: code 1000 gives 1000 << 6 | 0x3F = 0xFA3F, stored as 3F FA,
        // then a four-byte length. Only the lowest length byte is filled, so a body here must stay
        // under 256 bytes.
        Bytes header = {static_cast<std::uint8_t>(((c.code << 6) | 0x3F) & 0xFF),
                        static_cast<std::uint8_t>((c.code << 6 | 0x3F) >> 8),
                        static_cast<std::uint8_t>(c.body.size()), 0, 0, 0};
        header.insert(header.end(), c.body.begin(), c.body.end());
        auto tags = parse_tags(header, 10);
        ASSERT_TRUE(tags.has_value()) << c.code;
        ASSERT_EQ(tags->size(), 1u);
        EXPECT_EQ(kind_name((*tags)[0]), c.kind) << "code " << c.code;
    }
    // A kind name doesn't make a code defined: FreeCharacter is named above but fails here.
    // code_name keeps the version that kind_name drops.
    EXPECT_TRUE(is_defined_code(code::DefineBinaryData));
    EXPECT_FALSE(is_defined_code(code::FreeCharacter));
    EXPECT_EQ(code_name(code::PlaceObject3), "PlaceObject3");
}

}  // namespace
}  // namespace orvex::swf
