/*
 * Reads and writes the conversion and application settings as JSON, with range checks whose
 * refusals state the allowed limits. Name tables indexed by enum value serve both directions, so a
 * name written by to_json is one the readers accept. Each from_json function keeps a static
 * RecordReader that pairs keys with small value readers, some of them jread functions wrapped in a
 * range check. Nested records go through their own from_json function, and the outer reader adds
 * its field name to their refusals. A check that spans two fields runs after the whole record is
 * read.
 */
#include "model/settings.hpp"
#include "model/json.hpp"

#include "platform/folders.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <set>

namespace orvex::model {

namespace {

// A name's position is the numeric value of its enumerator, for reading as well as writing.
// Reordering either side alone would change the meaning of stored settings.
constexpr std::array<std::string_view, 5> kPositionNames = {"top_left", "top_right", "bottom_left", "bottom_right",
                                                            "center"};
// The array has a fixed size, so a name too many fails to compile, but a missing one would leave
// an empty name at the end.
constexpr std::array<std::string_view, kOutputFormatCount> kFormatNames = {
    "mp4", "avi", "avi_alpha", "mov", "flv", "wmv", "mkv", "gif", "webm",
    "png_seq", "bmp_seq", "jpg_seq", "tiff_seq", "mp3", "wav", "mpeg", "3gp"};
constexpr std::array<std::string_view, 5> kCodecNames = {"h264", "hevc", "vp9", "prores", "xvid"};
// Runs parallel to kCodecNames: same codec, same index.
constexpr std::array<std::string_view, 5> kCodecLogTexts = {"H264", "HEVC", "VP9", "ProRes", "Xvid"};

template <class E, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
    // Holds the table by reference, so the table must outlive the reader; the ones passed below
    // are constants at namespace scope. The matched index becomes the enum value: "vp9" is at 2 in
    // kCodecNames and yields the codec with value 2.
    return [&names](const Json& v) -> std::expected<E, std::string> {
        auto i = jread::name_of(v, names);
        if (!i) return std::unexpected(i.error());
        return static_cast<E>(*i);
    };
}

const auto read_position = enum_reader<WatermarkPosition>(kPositionNames);
const auto read_format = enum_reader<OutputFormat>(kFormatNames);
const auto read_codec = enum_reader<VideoCodec>(kCodecNames);

template <class E>
Json opt_name(const std::optional<E>& v) {
    // Needs a to_name overload for E, and writes null when no value is set.
    return v ? Json(to_name(*v)) : Json(nullptr);
}

Json opt_path(const std::optional<std::filesystem::path>& p) { return p ? json_path(*p) : Json(nullptr); }

// "<value as sent> is outside <lo> to <hi> <what>".
template <class T>
std::string outside(const Json& v, T lo, T hi, std::string_view what) {
    // The limits go through Json so that they print as numbers; a std::uint8_t streamed or
    // appended as it is would come out as a character. With limits 1 and 50, a value of 60 gives
    // "60 is outside 1 to 50 " and then `what`.
    return v.dump() + " is outside " + Json(lo).dump() + " to " + Json(hi).dump() + " " + std::string(what);
}

// A number of the reader's type from lo to hi; `what` follows the range in the refusal.
template <class T>
auto within(std::expected<T, std::string> (*read)(const Json&), T lo, T hi, std::string_view what) {
    // Both ends are allowed. A refusal by `read` itself, such as a wrong type, is passed on
    // unchanged. `what` is captured as a view, so its text must outlive the reader, as a string
    // literal does.
    return [=](const Json& v) -> std::expected<T, std::string> {
        auto x = read(v);
        if (x && (*x < lo || *x > hi)) return std::unexpected(outside(v, lo, hi, what));
        return x;
    };
}

// Makes a reader rather than being one, so that width and height share their limits but explain 0
// in their own words.
const auto read_side = [](std::string_view what) {
    return within<std::uint32_t>(jread::u32, 0, kMaxOutputSide, what);
};
const auto read_quality = within<std::uint8_t>(jread::u8, 0, kMaxQuality, "percent");

// 0 keeps the source rate as null does; anything else is a rate an encoder can carry.
std::expected<double, std::string> read_fps(const Json& v) {
    // The range test is written as a negated "inside", which also refuses NaN, since comparisons
    // with NaN are false. A 0 is returned as 0, so the setting then holds 0 and not an unset
    // value; code that uses the rate has to treat both alike.
    auto x = jread::f64(v);
    if (x && *x != 0.0 && !(*x >= kMinFps && *x <= kMaxFps)) {
        return std::unexpected(outside(v, kMinFps, kMaxFps, "frames per second (0 or null keeps the source rate)"));
    }
    return x;
}

std::expected<std::string, std::string> read_watermark_text(const Json& v) {
    auto x = jread::text(v);
    if (!x) return x;
    // The limit is on decoded characters, not bytes: a two-byte letter such as "é" in its
    // single-character form counts once.
    const std::size_t chars = platform::utf8_lossy_codes(*x).size();
    if (chars > kMaxWatermarkTextChars) {
        return std::unexpected(std::to_string(chars) + " characters, at most " + std::to_string(kMaxWatermarkTextChars));
    }
    return x;
}

std::expected<std::vector<std::filesystem::path>, std::string> read_recent_files(const Json& v) {
    auto x = jread::path_list(v);
    // A list that is too long or has duplicates is shortened instead of refused, so old settings
    // still load. A value that is not a list of paths remains an error.
    if (x) keep_recent_files_short(*x);
    return x;
}

}  // namespace

