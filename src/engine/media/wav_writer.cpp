// WAV files written by the program, and the audio outputs made from them with FFmpeg.
#include "engine/media/audio.hpp"
#include "engine/media/encoder_args.hpp"
#include "engine/media/ffmpeg_tool.hpp"
#include "engine/media/output_target.hpp"
#include "platform/whole_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>
#include <system_error>

namespace orvex::engine {

namespace fs = std::filesystem;
using model::ConvertError;
using model::fail;
using model::Status;

namespace {

// An MP3 encode of any WAV the program makes ends well within this.
constexpr platform::Millis kMp3TimeLimit{30 * 60 * 1000};

// Appends the low byte first, the order WAV fields and samples use, whatever the machine's own
// byte order. A sample of -2 arrives as 0xFFFE and is stored as FE FF.
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Writes a 44-byte header followed by the samples, which are interleaved when there are several
// channels. `samples.size()` counts the values of all channels together, not sample frames. The
// path is truncated on opening, so a write that fails later leaves a partial file there.
Status write_wav_s16(const fs::path& path, std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                     std::uint16_t channels) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        // The stream itself gives no cause, so errno is used, with EIO standing in when errno is
        // 0; an error code of 0 would read as success.
        return fail(ConvertError::io_at("Cannot write WAV file", path,
                                        std::error_code(errno ? errno : EIO, std::system_category())));
    }
    const auto n = static_cast<std::uint32_t>(samples.size());  // sizes are kept modulo 2^32
    std::string header;
    header += "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
    // data chunk's header make 36. With 1000 samples it is 2036, and the data size below is 2000.
    put_u32(header, 2 * n + 36);
    header += "WAVEfmt ";
    put_u32(header, 16);
    // Format tag 1 is plain integer PCM, which needs no more than the 16-byte fmt body declared
    // above.
    put_u16(header, 1);
    put_u16(header, channels);
    put_u32(header, sample_rate);
    // Bytes per second, then bytes per sample frame: 44100 Hz stereo gives 176400 and 4.
    put_u32(header, sample_rate * channels * 2);
    put_u16(header, static_cast<std::uint16_t>(channels * 2));
    put_u16(header, 16);
    header += "data";
    put_u32(header, 2 * n);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    // Little-endian samples, written in slices.
    std::string chunk;
    constexpr std::size_t kSlice = 1 << 16;
    // Each slice holds up to 65536 samples (128 KiB), so a long sound is never held a second time
    // in full. A failed write ends the loop, and the check after the flush reports it.
    for (std::size_t i = 0; i < samples.size() && out; i += kSlice) {
        chunk.clear();
        const std::size_t end = std::min(samples.size(), i + kSlice);
        for (std::size_t k = i; k < end; ++k) put_u16(chunk, static_cast<std::uint16_t>(samples[k]));
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    out.flush();
    if (!out) {
        const std::error_code ec(errno ? errno : EIO, std::system_category());
        return fail(ConvertError::audio(
            fmt::format("Cannot write WAV file {}: {}", path.string(), model::os_error_text(ec))));
    }
    return {};
}

namespace {

// Where the samples of a PCM WAV file lie and how they are laid out.
struct WavLayout {
    std::string fmt;  // the body of the "fmt " chunk
    // Offset from the start of the file; 0 means no data chunk was found, as the first chunk can
    // only start at byte 12.
    std::uint64_t data_at = 0;
    std::uint64_t data_size = 0;
    std::uint32_t rate = 0;
    std::uint16_t block = 0;  // bytes per sample frame
};

// Walks the chunks within the first 4096 bytes. The fmt chunk must lie there whole and come before
// the data chunk; of the data chunk only the 8-byte header has to be there.
std::optional<WavLayout> read_wav_layout(std::ifstream& in, std::uint64_t file_size) {
    char head[4096];
    in.read(head, sizeof head);
    const auto n = static_cast<std::size_t>(in.gcount());
    // A file shorter than 4096 bytes sets the end and fail bits. Unless they are cleared, the
    // caller's later seek and reads on this stream fail.
    in.clear();
    if (n < 12 || std::string_view(head, 4) != "RIFF" || std::string_view(head + 8, 4) != "WAVE") return std::nullopt;
    // Builds a little-endian number from its highest byte down: 44 AC 00 00 becomes 0xAC44, or
    // 44100. It checks no bounds, so callers must keep `at + bytes` within the `n` bytes read.
    auto le = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(head[at + static_cast<std::size_t>(i)]);
        return v;
    };
    WavLayout w;
    std::size_t at = 12;
    while (at + 8 <= n) {
        const std::uint32_t size = le(at + 4, 4);
        const std::string_view id(head + at, 4);
        // The minimum of 16 keeps the rate (4 bytes into the body) and the block size (12 bytes
        // in) inside the chunk. The whole body is kept so that a cut can repeat the format
        // exactly.
        if (id == "fmt " && size >= 16 && at + 8 + size <= n) {
            w.fmt.assign(head + at + 8, size);
            w.rate = le(at + 12, 4);
            w.block = static_cast<std::uint16_t>(le(at + 20, 2));
        } else if (id == "data") {
            // The declared size is limited to what the file holds: with data at 44 in a file of
            // 1044 bytes, a claim of 5000 becomes 1000. The inner min keeps the subtraction from
            // wrapping below zero.
            w.data_at = at + 8;
            // A size FFmpeg could not fill in (a pipe) runs to the end of the file.
            w.data_size = std::min<std::uint64_t>(size, file_size - std::min<std::uint64_t>(file_size, w.data_at));
            if (size == 0 || size == 0xFFFFFFFFu) w.data_size = file_size - std::min<std::uint64_t>(file_size, w.data_at);
            break;
        }
        // Chunks are padded to an even length that their size field does not count: a size of 27
        // moves on by 8 + 27 + 1 = 36 bytes.
        at += 8 + std::size_t{size} + (size & 1);
    }
    // A zero block size must be refused here, because the cut divides by it.
    if (w.fmt.empty() || w.data_at == 0 || w.rate == 0 || w.block == 0) return std::nullopt;
    return w;
}

}  // namespace

