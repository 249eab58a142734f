// The sound of an SWF file: stream sound and event sounds of the main timeline.
#include "engine/media/audio.hpp"

#include "engine/media/encoder_args.hpp"
#include "engine/media/ffmpeg_tool.hpp"
#include "platform/logging.hpp"
#include "swf/reader.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <map>
#include <system_error>

namespace orvex::engine {

namespace fs = std::filesystem;
using model::ConvertError;
using model::fail;
using model::Status;

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::audio");
    return logger;
}

// Has to agree with the "48000" and "2" arguments given to FFmpeg below, since decoded samples are
// mixed without further conversion.
constexpr std::uint32_t kMixRate = 48000;
constexpr std::uint16_t kMixChannels = 2;
// Decoding an SWF's sound takes seconds; a run beyond this is stuck.
constexpr platform::Millis kDecodeTimeLimit{10 * 60 * 1000};
// A mix of event sounds holds at most one hour (loop counts come from the file).
constexpr std::size_t kMaxMixFrames = std::size_t{3600} * kMixRate;
// One hour of 16-bit stereo is 3600 * 48000 * 2 * 2 = 691,200,000 bytes. It also serves as the
// output limit for a single decode.
constexpr std::size_t kMaxPcmBytes = kMaxMixFrames * kMixChannels * 2;

// A stream head counts even if no sound block follows, so a positive answer does not promise
// samples; extraction checks its result again.
bool is_sound_tag(const swf::Tag& t) { return t.is<swf::DefineSoundTag>() || t.is<swf::SoundStreamHeadTag>(); }

// One FFmpeg run of the audio extraction, with its failures as Audio errors.
model::Result<ToolRun> run_audio_ffmpeg(const FfmpegTools& tools, const std::vector<std::string>& args,
                                        std::size_t max_stdout = 1 << 20) {
    ToolRunOptions opts;
    opts.timeout = kDecodeTimeLimit;
    opts.max_stdout = max_stdout;
    auto run = run_tool(tools, FfmpegProgram::Ffmpeg, args, {model::ErrorKind::Audio, "Failed to run ffmpeg: "},
                        opts);
    if (!run) return fail(run.error());
    // Tested before the exit status so that a run out of time gets its own message and not that of
    // an ordinary FFmpeg failure.
    if (run->timed_out) return fail(ConvertError::audio("ffmpeg audio extraction failed: no result in time"));
    if (!run->status.success()) return fail(ConvertError::audio("ffmpeg audio extraction failed: " + run->error_text()));
    return std::move(*run);
}

// Runs FFmpeg on `input` and takes its sound as 48 kHz stereo 16-bit samples.
model::Result<std::vector<std::int16_t>> decode_to_pcm(const FfmpegTools& tools, const std::string& input,
                                                       std::vector<std::string> input_options = {}) {
    std::vector<std::string> argv{"-nostdin", "-loglevel", "error"};
    // FFmpeg applies options to the file that follows them, so input options such as "-f flv" must
    // stand before "-i".
    argv.insert(argv.end(), input_options.begin(), input_options.end());
    argv.emplace_back("-i");
    argv.push_back(input);
    for (const char* a : {"-vn", "-f", "s16le", "-acodec", "pcm_s16le", "-ar", "48000", "-ac", "2", "pipe:1"}) {
        argv.emplace_back(a);
    }
    auto run = run_audio_ffmpeg(tools, argv, kMaxPcmBytes);
    if (!run) return fail(run.error());
    // The integer division drops an odd last byte.
    std::vector<std::int16_t> pcm(run->out.size() / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        // Joins the bytes low first whatever the host's byte order. The unsigned casts prevent
        // sign extension from spoiling the other byte: 0x34, 0xFF gives 0xFF34, or -204.
        pcm[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(run->out[2 * i]) |
                                           (static_cast<std::uint8_t>(run->out[2 * i + 1]) << 8));
    }
    return pcm;
}

