#pragma once
// The initial text of an edit text as styled characters: plain text as stored, or the
// small HTML subset edit texts use (<p>, <br>, <b>, <i>, <font face color size kerning letterSpacing>, entities).
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::render {

struct StyledChar {
    char32_t cp = 0;
    std::array<float, 4> color{0, 0, 0, 1};
    float size = 240.0f;  // twips
    bool bold = false;
    bool italic = false;
    std::string face;  // empty: the text's own font
    bool kerning = false;        // pairs of the font's kerning table move closer or apart
    float letter_spacing = 0.0f;  // twips added after each character
};

std::vector<StyledChar> plain_text(std::string_view utf8, std::array<float, 4> color, float size);

// Unknown tags are dropped with their markup; their text stays. Paragraph ends and <br>
// become line feeds. Sizes in <font size> are points (pixels), given as twips here.
std::vector<StyledChar> parse_html_text(std::string_view utf8, std::array<float, 4> color, float size);

}  // namespace orvex::render
