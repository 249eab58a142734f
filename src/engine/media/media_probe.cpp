/*
 * Finds the picture size, frame rate, duration, frame count and sound of an input file by asking
 * FFmpeg's tools. probe_media_input checks the file, makes an uncompressed copy of an SWF and runs
 * ffprobe, whose JSON probe_facts reduces to one video and one audio stream. If that fails for
 * whatever reason, "ffmpeg -i" runs and parse_ffmpeg_input_text reads similar facts from its
 * messages; both ways end in a MediaProbe. probe_streams is a separate route that lists the facts
 * of the single streams. The small readers report an unreadable value as 0 or nullopt, and the
 * functions that run the tools decide whether that is fatal.
 */
#include "engine/media/media_probe.hpp"
#include "model/json.hpp"

#include "engine/media/encoder_args.hpp"
#include "engine/media/ffmpeg_tool.hpp"
#include "model/settings_file.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "platform/process.hpp"
#include "swf/decompress.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace orvex::engine {

namespace fs = std::filesystem;
using model::ConvertError;
using model::fail;
using model::Json;

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::media_probe");
    return logger;
}

// ffprobe and "ffmpeg -i" only read headers; a tool that takes longer is stuck.
constexpr platform::Millis kProbeTimeLimit{30000};

// The other options keep their defaults, so a probe is listed in the process registry and its
// standard output is limited to 1 MiB.
ToolRunOptions probe_options() {
    ToolRunOptions opts;
    opts.timeout = kProbeTimeLimit;
    return opts;
}

// A decimal number making up the whole text (blanks around it allowed).
std::optional<double> read_decimal(std::string_view text) {
    text = swf::trim_blanks(text);
    // from_chars accepts a leading minus but no plus, so "+25" has to lose its sign first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Text left over, as in "25fps", makes the whole value invalid. The isfinite test is needed
    // because from_chars also reads "inf" and "nan".
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Digits only: a sign, a blank or a value above 4294967295 gives nullopt.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A number, or a text holding one: ffprobe writes durations and counts as JSON texts.
std::optional<double> json_number(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return read_decimal(it->get_ref<const std::string&>());
    return std::nullopt;
}

// Accepts whole numbers from 0 up, as JSON numbers or as digit texts. "N/A", a negative number and
// a number with a fraction give nullopt, which callers treat as unknown.
std::optional<std::uint64_t> json_count(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The emptiness test goes with the end test: the text must hold digits and nothing else.
        if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return v;
    }
    return std::nullopt;
}