// One DefineSound as a one-tag FLV file, whose audio tag header byte is the SWF sound
// format byte: FFmpeg decodes every sound format from it.
std::optional<std::vector<std::uint8_t>> sound_as_flv(const swf::DefineSoundTag& s) {
    std::span<const std::uint8_t> data(s.data);
    if (s.format.format == static_cast<std::uint8_t>(swf::SoundFormat::Mp3)) {
        if (data.size() < 2) return std::nullopt;
        // MP3 data in a DefineSound starts with a two-byte seek value that is not part of the MP3
        // frames, so it must not reach the decoder.
        data = data.subspan(2);  // seek samples
    }
    // An FLV tag stores its size in 24 bits, and that size includes the format byte, hence the
    // extra 1.
    if (data.empty() || data.size() + 1 > 0xFFFFFF) return std::nullopt;
    const auto size = static_cast<std::uint32_t>(data.size() + 1);
    // The 9-byte FLV header, with the flag for audio only, followed by the four-byte zero that
    // stands for the size of the tag before the first.
    std::vector<std::uint8_t> flv{'F', 'L', 'V', 1, 0x04, 0, 0, 0, 9, 0, 0, 0, 0};
    auto be24 = [&](std::uint32_t v) {
        flv.push_back(static_cast<std::uint8_t>(v >> 16));
        flv.push_back(static_cast<std::uint8_t>(v >> 8));
        flv.push_back(static_cast<std::uint8_t>(v));
    };
    flv.push_back(8);  // audio tag
    be24(size);
    // Timestamp 0, then its extension byte and a stream id of 0; the whole sound travels in this
    // single tag.
    be24(0);
    flv.push_back(0);
    be24(0);
    // Format takes the upper four bits, rate the next two, then one bit each for 16-bit and
    // stereo: format 2 at rate 3 in 16-bit stereo gives 0x2F.
    flv.push_back(static_cast<std::uint8_t>((s.format.format << 4) | (s.format.rate << 2) |
                                            (s.format.is_16_bit ? 2 : 0) | (s.format.is_stereo ? 1 : 0)));
    flv.insert(flv.end(), data.begin(), data.end());
    // The closing size counts the 11-byte tag header as well, high byte first: 100 data bytes make
    // size 101 and this value 112.
    const std::uint32_t prev = size + 11;
    for (int shift = 24; shift >= 0; shift -= 8) flv.push_back(static_cast<std::uint8_t>(prev >> shift));
    return flv;
}

// The size of the sample data of a WAV file: the "data" chunk, found by walking the RIFF
// chunks of its first kilobytes. 0 when there is none.
std::uint64_t wav_data_size(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4096];
    in.read(head, sizeof head);
    // A file shorter than the buffer puts the stream in a failed state, but gcount still tells how
    // much arrived.
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n < 12 || std::string_view(head, 4) != "RIFF" || std::string_view(head + 8, 4) != "WAVE") return 0;
    auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(head[at + i]);
        return v;
    };
    std::size_t at = 12;
    while (at + 8 <= n) {
        const std::uint32_t size = le32(at + 4);
        // Gives the size stated in the chunk header without comparing it with the file's length;
        // the caller only asks whether it is zero.
        if (std::string_view(head + at, 4) == "data") return size;
        at += 8 + size + (size & 1);
    }
    return 0;
}

// One start or stop entry from the main timeline. The frame is the number of ShowFrame tags before
// it, so the first frame is 0.
struct EventStart {
    std::size_t frame = 0;
    std::uint16_t sound_id = 0;
    swf::SoundInfo info;
};

// All event sounds of a movie together mix at most this many sample frames (the counts
// and loops come from the file).
constexpr std::size_t kMixBudgetFrames = 16 * kMaxMixFrames;

// Adds `sound` (48 kHz stereo) into `mix` from sample frame `at`, honouring in and out
// points and loops; stops at `stop` (sample frames) when given. Gives the sample frame
// where the sound ends; `budget` shrinks by the frames mixed.
std::size_t mix_in(std::vector<std::int32_t>& mix, std::span<const std::int16_t> sound, std::size_t at,
                   const swf::SoundInfo& info, std::size_t stop, std::size_t& budget) {
    const std::size_t frames = sound.size() / kMixChannels;
    auto to_mix_rate = [](std::uint32_t pos44) {
        // SWF counts in and out points in 44.1 kHz samples, so 44100 becomes sample frame 48000.
        return static_cast<std::size_t>(static_cast<double>(pos44) * kMixRate / 44100.0);
    };
    std::size_t in = info.in_point ? std::min(frames, to_mix_rate(*info.in_point)) : 0;
    std::size_t out = info.out_point ? std::min(frames, to_mix_rate(*info.out_point)) : frames;
    // An empty range adds nothing and leaves the budget alone. Returning here also keeps the
    // modulo below from dividing by zero.
    if (out <= in) return at;
    // A missing loop count and a count of zero both mean that the sound plays once.
    const std::size_t loops = info.loop_count && *info.loop_count > 0 ? *info.loop_count : 1;
    const std::size_t end = std::min(stop, kMaxMixFrames);
    // The shortest limit wins: a range of 48000 frames looped 3 times from 0 with a stop at 96000
    // gives 96000, two of the three loops. The comparison of end and at keeps the unsigned
    // subtraction from wrapping.
    const std::size_t length = std::min({(out - in) * loops, end > at ? end - at : 0, budget});
    budget -= length;
    if (mix.size() < (at + length) * kMixChannels) mix.resize((at + length) * kMixChannels, 0);
    for (std::size_t i = 0; i < length; ++i) {
        // Wraps within the chosen range: with in = 100 and out = 400, step 300 reads frame 100
        // again.
        const std::size_t src = in + i % (out - in);
        for (std::size_t c = 0; c < kMixChannels; ++c) {
            auto& m = mix[(at + i) * kMixChannels + c];
            m = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(std::int64_t{m} + sound[src * kMixChannels + c], INT32_MIN, INT32_MAX));
        }
    }
    return at + length;
}