// The index is not checked in these four lookups: the value must be a declared enumerator with an
// entry in its table.
std::string_view to_name(WatermarkPosition v) { return kPositionNames[static_cast<std::size_t>(v)]; }
std::string_view to_name(OutputFormat v) { return kFormatNames[static_cast<std::size_t>(v)]; }
std::string_view to_name(VideoCodec v) { return kCodecNames[static_cast<std::size_t>(v)]; }
std::string_view to_log_text(VideoCodec v) { return kCodecLogTexts[static_cast<std::size_t>(v)]; }

// The match is exact and case-sensitive: "mp4" is found, "MP4" is not.
std::optional<OutputFormat> output_format_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kFormatNames.size(); ++i) {
        if (kFormatNames[i] == name) return static_cast<OutputFormat>(i);
    }
    return std::nullopt;
}

// Built on the first call and kept for the whole run, so callers may hold the reference. It relies
// on the enum values running from 0 to kOutputFormatCount - 1 without gaps.
const std::array<OutputFormat, kOutputFormatCount>& all_output_formats() {
    static const auto all = [] {
        std::array<OutputFormat, kOutputFormatCount> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<OutputFormat>(i);
        return a;
    }();
    return all;
}

// Keeps the first usable entries in their order, up to kMaxRecentFiles, and replaces the caller's
// list. "/a", "", "/a", "/b" becomes "/a", "/b". Whoever puts the newest file at the front
// therefore loses the oldest ones.
void keep_recent_files_short(std::vector<std::filesystem::path>& recent) {
    constexpr std::size_t kMaxPathBytes = 4096;  // PATH_MAX: a longer text names no file
    std::set<std::string> seen;
    std::vector<std::filesystem::path> kept;
    for (auto& p : recent) {
        // Tested before the entry is looked at, so everything after the last kept path is dropped.
        if (kept.size() == kMaxRecentFiles) break;
        const std::string& text = p.native();
        // Duplicates are found by exact text, so two spellings of one file both stay. The set
        // stores its own copy of the text, which is why the path can be moved away on the next
        // line.
        if (text.empty() || text.size() > kMaxPathBytes || !seen.insert(text).second) continue;
        kept.push_back(std::move(p));
    }
    recent = std::move(kept);
}

// Prefers the videos folder, then the documents folder, then the current directory. Only
// output_dir is worked out here; the other fields keep their member defaults. The folder is named
// but not created.
AppSettings AppSettings::defaults() {
    AppSettings s;
    std::filesystem::path base = ".";
    if (auto v = platform::videos_dir()) {
        base = *v;
    } else if (auto d = platform::documents_dir()) {
        base = *d;
    }
    s.output_dir = base / "OrvexVideoConverter_Output";
    return s;
}

Json to_json(const WatermarkConfig& v) {
    Json j = Json::object();
    j["image_path"] = json_path(v.image_path);
    j["position"] = to_name(v.position);
    // Opacity and scale are f32. Widened to double, 0.1 would be written as 0.10000000149011612;
    // json_f32 writes 0.1, which reads back as the same f32.
    j["opacity"] = json_f32(v.opacity);
    j["scale"] = json_f32(v.scale);
    return j;
}

Json to_json(const TextWatermarkConfig& v) {
    Json j = Json::object();
    j["text"] = v.text;
    j["position"] = to_name(v.position);
    j["opacity"] = json_f32(v.opacity);
    j["font_size"] = v.font_size;
    j["color"] = v.color;
    j["outline_color"] = v.outline_color;
    return j;
}

