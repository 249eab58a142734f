#pragma once
// Device fonts for edit texts that name no embedded font: fontconfig finds the system
// font for a family name, FreeType reads its glyph outlines, which are turned into SWF
// shape records so they are drawn like embedded glyphs.
#include "render/text/text_layout.hpp"

#include <memory>
#include <string>
#include <unordered_map>

namespace orvex::render {

struct DeviceFace {
    float em_size = 2048.0f;  // outline units per EM
    float ascent = 0.0f;      // font units
    float descent = 0.0f;
    float leading = 0.0f;
    // Glyphs loaded so far by character; pointers stay valid for the face's life.
    std::unordered_map<char32_t, std::unique_ptr<GlyphEntry>> glyphs;
    struct Handle;
    std::unique_ptr<Handle> handle;
    ~DeviceFace();
};

class DeviceFonts {
public:
    DeviceFonts();
    ~DeviceFonts();
    DeviceFonts(const DeviceFonts&) = delete;
    DeviceFonts& operator=(const DeviceFonts&) = delete;

    // The face for a family ("_sans", "_serif", "_typewriter" or a font name; sans-serif
    // when empty or unknown); nullptr when no font can be opened.
    DeviceFace* face(const std::string& family, bool bold, bool italic);
    // The glyph of a character (its outline in font units, y down); nullptr when the face
    // has none.
    const GlyphEntry* glyph(DeviceFace& face, char32_t cp);

private:
    struct Library;
    std::unique_ptr<Library> library_;
    std::unordered_map<std::string, std::unique_ptr<DeviceFace>> faces_;
};

}  // namespace orvex::render
