// The render corpus: every test movie run for its ticks on the CPU renderer and compared
// with its reference image (PSNR over RGB composited on white, share of channel values
// within tolerance). Prints one line per file and a summary; fails only when a file listed
// in tests/corpus_expected.txt falls more than 1 dB below its recorded figure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "engine/frames/frame_ops_codec.hpp"
#include "fixtures/test_support.hpp"
#include "render/cpu/cpu_renderer.hpp"
#include "render/render_engine.hpp"

namespace orvex::render {
namespace {

namespace fs = std::filesystem;

// Scores each movie in the manifest on up to eight threads, then reports from the main thread. A
// worker takes the next free index, and run_test decodes the reference, plays the movie in an
// engine of its own and lets compare fill in the Score. Each result goes into the slot of its own
// index, so the scores need no lock, but they may be read only after the join. A movie that fails
// keeps a PSNR of 0, which still counts in the summary and against a recorded figure.
struct Score {
    std::string dir;
    double psnr = 0.0;
    double within = 0.0;
    bool in_scope = true;
    std::string error;
};

// Treats the colour as not premultiplied: c = 100 with a = 51 gives 20 + 204 = 224. At alpha 0 the
// result is 255 for every c, so colour hidden under full transparency cannot cause a difference.
double blend_on_white(std::uint8_t c, std::uint8_t a) { return c * (a / 255.0) + 255.0 * (1.0 - a / 255.0); }

// The loop is bounded by the expected image alone, so actual must hold at least as many bytes in
// the same row order.
void compare(const RenderedFrame& actual, const engine::RgbaImage& expected, double tolerance, Score& s) {
    double se = 0.0;
    std::size_t within = 0, total = 0;
    for (std::size_t i = 0; i + 3 < expected.rgba.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = blend_on_white(actual.rgba[i + c], actual.rgba[i + 3]) -
                             blend_on_white(expected.rgba[i + c], expected.rgba[i + 3]);
            se += d * d;
            within += std::abs(d) <= tolerance ? 1 : 0;
            ++total;
        }
    }
    const double mse = total ? se / static_cast<double>(total) : 0.0;
    // Identical images have no error to divide by and get the fixed figure 99. Otherwise a
    // difference of 8 in every channel gives an mse of 64 and about 30.1 dB.
    s.psnr = mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    s.within = total ? static_cast<double>(within) / static_cast<double>(total) : 0.0;
}

Score run_test(const fs::path& corpus, const nlohmann::json& t) {
    Score s;
    s.dir = t.at("dir").get<std::string>();
    const auto flags = t.value("flags", nlohmann::json::array());
    const bool flagged = std::any_of(flags.begin(), flags.end(), [](const nlohmann::json& f) {
        return f == "blend_mode" || f == "filters";
    });
    // Being out of scope only keeps a movie out of the median and minimum; it is still run,
    // printed and held to a recorded figure.
    s.in_scope = !(t.value("uses_default_font", false) || t.value("input_events", false) || flagged);
    const fs::path dir = corpus / s.dir;
    const auto& image = t.at("images").at(0);
    auto expected = engine::decode_image_file(dir / image.at("png").get<std::string>());
    if (!expected) {
        s.error = "reference unreadable: " + expected.error();
        return s;
    }
    // The renderer takes its size from the reference, so that compare can walk both images with
    // one index.
    RenderEngine engine(std::make_unique<SwfCpuRenderer>(expected->width, expected->height));
    const auto bytes = test::read_bytes(dir / t.value("swf", std::string("test.swf")));
    if (auto st = engine.load_swf(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); !st) {
        s.error = st.error().message();
        return s;
    }
    const std::uint32_t ticks = std::max(1, t.value("ticks", 1));
    // At least 1, because it is the divisor of the modulo below.
    const std::uint32_t total = std::max<std::uint32_t>(1, engine.total_frames());
    std::uint32_t frame = 0;
    // Every tick is prepared in order, wrapping at the end: 7 ticks of a 5-frame movie prepare 0 1
    // 2 3 4 0 1, and frame 1 is rendered.
    for (std::uint32_t tick = 0; tick < ticks; ++tick) {
        frame = tick % total;
        (void)engine.prepare_frame(frame);
    }
    auto frame_image = engine.render_frame(frame);
    if (!frame_image) {
        s.error = frame_image.error().message();
        return s;
    }
    const double tolerance = std::max(8.0, image.value("tolerance", 0.0));
    compare(*frame_image, *expected, tolerance, s);
    return s;
}

// "dir psnr" per line; '#' starts a comment.
std::map<std::string, double> expected_figures() {
    std::map<std::string, double> out;
    std::ifstream in(fs::path(ORVEX_SOURCE_DIR) / "tests" / "corpus_expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string dir;
        double psnr = 0;
        // A line without both fields is skipped, and a repeated dir keeps its last figure.
        if (ls >> dir >> psnr) out[dir] = psnr;
    }
    return out;
}

TEST(RenderCorpus, ReferenceImagesAndRecordedProgress) {
    const auto corpus_root = test::corpus_dir();
    if (!corpus_root || !fs::exists(*corpus_root / "render" / "manifest.json")) {
        GTEST_SKIP() << "render corpus not present";
    }
    const fs::path corpus = *corpus_root / "render";
    const auto manifest = nlohmann::json::parse(test::read_file(corpus / "manifest.json"));
    const auto& tests = manifest.contains("tests") ? manifest.at("tests") : manifest;
    std::vector<Score> scores(tests.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // hardware_concurrency may return 0 when the number is unknown, so the lower bound guarantees
    // one worker.
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned w = 0; w < count; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < tests.size(); i = next++) scores[i] = run_test(corpus, tests[i]);
        });
    }
    for (auto& w : workers) w.join();

    std::vector<double> in_scope;
    for (const auto& s : scores) {
        std::printf("%-70s %6.2f dB  %5.1f%%  %s%s\n", s.dir.c_str(), s.psnr, 100.0 * s.within,
                    s.in_scope ? "" : "(out of scope) ", s.error.c_str());
        if (s.in_scope) in_scope.push_back(s.psnr);
    }
    if (!in_scope.empty()) {
        std::sort(in_scope.begin(), in_scope.end());
        const std::size_t n = in_scope.size();
        // Needs the sorted order: of four values it averages those at 1 and 2, of five it takes
        // the one at 2.
        const double median = n % 2 ? in_scope[n / 2] : (in_scope[n / 2 - 1] + in_scope[n / 2]) / 2.0;
        const auto good = std::count_if(in_scope.begin(), in_scope.end(), [](double p) { return p >= 30.0; });
        std::printf("in-scope %zu: median %.1f dB, min %.1f dB, %td >= 30 dB; all %zu\n", n, median, in_scope.front(),
                    good, scores.size());
    }
    for (const auto& [dir, figure] : expected_figures()) {
        auto it = std::find_if(scores.begin(), scores.end(), [&](const Score& s) { return s.dir == dir; });
        if (it == scores.end()) continue;  // a file of the held-back half
        EXPECT_GE(it->psnr, figure - 1.0) << dir << " fell below its recorded " << figure << " dB";
    }
}

}  // namespace
}  // namespace orvex::render
