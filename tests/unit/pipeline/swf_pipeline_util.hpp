#pragma once
// Helpers of the SWF pipeline tests: a stand-in frame source with a known picture, small
// movies from the test SWF writer, and read-back of outputs with ffprobe and FFmpeg.
#include "engine/media/encoder.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "pipeline/swf_frame_source.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvex::test {

using Rgba4 = std::array<std::uint8_t, 4>;

// Settles the one-time hardware-encoder probe as "none" (an FFmpeg that lists no
// encoders), so the runs use libx264 at once; the probe itself is the encoder's to test.
inline void use_software_h264() { engine::ensure_hw_encoders_probed("/bin/true"); }

// The stand-in picture: four quadrants, top-left red, top-right green, bottom-left blue,
// bottom-right transparent; a white bar at the top whose length grows with the frame, so
// encoders see motion.
inline constexpr Rgba4 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

inline render::RenderedFrame quadrant_frame(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    render::RenderedFrame f;
    f.width = w;
    f.height = h;
    f.frame = n;
    f.rgba.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            Rgba4 c = bottom ? (right ? kClear : kBlue) : (right ? kGreen : kRed);
            if (y < 2 && x < (n * 4) % w) c = {255, 255, 255, 255};
            std::copy(c.begin(), c.end(), f.rgba.begin() + (std::size_t{y} * w + x) * 4);
        }
    }
    return f;
}

// What the stand-in source did, for tests of the frame order.
struct SourceLog {
    std::mutex mutex;
    std::vector<std::string> calls;  // "reset", "prepare N", "render N"
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void add(std::string s) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(s));
    }
};

struct FakeMovie {
    std::uint32_t total = 5;
    std::chrono::milliseconds delay{0};     // per rendered frame
    std::optional<std::uint32_t> fail_at;   // render_frame(n) fails
    std::optional<std::uint32_t> short_at;  // render_frame(n) gives a frame of the wrong size
    bool fail_create = false;
    std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
};

class FakeSource final : public pipeline::SwfFrameSource {
public:
    FakeSource(FakeMovie m, std::uint32_t w, std::uint32_t h) : m_(std::move(m)), w_(w), h_(h) {}
    model::Status load_swf(std::vector<std::uint8_t>) override { return {}; }
    model::Status prepare_frame(std::uint32_t n) override {
        m_.log->add("prepare " + std::to_string(n));
        return {};
    }
    model::Result<render::RenderedFrame> render_frame(std::uint32_t n) override {
        m_.log->add("render " + std::to_string(n));
        if (m_.fail_at && *m_.fail_at == n) return model::fail(model::ConvertError::render("boom at " + std::to_string(n)));
        if (m_.delay.count() > 0) std::this_thread::sleep_for(m_.delay);
        if (m_.short_at && *m_.short_at == n) return quadrant_frame(w_, h_ / 2, n);
        return quadrant_frame(w_, h_, n);
    }
    void reset() override { m_.log->add("reset"); }
    std::uint32_t total_frames() const override { return m_.total; }

private:
    FakeMovie m_;
    std::uint32_t w_, h_;
};

inline pipeline::FrameSourceFactory fake_sources(FakeMovie m) {
    return [m](std::uint32_t w, std::uint32_t h) -> model::Result<std::unique_ptr<pipeline::SwfFrameSource>> {
        if (m.fail_create) return model::fail(model::ConvertError::render("no renderer"));
        return std::make_unique<FakeSource>(m, w, h);
    };
}

// A movie of `frames` frames with a `w` x `h` stage (one red rectangle); with `sound`, a
// 0.5 s tone started at frame 0.
inline std::vector<std::uint8_t> small_movie(std::uint16_t frames, std::uint32_t w, std::uint32_t h,
                                             bool sound = false, double fps = 10.0) {
    SwfWriter wr(10, w, h, fps);
    ShapeBuilder s;
    auto red = s.add_fill(solid_fill({255, 0, 0, 255}));
    s.rect(0, 0, static_cast<std::int32_t>(w) * 10, static_cast<std::int32_t>(h) * 10, red);
    wr.define_shape(1, s);
    if (sound) {
        const std::uint32_t rate = 22050, n = rate / 2;
        std::vector<std::uint8_t> pcm;
        for (std::uint32_t i = 0; i < n; ++i) {
            auto v = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440.0 * i / rate)));
            pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
        wr.add(swf::DefineSoundTag{2, {3, 2, true, false}, n, pcm});
    }
    wr.place(1, 1);
    for (std::uint16_t i = 0; i < frames; ++i) {
        if (sound && i == 0) wr.add(swf::StartSoundTag{2, {}});
        wr.show_frame();
    }
    return wr.bytes();
}

inline nlohmann::json ffprobe_json(const std::filesystem::path& file, std::vector<std::string> extra) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-of", "json", "file:" + file.string()});
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto r = platform::run_process(argv, opts);
    if (!r || !r->status.success()) return {};
    return nlohmann::json::parse(r->out, nullptr, false);
}

struct VideoFacts {
    std::string codec;
    std::uint32_t width = 0, height = 0;
    std::uint64_t frames = 0;
    bool has_audio = false;
};

inline VideoFacts video_facts(const std::filesystem::path& file) {
    VideoFacts f;
    auto j = ffprobe_json(file, {"-count_frames", "-show_entries",
                                 "stream=codec_type,codec_name,width,height,nb_read_frames"});
    if (!j.is_object() || !j.contains("streams")) return f;
    for (const auto& s : j["streams"]) {
        if (s.value("codec_type", "") == "video" && f.codec.empty()) {
            f.codec = s.value("codec_name", "");
            f.width = s.value("width", 0u);
            f.height = s.value("height", 0u);
            f.frames = std::stoull(s.value("nb_read_frames", std::string("0")));
        } else if (s.value("codec_type", "") == "audio") {
            f.has_audio = true;
        }
    }
    return f;
}

inline double audio_duration(const std::filesystem::path& file) {
    auto j = ffprobe_json(file, {"-show_entries", "format=duration"});
    if (!j.is_object() || !j.contains("format")) return 0;
    return std::stod(j["format"].value("duration", std::string("0")));
}

// Frame `index` of a video decoded to RGBA.
inline std::vector<std::uint8_t> decode_frame(const std::filesystem::path& file, std::uint32_t index) {
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto r = platform::run_process({"ffmpeg", "-v", "error", "-i", "file:" + file.string(), "-vf",
                                    "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", "-f", "rawvideo",
                                    "-pix_fmt", "rgba", "pipe:1"},
                                   opts);
    if (!r || !r->status.success()) return {};
    return {r->out.begin(), r->out.end()};
}

inline Rgba4 pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * w + x) * 4;
    if (at + 4 > rgba.size()) return {};
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

inline bool near(const Rgba4& a, const Rgba4& b, int tolerance = 40) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int(a[static_cast<std::size_t>(i)]) - int(b[static_cast<std::size_t>(i)])) > tolerance) {
            return false;
        }
    }
    return true;
}

}  // namespace orvex::test
