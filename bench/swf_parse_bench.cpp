// SWF reading speed: decompression and full tag parsing of the public corpus's perf
// movies, and of a long shape-heavy movie made by the test writer. Throughput is reported
// in bytes of decompressed tag data per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "swf/decompress.hpp"
#include "swf/reader.hpp"

namespace {

using namespace orvex;

void read_whole(benchmark::State& state, const swf::Bytes& file) {
    const auto d = swf::decompress(file);
    if (!d) {
        state.SkipWithError(d.error().c_str());
        return;
    }
    std::size_t tags = 0;
    for (auto _ : state) {
        auto movie = swf::read_movie(file);
        if (!movie) {
            state.SkipWithError(movie.error().c_str());
            return;
        }
        tags = movie->tags.size();
        benchmark::DoNotOptimize(movie);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d->tag_data.size()));
    state.counters["tags"] = static_cast<double>(tags);
    state.counters["tag_MB"] = static_cast<double>(d->tag_data.size()) / 1e6;
}

void parse_only(benchmark::State& state, const swf::Bytes& file) {
    const auto d = swf::decompress(file);
    if (!d) {
        state.SkipWithError(d.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto tags = swf::parse_tags(d->tag_data, d->header.version);
        benchmark::DoNotOptimize(tags);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d->tag_data.size()));
}

// 3000 frames, each defining a 400-edge shape with gradient and solid fills and placing it.
swf::Bytes shape_heavy_movie(swf::Compression c) {
    test::SwfWriter w(10, 550, 400, 30.0);
    for (std::uint16_t f = 0; f < 3000; ++f) {
        test::ShapeBuilder s;
        const auto solid = s.add_fill(test::solid_fill({static_cast<std::uint8_t>(f), 40, 90, 255}));
        const auto grad = s.add_fill(test::radial_gradient({{0, {0, 0, 0, 255}}, {255, {255, 255, 255, 255}}}));
        const auto line = s.add_line(test::line_style(20, {0, 0, 0, 255}));
        s.move_to(0, 0).fill1(solid).line(line);
        for (int i = 0; i < 200; ++i) s.line_to((i % 20) * 500, (i / 20) * 400 + (f % 7));
        s.fill1(grad);
        for (int i = 0; i < 200; ++i) s.curve_to(i * 37 % 9000, i * 53 % 7000, i * 71 % 11000, i * 29 % 8000);
        w.add(s.build(static_cast<std::uint16_t>(f + 1), 3));
        w.place(static_cast<std::uint16_t>(f + 1), 1 + f % 10);
        w.show_frame();
    }
    return w.bytes(c);
}

void register_all() {
    if (const auto root = test::corpus_dir()) {
        for (const auto& e : std::filesystem::directory_iterator(*root / "perf")) {
            if (e.path().extension() != ".swf") continue;
            const auto raw = test::read_bytes(e.path());
            const swf::Bytes file(raw.begin(), raw.end());
            const std::string name = e.path().filename().string();
            benchmark::RegisterBenchmark(("read_movie/" + name).c_str(), read_whole, file)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("parse_tags/" + name).c_str(), parse_only, file)->Unit(benchmark::kMillisecond);
        }
    }
    for (auto c : {swf::Compression::None, swf::Compression::Zlib, swf::Compression::Lzma}) {
        const std::string form = c == swf::Compression::None ? "fws" : c == swf::Compression::Zlib ? "cws" : "zws";
        const swf::Bytes file = shape_heavy_movie(c);
        benchmark::RegisterBenchmark(("read_movie/shape_heavy_" + form).c_str(), read_whole, file)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("parse_tags/shape_heavy", parse_only, shape_heavy_movie(swf::Compression::None))
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
