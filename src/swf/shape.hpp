#pragma once
// Shape building blocks: fill styles, line styles, gradients and shape records, used by
// DefineShape 1-4, DefineMorphShape 1-2 (start and end states) and font glyph outlines.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "swf/types.hpp"

namespace orvex::swf {

enum class SpreadMode : std::uint8_t { Pad = 0, Reflect = 1, Repeat = 2 };
enum class InterpolationMode : std::uint8_t { Rgb = 0, LinearRgb = 1 };

struct GradientRecord {
    std::uint8_t ratio = 0;  // 0..255 position along the gradient
    Rgba color;              // alpha 255 in DefineShape 1/2
    bool operator==(const GradientRecord&) const = default;
};

struct Gradient {
    Matrix matrix;  // maps the gradient square (-16384..16384 twips) into shape space
    SpreadMode spread = SpreadMode::Pad;
    InterpolationMode interpolation = InterpolationMode::Rgb;
    std::vector<GradientRecord> records;  // at most 15 (8 before DefineShape4)
    bool operator==(const Gradient&) const = default;
};

// Fill style type bytes as stored.
enum class FillKind : std::uint8_t {
    Solid = 0x00,
    LinearGradient = 0x10,
    RadialGradient = 0x12,
    FocalGradient = 0x13,
    RepeatingBitmap = 0x40,
    ClippedBitmap = 0x41,
    NonSmoothedRepeatingBitmap = 0x42,
    NonSmoothedClippedBitmap = 0x43,
};

struct FillStyle {
    FillKind kind = FillKind::Solid;
    Rgba color;                       // Solid
    Gradient gradient;                // Linear, Radial, Focal
    std::int16_t focal_point = 0;     // Focal: signed 8.8, -1.0..1.0 of the radius
    std::uint16_t bitmap_id = 0;      // bitmap fills; 0xFFFF means "no bitmap"
    Matrix bitmap_matrix;             // bitmap fills: bitmap pixels (in twips) to shape space

    bool is_gradient() const {
        return kind == FillKind::LinearGradient || kind == FillKind::RadialGradient ||
               kind == FillKind::FocalGradient;
    }
    bool is_bitmap() const { return (static_cast<std::uint8_t>(kind) & 0x40) != 0; }
    bool is_repeating_bitmap() const {
        return kind == FillKind::RepeatingBitmap || kind == FillKind::NonSmoothedRepeatingBitmap;
    }
    bool is_smoothed_bitmap() const {
        return kind == FillKind::RepeatingBitmap || kind == FillKind::ClippedBitmap;
    }
    double focal_ratio() const { return focal_point / 256.0; }
    bool operator==(const FillStyle&) const = default;
};

enum class CapStyle : std::uint8_t { Round = 0, None = 1, Square = 2 };
enum class JoinStyle : std::uint8_t { Round = 0, Bevel = 1, Miter = 2 };

// LINESTYLE (DefineShape 1-3, DefineMorphShape) and LINESTYLE2 (DefineShape4,
// DefineMorphShape2). The version-1 form leaves the defaults below.
struct LineStyle {
    std::uint16_t width = 0;  // twips
    Rgba color;               // with a `fill`: that fill's colour when it is solid, else unused
    CapStyle start_cap = CapStyle::Round;
    CapStyle end_cap = CapStyle::Round;
    JoinStyle join = JoinStyle::Round;
    std::uint16_t miter_limit = 3 << 8;  // 8.8 fixed point, meaningful for Miter joins
    bool no_h_scale = false;
    bool no_v_scale = false;
    bool pixel_hinting = false;
    bool no_close = false;
    std::optional<FillStyle> fill;  // LineStyle2 with a fill instead of a colour
    double miter_limit_factor() const { return miter_limit / 256.0; }
    bool operator==(const LineStyle&) const = default;
};

struct ShapeStyles {
    std::vector<FillStyle> fill_styles;
    std::vector<LineStyle> line_styles;
    bool operator==(const ShapeStyles&) const = default;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// Style indices are 1-based into the current style arrays; 0 means "no style".
// A record with `new_styles` replaces the current arrays from that record on; its own
// selections already index into the new arrays.
struct StyleChange {
    std::optional<Point> move_to;  // absolute position in twips
    std::optional<std::uint32_t> fill_style0;
    std::optional<std::uint32_t> fill_style1;
    std::optional<std::uint32_t> line_style;
    std::shared_ptr<const ShapeStyles> new_styles;  // null when the record brings none
    bool operator==(const StyleChange& o) const {
        return move_to == o.move_to && fill_style0 == o.fill_style0 && fill_style1 == o.fill_style1 &&
               line_style == o.line_style &&
               (new_styles == o.new_styles || (new_styles && o.new_styles && *new_styles == *o.new_styles));
    }
};

// Edges are relative to the pen position, in twips.
struct StraightEdge {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    bool operator==(const StraightEdge&) const = default;
};

struct CurvedEdge {
    std::int32_t control_dx = 0;  // control point relative to the pen
    std::int32_t control_dy = 0;
    std::int32_t anchor_dx = 0;   // anchor relative to the control point
    std::int32_t anchor_dy = 0;
    bool operator==(const CurvedEdge&) const = default;
};

using ShapeRecord = std::variant<StyleChange, StraightEdge, CurvedEdge>;

// DefineShape4 flags byte.
inline constexpr std::uint8_t kShapeUsesScalingStrokes = 0x01;
inline constexpr std::uint8_t kShapeUsesNonScalingStrokes = 0x02;
inline constexpr std::uint8_t kShapeUsesFillWindingRule = 0x04;

}  // namespace orvex::swf
