#pragma once
// Opening one SWF movie for conversion or preview: one read of the file, one decompression
// and one tag parse give the validated file facts, the compatibility analysis and the
// document model together.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/movie/movie.hpp"
#include "engine/movie/swf_analyzer.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "model/convert_error.hpp"

namespace orvex::engine {

struct SwfDocument {
    SwfRuntime runtime;          // the file's bytes and header facts, as SwfRuntime::load gives them
    CompatibilityReport report;  // as analyze_swf_data gives it
    ParsedMovie movie;           // as parse_movie gives it
};

// Fails as SwfRuntime::load does.
model::Result<SwfDocument> open_swf(std::vector<std::uint8_t> bytes);
// Reads the file first (bounded like every SWF read); a read failure is a SwfParse error
// "Failed to read file: " + the system's text.
model::Result<SwfDocument> open_swf_file(const std::filesystem::path& path);

}  // namespace orvex::engine
