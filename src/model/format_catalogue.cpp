/*
 * Keeps the output formats in one constant table that serves the extension lookup and the JSON
 * listing. The two classification functions compare enumerators instead, so a new sequence or
 * audio format must be added there too.
 */
#include "model/format_catalogue.hpp"
#include "model/json.hpp"

#include <array>

namespace orvex::model {

namespace {
using F = OutputFormat;
// More rows than kOutputFormatCount do not compile, but fewer do: the remaining entries would then
// have empty names and extensions.
constexpr std::array<OutputFormatEntry, kOutputFormatCount> kCatalogue = {{
    {F::Mp4, "MP4 (H.264)", "mp4"},
    {F::Avi, "AVI (Xvid)", "avi"},
    {F::AviAlpha, "AVI with Alpha (RGBA)", "avi"},
    {F::Mov, "MOV (ProRes)", "mov"},
    {F::Flv, "FLV", "flv"},
    {F::Wmv, "WMV", "wmv"},
    {F::Mkv, "MKV (VP9)", "mkv"},
    {F::WebM, "WebM (VP9)", "webm"},
    {F::Gif, "Animated GIF", "gif"},
    {F::PngSeq, "PNG Sequence", "png"},
    {F::BmpSeq, "BMP Sequence", "bmp"},
    {F::JpgSeq, "JPG Sequence", "jpg"},
    {F::TiffSeq, "TIFF Sequence", "tiff"},
    {F::Mpeg, "MPEG (DVD)", "mpg"},
    {F::ThreeGp, "3GP (Mobile)", "3gp"},
    {F::Mp3, "MP3 (Audio)", "mp3"},
    {F::Wav, "WAV (Audio)", "wav"},
}};
}  // namespace

std::span<const OutputFormatEntry> output_format_catalogue() { return kCatalogue; }

// Two formats can share an extension, as Avi and AviAlpha do, so it does not lead back to the
// format.
std::string_view extension_of(OutputFormat f) {
    for (const auto& e : kCatalogue) {
        if (e.format == f) return e.ext;
    }
    // A format without a row gets an empty view.
    return {};
}

bool is_image_sequence(OutputFormat f) {
    return f == F::PngSeq || f == F::BmpSeq || f == F::JpgSeq || f == F::TiffSeq;
}

bool is_audio_only(OutputFormat f) { return f == F::Mp3 || f == F::Wav; }

Json output_formats_json() {
    Json rows = Json::array();
    for (const auto& e : kCatalogue) {
        Json row = Json::object();
        row["ext"] = e.ext;
        row["id"] = to_name(e.format);
        row["name"] = e.name;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace orvex::model
