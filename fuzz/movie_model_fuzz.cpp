// libFuzzer target over the document model: the compatibility analysis of the raw bytes,
// and the bare bytes as a tag list through movie parsing (bitmap decoding included), frame
// graph compilation and the optimiser.
#include "engine/movie/frame_graph.hpp"
#include "engine/movie/frame_graph_optimizer.hpp"
#include "engine/movie/movie_parser.hpp"
#include "engine/movie/swf_analyzer.hpp"
#include "swf/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    std::span<const std::uint8_t> in(data, size);
    (void)engine::analyze_swf_data(in);
    auto list = swf::parse_tags_lenient(in, 10);
    auto movie = engine::parse_movie(list.tags, 550, 400, 24.0, 1);
    auto graph = engine::compile_frame_graph(movie);
    (void)engine::optimize_frame_graph(graph);
    return 0;
}