// Stream sound (through FFmpeg on the uncompressed copy) and event sounds, mixed.
Status extract_mixed(const SwfSound& sound, const FfmpegTools& tools,
                     const std::vector<EventStart>& events, const fs::path& wav) {
    // Sums stay in 32 bits and are clipped to 16 only at the end. 30000 + 20000 - 25000 gives
    // 25000, while clipping at each step would leave 7767.
    std::vector<std::int32_t> mix;
    const bool has_stream = std::any_of(sound.tags.begin(), sound.tags.end(),
                                        [](const swf::Tag& t) { return t.is<swf::SoundStreamHeadTag>(); });
    if (has_stream) {
        auto fws = uncompressed_swf_temp(sound.file);
        if (!fws) return fail(ConvertError::audio("Failed to write temp SWF: " + fws.error().message()));
        auto pcm = decode_to_pcm(tools, ffmpeg_input_arg(fws->path()));
        // A stream that cannot be decoded fails the whole extraction, whereas an event sound that
        // fails is logged and left out.
        if (!pcm) return fail(pcm.error());
        // The stream sound forms the base of the mix and starts at sample 0.
        mix.assign(pcm->begin(), pcm->end());
    }

    std::map<std::uint16_t, const swf::DefineSoundTag*> sounds;
    for (const auto& t : sound.tags) {
        // The first definition of an id wins. The map points into the tags, which must stay in
        // place during the mix.
        if (auto* s = t.get<swf::DefineSoundTag>()) sounds.emplace(s->id, s);
    }
    std::map<std::uint16_t, std::vector<std::int16_t>> decoded;
    // For each sound id, the sample frame at which its most recently started instance ends.
    std::map<std::uint16_t, std::size_t> playing_until;
    std::size_t budget = kMixBudgetFrames;
    // A zero frame rate would be a divisor below, so 24 is used instead.
    const double fps = sound.header.frame_rate() > 0 ? sound.header.frame_rate() : 24.0;
    auto frame_to_sample = [&](std::size_t frame) {
        // Frame 12 at 24 frames per second is half a second, or sample frame 24000.
        return static_cast<std::size_t>(std::llround(static_cast<double>(frame) / fps * kMixRate));
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        // Stop entries play nothing themselves; the forward search below uses them to cut off
        // earlier starts.
        if (e.info.sync_stop) continue;
        auto it = sounds.find(e.sound_id);
        if (it == sounds.end()) continue;
        if (!decoded.contains(e.sound_id)) {
            auto flv = sound_as_flv(*it->second);
            std::vector<std::int16_t> pcm;
            if (flv) {
                if (auto tmp = temp_file_with(*flv, "flv")) {
                    auto got = decode_to_pcm(tools, ffmpeg_input_arg(tmp->path()), {"-f", "flv"});
                    if (got) {
                        pcm = std::move(*got);
                    } else {
                        log().warn("[Audio] Sound id={} ({}) could not be decoded: {}", e.sound_id,
                                   swf::sound_format_name(it->second->format.format), got.error().message());
                    }
                }
            }
            // A failed decode is stored as an empty entry, so a sound started many times is tried
            // and logged only once.
            decoded.emplace(e.sound_id, std::move(pcm));
        }
        const auto& pcm = decoded[e.sound_id];
        if (pcm.empty()) continue;
        const std::size_t at = frame_to_sample(e.frame);
        // "No multiple": not started again while an instance still plays.
        if (e.info.sync_no_multiple && playing_until[e.sound_id] > at) continue;
        // A later "stop" start of the same sound ends this one.
        std::size_t stop = static_cast<std::size_t>(-1);
        // Events are in timeline order, so the first later stop for this id is the nearest one.
        // Without one, stop keeps its maximum value and sets no limit.
        for (std::size_t k = i + 1; k < events.size(); ++k) {
            if (events[k].sound_id == e.sound_id && events[k].info.sync_stop) {
                stop = frame_to_sample(events[k].frame);
                break;
            }
        }
        // The stored end already reflects loops, stops and limits, so the "no multiple" test
        // compares with when the sound really ends.
        playing_until[e.sound_id] = mix_in(mix, pcm, at, e.info, stop, budget);
    }
    // Reached when neither the stream nor an event sound left any samples in the mix.
    if (mix.empty()) return fail(ConvertError::audio("ffmpeg produced empty audio output"));
    std::vector<std::int16_t> out(mix.size());
    std::transform(mix.begin(), mix.end(), out.begin(),
                   [](std::int32_t v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); });
    return write_wav_s16(wav, out, kMixRate, kMixChannels);
}

}  // namespace

