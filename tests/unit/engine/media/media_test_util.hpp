#pragma once
// Helpers of the media tests: clips made with FFmpeg's lavfi sources, facts read back with
// ffprobe, stand-in FFmpeg scripts, synthetic RGBA frames.
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "platform/process.hpp"
#include "swf/reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex::test {

// Runs FFmpeg with `args` (after "-y -v error"); fails the test when it does not succeed.
inline void run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-y", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto r = platform::run_process(argv, opts);
    ASSERT_TRUE(r.has_value()) << "ffmpeg could not be started";
    ASSERT_TRUE(r->status.success()) << r->err;
}

struct StreamFacts {
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t frames = 0;  // counted by decoding
    bool has_audio = false;
    std::string audio_codec;
    std::uint32_t audio_rate = 0;
};

// The first video stream (frames counted by decoding) and the first audio stream of a file.
inline StreamFacts read_back(const std::filesystem::path& file) {
    StreamFacts f;
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto r = platform::run_process({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                    "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate", "-of",
                                    "json", "file:" + file.string()},
                                   opts);
    if (!r || !r->status.success()) return f;
    auto j = nlohmann::json::parse(r->out, nullptr, false);
    if (!j.is_object() || !j.contains("streams")) return f;
    for (const auto& s : j["streams"]) {
        const std::string type = s.value("codec_type", "");
        if (type == "video" && f.codec.empty()) {
            f.codec = s.value("codec_name", "");
            f.width = s.value("width", 0u);
            f.height = s.value("height", 0u);
            f.frames = std::stoull(s.value("nb_read_frames", std::string("0")));
        } else if (type == "audio" && !f.has_audio) {
            f.has_audio = true;
            f.audio_codec = s.value("codec_name", "");
            f.audio_rate = static_cast<std::uint32_t>(std::stoul(s.value("sample_rate", std::string("0"))));
        }
    }
    return f;
}

// An executable shell script standing in for FFmpeg.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// A frame whose colour changes with the index, so encoders see motion.
inline std::vector<std::uint8_t> test_frame(std::uint32_t w, std::uint32_t h, std::uint32_t index) {
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &rgba[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 4 + index * 8);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>(index * 10);
            p[3] = 255;
        }
    }
    return rgba;
}

// A one-second 48 kHz stereo tone as WAV.
inline std::filesystem::path make_tone_wav(const std::filesystem::path& path, double seconds = 1.0) {
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-ac",
                "2", "-c:a", "pcm_s16le", path.string()});
    return path;
}

// A movie that FFmpeg's own SWF writer made (at `path`), its tags written again by the test
// writer in the container form `c`.
inline std::vector<std::uint8_t> rewrite_swf(const std::filesystem::path& path, swf::Compression c) {
    auto parsed = swf::read_movie(read_bytes(path));
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) return {};
    const auto& h = parsed->header;
    SwfWriter w(h.version, h.width_px(), h.height_px(), h.frame_rate());
    for (const auto& t : parsed->tags) {
        if (!t.is<swf::EndTag>()) w.raw(t.code, encode_body(t.body, t.code));
    }
    return w.bytes(c);
}

}  // namespace orvex::test
