#pragma once
// The document model of one SWF movie: the character dictionary, the main timeline as
// control tags per frame, per-frame JPEG snapshots and the embedded video frames.
// Pixel and payload bytes are shared (immutable, reference counted), never copied per frame.
#include "engine/media/video_stream.hpp"
#include "engine/movie/display_list.hpp"
#include "swf/shape.hpp"
#include "swf/tags.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orvex::engine {

// A shape's end state for morphing; drawing interpolates start and end by the ratio.
struct MorphEnd {
    swf::Rect end_bounds;
    std::vector<swf::FillStyle> end_fill_styles;  // parallel to the shape's fill styles
    std::vector<swf::LineStyle> end_line_styles;  // parallel to the shape's line styles
    swf::ShapeRecords end_records;
};

// A shape (or the start state of a morph shape): records, fill and line styles as the
// reader delivers them, positions in twips.
struct ShapeCharacter {
    std::uint16_t id = 0;
    swf::ShapeRecords records;
    std::vector<swf::FillStyle> fill_styles;
    std::vector<swf::LineStyle> line_styles;
    bool non_zero_winding = false;
    std::uint8_t version = 1;  // DefineShape 1-4 (DefineMorphShape: 1-2)
    swf::Rect bounds;
    std::shared_ptr<const MorphEnd> morph;  // set for morph shapes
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

struct TextCharacter {
    std::uint16_t id = 0;
    std::array<float, 4> bounds{};  // x, y, width, height in pixels
    std::vector<std::uint16_t> glyphs;
    std::optional<std::uint16_t> font_id;
    Rgba color{0, 0, 0, 255};
    bool editable = false;
    // Kept for layout: a static text's matrix and full records (font, height, colour,
    // offsets, advances), the bounds in twips, and an edit text's whole record.
    Matrix matrix;
    swf::Rect bounds_twips;
    std::vector<swf::TextRecord> records;
    std::shared_ptr<const swf::DefineEditTextTag> edit;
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
    std::vector<swf::ShapeRecords> glyphs;  // outlines in the font's EM square
    std::vector<std::uint16_t> glyph_codes;
    std::vector<std::int32_t> advances;
    std::vector<KerningRecord> kerning;
    std::uint16_t em_size = 1024;
    std::uint16_t ascent = 800;
    std::uint16_t descent = 200;
    std::int16_t leading = 0;
    bool has_layout = false;
    // Outline units per EM: 1024, or 20480 for DefineFont3 (20 times finer).
    std::uint32_t units_per_em = 1024;
    // The name the font declares (UTF-8) and its style, for device-font lookup.
    std::string declared_name;
    bool bold = false;
    bool italic = false;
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

inline std::uint16_t character_id(const Character& c) {
    return std::visit([](const auto& ch) { return ch.id; }, c);
}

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
    swf::Payload data;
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
    // Successful JPEG-family definitions per bitmap id; above 1 marks a JPEG-stream movie.
    std::map<std::uint16_t, std::uint32_t> jpeg_definitions;

    const Character* find(std::uint16_t id) const {
        auto it = characters.find(id);
        return it == characters.end() ? nullptr : &it->second;
    }
};

}  // namespace orvex::engine
