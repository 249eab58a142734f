// Names of tag codes, record kinds and the enumerations printed in logs.
#include <array>

#include "swf/tags.hpp"

namespace orvex::swf {
namespace {

// One row of the table below. The name is a view of a string literal, so callers may keep it for
// the life of the program.
struct CodeName {
    std::uint16_t code;
    std::string_view name;
};

// The single source for code_name and is_defined_code: a code without a row here prints as
// "Unknown" and counts as undefined. FreeCharacter has no row and is dealt with in kind_name.
constexpr std::array kCodeNames{
    CodeName{code::End, "End"},
    CodeName{code::ShowFrame, "ShowFrame"},
    CodeName{code::DefineShape, "DefineShape"},
    CodeName{code::PlaceObject, "PlaceObject"},
    CodeName{code::RemoveObject, "RemoveObject"},
    CodeName{code::DefineBits, "DefineBits"},
    CodeName{code::DefineButton, "DefineButton"},
    CodeName{code::JpegTables, "JpegTables"},
    CodeName{code::SetBackgroundColor, "SetBackgroundColor"},
    CodeName{code::DefineFont, "DefineFont"},
    CodeName{code::DefineText, "DefineText"},
    CodeName{code::DoAction, "DoAction"},
    CodeName{code::DefineFontInfo, "DefineFontInfo"},
    CodeName{code::DefineSound, "DefineSound"},
    CodeName{code::StartSound, "StartSound"},
    CodeName{code::DefineButtonSound, "DefineButtonSound"},
    CodeName{code::SoundStreamHead, "SoundStreamHead"},
    CodeName{code::SoundStreamBlock, "SoundStreamBlock"},
    CodeName{code::DefineBitsLossless, "DefineBitsLossless"},
    CodeName{code::DefineBitsJpeg2, "DefineBitsJpeg2"},
    CodeName{code::DefineShape2, "DefineShape2"},
    CodeName{code::DefineButtonCxform, "DefineButtonCxform"},
    CodeName{code::Protect, "Protect"},
    CodeName{code::PlaceObject2, "PlaceObject2"},
    CodeName{code::RemoveObject2, "RemoveObject2"},
    CodeName{code::DefineShape3, "DefineShape3"},
    CodeName{code::DefineText2, "DefineText2"},
    CodeName{code::DefineButton2, "DefineButton2"},
    CodeName{code::DefineBitsJpeg3, "DefineBitsJpeg3"},
    CodeName{code::DefineBitsLossless2, "DefineBitsLossless2"},
    CodeName{code::DefineEditText, "DefineEditText"},
    CodeName{code::DefineSprite, "DefineSprite"},
    CodeName{code::NameCharacter, "NameCharacter"},
    CodeName{code::ProductInfo, "ProductInfo"},
    CodeName{code::FrameLabel, "FrameLabel"},
    CodeName{code::SoundStreamHead2, "SoundStreamHead2"},
    CodeName{code::DefineMorphShape, "DefineMorphShape"},
    CodeName{code::DefineFont2, "DefineFont2"},
    CodeName{code::ExportAssets, "ExportAssets"},
    CodeName{code::ImportAssets, "ImportAssets"},
    CodeName{code::EnableDebugger, "EnableDebugger"},
    CodeName{code::DoInitAction, "DoInitAction"},
    CodeName{code::DefineVideoStream, "DefineVideoStream"},
    CodeName{code::VideoFrame, "VideoFrame"},
    CodeName{code::DefineFontInfo2, "DefineFontInfo2"},
    CodeName{code::DebugId, "DebugId"},
    CodeName{code::EnableDebugger2, "EnableDebugger2"},
    CodeName{code::ScriptLimits, "ScriptLimits"},
    CodeName{code::SetTabIndex, "SetTabIndex"},
    CodeName{code::FileAttributes, "FileAttributes"},
    CodeName{code::PlaceObject3, "PlaceObject3"},
    CodeName{code::ImportAssets2, "ImportAssets2"},
    CodeName{code::DoAbc, "DoAbc"},
    CodeName{code::DefineFontAlignZones, "DefineFontAlignZones"},
    CodeName{code::CsmTextSettings, "CsmTextSettings"},
    CodeName{code::DefineFont3, "DefineFont3"},
    CodeName{code::SymbolClass, "SymbolClass"},
    CodeName{code::Metadata, "Metadata"},
    CodeName{code::DefineScalingGrid, "DefineScalingGrid"},
    CodeName{code::DoAbc2, "DoAbc2"},
    CodeName{code::DefineShape4, "DefineShape4"},
    CodeName{code::DefineMorphShape2, "DefineMorphShape2"},
    CodeName{code::DefineSceneAndFrameLabelData, "DefineSceneAndFrameLabelData"},
    CodeName{code::DefineBinaryData, "DefineBinaryData"},
    CodeName{code::DefineFontName, "DefineFontName"},
    CodeName{code::StartSound2, "StartSound2"},
    CodeName{code::DefineBitsJpeg4, "DefineBitsJpeg4"},
    CodeName{code::DefineFont4, "DefineFont4"},
    CodeName{code::EnableTelemetry, "EnableTelemetry"},
    CodeName{code::PlaceObject4, "PlaceObject4"},
};

// One name per kind for codes whose versions share a kind.
std::string_view kind_of_code(std::uint16_t c) {
    // Only the codes listed here are merged. Other numbered versions, such as DefineButton2,
    // DefineText2 or DefineFont4, fall to the default and keep their own names. DefineFont3 joins
    // DefineFont2, while DefineFont stays a kind of its own.
    switch (c) {
        case code::DefineShape2: case code::DefineShape3: case code::DefineShape4: return "DefineShape";
        case code::PlaceObject2: case code::PlaceObject3: case code::PlaceObject4: return "PlaceObject";
        case code::RemoveObject2: return "RemoveObject";
        case code::DefineMorphShape2: return "DefineMorphShape";
        case code::DefineFont3: return "DefineFont2";
        case code::DefineBitsJpeg4: return "DefineBitsJpeg3";
        case code::DefineBitsLossless2: return "DefineBitsLossless";
        case code::DefineFontInfo2: return "DefineFontInfo";
        case code::EnableDebugger2: return "EnableDebugger";
        case code::ImportAssets2: return "ImportAssets";
        default: return code_name(c);
    }
}

}  // namespace

std::string_view code_name(std::uint16_t c) {
    // A linear search, and the first match wins, so the order of the rows doesn't matter as long
    // as each code appears once.
    for (const auto& e : kCodeNames)
        if (e.code == c) return e.name;
    return "Unknown";
}

// Relies on the fallback text of code_name, so no row of the table may be named "Unknown" and a
// change to that text must be made here too.
bool is_defined_code(std::uint16_t c) { return code_name(c) != "Unknown"; }

std::string_view kind_name(const Tag& tag) {
    // Handled before the lookup, since the table has no row for this code and would give
    // "Unknown".
    if (tag.code == code::FreeCharacter) return "FreeCharacter";
    return kind_of_code(tag.code);
}

std::string_view blend_mode_name(BlendMode m) {
    // Indexed by the numeric value of the mode. Values 0 and 1 both mean Normal, which is why the
    // name stands twice; dropping one would shift all the later names. Value 3 gives "Multiply"
    // and 14 gives "HardLight".
    static constexpr std::array<std::string_view, 15> names{
        "Normal", "Normal", "Layer", "Multiply", "Screen", "Lighten", "Darken", "Difference",
        "Add", "Subtract", "Invert", "Alpha", "Erase", "Overlay", "HardLight"};
    const auto i = static_cast<std::size_t>(m);
    // A value of 15 or more reads as "Normal" instead of indexing past the array.
    return i < names.size() ? names[i] : "Normal";
}

std::string_view lossless_format_name(LosslessFormat f) {
    // Without a default case, compilers that warn about unhandled enumerators can point at a
    // format added later. The return after the switch serves values that match no enumerator.
    switch (f) {
        case LosslessFormat::ColorMap8: return "ColorMap8";
        case LosslessFormat::Rgb15: return "Rgb15";
        case LosslessFormat::Rgb32: return "Rgb32";
    }
    return "Unknown";
}

std::string_view video_codec_name(std::uint8_t codec) {
    // The codec comes as the raw byte, so it may match no enumerator; such a value leaves the
    // switch and gives "Unknown".
    switch (static_cast<VideoCodec>(codec)) {
        case VideoCodec::None: return "None";
        case VideoCodec::H263: return "H263";
        case VideoCodec::ScreenVideo: return "ScreenVideo";
        case VideoCodec::Vp6: return "Vp6";
        case VideoCodec::Vp6WithAlpha: return "Vp6WithAlpha";
        case VideoCodec::ScreenVideoV2: return "ScreenVideoV2";
        case VideoCodec::H264: return "H264";
    }
    return "Unknown";
}

std::string_view sound_format_name(std::uint8_t format) {
    // Works on the raw format byte like video_codec_name. The printed names are not always the
    // enumerators' spelling: UncompressedLittleEndian prints as "Uncompressed", and the 16k and 8k
    // variants end in "Khz". Anything that matches on these texts must use the printed form.
    switch (static_cast<SoundFormat>(format)) {
        case SoundFormat::UncompressedNativeEndian: return "UncompressedNativeEndian";
        case SoundFormat::Adpcm: return "Adpcm";
        case SoundFormat::Mp3: return "Mp3";
        case SoundFormat::UncompressedLittleEndian: return "Uncompressed";
        case SoundFormat::Nellymoser16k: return "Nellymoser16Khz";
        case SoundFormat::Nellymoser8k: return "Nellymoser8Khz";
        case SoundFormat::Nellymoser: return "Nellymoser";
        case SoundFormat::Speex: return "Speex";
    }
    return "Unknown";
}

std::uint32_t SoundStreamFormat::sample_rate() const {
    // Each rate is twice the one before; 5512 is 44100 / 8 = 5512.5 cut to a whole number.
    static constexpr std::array<std::uint32_t, 4> rates{5512, 11025, 22050, 44100};
    // The mask keeps the index within the four entries whatever `rate` holds: 3 gives 44100, and 5
    // wraps to 1, giving 11025.
    return rates[rate & 3];
}

}  // namespace orvex::swf