Json to_json(const CropConfig& v) {
    Json j = Json::object();
    j["x"] = v.x;
    j["y"] = v.y;
    j["width"] = v.width;
    j["height"] = v.height;
    return j;
}

// Unset options are written as null instead of being left out, so the object has the same keys
// each time. The reader takes null and a missing key alike for these options, which lets the
// output be read back.
Json to_json(const ConvertSettings& v) {
    Json j = Json::object();
    j["output_format"] = to_name(v.output_format);
    j["video_codec"] = opt_name(v.video_codec);
    j["width"] = json_opt(v.width);
    j["height"] = json_opt(v.height);
    j["fps"] = json_opt(v.fps);
    j["quality"] = v.quality;
    j["start_frame"] = json_opt(v.start_frame);
    j["end_frame"] = json_opt(v.end_frame);
    // A nested record is written by its own overload, or as null when there is none.
    j["watermark"] = v.watermark ? to_json(*v.watermark) : Json(nullptr);
    j["crop"] = v.crop ? to_json(*v.crop) : Json(nullptr);
    j["alpha_channel"] = v.alpha_channel;
    j["output_dir"] = opt_path(v.output_dir);
    j["background_color"] = json_opt(v.background_color);
    j["export_audio_sidecar"] = v.export_audio_sidecar;
    j["text_watermark"] = v.text_watermark ? to_json(*v.text_watermark) : Json(nullptr);
    return j;
}

Json to_json(const AppSettings& v) {
    Json j = Json::object();
    j["output_dir"] = json_path(v.output_dir);
    j["default_format"] = to_name(v.default_format);
    j["default_quality"] = v.default_quality;
    j["max_concurrent_jobs"] = v.max_concurrent_jobs;
    j["ffmpeg_path"] = opt_path(v.ffmpeg_path);
    // Starts as an explicit array because a default Json is null: an empty list must be written as
    // [], as the reader requires a list here.
    Json recent = Json::array();
    for (const auto& p : v.recent_files) recent.push_back(json_path(p));
    j["recent_files"] = std::move(recent);
    j["last_import_dir"] = opt_path(v.last_import_dir);
    return j;
}

std::expected<WatermarkConfig, std::string> watermark_config_from_json(const Json& v) {
    using R = RecordReader<WatermarkConfig>;
    // Built once, on the first call, and only read afterwards. When several required fields are
    // missing, the first in this order is the one reported.
    static const R reader({
        {"image_path", R::Missing::Required, into(&WatermarkConfig::image_path, jread::path)},
        {"position", R::Missing::Required, into(&WatermarkConfig::position, read_position)},
        {"opacity", R::Missing::Required, into(&WatermarkConfig::opacity, jread::f32)},
        {"scale", R::Missing::Required, into(&WatermarkConfig::scale, jread::f32)},
    });
    return reader.read(v, {});
}

std::expected<TextWatermarkConfig, std::string> text_watermark_config_from_json(const Json& v) {
    using R = RecordReader<TextWatermarkConfig>;
    // color and outline_color have defaults (they are not optional: null is refused).
    static const R reader({
        {"text", R::Missing::Required, into(&TextWatermarkConfig::text, read_watermark_text)},
        {"position", R::Missing::Required, into(&TextWatermarkConfig::position, read_position)},
        {"opacity", R::Missing::Required, into(&TextWatermarkConfig::opacity, jread::f32)},
        {"font_size", R::Missing::Required, into(&TextWatermarkConfig::font_size, jread::u32)},
        {"color", R::Missing::Optional, into(&TextWatermarkConfig::color, jread::text)},
        {"outline_color", R::Missing::Optional, into(&TextWatermarkConfig::outline_color, jread::text)},
    });
    // Reading starts from a default record, so a colour that is absent keeps the default of
    // TextWatermarkConfig.
    return reader.read(v, {});
}

std::expected<CropConfig, std::string> crop_config_from_json(const Json& v) {
    using R = RecordReader<CropConfig>;
    // In source pixels: inside, and no larger than, the largest frame.
    static const auto corner = within<std::uint32_t>(jread::u32, 0, kMaxFrameSide - 1, "pixels");
    // A corner counts from 0 and a size from 1. If the largest side were 100, x could be 0 to 99
    // and width 1 to 100; a width of 0 is refused because it would select nothing. The source's
    // real size is not known here.
    static const auto extent = within<std::uint32_t>(jread::u32, 1, kMaxFrameSide, "pixels");
    static const R reader({
        {"x", R::Missing::Required, into(&CropConfig::x, corner)},
        {"y", R::Missing::Required, into(&CropConfig::y, corner)},
        {"width", R::Missing::Required, into(&CropConfig::width, extent)},
        {"height", R::Missing::Required, into(&CropConfig::height, extent)},
    });
    return reader.read(v, {});
}

