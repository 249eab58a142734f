// WAV files written by the program, and the audio outputs made from them with FFmpeg.
#include "engine/media/audio.hpp"
#include "engine/media/encoder_args.hpp"
#include "model/settings_file.hpp"
#include "platform/process.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

namespace orvex::engine {

namespace fs = std::filesystem;
using model::ConvertError;
using model::fail;
using model::Status;

namespace {

// An MP3 encode of any WAV the program makes ends well within this.
constexpr platform::Millis kMp3TimeLimit{30 * 60 * 1000};

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

Status write_wav_s16(const fs::path& path, std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                     std::uint16_t channels) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(ConvertError::io_errno(errno ? errno : EIO));
    const auto n = static_cast<std::uint32_t>(samples.size());  // sizes are kept modulo 2^32
    std::string header;
    header += "RIFF";
    put_u32(header, 2 * n + 36);
    header += "WAVEfmt ";
    put_u32(header, 16);
    put_u16(header, 1);
    put_u16(header, channels);
    put_u32(header, sample_rate);
    put_u32(header, sample_rate * channels * 2);
    put_u16(header, static_cast<std::uint16_t>(channels * 2));
    put_u16(header, 16);
    header += "data";
    put_u32(header, 2 * n);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    // Little-endian samples, written in slices.
    std::string chunk;
    constexpr std::size_t kSlice = 1 << 16;
    for (std::size_t i = 0; i < samples.size() && out; i += kSlice) {
        chunk.clear();
        const std::size_t end = std::min(samples.size(), i + kSlice);
        for (std::size_t k = i; k < end; ++k) put_u16(chunk, static_cast<std::uint16_t>(samples[k]));
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    out.flush();
    if (!out) return fail(ConvertError::audio(std::error_code(errno ? errno : EIO, std::system_category()).message()));
    return {};
}

Status write_wav(const fs::path& path, const AudioBuffer& buffer) {
    std::vector<std::int16_t> pcm(buffer.samples.size());
    std::transform(buffer.samples.begin(), buffer.samples.end(), pcm.begin(), [](float s) {
        double v = std::isfinite(s) ? static_cast<double>(s) * 32767.0 : 0.0;
        return static_cast<std::int16_t>(std::trunc(std::clamp(v, -32768.0, 32767.0)));
    });
    return write_wav_s16(path, pcm, buffer.sample_rate, buffer.channels);
}

Status encode_mp3(const fs::path& wav, const fs::path& mp3, const model::AppSettings& settings) {
    platform::RunOptions opts;
    opts.timeout = kMp3TimeLimit;
    auto run = platform::run_process(
        {model::resolve_ffmpeg_path(settings).string(), "-y", "-i", ffmpeg_input_arg(wav), "-vn", "-codec:a",
         "libmp3lame", "-b:a", "192k", "-loglevel", "warning", ffmpeg_output_arg(mp3)},
        opts);
    if (!run) {
        return fail(tool_start_error(run.error(),
                                     ConvertError::audio("Failed to run ffmpeg for MP3: " + run.error().message())));
    }
    if (run->timed_out) {
        return fail(ConvertError::audio(
            fmt::format("ffmpeg MP3 encode failed: no result within {} minutes", kMp3TimeLimit.count() / 60000)));
    }
    if (!run->status.success()) {
        return fail(ConvertError::audio("ffmpeg MP3 encode failed: " + std::string(swf::trim_blanks(swf::utf8_lossy(run->err)))));
    }
    std::error_code ec;
    auto size = fs::file_size(mp3, ec);
    if (ec || size == 0) return fail(ConvertError::audio("ffmpeg produced empty MP3"));
    return {};
}

Status finish_audio_output(const fs::path& wav, const fs::path& output, bool mp3, const model::AppSettings& settings) {
    if (mp3) return encode_mp3(wav, output, settings);
    std::error_code ec;
    fs::copy_file(wav, output, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ConvertError::audio("Failed to copy WAV: " + ec.message()));
    return {};
}

model::Result<fs::path> export_mp3(const fs::path& wav, const fs::path& video_output,
                                   const model::AppSettings& settings) {
    fs::path mp3 = video_output;
    mp3.replace_extension("mp3");
    if (auto st = encode_mp3(wav, mp3, settings); !st) return fail(st.error());
    return mp3;
}

}  // namespace orvex::engine
