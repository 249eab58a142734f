#pragma once
// Reading the parsed tag list of one SWF movie into its document model: the character
// dictionary, the main timeline, per-frame JPEG snapshots and the embedded video frames.
// Reading never fails: a tag that cannot be used is skipped and logged.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/movie/movie.hpp"
#include "swf/tags.hpp"

namespace orvex::engine {

// `width` / `height` are the stage size in pixels, `frame_rate` the header's rate in
// frames per second and `header_frame_count` the count the header states (used when the
// tags hold no frame of their own).
ParsedMovie parse_movie(std::span<const swf::Tag> tags, std::uint32_t width, std::uint32_t height,
                        double frame_rate, std::uint32_t header_frame_count);
// The same from a tag list the model may take apart: records and payloads are moved into
// the model instead of copied, and the list is released.
ParsedMovie parse_movie(std::vector<swf::Tag>&& tags, std::uint32_t width, std::uint32_t height,
                        double frame_rate, std::uint32_t header_frame_count);

// The name a tag is counted under in the parse statistics.
// The deblocking flag of a Sorenson H.263 picture header; false for a header too short to hold it.
bool h263_packet_deblocks(std::span<const std::uint8_t> payload);

std::string_view statistics_name(const swf::Tag& tag);

// A short description of a tag for the tag-sequence log ("DefineShape(id=1, v=3, 4 records, 1 fills)").
std::string describe_tag(const swf::Tag& tag);

// A control tag as the frame dump prints it; empty for ShowFrame.
std::string describe_control(const ControlTag& tag);

// "ColorMap8(n)", "Rgb15", "Rgb32".
std::string lossless_format_text(swf::LosslessFormat format, std::uint8_t color_count);

}  // namespace orvex::engine
