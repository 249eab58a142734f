#pragma once
// The sound of an SWF file as a WAV file (through FFmpeg, or natively for uncompressed
// stream sound), and the audio outputs of a job: WAV copy, MP3 encoding, MP3 side file.
#include "engine/media/ffmpeg_tool.hpp"
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "swf/reader.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvex::engine {

struct AudioBuffer {
    std::vector<float> samples;  // interleaved, nominally -1.0 to just under 1.0
    std::uint32_t sample_rate = 44100;
    std::uint16_t channels = 2;
    std::uint16_t bits_per_sample = 16;
};

// One parse of an SWF for all of its sound work: the bytes as given (FFmpeg reads a plain
// copy of them), the header and the parsed top-level tags. `file` must outlive the object,
// and so must the tags unless the object parsed them itself (`owned`).
struct SwfSound {
    std::span<const std::uint8_t> file;
    swf::Header header;
    std::span<const swf::Tag> tags;
    std::shared_ptr<const swf::Movie> owned;
    // Any top-level DefineSound or SoundStreamHead(2).
    bool has_audio() const;
};
// Fails with "Failed to decompress SWF: ..." or "Failed to parse SWF for audio: ...".
model::Result<SwfSound> read_swf_sound(std::span<const std::uint8_t> swf);
// The sound work of a file parsed before: its tags are borrowed, not parsed again.
SwfSound swf_sound_of(std::span<const std::uint8_t> file, const swf::Header& header, std::span<const swf::Tag> tags);

// True when the SWF's top-level tags declare any sound (DefineSound, SoundStreamHead(2));
// false also when the file cannot be read.
bool swf_has_audio(std::span<const std::uint8_t> swf);

// Lets FFmpeg decode the SWF's sound into a 48 kHz stereo 16-bit WAV at `wav`. Stream sound
// of any format FFmpeg knows, and event sounds started on the main timeline, mixed at the
// time of their frame. FFmpeg is located with `settings`; the two-argument form uses the
// default settings and is kept for callers that hold none.
model::Status extract_audio_via_ffmpeg(std::span<const std::uint8_t> swf, const std::filesystem::path& wav,
                                       const model::AppSettings& settings);
model::Status extract_audio_via_ffmpeg(std::span<const std::uint8_t> swf, const std::filesystem::path& wav);
model::Status extract_audio_via_ffmpeg(const SwfSound& sound, const std::filesystem::path& wav,
                                       const model::AppSettings& settings);

// Collects uncompressed stream sound (SoundStreamBlock after a SoundStreamHead) without
// FFmpeg. Compressed stream sound is refused: only FFmpeg decodes it.
model::Result<AudioBuffer> extract_stream_audio(std::span<const std::uint8_t> swf);
model::Result<AudioBuffer> extract_stream_audio(const SwfSound& sound);

// Writes a RIFF/PCM 16-bit WAV file of the buffer.
model::Status write_wav(const std::filesystem::path& path, const AudioBuffer& buffer);
// The same for samples already in 16-bit form.
model::Status write_wav_s16(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                            std::uint32_t sample_rate, std::uint16_t channels);

// The part of a PCM WAV file that starts `from_secs` in and lasts `length_secs`, in a new
// temporary WAV of the same layout; silence where the sound ends before that. With
// `keep_tail`, sound past that length is kept (the length is a least length).
model::Result<TempFile> cut_wav(const std::filesystem::path& wav, double from_secs, double length_secs,
                                bool keep_tail = false);

// MP3 (libmp3lame, 192 kb/s) of a WAV file, FFmpeg located with `settings`; ended, leaving
// no MP3, once `stop` is set.
model::Status encode_mp3(const std::filesystem::path& wav, const std::filesystem::path& mp3,
                         const model::AppSettings& settings, const std::atomic<bool>* stop = nullptr);
// The output of an audio-only job: the MP3 encoding, or a copy of the WAV.
model::Status finish_audio_output(const std::filesystem::path& wav, const std::filesystem::path& output, bool mp3,
                                  const model::AppSettings& settings, const std::atomic<bool>* stop = nullptr);
// The MP3 side file of a video output (its path with the extension "mp3"); gives that path.
model::Result<std::filesystem::path> export_mp3(const std::filesystem::path& wav,
                                                const std::filesystem::path& video_output,
                                                const model::AppSettings& settings);

}  // namespace orvex::engine
