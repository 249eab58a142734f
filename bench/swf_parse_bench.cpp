// SWF reading speed: decompression and full tag parsing of the public corpus's perf
// movies, and of a long shape-heavy movie made by the test writer. Throughput is reported
// in bytes of decompressed tag data per second; `peak_x` is the most memory one read held
// at once (C++ allocations), as a multiple of the decompressed size.
//
// The benchmarks run warm (many reads in one process). Before them, each form of the
// shape-heavy movie is also read once by a fresh process, as the desktop program opens a
// file: its time and the growth of its peak resident memory (VmHWM) are printed, with
// and without the allocator settings the program makes at start-up.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "engine/movie/swf_document.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "platform/process.hpp"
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
// one run; `tags` is what a successful run reports as its tag count. A caller that hands
// the file over (as the program does once it has read it) gets its own copy before the
// peak is taken, so the copy is not counted.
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
    const auto d = swf::decompress(file);
    if (!d) {
        state.SkipWithError(d.error().c_str());
        return;
    }
    std::size_t tags = 0;
    auto open = [&](swf::Bytes owned) {
        auto doc = engine::open_swf(std::move(owned));
        if (doc) tags = doc->movie.characters.size();
        benchmark::DoNotOptimize(doc);
        return doc.has_value();
    };
    for (auto _ : state) {
        state.PauseTiming();
        swf::Bytes copy = file;
        state.ResumeTiming();
        if (!open(std::move(copy))) {
            state.SkipWithError("the movie could not be opened");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d->tag_data.size()));
    state.counters["tags"] = static_cast<double>(tags);
    swf::Bytes copy = file;
    const std::size_t peak = peak_of([&] { open(std::move(copy)); });
    state.counters["peak_x"] = static_cast<double>(peak) / static_cast<double>(d->tag_data.size());
}

void parse_only(benchmark::State& state, const swf::Bytes& file) {
    auto d = swf::decompress(file);
    if (!d) {
        state.SkipWithError(d.error().c_str());
        return;
    }
    const auto data = std::make_shared<const swf::Bytes>(std::move(d->tag_data));
    for (auto _ : state) {
        auto tags = swf::parse_tags(data, *data, d->header.version);
        benchmark::DoNotOptimize(tags);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data->size()));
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

const char* form_name(swf::Compression c) {
    return c == swf::Compression::None ? "fws" : c == swf::Compression::Zlib ? "cws" : "zws";
}

// ---- fresh processes ---------------------------------------------------------------

// The allocator settings the desktop program makes at start-up: large blocks stay on the
// heap instead of being mapped and unmapped per read, and the heap grows in big steps.
void tune_allocator() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when absent.
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return 0;
}

// Starts the peak resident size (VmHWM) again from the current size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// In the child: reads the file, then opens it once ("read" or "open"); prints the seconds
// it took, the growth of the peak resident size (kB) and the decompressed tag size.
int fresh_child(const std::string& path, const std::string& mode, bool tuned) {
    if (tuned) tune_allocator();
    const auto raw = test::read_bytes(path);
    swf::Bytes file(raw.begin(), raw.end());
    const swf::Bytes kept = mode == "open" ? file : swf::Bytes();  // open_swf takes the file over
    const long rss_before = status_kb("VmRSS");
    reset_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    if (mode == "open") {
        auto doc = engine::open_swf(std::move(file));
        ok = doc.has_value();
    } else {
        auto movie = swf::read_movie(file);
        ok = movie.has_value();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long rss_growth = status_kb("VmHWM") - rss_before;
    const auto d = swf::decompress(kept.empty() ? file : kept);
    fmt::print("{} {} {}\n", seconds, rss_growth, d ? d->tag_data.size() : 0);
    return ok ? 0 : 1;
}

// Runs one fresh child per form and mode and prints what it measured.
void report_fresh(const std::string& self) {
    const auto dir = std::filesystem::temp_directory_path();
    fmt::print("fresh process, one read of the shape-heavy movie (MB/s, peak RSS growth / tag size):\n");
    for (auto c : {swf::Compression::None, swf::Compression::Zlib, swf::Compression::Lzma}) {
        const auto path = dir / fmt::format("orvex_parse_bench_{}.swf", form_name(c));
        {
            const swf::Bytes bytes = shape_heavy_movie(c);
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
        }
        for (const char* mode : {"read", "open"}) {
            for (const bool tuned : {false, true}) {
                std::vector<std::string> argv{self, "--fresh-child", path.string(), mode};
                if (tuned) argv.emplace_back("--tuned");
                auto run = platform::run_process(argv);
                double seconds = 0;
                long rss_kb = 0;
                std::size_t tag_bytes = 0;
                if (!run || run->status.code != 0 ||
                    std::sscanf(run->out.c_str(), "%lf %ld %zu", &seconds, &rss_kb, &tag_bytes) != 3) {
                    fmt::print("  {}/{}{}: failed\n", mode, form_name(c), tuned ? " tuned" : "");
                    continue;
                }
                fmt::print("  {:<5} {} {:<6} {:8.1f} MB/s  {:6.1f} ms  peak RSS +{:.1f} MB = {:.2f}x\n", mode,
                           form_name(c), tuned ? "tuned" : "", tag_bytes / seconds / 1e6, seconds * 1e3,
                           rss_kb / 1024.0, rss_kb * 1024.0 / static_cast<double>(tag_bytes));
            }
        }
        std::filesystem::remove(path);
    }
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
        const std::string form = form_name(c);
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
    if (argc >= 4 && std::strcmp(argv[1], "--fresh-child") == 0) {
        return fresh_child(argv[2], argv[3], argc >= 5 && std::strcmp(argv[4], "--tuned") == 0);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--no-fresh") == 0) {
        --argc;
        ++argv;
        argv[0] = argv[-1];
    } else {
        report_fresh(std::filesystem::read_symlink("/proc/self/exe").string());
    }
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
