// orvex-render FILE.swf [--ticks N] [--size WxH] [--renderer cpu|gpu] -o out.png
// Runs the movie for N ticks as a player would (the root timeline loops, every sprite
// instance advances one frame per tick from its placement) and writes the last frame.
#include "engine/frames/frame_ops_codec.hpp"
#include "render/render_engine.hpp"
#include "swf/decompress.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Filled by parse_args. A width and height of 0 mean that no --size was given, and an empty
// renderer that the environment is left as it is.
struct Options {
    std::string input;
    std::string output;
    std::uint32_t ticks = 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string renderer;
};

int usage() {
    std::fprintf(stderr, "usage: orvex-render FILE.swf [--ticks N] [--size WxH] [--renderer cpu|gpu] -o out.png\n");
    return 2;
}

// True only if the whole text is a decimal number that fits 32 bits: "", "+5", "12x" and
// 4294967296 all fail. `out` may already be changed when "12x" fails, so callers drop the result.
bool parse_u32(std::string_view s, std::uint32_t& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

// An option that comes last without its value matches no branch and ends in the final else, as do
// an unknown option and a second input file. A repeated option keeps its last value.
std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--ticks" && has_value) {
            if (!parse_u32(argv[++i], o.ticks) || o.ticks == 0) return std::nullopt;
        } else if (a == "--size" && has_value) {
            const std::string_view v = argv[++i];
            const auto x = v.find('x');
            // The split is at the first "x": "640x480" gives 640 and 480, while "640x480x2" fails
            // on "480x2". The npos test must come first, since x + 1 would wrap to 0.
            if (x == std::string_view::npos || !parse_u32(v.substr(0, x), o.width) ||
                !parse_u32(v.substr(x + 1), o.height) || o.width == 0 || o.height == 0) {
                return std::nullopt;
            }
        } else if (a == "--renderer" && has_value) {
            o.renderer = argv[++i];
            if (o.renderer != "cpu" && o.renderer != "gpu") return std::nullopt;
        } else if (a == "-o" && has_value) {
            o.output = argv[++i];
        } else if (!a.starts_with("-") && o.input.empty()) {
            o.input = a;
        } else {
            return std::nullopt;
        }
    }
    if (o.input.empty() || o.output.empty()) return std::nullopt;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    auto opts = parse_args(argc, argv);
    if (!opts) return usage();
    std::ifstream in(opts->input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "orvex-render: cannot read %s\n", opts->input.c_str());
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Zero can only mean that --size was absent, because parse_args refuses a zero size. The
    // movie's own header then gives the size, and 550x400 stands in if it cannot be read or has a
    // zero side.
    if (opts->width == 0) {
        auto d = orvex::swf::decompress(orvex::swf::swf_payload(bytes));
        opts->width = d ? d->header.width_px() : 0;
        opts->height = d ? d->header.height_px() : 0;
        if (opts->width == 0 || opts->height == 0) opts->width = 550, opts->height = 400;
    }
    // Set before the engine is created, so that the choice is already in the environment then; the
    // 1 replaces an existing value.
    if (!opts->renderer.empty()) setenv("ORVEX_RENDERER", opts->renderer.c_str(), 1);

    auto engine = orvex::render::RenderEngine::create(opts->width, opts->height);
    if (!engine) {
        std::fprintf(stderr, "orvex-render: %s\n", engine.error().message().c_str());
        return 1;
    }
    auto& e = **engine;
    // The bytes are moved away here, so the header has to be read before this call.
    if (auto loaded = e.load_swf(std::move(bytes)); !loaded) {
        std::fprintf(stderr, "orvex-render: %s\n", loaded.error().message().c_str());
        return 1;
    }
    // At least 1, as the modulo below would otherwise divide by zero.
    const std::uint32_t total = e.total_frames() == 0 ? 1 : e.total_frames();
    std::uint32_t frame = 0;
    // Every tick is prepared in order, not just the last, because sprites advance with each one.
    // With 3 frames and 5 ticks the frames are 0, 1, 2, 0, 1, and frame 1 is rendered.
    for (std::uint32_t t = 0; t < opts->ticks; ++t) {
        frame = t % total;  // the root timeline loops
        if (auto prepared = e.prepare_frame(frame); !prepared) {
            std::fprintf(stderr, "orvex-render: %s\n", prepared.error().message().c_str());
            return 1;
        }
    }
    auto rendered = e.render_frame(frame);
    if (!rendered) {
        std::fprintf(stderr, "orvex-render: %s\n", rendered.error().message().c_str());
        return 1;
    }
    if (auto written = orvex::engine::write_png_file(opts->output, rendered->rgba.data(), rendered->width,
                                                     rendered->height);
        !written) {
        std::fprintf(stderr, "orvex-render: %s\n", written.error().message().c_str());
        return 1;
    }
    return 0;
}
