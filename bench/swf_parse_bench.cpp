// SWF reading speed: decompression and full tag parsing of the public corpus's perf
// movies, and of a long shape-heavy movie made by the test writer. Throughput is reported
// in bytes of decompressed tag data per second; `peak_x` is the most memory one read held
// at once (C++ allocations), as a multiple of the decompressed size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "engine/movie/swf_document.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "swf/decompress.hpp"
#include "swf/reader.hpp"

// Every C++ allocation is counted, so a benchmark can report the peak a call reaches.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t live = g_live += malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void counted_free(void* p) {
    if (p == nullptr) return;
    g_live -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace orvex;

// The peak of live allocations while `f` runs, above what was live before it.
template <class F>
std::size_t peak_of(F&& f) {
    const std::size_t before = g_live.load();
    g_peak = before;
    f();
    return g_peak.load() - before;
}

// Times `read` (which returns whether it succeeded) over the file and reports the peak of
// one run; `tags` is what a successful run reports as its tag count.
template <class Read>
void timed_read(benchmark::State& state, const swf::Bytes& file, Read read) {
    const auto d = swf::decompress(file);
    if (!d) {
        state.SkipWithError(d.error().c_str());
        return;
    }
    std::size_t tags = 0;
    for (auto _ : state) {
        if (!read(tags)) {
            state.SkipWithError("the movie could not be read");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d->tag_data.size()));
    state.counters["tags"] = static_cast<double>(tags);
    state.counters["tag_MB"] = static_cast<double>(d->tag_data.size()) / 1e6;
    const std::size_t peak = peak_of([&] { read(tags); });
    state.counters["peak_x"] = static_cast<double>(peak) / static_cast<double>(d->tag_data.size());
}

void read_whole(benchmark::State& state, const swf::Bytes& file) {
    timed_read(state, file, [&](std::size_t& tags) {
        auto movie = swf::read_movie(file);
        if (movie) tags = movie->tags.size();
        benchmark::DoNotOptimize(movie);
        return movie.has_value();
    });
}

// The whole opening of a movie: validation, analysis and the document model from one parse.
void open_document(benchmark::State& state, const swf::Bytes& file) {
    timed_read(state, file, [&](std::size_t& tags) {
        auto doc = engine::open_swf(file);
        if (doc) tags = doc->movie.characters.size();
        benchmark::DoNotOptimize(doc);
        return doc.has_value();
    });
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
        benchmark::RegisterBenchmark(("open_swf/shape_heavy_" + form).c_str(), open_document, file)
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