model::Result<SwfSound> read_swf_sound(std::span<const std::uint8_t> swf) {
    auto d = swf::open_tag_stream(swf::swf_payload(swf));
    if (!d) return fail(ConvertError::audio("Failed to decompress SWF: " + d.error()));
    // A tag stream that broke off partway is refused as well, so no sound is taken from an
    // incomplete tag list.
    if (d->stream_error) return fail(ConvertError::audio("Failed to decompress SWF: " + *d->stream_error));
    auto shared = swf::share_tag_data(std::move(*d));
    auto tags = swf::parse_tags(shared.owner, shared.tags, d->header.version);
    if (!tags) return fail(ConvertError::audio("Failed to parse SWF for audio: " + tags.error()));
    // The movie takes over the owner of the tag data along with the tags, so both live equally
    // long.
    auto movie = std::make_shared<const swf::Movie>(swf::Movie{d->header, std::move(*tags), std::move(shared.owner)});
    SwfSound sound = swf_sound_of(swf, movie->header, movie->tags);
    // The sound refers to the movie's tags, and this pointer keeps them alive. The file bytes
    // still belong to the caller and must outlast the result.
    sound.owned = std::move(movie);
    return sound;
}

SwfSound swf_sound_of(std::span<const std::uint8_t> file, const swf::Header& header, std::span<const swf::Tag> tags) {
    // With a null owner nothing here extends lifetimes: the caller has to keep the file bytes and
    // the tags alive while the result is in use.
    return SwfSound{file, header, tags, nullptr};
}

bool SwfSound::has_audio() const { return std::any_of(tags.begin(), tags.end(), is_sound_tag); }

bool swf_has_audio(std::span<const std::uint8_t> swf) {
    auto sound = read_swf_sound(swf);
    // A file that cannot be read or parsed is reported as having no sound.
    return sound && sound->has_audio();
}

Status extract_audio_via_ffmpeg(std::span<const std::uint8_t> swf, const fs::path& wav) {
    return extract_audio_via_ffmpeg(swf, wav, model::AppSettings::defaults());
}

Status extract_audio_via_ffmpeg(std::span<const std::uint8_t> swf, const fs::path& wav,
                                const model::AppSettings& settings) {
    auto sound = read_swf_sound(swf);
    // The cause of a read failure is not passed on; the caller gets the same message as for a file
    // without sound.
    if (!sound) return fail(ConvertError::audio("No audio stream in SWF"));
    return extract_audio_via_ffmpeg(*sound, wav, settings);
}

