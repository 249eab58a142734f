#pragma once
// The seventeen output formats with their display names and file extensions.
#include "model/json_fwd.hpp"
#include "model/settings.hpp"

#include <span>
#include <string_view>

namespace orvex::model {

struct OutputFormatEntry {
    OutputFormat format;
    std::string_view name;  // display name
    std::string_view ext;   // file extension without the dot
};

// The catalogue in reply order.
std::span<const OutputFormatEntry> output_format_catalogue();
// The file extension of a format ("avi" for avi_alpha, "mpg" for mpeg, "png" for png_seq).
std::string_view extension_of(OutputFormat f);
bool is_image_sequence(OutputFormat f);
bool is_audio_only(OutputFormat f);
// The reply of get_output_formats: objects with members ext, id, name.
Json output_formats_json();

}  // namespace orvex::model