// Copies a stretch of the sound into a new temporary WAV of the same format, without re-encoding.
// `length_secs` is the exact length, filled up with silence where the sound ends early; with
// `keep_tail` it is only a minimum, and a longer remainder is kept whole.
model::Result<TempFile> cut_wav(const fs::path& wav, double from_secs, double length_secs, bool keep_tail) {
    std::error_code ec;
    const auto file_size = fs::file_size(wav, ec);
    if (ec) return fail(ConvertError::audio("Cannot read the sound: " + ec.message()));
    std::ifstream in(wav, std::ios::binary);
    auto layout = in ? read_wav_layout(in, file_size) : std::nullopt;
    if (!layout) return fail(ConvertError::audio("Cannot cut the sound: not a PCM WAV file: " + wav.string()));
    const WavLayout& w = *layout;
    // Rounds to whole sample frames, so a cut never splits one and swaps channels: 1.5 s at 44100
    // Hz is frame 66150. Negative, infinite and NaN times count as 0.
    auto frames_at = [&](double secs) {
        return static_cast<std::uint64_t>(std::llround(std::max(0.0, std::isfinite(secs) ? secs : 0.0) * w.rate));
    };
    const std::uint64_t available = w.data_size / w.block;
    // A start beyond the end is pulled back to it, which keeps `available - first` from wrapping;
    // the result is then all silence.
    const std::uint64_t first = std::min(frames_at(from_secs), available);
    // WAV sizes are 32-bit: the cut stays below 4 GiB.
    const std::uint64_t least = keep_tail ? std::max(frames_at(length_secs), available - first) : frames_at(length_secs);
    // The 64 bytes held back leave room for what the RIFF size counts besides the samples, 36
    // bytes with a 16-byte fmt body.
    const std::uint64_t wanted = std::min<std::uint64_t>(least, (0xFFFFFFFFull - 64) / w.block);
    // For a 10 s sound at 44100 Hz cut from 8 s for 5 s, `wanted` is 220500 frames and `copied`
    // 88200; the other 132300 become silence.
    const std::uint64_t copied = std::min(wanted, available - first);
    const std::uint64_t bytes = wanted * w.block;

    auto out_file = TempFile::create("wav");
    if (!out_file) return fail(out_file.error());
    std::ofstream out(out_file->path(), std::ios::binary | std::ios::trunc);
    std::string header = "RIFF";
    put_u32(header, static_cast<std::uint32_t>(4 + 8 + w.fmt.size() + 8 + bytes));
    header += "WAVEfmt ";
    put_u32(header, static_cast<std::uint32_t>(w.fmt.size()));
    header += w.fmt;
    header += "data";
    put_u32(header, static_cast<std::uint32_t>(bytes));
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    in.seekg(static_cast<std::streamoff>(w.data_at + first * w.block));
    std::vector<char> buffer(1 << 20);
    std::uint64_t written = 0;
    while (written < copied * w.block && in && out) {
        const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(copied * w.block - written, buffer.size()));
        in.read(buffer.data(), step);
        // A short read drops this step and leaves `written` where it was, so the silence below
        // fills the gap and the data still has the length the header declares.
        if (in.gcount() != step) break;
        out.write(buffer.data(), step);
        written += static_cast<std::uint64_t>(step);
    }
    // Silence after the end of the sound, so the sound lasts as long as the picture.
    std::fill(buffer.begin(), buffer.end(), 0);
    while (written < bytes && out) {
        const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(bytes - written, buffer.size()));
        out.write(buffer.data(), step);
        written += static_cast<std::uint64_t>(step);
    }
    out.flush();
    if (!out) {
        const std::error_code ec(errno ? errno : EIO, std::system_category());
        return fail(ConvertError::audio(
            fmt::format("Cannot write the cut sound {}: {}", out_file->path().string(), model::os_error_text(ec))));
    }
    return std::move(*out_file);
}

