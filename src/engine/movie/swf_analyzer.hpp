#pragma once
// Compatibility analysis of an SWF file: counts the kinds of content it uses, lists the
// features found as supported, warnings or unsupported, and derives a score, a content
// type, a recommended conversion mode and a one-line summary.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_fwd.hpp"
#include "swf/tags.hpp"

namespace orvex::engine {

enum class SupportLevel : std::uint8_t { Supported = 0, Partial = 1, Warning = 2, Unsupported = 3 };

struct FeatureSupport {
    std::string name;
    SupportLevel level = SupportLevel::Supported;
    std::uint64_t count = 0;
    std::string description;
    bool operator==(const FeatureSupport&) const = default;
};

enum class SwfContentType : std::uint8_t {
    StaticBanner = 0,
    TimelineAnimation = 1,
    Courseware = 2,
    Game = 3,
    VideoBased = 4,
    Unknown = 5,
};

enum class ConversionMode : std::uint8_t { Compile = 0, Compatibility = 1 };

struct SwfStats {
    std::uint64_t shape_count = 0;
    std::uint64_t bitmap_count = 0;
    std::uint64_t sprite_count = 0;
    std::uint64_t text_count = 0;
    std::uint64_t font_count = 0;
    std::uint64_t morph_shape_count = 0;
    std::uint64_t button_count = 0;
    std::uint64_t video_stream_count = 0;
    std::uint64_t sound_count = 0;
    std::uint64_t do_action_count = 0;
    std::uint64_t do_abc_count = 0;
    std::uint64_t do_init_action_count = 0;
    std::uint64_t total_frames = 0;
    bool has_mask = false;
    bool has_blend_mode = false;
    bool has_color_transform = false;
    bool has_clip_actions = false;  // complex ActionScript found
    bool has_external_assets = false;
    bool has_symbol_class = false;
    std::uint64_t max_sprite_depth = 0;
    bool has_nested_sprites = false;
    bool operator==(const SwfStats&) const = default;
};

struct CompatibilityReport {
    std::uint8_t score = 100;
    SwfContentType content_type = SwfContentType::Unknown;
    ConversionMode recommended_mode = ConversionMode::Compile;
    std::vector<FeatureSupport> supported;
    std::vector<FeatureSupport> warnings;
    std::vector<FeatureSupport> unsupported;
    SwfStats stats;
    bool is_convertible = false;
    std::string summary;
};

// Analyses SWF file bytes (a projector's appended SWF included). Errors are texts:
// "SWF decompression failed: ..." or "SWF parsing failed: ...".
std::expected<CompatibilityReport, std::string> analyze_swf_data(std::span<const std::uint8_t> bytes);
// The analysis of an already parsed top-level tag list. A stage (in pixels) beyond the
// largest frame the converter takes makes the file not convertible, with the reason as an
// unsupported feature "Stage size" and at the end of the summary; 0 x 0 is not judged.
CompatibilityReport analyze_swf_tags(std::span<const swf::Tag> tags, std::uint16_t header_frame_count,
                                     std::uint32_t stage_width = 0, std::uint32_t stage_height = 0);
// Reads the file, then analyze_swf_data; "Failed to read file: ..." when it cannot be read.
std::expected<CompatibilityReport, std::string> analyze_swf_file(const std::filesystem::path& path);

// 0 for a sprite holding no sprite, else 1 + the deepest sprite directly inside it.
std::uint64_t sprite_nesting_depth(std::span<const swf::Tag> sprite_tags);

std::string_view content_type_label(SwfContentType type);
std::string_view content_type_name(SwfContentType type);
std::string_view conversion_mode_name(ConversionMode mode);
std::string_view support_level_name(SupportLevel level);

// The report as a JSON object, every object's keys in alphabetical order.
model::Json compatibility_report_to_json(const CompatibilityReport& report);

}  // namespace orvex::engine
