#pragma once
// Helpers of the generic pipeline tests: small clips in every input container made with
// FFmpeg's lavfi sources, a run input for them, and pixels and facts read back.
#include "fixtures/test_support.hpp"
#include "model/records.hpp"
#include "pipeline/generic_pipeline.hpp"
#include "platform/process.hpp"
#include "unit/engine/media/media_test_util.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex::test {

inline constexpr std::uint32_t kClipWidth = 64;
inline constexpr std::uint32_t kClipHeight = 48;
inline constexpr std::uint32_t kClipFrames = 10;
inline constexpr double kClipFps = 25.0;

struct Container {
    const char* ext;
    std::vector<std::string> codec_args;  // video and audio encoders
    const char* video_codec;              // what ffprobe calls the clip's video
};

// One clip kind per input container of the converter.
inline const std::vector<Container>& input_containers() {
    static const std::vector<Container> all = {
        {"flv", {"-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "44100"}, "flv1"},
        {"avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}, "mpeg4"},
        {"mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, "h264"},
        {"m4v", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}, "h264"},
        {"webm", {"-c:v", "libvpx", "-c:a", "libopus"}, "vp8"},
        {"mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, "h264"},
        {"mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, "h264"},
        {"wmv", {"-c:v", "wmv2", "-c:a", "wmav2"}, "wmv2"},
    };
    return all;
}

inline std::string clip_duration() { return std::to_string(kClipFrames / kClipFps); }

// A 64x48, 25 fps, 10-frame clip (a moving test pattern) in the container, with a tone
// when `audio` is set.
inline std::filesystem::path make_clip(const std::filesystem::path& dir, const Container& c, bool audio,
                                       const std::string& name = "clip") {
    auto path = dir / (name + "." + c.ext);
    std::vector<std::string> args{"-f", "lavfi", "-i",
                                  "testsrc2=size=64x48:rate=25:duration=" + clip_duration()};
    if (audio) {
        for (auto a : {"-f", "lavfi", "-i"}) args.emplace_back(a);
        args.push_back("sine=frequency=440:sample_rate=44100:duration=" + clip_duration());
    }
    for (std::size_t i = 0; i < c.codec_args.size(); i += 2) {
        if (!audio && c.codec_args[i] == "-c:a") continue;
        if (!audio && c.codec_args[i] == "-ar") continue;
        args.push_back(c.codec_args[i]);
        args.push_back(c.codec_args[i + 1]);
    }
    args.emplace_back("-t");
    args.push_back(clip_duration());
    args.push_back(path.string());
    run_ffmpeg(args);
    return path;
}

// A clip from any lavfi graph, encoded with `codec_args`.
inline std::filesystem::path make_lavfi_clip(const std::filesystem::path& path, const std::string& graph,
                                             const std::vector<std::string>& codec_args) {
    std::vector<std::string> args{"-f", "lavfi", "-i", graph};
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.push_back(path.string());
    run_ffmpeg(args);
    return path;
}

// What the probe would say of a clip made above.
inline model::SwfInfo clip_probe(const std::filesystem::path& path, bool audio) {
    model::SwfInfo p;
    p.id = "probe";
    p.file_path = path;
    p.file_name = path.filename().string();
    std::error_code ec;
    p.file_size = std::filesystem::file_size(path, ec);
    p.width = kClipWidth;
    p.height = kClipHeight;
    p.fps = kClipFps;
    p.total_frames = kClipFrames;
    auto kind = model::detect_input_format(path);
    p.version = kind ? static_cast<std::uint8_t>(*kind) : 0;
    p.has_audio = audio;
    p.duration_secs = kClipFrames / kClipFps;
    return p;
}

// A run of `input` with the settings, writing into `out_dir`, reporting into one job.
inline pipeline::GenericRoute run_input(const std::filesystem::path& input, const model::SwfInfo& probe,
                                        model::ConvertSettings settings, const std::filesystem::path& out_dir) {
    pipeline::GenericRoute in;
    settings.output_dir = out_dir;
    in.request.settings = std::move(settings);
    in.request.input_path = input;
    in.probe = probe;
    in.request.app_settings.output_dir = out_dir;
    in.request.ctx.job_id = "job-1";
    in.request.ctx.jobs = std::make_shared<pipeline::JobList>();
    model::ConversionJob job;
    job.id = "job-1";
    job.status = model::JobStatus::Running;
    in.request.ctx.jobs->jobs.push_back(job);
    in.request.control = std::make_shared<pipeline::PipelineControl>();
    return in;
}

// ffprobe's streams and format of a file, frames counted.
inline nlohmann::json probe_json(const std::filesystem::path& file) {
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto r = platform::run_process({"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of",
                                    "json", "file:" + file.string()},
                                   opts);
    if (!r || !r->status.success()) return {};
    return nlohmann::json::parse(r->out, nullptr, false);
}

// The RGBA pixels of an image file (or of frame `index` of a video).
inline std::vector<std::uint8_t> decode_rgba(const std::filesystem::path& file, int index = 0) {
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto r = platform::run_process({"ffmpeg", "-v", "error", "-i", "file:" + file.string(), "-vf",
                                    "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", "-f",
                                    "rawvideo", "-pix_fmt", "rgba", "pipe:1"},
                                   opts);
    if (!r || !r->status.success()) return {};
    return {r->out.begin(), r->out.end()};
}

// Every frame of a video as RGBA frames of w x h.
inline std::vector<std::vector<std::uint8_t>> decode_all_rgba(const std::filesystem::path& file, std::uint32_t w,
                                                              std::uint32_t h) {
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto r = platform::run_process(
        {"ffmpeg", "-v", "error", "-i", "file:" + file.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"}, opts);
    std::vector<std::vector<std::uint8_t>> frames;
    const std::size_t size = std::size_t{w} * h * 4;
    if (!r || !r->status.success()) return frames;
    for (std::size_t pos = 0; pos + size <= r->out.size(); pos += size) {
        frames.emplace_back(r->out.begin() + static_cast<std::ptrdiff_t>(pos),
                            r->out.begin() + static_cast<std::ptrdiff_t>(pos + size));
    }
    return frames;
}

// The pixel at (x, y) of an RGBA buffer of width w.
inline std::array<int, 4> rgba_at(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t x,
                                std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * w + x) * 4;
    if (i + 3 >= rgba.size()) return {-1, -1, -1, -1};
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// The files of a folder, sorted by name.
inline std::vector<std::filesystem::path> folder_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace orvex::test