std::expected<ConvertSettings, std::string> convert_settings_from_json(const Json& v) {
    using C = ConvertSettings;
    using R = RecordReader<C>;
    // Fields read with into_opt accept null as "not set". export_audio_sidecar uses plain into: it
    // may be absent, which keeps its default, but null is refused. The nested readers are the
    // from_json functions above, so a bad opacity is reported under "watermark.opacity".
    static const R reader({
        {"output_format", R::Missing::Required, into(&C::output_format, read_format)},
        {"video_codec", R::Missing::Optional, into_opt(&C::video_codec, read_codec)},
        {"width", R::Missing::Optional, into_opt(&C::width, read_side("pixels (0 or null keeps the source width)"))},
        {"height", R::Missing::Optional, into_opt(&C::height, read_side("pixels (0 or null keeps the source height)"))},
        {"fps", R::Missing::Optional, into_opt(&C::fps, read_fps)},
        {"quality", R::Missing::Required, into(&C::quality, read_quality)},
        {"start_frame", R::Missing::Optional, into_opt(&C::start_frame, jread::u32)},
        {"end_frame", R::Missing::Optional, into_opt(&C::end_frame, jread::u32)},
        {"watermark", R::Missing::Optional, into_opt(&C::watermark, watermark_config_from_json)},
        {"crop", R::Missing::Optional, into_opt(&C::crop, crop_config_from_json)},
        {"alpha_channel", R::Missing::Required, into(&C::alpha_channel, jread::boolean)},
        {"output_dir", R::Missing::Optional, into_opt(&C::output_dir, jread::path)},
        {"background_color", R::Missing::Optional, into_opt(&C::background_color, jread::text)},
        {"export_audio_sidecar", R::Missing::Optional, into(&C::export_audio_sidecar, jread::boolean)},
        {"text_watermark", R::Missing::Optional, into_opt(&C::text_watermark, text_watermark_config_from_json)},
    });
    // The two frame numbers can be compared only after this, since members are read in document
    // order and end_frame may come before start_frame.
    auto s = reader.read(v, {});
    // The range ends after it starts (end_frame is exclusive), or it would hold no frames.
    if (s && s->end_frame && *s->end_frame <= s->start_frame.value_or(0)) {
        // With start_frame 10, an end_frame of 10 is refused and 11 gives one frame. An unset
        // start counts as 0, so end_frame 0 is refused as well. Without an end_frame there is
        // nothing to compare.
        return std::unexpected("end_frame: " + std::to_string(*s->end_frame) + " is not after start_frame " +
                               std::to_string(s->start_frame.value_or(0)) + " (the range would hold no frames)");
    }
    return s;
}

std::expected<AppSettings, std::string> app_settings_from_json(const Json& v) {
    using A = AppSettings;
    using R = RecordReader<A>;
    // max_concurrent_jobs is read as u64 and may be 0. recent_files must be present, but its
    // entries are trimmed by read_recent_files, so the loaded list can be shorter than the stored
    // one. The two optional paths may be absent or null.
    static const R reader({
        {"output_dir", R::Missing::Required, into(&A::output_dir, jread::path)},
        {"default_format", R::Missing::Required, into(&A::default_format, read_format)},
        {"default_quality", R::Missing::Required, into(&A::default_quality, read_quality)},
        {"max_concurrent_jobs", R::Missing::Required,
         into(&A::max_concurrent_jobs, within<std::uint64_t>(jread::u64, 0, kMaxConcurrentJobs, "jobs"))},
        {"ffmpeg_path", R::Missing::Optional, into_opt(&A::ffmpeg_path, jread::path)},
        {"recent_files", R::Missing::Required, into(&A::recent_files, read_recent_files)},
        {"last_import_dir", R::Missing::Optional, into_opt(&A::last_import_dir, jread::path)},
    });
    // Starts from a plain AppSettings, not from defaults(): the output folder has to come from the
    // JSON, where it is required.
    return reader.read(v, {});
}

}  // namespace orvex::model