Status extract_audio_via_ffmpeg(const SwfSound& sound, const fs::path& wav, const model::AppSettings& settings) {
    if (!sound.has_audio()) return fail(ConvertError::audio("No audio stream in SWF"));
    const auto tools = FfmpegTools::locate(settings);

    // Sounds started on the main timeline, by id or (StartSound2) by their class name.
    std::map<std::string, std::uint16_t> classes;
    // Class names are gathered in a pass of their own, so a StartSound2 can refer to a name whose
    // SymbolClass tag comes later in the file.
    for (const auto& t : sound.tags) {
        if (auto* c = t.get<swf::SymbolClassTag>()) {
            for (const auto& e : c->symbols) classes.emplace(e.name, e.id);
        }
    }
    std::vector<EventStart> events;
    std::size_t frame = 0;
    for (const auto& t : sound.tags) {
        if (t.is<swf::ShowFrameTag>()) ++frame;
        if (auto* s = t.get<swf::StartSoundTag>()) events.push_back({frame, s->sound_id, s->info});
        if (auto* s = t.get<swf::StartSound2Tag>()) {
            // A class name that no SymbolClass tag binds is ignored, not treated as an error.
            if (auto it = classes.find(s->class_name); it != classes.end()) {
                events.push_back({frame, it->second, s->info});
            }
        }
    }

    // Without event sounds no mix is needed, and FFmpeg writes the WAV directly in the same rate,
    // channels and sample format as the mixed path.
    if (events.empty()) {
        auto fws = uncompressed_swf_temp(sound.file);
        if (!fws) return fail(ConvertError::audio("Failed to write temp SWF: " + fws.error().message()));
        auto run =
            run_audio_ffmpeg(tools, {"-nostdin", "-y", "-i", ffmpeg_input_arg(fws->path()), "-vn", "-acodec",
                              "pcm_s16le", "-ar", "48000", "-ac", "2", "-loglevel", "warning", ffmpeg_output_arg(wav)});
        if (!run) return fail(run.error());
    } else if (auto mixed = extract_mixed(sound, tools, events, wav); !mixed) {
        return mixed;
    }
    std::error_code ec;
    // A missing file shows up through ec. The usual PCM WAV header takes 44 bytes, but it can be
    // longer, so the size of the data chunk is checked too.
    auto size = fs::file_size(wav, ec);
    // FFmpeg ends with success and a header-only file when it found no sound to decode.
    if (ec || size < 44 || wav_data_size(wav) == 0) {
        return fail(ConvertError::audio("ffmpeg produced empty audio output"));
    }
    log().info("[Audio] Extracted via ffmpeg -> {} ({} bytes)", wav.string(), size);
    return {};
}

model::Result<AudioBuffer> extract_stream_audio(std::span<const std::uint8_t> swf) {
    auto sound = read_swf_sound(swf);
    if (!sound) return fail(std::move(sound.error()));
    return extract_stream_audio(*sound);
}

// Collects samples directly from uncompressed stream blocks, without running FFmpeg. Event sounds
// are not included, and the stream's own rate and channel count are kept.
model::Result<AudioBuffer> extract_stream_audio(const SwfSound& sound) {
    AudioBuffer buffer;
    std::vector<std::int16_t> pcm;
    std::optional<swf::SoundStreamFormat> head;
    std::optional<std::uint8_t> compressed;
    for (const auto& t : sound.tags) {
        if (auto* h = t.get<swf::SoundStreamHeadTag>()) {
            // Each block is read in the format of the latest head before it; a block ahead of any
            // head is skipped because its format is unknown.
            head = h->stream;
            buffer.sample_rate = h->stream.sample_rate();
            buffer.channels = h->stream.is_stereo ? 2 : 1;
        } else if (auto* b = t.get<swf::SoundStreamBlockTag>(); b && head) {
            const auto fmt = static_cast<swf::SoundFormat>(head->format);
            if (fmt != swf::SoundFormat::UncompressedNativeEndian &&
                fmt != swf::SoundFormat::UncompressedLittleEndian) {
                // Remembered only to explain an empty result; if other blocks supplied samples,
                // the call still succeeds.
                compressed = head->format;
                continue;
            }
            const std::size_t bytes_per_sample = head->is_16_bit ? 2 : 1;
            const std::size_t frame_bytes = bytes_per_sample * buffer.channels;
            // Only whole frames are taken, which also keeps the two-byte reads in range: 10 bytes
            // of 16-bit stereo give 2 frames and the last 2 bytes are dropped.
            const std::size_t frames = b->data.size() / frame_bytes;
            for (std::size_t i = 0; i < frames * buffer.channels; ++i) {
                if (head->is_16_bit) {
                    pcm.push_back(static_cast<std::int16_t>(b->data[2 * i] | (b->data[2 * i + 1] << 8)));
                } else {
                    // 8-bit samples are unsigned with silence at 128, so 128 becomes 0, 0 becomes
                    // -32768 and 255 becomes 32512.
                    pcm.push_back(static_cast<std::int16_t>((static_cast<int>(b->data[i]) - 128) << 8));
                }
            }
        }
    }
    if (pcm.empty()) {
        if (compressed) {
            return fail(ConvertError::audio(fmt::format("Stream sound in {} format needs FFmpeg to be decoded",
                                                        swf::sound_format_name(*compressed))));
        }
        return fail(ConvertError::audio("No audio data found in SWF"));
    }
    buffer.samples.resize(pcm.size());
    // Scales to floats from -1 up to just below 1: -32768 gives -1 and 16384 gives 0.5.
    std::transform(pcm.begin(), pcm.end(), buffer.samples.begin(), [](std::int16_t v) { return v / 32768.0f; });
    return buffer;
}

}  // namespace orvex::engine
