#pragma once
// The document model of one SWF movie: the character dictionary, the main timeline as
// control tags per frame, per-frame JPEG snapshots and the embedded video frames.
// Pixel and payload bytes are shared (immutable, reference counted), never copied per frame.
#include "engine/display_list.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orvex::engine {

// A rectangle in twips, as stored.
struct TwipsRect {
    std::int32_t x_min = 0;
    std::int32_t x_max = 0;
    std::int32_t y_min = 0;
    std::int32_t y_max = 0;
    bool operator==(const TwipsRect&) const = default;
};

struct ShapeCharacter {
    std::uint16_t id = 0;
    bool non_zero_winding = false;
};

struct SpriteCharacter {
    std::uint16_t id = 0;
    std::uint16_t num_frames = 0;  // as declared; may differ from frames.size()
    std::vector<FrameTags> frames;
};

struct BitmapCharacter {
    std::uint16_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    SharedBytes rgba;  // width * height * 4 bytes, straight alpha, rows top to bottom
};

// One glyph of a static text record: an index into the font and the advance in twips.
struct TextGlyph {
    std::uint32_t index = 0;
    std::int32_t advance = 0;
    bool operator==(const TextGlyph&) const = default;
};

// One record of a static text, as stored: style changes apply to this and later records.
struct TextRecord {
    std::optional<std::uint16_t> font_id;
    std::optional<Rgba> color;
    std::optional<std::int16_t> x_offset;
    std::optional<std::int16_t> y_offset;
    std::optional<std::uint16_t> height;  // twips
    std::vector<TextGlyph> glyphs;
};

// Layout facts of an edit text that drawing needs.
struct EditTextLayout {
    std::optional<std::uint16_t> font_id;
    std::optional<std::string> font_class;
    std::optional<std::uint16_t> font_height;  // twips
    std::optional<std::uint16_t> max_length;
    std::uint8_t align = 0;  // 0 left, 1 right, 2 centre, 3 justify
    std::uint16_t left_margin = 0;
    std::uint16_t right_margin = 0;
    std::uint16_t indent = 0;
    std::int16_t leading = 0;
    std::uint16_t flags = 0;  // the edit text's 16 flag bits
    std::string variable_name;
    std::string initial_text;  // UTF-8
};

struct TextCharacter {
    std::uint16_t id = 0;
    std::array<float, 4> bounds{};  // x, y, width, height in pixels
    std::vector<std::uint16_t> glyphs;
    std::optional<std::uint16_t> font_id;
    Rgba color{0, 0, 0, 255};
    bool editable = false;
    // Kept for layout: the full records of a static text with its matrix, the bounds in
    // twips, and for an edit text its layout facts.
    Matrix matrix;
    TwipsRect bounds_twips;
    std::vector<TextRecord> records;
    std::optional<EditTextLayout> edit;
};

struct VideoStreamCharacter {
    std::uint16_t id = 0;
    std::uint16_t num_frames = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t codec = 0;  // 0 none, 2 H263, 3 ScreenVideo, 4 Vp6, 5 Vp6WithAlpha, 6 ScreenVideoV2, 7 H264
    bool smoothing = false;
    std::uint8_t deblocking = 0;
};

struct KerningRecord {
    std::uint16_t left_code = 0;
    std::uint16_t right_code = 0;
    std::int32_t adjustment = 0;  // twips
    bool operator==(const KerningRecord&) const = default;
};

struct FontCharacter {
    std::uint16_t id = 0;
    std::string name;
    std::vector<std::uint16_t> glyph_codes;
    std::vector<std::int32_t> advances;
    std::vector<KerningRecord> kerning;
    std::uint16_t em_size = 1024;
    std::uint16_t ascent = 800;
    std::uint16_t descent = 200;
    std::int16_t leading = 0;
    bool has_layout = false;
};

struct ButtonRecord {
    std::uint16_t character_id = 0;
    std::uint16_t depth = 0;
    Matrix matrix;
    ColorTransform color_transform;
    std::uint8_t states = 0;  // 0x01 up, 0x02 over, 0x04 down, 0x08 hit test
};

struct ButtonCharacter {
    std::uint16_t id = 0;
    std::vector<ButtonRecord> records;
};

// Variant order is the character kind number used in logs and by the renderer.
using Character = std::variant<ShapeCharacter, SpriteCharacter, BitmapCharacter, TextCharacter,
                               VideoStreamCharacter, FontCharacter, ButtonCharacter>;

std::uint16_t character_id(const Character& c);

// The JPEG-family picture current when a frame closed (empty before the first one).
struct FrameBitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitmap_id = 0;
    SharedBytes rgba;
};

// One VideoFrame tag: one encoded frame in its stream's codec.
struct VideoFrameData {
    std::uint16_t frame_num = 0;
    SharedBytes data;
};

struct ParsedMovie {
    std::vector<FrameTags> frames;
    std::vector<FrameBitmap> frame_bitmaps;
    std::unordered_map<std::uint16_t, Character> characters;
    std::map<std::uint16_t, std::vector<VideoFrameData>> video_frames;
    double frame_rate = 0.0;
    Rgba background{255, 255, 255, 255};
    std::uint32_t total_frames = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_video_swf = false;

    const Character* find(std::uint16_t id) const {
        auto it = characters.find(id);
        return it == characters.end() ? nullptr : &it->second;
    }
};

}  // namespace orvex::engine
