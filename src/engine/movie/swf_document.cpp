/*
 * Turns SWF bytes into one SwfDocument by running the loader, the analyser and the movie parser
 * over a single tag list, and passes a loader error on unchanged.
 */
#include "engine/movie/swf_document.hpp"

#include "engine/movie/movie_parser.hpp"

namespace orvex::engine {

model::Result<SwfDocument> open_swf(std::vector<std::uint8_t> bytes) {
    auto parsed = SwfRuntime::load_parsed(std::move(bytes));
    if (!parsed) return model::fail(std::move(parsed.error()));
    const swf::Header& h = parsed->header;
    SwfDocument doc;
    doc.report = analyze_swf_tags(parsed->tags, h.frame_count, h.width_px(), h.height_px());
    // The tags are moved away here, so the analysis above has to read them first.
    doc.movie = parse_movie(std::move(parsed->tags), h.width_px(), h.height_px(), h.frame_rate(), h.frame_count);
    doc.runtime = std::move(parsed->runtime);
    return doc;
}

model::Result<SwfDocument> open_swf_file(const std::filesystem::path& path) {
    auto bytes = read_swf_file(path);
    if (!bytes) return model::fail(model::ConvertError::swf_parse("Failed to read file: " + bytes.error()));
    return open_swf(std::move(*bytes));
}

}  // namespace orvex::engine