// The view points into the JSON value, so `obj` must outlive it.
std::optional<std::string_view> json_text(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

// Estimates a frame count: 10.01 s at 29.97 fps is 299.9997, rounded to 300. An unknown duration
// or rate gives 0.
std::uint64_t rounded_count(double duration, double rate) {
    // Written as negations so that NaN, which fails every comparison, is caught as well.
    if (!(duration > 0) || !(rate > 0)) return 0;
    double n = std::round(duration * rate);
    if (!(n > 0)) return 0;
    // Held at the largest 32-bit value because the frame total is stored in 32 bits; without the
    // limit a huge estimate would wrap to a small number.
    return n >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(n);
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
    // hence the cast to unsigned char.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The words are views into `s`, which must stay alive while they are used.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        // After trailing blanks nothing is left and i equals start; no empty word is added then.
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// "1920x1080" (trailing non-digits such as "," allowed) within the plausible range.
std::optional<std::pair<std::uint32_t, std::uint32_t>> size_word(std::string_view word) {
    // Without an "x" the word is no size. With one, the text left of the first "x" is the width
    // and the text right of it the height.
    auto x = word.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto w = read_u32(word.substr(0, x));
    std::string_view rest = word.substr(x + 1);
    while (!rest.empty() && !std::isdigit(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
    auto h = read_u32(rest);
    // The limits also turn away codec tags that look like a size: "0x31637661" has the width 0.
    if (!w || !h || *w < 16 || *w > 7680 || *h < 16 || *h > 4320) return std::nullopt;
    return std::pair{*w, *h};
}

// The word before the first `marker` (" fps" or " tbr") of a lower-cased line.
std::optional<std::string_view> word_before(std::string_view line, std::string_view marker) {
    auto pos = line.find(marker);
    if (pos == std::string_view::npos) return std::nullopt;
    // For "..., 29.97 fps, ..." the text before the marker ends in "29.97", and that last word is
    // the answer.
    auto ws = words(line.substr(0, pos));
    if (ws.empty()) return std::nullopt;
    return ws.back();
}

// Reads hours:minutes:seconds: "00:01:30.50" is 0 + 60 + 30.5 = 90.5 seconds. An unreadable part
// counts as 0, and so does "N/A" as a whole.
double parse_duration_text(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto colon = text.find(':', start);
        // At the last part colon is npos, and substr then takes everything that remains.
        parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() == 3) {
        return read_decimal(parts[0]).value_or(0) * 3600 + read_decimal(parts[1]).value_or(0) * 60 +
               read_decimal(parts[2]).value_or(0);
    }
    // Text without exactly two colons is read as plain seconds; "01:30" is no decimal number and
    // gives 0.
    return read_decimal(text).value_or(0);
}

std::string file_name_of(const fs::path& path) {
    auto name = path.filename();
    // A path that ends in a slash has no file name.
    if (name.empty()) return "unknown";
    return swf::utf8_lossy(name.string());
}

// The last lines FFmpeg wrote that say something about the input.
std::string error_tail(std::string_view text) {
    std::string kept;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = swf::trim_blanks(text.substr(start, end - start));
        // FFmpeg writes this line whenever it is run without an output, as the fallback does. It
        // is dropped before the last three lines are taken, or it would use up one of them.
        if (!line.empty() && line.find("At least one output file must be specified") == std::string_view::npos) {
            kept.append(line);
            kept.push_back('\n');
        }
        start = end + 1;
    }
    return platform::tail_lines(kept, 3);
}

void log_probe(const model::SwfInfo& info) {
    log().info("[Probe] {} -> {}x{}, fps={}, duration={:.1f}s, frames={}, audio={}", info.file_path.string(),
               info.width, info.height, info.fps, info.duration_secs, info.total_frames, info.has_audio);
}

// `input` is the file the tools read (for SWF files an uncompressed copy); messages name the
// probed file, info.file_path.
model::Result<MediaProbe> run_ffprobe(const FfmpegTools& tools, const fs::path& input, model::SwfInfo info) {
    // A reference into `info`, to be used only until `info` is moved into the result.
    const fs::path& path = info.file_path;
    // One run describes every stream: the video facts and whether there is sound.
    auto run = run_tool(tools, FfmpegProgram::Ffprobe,
                        {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                         ffmpeg_input_arg(input)},
                        {model::ErrorKind::System, "Failed to run ffprobe: "}, probe_options());
    // A missing ffprobe ends here too, and the caller then tries FFmpeg itself.
    if (!run) return fail(run.error());
    // Tested before the exit status: a tool ended for its time limit also has a bad status, and
    // the message should name the real cause.
    if (run->timed_out) {
        return fail(
            ConvertError::system(fmt::format("ffprobe gave no answer within {} s", kProbeTimeLimit.count() / 1000)));
    }
    if (!run->status.success()) {
        return fail(ConvertError::system("ffprobe error: " + swf::utf8_prefix(swf::utf8_lossy(run->err), 200)));
    }
    // Tags in media files can hold bytes that are not UTF-8; they are replaced first so that they
    // do not make the JSON unreadable.
    auto parsed = model::parse_json(swf::utf8_lossy(run->out));
    if (!parsed) return fail(ConvertError::system("ffprobe JSON parse error: " + parsed.error()));
    auto facts = probe_facts(*parsed);
    if (!facts) return fail(ConvertError::system("No video stream found in ffprobe output"));
    // A file with sound only passes with the size 0 x 0. A picture without a known size is an
    // error, which gives the fallback its chance.
    if (facts->has_picture && (facts->width == 0 || facts->height == 0)) {
        return fail(ConvertError::system("Could not determine video resolution for: " + path.string()));
    }
    info.width = facts->width;
    info.height = facts->height;
    info.fps = facts->fps;
    info.duration_secs = facts->duration;
    info.total_frames = static_cast<std::uint32_t>(facts->frames);
    info.has_audio = facts->has_audio;
    log_probe(info);
    return MediaProbe{std::move(info), facts->video_decoder};
}

// FFmpeg run with an input and no output ends with an error status even when it has read the input
// well. The status is therefore ignored, and the text on standard error alone decides.
model::Result<MediaProbe> run_ffmpeg_fallback(const FfmpegTools& tools, const fs::path& input,
                                              model::SwfInfo info) {
    const fs::path& path = info.file_path;
    // -nostdin keeps FFmpeg from taking commands from standard input.
    auto run = run_tool(tools, FfmpegProgram::Ffmpeg, {"-nostdin", "-i", ffmpeg_input_arg(input), "-hide_banner"},
                        {model::ErrorKind::System, "Failed to run FFmpeg probe: "}, probe_options());
    if (!run) return fail(run.error());
    const std::string text = swf::utf8_lossy(run->err);
    auto facts = parse_ffmpeg_input_text(text);
    // Sound only means that no video line was seen at all; a video line whose size could not be
    // read leads to the error below.
    const bool sound_only = !facts.has_video && facts.has_audio;
    if (!sound_only && (facts.width == 0 || facts.height == 0)) {
        std::string detail = "Could not determine video resolution for: " + path.string();
        // Running out of time is not an error by itself: facts printed before the limit are used,
        // and the limit is mentioned only when the size is missing.
        if (run->timed_out) {
            detail += fmt::format(" (FFmpeg gave no answer within {} s)", kProbeTimeLimit.count() / 1000);
        } else if (auto tail = error_tail(text); !tail.empty()) {
            detail += "\n" + tail;
        }
        return fail(ConvertError::system(std::move(detail)));
    }
    info.width = facts.width;
    info.height = facts.height;
    info.fps = facts.fps;
    info.duration_secs = facts.duration;
    // The text gives no frame count, so it is estimated: 10 s at 25 fps gives 250.
    info.total_frames = static_cast<std::uint32_t>(rounded_count(facts.duration, facts.fps));
    info.has_audio = facts.has_audio;
    // The fallback's text does not tell whether the picture has alpha: default decoder.
    return MediaProbe{std::move(info), std::nullopt};
}

}  // namespace

// Reads "30000/1001" as about 29.97 and "25" as 25. Only the denominator must be positive, so the
// result can be 0 or negative and callers test it themselves.
std::optional<double> parse_rate(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto slash = text->find('/');
    if (slash == std::string_view::npos) return read_decimal(*text);
    auto num = read_decimal(text->substr(0, slash));
    auto den = read_decimal(text->substr(slash + 1));
    // "0/0", which ffprobe writes for an unknown rate, ends here instead of dividing by zero.
    if (!num || !den || !(*den > 0)) return std::nullopt;
    return *num / *den;
}

// Tries the base rate, the average rate and frames divided by duration in that order; 0 means that
// the rate is unknown.
double probe_frame_rate(const Json& stream) {
    if (!stream.is_object()) return 0.0;
    // Some containers give their time base as the base rate of a variable-rate stream
    // (1000 fps and more); the average rate is then the stream's.
    constexpr double kMaxBaseRate = 480.0;
    auto base = parse_rate(json_text(stream, "r_frame_rate"));
    auto average = parse_rate(json_text(stream, "avg_frame_rate"));
    // A base of 90000/1 with an average of 30/1 is passed over and gives 30. With no usable
    // average even such a high base is returned.
    if (base && *base > 0 && (*base <= kMaxBaseRate || !average || !(*average > 0))) return *base;
    if (average && *average > 0) return *average;
    auto frames = json_count(stream, "nb_frames");
    auto duration = json_number(stream, "duration");
    // For example, 300 frames in 10 seconds give 30 fps.
    if (frames && *frames > 0 && duration && *duration > 0) return static_cast<double>(*frames) / *duration;
    return 0.0;
}

// Prefers the stream's own duration; 0 means that none was found.
double probe_duration(const Json& stream, const Json& whole) {
    if (stream.is_object()) {
        if (auto d = json_number(stream, "duration"); d && *d > 0) return *d;
        auto ts = json_number(stream, "duration_ts");
        auto base = parse_rate(json_text(stream, "time_base"));
        // Counts time base units: 900000 units of 1/90000 s are 10 seconds.
        if (ts && *ts > 0 && base && *base > 0) return *ts * *base;
    }
    // The container's duration covers all of its streams and can be longer than this one, so it
    // comes last.
    if (whole.is_object()) {
        auto it = whole.find("format");
        if (it != whole.end() && it->is_object()) {
            if (auto d = json_number(*it, "duration"); d && *d > 0) return *d;
        }
    }
    return 0.0;
}

// A count stored in the file wins over the estimate from duration and rate; a stored 0 is treated
// as unknown.
std::uint64_t probe_frame_count(const Json& stream, double duration, double rate) {
    if (stream.is_object()) {
        for (const char* key : {"nb_frames", "nb_read_frames"}) {
            if (auto n = json_count(stream, key); n && *n > 0) return *n;
        }
    }
    return rounded_count(duration, rate);
}

// Goes through the text line by line, since the facts are spread over several lines. Facts that
// never appear keep their initial values.
FfmpegInputFacts parse_ffmpeg_input_text(std::string_view text) {
    FfmpegInputFacts facts;
    // True once a size was found, unlike facts.has_video, which a video line sets even without a
    // size; a later video stream can then still supply one.
    bool have_video = false;
    bool rotation_seen = false;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Also copes with lines that end in CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;

        if (auto pos = line.find("Duration:"); pos != std::string_view::npos) {
            // Skips the 9 characters of "Duration:". A second "Duration:" on the same line ends
            // the value.
            std::string_view rest = line.substr(pos + 9);
            if (auto again = rest.find("Duration:"); again != std::string_view::npos) rest = rest.substr(0, again);
            rest = swf::trim_blanks(rest);
            // "00:00:10.00, start: 0.000000" is cut at the comma and gives 10 seconds. Without a
            // comma find returns npos and the whole rest is used.
            rest = swf::trim_blanks(rest.substr(0, rest.find(',')));
            facts.duration = parse_duration_text(rest);
        }
        const std::string low = lower(line);
        const bool stream_line = line.find("Stream") != std::string_view::npos;
        // The first video stream gives size and rate; a cover picture never does.
        if (stream_line && !have_video && low.find("video:") != std::string::npos &&
            low.find("(attached pic)") == std::string::npos) {
            facts.has_video = true;
            // The first word that passes as a size wins; size_word's limits keep the codec tag
            // earlier in the line from being taken.
            for (auto word : words(line)) {
                if (auto size = size_word(word)) {
                    facts.width = size->first;
                    facts.height = size->second;
                    have_video = true;
                    break;
                }
            }
            if (have_video) {
                // The fps value is preferred, and tbr is used only when the line has no fps.
                auto candidate = word_before(low, " fps");
                if (!candidate) candidate = word_before(low, " tbr");
                if (candidate) {
                    std::string_view c = *candidate;
                    double scale = 1.0;
                    // FFmpeg shortens thousands to "k": "1k" becomes 1 x 1000.
                    if (!c.empty() && c.back() == 'k') {
                        c.remove_suffix(1);
                        scale = 1000.0;
                    }
                    if (auto r = read_decimal(c)) facts.fps = *r * scale;
                }
            }
        }
        // Independent of the video state, so sound listed before or after the picture is found.
        if (stream_line && low.find("audio:") != std::string::npos) facts.has_audio = true;
        // "displaymatrix: rotation of -90.00 degrees" under the first video stream.
        if (have_video && !rotation_seen) {
            if (auto pos = low.find("rotation of "); pos != std::string::npos) {
                // Set before the angle is read, so only the first rotation counts; one that
                // belongs to a later stream cannot swap the sides again.
                rotation_seen = true;
                const auto after = words(std::string_view(low).substr(pos + 12));
                auto degrees = after.empty() ? std::nullopt : read_decimal(after.front());
                // An odd number of quarter turns swaps the sides: -90 gives -1, so 1920x1080
                // becomes 1080x1920, while 180 gives 2 and changes nothing.
                if (degrees && std::lround(*degrees / 90.0) % 2 != 0) std::swap(facts.width, facts.height);
            }
        }
    }
    return facts;
}