// Scales by 32767 and cuts towards zero: 0.5 becomes 16383, -1.0 becomes -32767 and -1.5 is
// clamped to -32768. NaN and infinite samples become 0, since converting them to an integer is
// undefined.
Status write_wav(const fs::path& path, const AudioBuffer& buffer) {
    std::vector<std::int16_t> pcm(buffer.samples.size());
    std::transform(buffer.samples.begin(), buffer.samples.end(), pcm.begin(), [](float s) {
        double v = std::isfinite(s) ? static_cast<double>(s) * 32767.0 : 0.0;
        return static_cast<std::int16_t>(std::trunc(std::clamp(v, -32768.0, 32767.0)));
    });
    return write_wav_s16(path, pcm, buffer.sample_rate, buffer.channels);
}

// Runs FFmpeg and waits for it to end, by itself, through `stop` or at the time limit. An existing
// file at `mp3` is overwritten (-y), and -nostdin keeps FFmpeg from reading the program's input.
Status encode_mp3(const fs::path& wav, const fs::path& mp3, const model::AppSettings& settings,
                  const std::atomic<bool>* stop) {
    ToolRunOptions opts;
    opts.timeout = kMp3TimeLimit;
    opts.stop = stop;
    auto run = run_tool(FfmpegTools::locate(settings), FfmpegProgram::Ffmpeg,
                        {"-nostdin", "-y", "-i", ffmpeg_input_arg(wav), "-vn", "-codec:a", "libmp3lame", "-b:a", "192k",
                         "-loglevel", "warning", ffmpeg_output_arg(mp3)},
                        {model::ErrorKind::Audio, "Failed to run ffmpeg for MP3: "}, opts);
    if (!run) return fail(run.error());
    // A failed encode leaves no MP3 behind; a file error is told with its path and cause.
    std::error_code ec;
    if (run->stopped) {
        fs::remove(mp3, ec);
        return fail(ConvertError::audio("ffmpeg MP3 encode stopped"));
    }
    if (run->timed_out) {
        fs::remove(mp3, ec);
        return fail(ConvertError::audio(
            fmt::format("ffmpeg MP3 encode failed: no result within {} minutes", kMp3TimeLimit.count() / 60000)));
    }
    // Looked for before the exit status, so that a file error gives its specific cause instead of
    // the general failure message below.
    if (auto io = ffmpeg_file_error(run->error_text(), mp3)) {
        fs::remove(mp3, ec);
        return fail(*io);
    }
    if (!run->status.success()) {
        fs::remove(mp3, ec);
        return fail(ConvertError::audio("ffmpeg MP3 encode failed: " + run->error_text()));
    }
    if (auto gone = missing_output_error(mp3)) return fail(*gone);
    auto size = fs::file_size(mp3, ec);
    // A successful exit is not enough: an output of 0 bytes, or one whose size cannot be read,
    // counts as failure too.
    if (ec || size == 0) {
        fs::remove(mp3, ec);
        return fail(ConvertError::audio("ffmpeg produced empty MP3"));
    }
    return {};
}

namespace {

// The WAV's bytes as the whole output: a file of the usual mode that appears complete, or
// nothing at all (a full disk or a removed folder leaves no truncated file).
Status copy_wav_whole(const fs::path& wav, const fs::path& output) {
    // The path passed in picks the wording: "write" for the output, "read" for anything else.
    auto failed = [&](const fs::path& at, std::error_code ec) {
        return fail(ConvertError::audio(fmt::format("Failed to copy WAV: cannot {} {}: {}",
                                                    at == output ? "write" : "read", at.string(),
                                                    model::os_error_text(ec))));
    };
    std::ifstream in(wav, std::ios::binary);
    if (!in) return failed(wav, std::error_code(errno ? errno : EIO, std::system_category()));
    auto out = platform::WholeFile::create(output);
    if (!out) return failed(output, out.error());
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        // The last read usually comes up short and sets the fail bit, yet its bytes still count,
        // so the count decides here and not the stream's state.
        if (got == 0) break;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
        if (auto w = out->write({bytes, got}); !w) return failed(output, w.error());
    }
    // Reaching the end also stops the loop, so only `bad()` marks a real read error. It must be
    // checked before the commit, or a partly read sound would be put in place as complete.
    if (in.bad()) return failed(wav, std::error_code(EIO, std::system_category()));
    if (auto done = out->commit(); !done) return failed(output, done.error());
    return {};
}

}  // namespace

// `stop` reaches only the MP3 encode; a WAV copy runs to its end. The source WAV is left in place
// either way.
Status finish_audio_output(const fs::path& wav, const fs::path& output, bool mp3, const model::AppSettings& settings,
                           const std::atomic<bool>* stop) {
    if (mp3) return encode_mp3(wav, output, settings, stop);
    return copy_wav_whole(wav, output);
}

// Puts the MP3 beside the video under the same name, "clip.mp4" giving "clip.mp3", and returns
// that path. No stop flag is passed on.
model::Result<fs::path> export_mp3(const fs::path& wav, const fs::path& video_output,
                                   const model::AppSettings& settings) {
    fs::path mp3 = video_output;
    mp3.replace_extension("mp3");
    if (auto st = encode_mp3(wav, mp3, settings); !st) return fail(st.error());
    return mp3;
}

}  // namespace orvex::engine