namespace {

// A stream without a codec_type matches no type.
bool is_type(const Json& stream, std::string_view type) {
    auto t = json_text(stream, "codec_type");
    return t && *t == type;
}

// A cover picture is stored as a video stream of one frame; it is never the movie.
bool is_attached_picture(const Json& stream) {
    auto it = stream.find("disposition");
    if (it == stream.end() || !it->is_object()) return false;
    auto pic = it->find("attached_pic");
    // A missing flag, or one that is not a whole number, means an ordinary stream.
    return pic != it->end() && pic->is_number_integer() && pic->get<std::int64_t>() != 0;
}

}  // namespace

// Returns 0, 90, 180 or 270. A rotation in the stream's side data wins over the "rotate" tag, and
// with neither the result is 0.
int display_rotation(const Json& stream) {
    double degrees = 0.0;
    bool found = false;
    if (auto it = stream.find("side_data_list"); it != stream.end() && it->is_array()) {
        for (const auto& side : *it) {
            if (!side.is_object()) continue;
            // The first entry with a rotation decides; entries of other kinds are passed over.
            if (auto r = json_number(side, "rotation")) {
                degrees = *r;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
            if (auto r = json_number(*tags, "rotate")) degrees = *r;
        }
    }
    // Rounds to the nearest quarter turn, so a slightly inexact 89.9 still counts as 90.
    const long quarter = std::lround(degrees / 90.0);
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // remainder: -90 gives -1, then 3, then 270.
    return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

// FFmpeg's built-in VP8 and VP9 decoders leave out the alpha plane, while the libvpx ones deliver
// it. nullopt leaves the choice of decoder to FFmpeg.
std::optional<std::string> alpha_decoder(std::string_view codec, std::string_view alpha_mode) {
    if (alpha_mode != "1") return std::nullopt;
    if (codec == "vp9") return "libvpx-vp9";
    if (codec == "vp8") return "libvpx";
    return std::nullopt;
}

// Gives nullopt when there is no stream list or it holds neither a movie picture nor sound. A file
// with sound only is a valid result without has_picture being set here.
std::optional<ProbeFacts> probe_facts(const Json& whole) {
    const Json* streams = whole.is_object() && whole.contains("streams") ? &whole["streams"] : nullptr;
    if (!streams || !streams->is_array()) return std::nullopt;
    // Both pointers refer into `whole`, which has to stay unchanged while they are used.
    const Json* video = nullptr;
    const Json* audio = nullptr;
    for (const auto& stream : *streams) {
        if (!stream.is_object()) continue;
        // The first stream of each type is taken, and a cover picture is passed over so that a
        // song with cover art counts as sound only.
        if (!video && is_type(stream, "video") && !is_attached_picture(stream)) video = &stream;
        if (!audio && is_type(stream, "audio")) audio = &stream;
    }
    ProbeFacts facts;
    facts.has_audio = audio != nullptr;
    if (!video) {
        if (!audio) return std::nullopt;
        facts.duration = probe_duration(*audio, whole);
        return facts;
    }
    // A missing, negative or fractional side becomes 0, which run_ffprobe reports as an unknown
    // size.
    auto dim = [&](const char* key) -> std::uint32_t {
        auto it = video->find(key);
        if (it == video->end() || !it->is_number_unsigned()) return 0;
        return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    };
    facts.has_picture = true;
    facts.width = dim("width");
    facts.height = dim("height");
    // Players show the picture turned by its display rotation; every size of a run is the
    // size shown.
    if (display_rotation(*video) % 180 != 0) std::swap(facts.width, facts.height);
    facts.fps = probe_frame_rate(*video);
    facts.duration = probe_duration(*video, whole);
    // Must follow the rate and the duration, because the count is estimated from them when the
    // file stores none.
    facts.frames = probe_frame_count(*video, facts.duration, facts.fps);
    std::string_view alpha_mode;
    if (auto tags = video->find("tags"); tags != video->end() && tags->is_object()) {
        alpha_mode = json_text(*tags, "alpha_mode").value_or("");
        // JSON keys are case-sensitive and the tag occurs in both spellings.
        if (alpha_mode.empty()) alpha_mode = json_text(*tags, "ALPHA_MODE").value_or("");
    }
    facts.video_decoder = alpha_decoder(json_text(*video, "codec_name").value_or(""), alpha_mode);
    return facts;
}

// Unlike probe_facts it keeps every stream object, cover pictures included but marked, and answers
// a missing stream list with an empty vector.
std::vector<StreamFacts> stream_facts(const Json& whole) {
    std::vector<StreamFacts> out;
    const Json* streams = whole.is_object() && whole.contains("streams") ? &whole["streams"] : nullptr;
    if (!streams || !streams->is_array()) return out;
    for (const auto& stream : *streams) {
        if (!stream.is_object()) continue;
        StreamFacts f;
        f.type = json_text(stream, "codec_type").value_or("");
        f.codec = json_text(stream, "codec_name").value_or("");
        f.pix_fmt = json_text(stream, "pix_fmt").value_or("");
        f.profile = json_text(stream, "profile").value_or("");
        // ffprobe writes the rate as a text such as "48000", which json_number reads too; streams
        // without one get 0.
        f.sample_rate = static_cast<std::uint32_t>(json_number(stream, "sample_rate").value_or(0));
        f.cover = is_attached_picture(stream);
        out.push_back(std::move(f));
    }
    return out;
}

// Reads the file as it is, with no uncompressed SWF copy and no fallback to FFmpeg.
model::Result<std::vector<StreamFacts>> probe_streams(const fs::path& path, const model::AppSettings& settings) {
    auto run = run_tool(FfmpegTools::locate(settings), FfmpegProgram::Ffprobe,
                        {"-v", "error", "-print_format", "json", "-show_streams", ffmpeg_input_arg(path)},
                        {model::ErrorKind::System, "Failed to run ffprobe: "}, probe_options());
    if (!run) return fail(run.error());
    // success() is false for a time limit as well, so output that was cut short is never parsed.
    if (!run->success()) return fail(ConvertError::system("ffprobe error: " + run->error_tail()));
    auto parsed = model::parse_json(swf::utf8_lossy(run->out));
    if (!parsed) return fail(ConvertError::system("ffprobe JSON parse error: " + parsed.error()));
    return stream_facts(*parsed);
}

// probe_media_input leaves the number of the input format in `version`; the copy returned here has
// 0 there.
model::SwfInfo swf_info_from_probe(const model::SwfInfo& probed) {
    model::SwfInfo info = probed;
    info.version = 0;
    return info;
}

// Checks run from cheap to costly: existence, size, format, SWF copy, then the tools. A missing or
// unsupported file thus gets its own error before a tool is started.
model::Result<MediaProbe> probe_media_input(const fs::path& path, const model::AppSettings& settings) {
    const auto tools = FfmpegTools::locate(settings);

    model::SwfInfo info;
    info.id = platform::uuid_v4();
    info.file_path = path;
    info.file_name = file_name_of(path);
    std::error_code ec;
    auto st = fs::status(path, ec);
    // status can report a missing file without setting ec, so the error below supplies the code
    // itself in that case.
    if (ec || !fs::exists(st)) {
        return fail(ConvertError::io_at("Cannot read input file", path,
                                        ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    // Only a regular file has a meaningful size. A size that cannot be read is stored as 0 and
    // does not stop the probe.
    info.file_size = fs::is_regular_file(st) ? fs::file_size(path, ec) : 0;
    if (ec) info.file_size = 0;

    auto kind = model::detect_input_format(path);
    if (!kind) return fail(model::unsupported_input(path));
    // Holds the number of the detected input format here, not a version read from the file.
    info.version = static_cast<std::uint8_t>(*kind);

    // FFmpeg reads SWF files reliably only uncompressed; a file that has no such form is
    // not probed in its raw form instead.
    std::optional<TempFile> fws;
    if (*kind == model::InputFormat::Swf) {
        // The size limit is passed to the read itself, before the data is unpacked.
        auto bytes = platform::read_file(path, swf::kMaxFileSize);
        if (!bytes) {
            return fail(ConvertError::io_at("Cannot read", path, std::error_code(bytes.error(), std::system_category())));
        }
        auto copy = uncompressed_swf_temp(*bytes);
        if (!copy) return fail(copy.error());
        fws.emplace(std::move(*copy));
    }
    // Refers into `fws` for an SWF, which is why `fws` is declared outside the block: the path
    // must stay valid through both probes.
    const fs::path& input = fws ? fws->path() : path;

    // `info` is passed by value, so a failed ffprobe run leaves it unchanged for the fallback.
    auto probed = run_ffprobe(tools, input, info);
    if (probed) return probed;
    log().warn("[Probe] ffprobe failed for {}: {}. Falling back to ffmpeg -i", path.string(), probed.error().message());
    // When both tools fail, the caller gets FFmpeg's error, and the one from ffprobe appears only
    // in the log.
    return run_ffmpeg_fallback(tools, input, info);
}

// For callers that need only the facts; the decoder choice in the MediaProbe is dropped.
model::Result<model::SwfInfo> probe_media(const fs::path& path, const model::AppSettings& settings) {
    auto probed = probe_media_input(path, settings);
    if (!probed) return fail(probed.error());
    return std::move(probed->info);
}

// Relies on the probes leaving both sides at 0 for a file with sound only.
bool has_picture(const model::SwfInfo& info) { return info.width > 0 && info.height > 0; }

std::string no_picture_text(const fs::path& path) {
    return path.string() + " has no picture (sound only): it converts to mp3 or wav";
}

}  // namespace orvex::engine
