#pragma once
// Typed records of the SWF tags the engine uses. A tag the reader does not model is kept
// as `UnknownTag` (code and raw bytes); so is a modelled tag whose body is malformed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "swf/payload.hpp"
#include "swf/shape_records.hpp"
#include "swf/types.hpp"

namespace orvex::swf {

// Tag codes as stored in the tag header.
namespace code {
inline constexpr std::uint16_t End = 0;
inline constexpr std::uint16_t ShowFrame = 1;
inline constexpr std::uint16_t DefineShape = 2;
inline constexpr std::uint16_t FreeCharacter = 3;
inline constexpr std::uint16_t PlaceObject = 4;
inline constexpr std::uint16_t RemoveObject = 5;
inline constexpr std::uint16_t DefineBits = 6;
inline constexpr std::uint16_t DefineButton = 7;
inline constexpr std::uint16_t JpegTables = 8;
inline constexpr std::uint16_t SetBackgroundColor = 9;
inline constexpr std::uint16_t DefineFont = 10;
inline constexpr std::uint16_t DefineText = 11;
inline constexpr std::uint16_t DoAction = 12;
inline constexpr std::uint16_t DefineFontInfo = 13;
inline constexpr std::uint16_t DefineSound = 14;
inline constexpr std::uint16_t StartSound = 15;
inline constexpr std::uint16_t DefineButtonSound = 17;
inline constexpr std::uint16_t SoundStreamHead = 18;
inline constexpr std::uint16_t SoundStreamBlock = 19;
inline constexpr std::uint16_t DefineBitsLossless = 20;
inline constexpr std::uint16_t DefineBitsJpeg2 = 21;
inline constexpr std::uint16_t DefineShape2 = 22;
inline constexpr std::uint16_t DefineButtonCxform = 23;
inline constexpr std::uint16_t Protect = 24;
inline constexpr std::uint16_t PlaceObject2 = 26;
inline constexpr std::uint16_t RemoveObject2 = 28;
inline constexpr std::uint16_t DefineShape3 = 32;
inline constexpr std::uint16_t DefineText2 = 33;
inline constexpr std::uint16_t DefineButton2 = 34;
inline constexpr std::uint16_t DefineBitsJpeg3 = 35;
inline constexpr std::uint16_t DefineBitsLossless2 = 36;
inline constexpr std::uint16_t DefineEditText = 37;
inline constexpr std::uint16_t DefineSprite = 39;
inline constexpr std::uint16_t NameCharacter = 40;
inline constexpr std::uint16_t ProductInfo = 41;
inline constexpr std::uint16_t FrameLabel = 43;
inline constexpr std::uint16_t SoundStreamHead2 = 45;
inline constexpr std::uint16_t DefineMorphShape = 46;
inline constexpr std::uint16_t DefineFont2 = 48;
inline constexpr std::uint16_t ExportAssets = 56;
inline constexpr std::uint16_t ImportAssets = 57;
inline constexpr std::uint16_t EnableDebugger = 58;
inline constexpr std::uint16_t DoInitAction = 59;
inline constexpr std::uint16_t DefineVideoStream = 60;
inline constexpr std::uint16_t VideoFrame = 61;
inline constexpr std::uint16_t DefineFontInfo2 = 62;
inline constexpr std::uint16_t DebugId = 63;
inline constexpr std::uint16_t EnableDebugger2 = 64;
inline constexpr std::uint16_t ScriptLimits = 65;
inline constexpr std::uint16_t SetTabIndex = 66;
inline constexpr std::uint16_t FileAttributes = 69;
inline constexpr std::uint16_t PlaceObject3 = 70;
inline constexpr std::uint16_t ImportAssets2 = 71;
inline constexpr std::uint16_t DoAbc = 72;
inline constexpr std::uint16_t DefineFontAlignZones = 73;
inline constexpr std::uint16_t CsmTextSettings = 74;
inline constexpr std::uint16_t DefineFont3 = 75;
inline constexpr std::uint16_t SymbolClass = 76;
inline constexpr std::uint16_t Metadata = 77;
inline constexpr std::uint16_t DefineScalingGrid = 78;
inline constexpr std::uint16_t DoAbc2 = 82;
inline constexpr std::uint16_t DefineShape4 = 83;
inline constexpr std::uint16_t DefineMorphShape2 = 84;
inline constexpr std::uint16_t DefineSceneAndFrameLabelData = 86;
inline constexpr std::uint16_t DefineBinaryData = 87;
inline constexpr std::uint16_t DefineFontName = 88;
inline constexpr std::uint16_t StartSound2 = 89;
inline constexpr std::uint16_t DefineBitsJpeg4 = 90;
inline constexpr std::uint16_t DefineFont4 = 91;
inline constexpr std::uint16_t EnableTelemetry = 93;
inline constexpr std::uint16_t PlaceObject4 = 94;
}  // namespace code

struct Tag;

// ---- timeline ----------------------------------------------------------------------

struct EndTag {
    bool operator==(const EndTag&) const = default;
};
struct ShowFrameTag {
    bool operator==(const ShowFrameTag&) const = default;
};

struct SetBackgroundColorTag {
    Rgba color;  // alpha always 255
    bool operator==(const SetBackgroundColorTag&) const = default;
};

struct FrameLabelTag {
    std::string label;  // raw bytes as stored (no terminator)
    bool is_anchor = false;
    bool operator==(const FrameLabelTag&) const = default;
};

enum class BlendMode : std::uint8_t {
    Normal = 0,  // stored as 0 or 1
    Layer = 2,
    Multiply = 3,
    Screen = 4,
    Lighten = 5,
    Darken = 6,
    Difference = 7,
    Add = 8,
    Subtract = 9,
    Invert = 10,
    Alpha = 11,
    Erase = 12,
    Overlay = 13,
    HardLight = 14,
};
std::string_view blend_mode_name(BlendMode m);

enum class FilterKind : std::uint8_t {
    DropShadow = 0,
    Blur = 1,
    Glow = 2,
    Bevel = 3,
    GradientGlow = 4,
    Convolution = 5,
    ColorMatrix = 6,
    GradientBevel = 7,
};

// One bitmap filter of PlaceObject3 or a DefineButton2 record. Only the fields of
// `kind` carry meaning.
struct Filter {
    FilterKind kind = FilterKind::Blur;
    // DropShadow, Glow: one colour; Bevel: shadow then highlight; gradient filters:
    // every colour with its ratio.
    std::vector<GradientRecord> colors;
    std::int32_t blur_x = 0;    // 16.16
    std::int32_t blur_y = 0;    // 16.16
    std::int32_t angle = 0;     // 16.16 radians
    std::int32_t distance = 0;  // 16.16
    std::int16_t strength = 0;  // 8.8
    bool inner = false;
    bool knockout = false;
    bool composite_source = false;
    bool on_top = false;
    std::uint8_t passes = 0;
    // Convolution
    std::uint8_t matrix_x = 0;
    std::uint8_t matrix_y = 0;
    float divisor = 0;
    float bias = 0;
    std::vector<float> matrix;  // Convolution: matrix_x × matrix_y; ColorMatrix: 20
    Rgba default_color;
    bool clamp = false;
    bool preserve_alpha = false;
    bool operator==(const Filter&) const = default;
};

enum class PlaceKind : std::uint8_t { Place = 0, Modify = 1, Replace = 2 };

// PlaceObject (version 1), PlaceObject2 (2), PlaceObject3 (3), PlaceObject4 (4).
struct PlaceObjectTag {
    std::uint8_t version = 2;
    std::uint16_t depth = 0;
    PlaceKind kind = PlaceKind::Place;
    std::uint16_t character_id = 0;  // Place and Replace
    std::optional<Matrix> matrix;
    std::optional<ColorTransform> color_transform;  // version 1: alpha terms stay identity
    std::optional<std::uint16_t> ratio;
    std::optional<std::string> name;  // raw bytes
    std::optional<std::uint16_t> clip_depth;
    std::optional<std::string> class_name;
    std::optional<std::vector<Filter>> filters;
    std::optional<BlendMode> blend_mode;
    std::optional<std::uint8_t> bitmap_cache;
    std::optional<bool> visible;
    std::optional<Rgba> background_color;
    bool has_image = false;
    bool has_clip_actions = false;  // the clip actions themselves are not kept
    bool operator==(const PlaceObjectTag&) const = default;
};

// RemoveObject (version 1, with character id) and RemoveObject2 (2).
struct RemoveObjectTag {
    std::uint8_t version = 2;
    std::uint16_t depth = 0;
    std::optional<std::uint16_t> character_id;
    bool operator==(const RemoveObjectTag&) const = default;
};

// ---- shapes ------------------------------------------------------------------------

// DefineShape, DefineShape2, DefineShape3, DefineShape4 (version 1-4).
struct DefineShapeTag {
    std::uint8_t version = 1;
    std::uint16_t id = 0;
    Rect bounds;
    std::optional<Rect> edge_bounds;  // version 4
    std::uint8_t flags = 0;           // version 4 flags byte (kShape* constants), else 0
    std::vector<FillStyle> fill_styles;
    std::vector<LineStyle> line_styles;
    ShapeRecords records;
    bool non_zero_winding() const { return (flags & kShapeUsesFillWindingRule) != 0; }
    bool operator==(const DefineShapeTag&) const = default;
};

// DefineMorphShape (version 1) and DefineMorphShape2 (2). The start and end style lists
// are parallel (one entry per morph style); the end records hold the same edges as the
// start records, style changes carrying only moves.
struct DefineMorphShapeTag {
    std::uint8_t version = 1;
    std::uint16_t id = 0;
    Rect start_bounds;
    Rect end_bounds;
    std::optional<Rect> start_edge_bounds;  // version 2
    std::optional<Rect> end_edge_bounds;    // version 2
    std::uint8_t flags = 0;                 // version 2 flags byte
    std::vector<FillStyle> start_fill_styles;
    std::vector<FillStyle> end_fill_styles;
    std::vector<LineStyle> start_line_styles;
    std::vector<LineStyle> end_line_styles;
    ShapeRecords start_records;
    ShapeRecords end_records;
    bool operator==(const DefineMorphShapeTag&) const = default;
};

// ---- bitmaps -----------------------------------------------------------------------

struct DefineBitsTag {  // DefineBits: JPEG data that may rely on JpegTables
    std::uint16_t id = 0;
    Payload jpeg_data;
    bool operator==(const DefineBitsTag&) const = default;
};

struct JpegTablesTag {
    Payload data;
    bool operator==(const JpegTablesTag&) const = default;
};

struct DefineBitsJpeg2Tag {
    std::uint16_t id = 0;
    Payload image_data;  // JPEG, PNG or GIF
    bool operator==(const DefineBitsJpeg2Tag&) const = default;
};

// DefineBitsJpeg3 (version 3) and DefineBitsJpeg4 (4).
struct DefineBitsJpeg3Tag {
    std::uint8_t version = 3;
    std::uint16_t id = 0;
    std::optional<std::uint16_t> deblocking;  // version 4, 8.8
    Payload image_data;
    Payload alpha_data;  // zlib stream as stored (may be empty)
    bool operator==(const DefineBitsJpeg3Tag&) const = default;
};

enum class LosslessFormat : std::uint8_t { ColorMap8 = 3, Rgb15 = 4, Rgb32 = 5 };
std::string_view lossless_format_name(LosslessFormat f);

// DefineBitsLossless (version 1) and DefineBitsLossless2 (2).
struct DefineBitsLosslessTag {
    std::uint8_t version = 1;
    std::uint16_t id = 0;
    LosslessFormat format = LosslessFormat::Rgb32;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t color_count = 0;  // ColorMap8: stored byte, the table has count + 1 entries
    Payload data;                    // zlib stream as stored
    bool operator==(const DefineBitsLosslessTag&) const = default;
};

// ---- fonts and text ----------------------------------------------------------------

struct Glyph {
    ShapeRecords outline;              // in the font's EM square (1024, or 20480 for DefineFont3)
    std::uint16_t code = 0;            // DefineFont2/3 only; DefineFont takes codes from DefineFontInfo
    std::optional<std::int16_t> advance;  // with a layout block
    std::optional<Rect> bounds;           // with a layout block
    bool operator==(const Glyph&) const = default;
};

struct KerningRecord {
    std::uint16_t left_code = 0;
    std::uint16_t right_code = 0;
    std::int16_t adjustment = 0;
    bool operator==(const KerningRecord&) const = default;
};

struct FontLayout {
    std::uint16_t ascent = 0;
    std::uint16_t descent = 0;
    std::int16_t leading = 0;
    std::vector<KerningRecord> kerning;
    bool operator==(const FontLayout&) const = default;
};

// DefineFont (version 1), DefineFont2 (2), DefineFont3 (3). DefineFont3 outlines are in
// units 20 times finer than those of versions 1 and 2.
struct DefineFontTag {
    std::uint8_t version = 2;
    std::uint16_t id = 0;
    std::string name;  // raw bytes; empty for version 1
    bool is_small_text = false;
    bool is_shift_jis = false;
    bool is_ansi = false;
    bool is_italic = false;
    bool is_bold = false;
    bool wide_codes = false;
    std::uint8_t language = 0;
    std::vector<Glyph> glyphs;
    std::optional<FontLayout> layout;
    int units_per_em() const { return version == 3 ? 20480 : 1024; }
    bool operator==(const DefineFontTag&) const = default;
};

// DefineFontInfo (version 1) and DefineFontInfo2 (2): names and codes for DefineFont.
struct DefineFontInfoTag {
    std::uint8_t version = 1;
    std::uint16_t font_id = 0;
    std::string name;
    bool is_small_text = false;
    bool is_shift_jis = false;
    bool is_ansi = false;
    bool is_italic = false;
    bool is_bold = false;
    bool wide_codes = false;
    std::uint8_t language = 0;
    std::vector<std::uint16_t> codes;
    bool operator==(const DefineFontInfoTag&) const = default;
};

struct FontAlignZone {
    std::vector<std::pair<float, float>> data;  // (position, size) pairs, usually x then y
    std::uint8_t mask = 0;
    bool operator==(const FontAlignZone&) const = default;
};

struct DefineFontAlignZonesTag {
    std::uint16_t font_id = 0;
    std::uint8_t thickness = 0;  // CSM table hint: 0 thin, 1 medium, 2 thick
    std::vector<FontAlignZone> zones;
    bool operator==(const DefineFontAlignZonesTag&) const = default;
};

struct DefineFontNameTag {
    std::uint16_t font_id = 0;
    std::string name;
    std::string copyright;
    bool operator==(const DefineFontNameTag&) const = default;
};

struct DefineFont4Tag {
    std::uint16_t id = 0;
    bool is_italic = false;
    bool is_bold = false;
    std::string name;
    Payload data;  // CFF font data, may be empty
    bool operator==(const DefineFont4Tag&) const = default;
};

struct GlyphEntry {
    std::uint32_t index = 0;
    std::int32_t advance = 0;  // twips
    bool operator==(const GlyphEntry&) const = default;
};

struct TextRecord {
    std::optional<std::uint16_t> font_id;
    std::optional<Rgba> color;  // alpha 255 in DefineText
    std::optional<std::int16_t> x_offset;
    std::optional<std::int16_t> y_offset;
    std::optional<std::uint16_t> height;  // twips, present with font_id
    std::vector<GlyphEntry> glyphs;
    bool operator==(const TextRecord&) const = default;
};

// DefineText (version 1) and DefineText2 (2).
struct DefineTextTag {
    std::uint8_t version = 1;
    std::uint16_t id = 0;
    Rect bounds;
    Matrix matrix;
    std::vector<TextRecord> records;
    bool operator==(const DefineTextTag&) const = default;
};

enum class TextAlign : std::uint8_t { Left = 0, Right = 1, Center = 2, Justify = 3 };

struct EditTextLayout {
    TextAlign align = TextAlign::Left;
    std::uint16_t left_margin = 0;
    std::uint16_t right_margin = 0;
    std::uint16_t indent = 0;
    std::int16_t leading = 0;
    bool operator==(const EditTextLayout&) const = default;
};

// DefineEditText flag bits: the two stored flag bytes read as one little-endian u16.
namespace edit_text_flag {
inline constexpr std::uint16_t HasFontClass = 0x8000;
inline constexpr std::uint16_t AutoSize = 0x4000;
inline constexpr std::uint16_t HasLayout = 0x2000;
inline constexpr std::uint16_t NoSelect = 0x1000;
inline constexpr std::uint16_t Border = 0x0800;
inline constexpr std::uint16_t WasStatic = 0x0400;
inline constexpr std::uint16_t Html = 0x0200;
inline constexpr std::uint16_t UseOutlines = 0x0100;
inline constexpr std::uint16_t HasText = 0x0080;
inline constexpr std::uint16_t WordWrap = 0x0040;
inline constexpr std::uint16_t Multiline = 0x0020;
inline constexpr std::uint16_t Password = 0x0010;
inline constexpr std::uint16_t ReadOnly = 0x0008;
inline constexpr std::uint16_t HasTextColor = 0x0004;
inline constexpr std::uint16_t HasMaxLength = 0x0002;
inline constexpr std::uint16_t HasFont = 0x0001;
}  // namespace edit_text_flag

struct DefineEditTextTag {
    std::uint16_t id = 0;
    Rect bounds;
    std::uint16_t flags = 0;  // edit_text_flag bits
    std::optional<std::uint16_t> font_id;
    std::optional<std::string> font_class;
    std::optional<std::uint16_t> height;  // twips
    std::optional<Rgba> color;
    std::optional<std::uint16_t> max_length;
    std::optional<EditTextLayout> layout;
    std::string variable_name;
    std::optional<std::string> initial_text;  // raw bytes (UTF-8 from version 6 on)
    bool operator==(const DefineEditTextTag&) const = default;
};

// ---- sprites and buttons -----------------------------------------------------------

struct DefineSpriteTag {
    std::uint16_t id = 0;
    std::uint16_t num_frames = 0;  // as declared
    std::vector<Tag> tags;         // the sprite's own tag list, End included when present
    bool operator==(const DefineSpriteTag&) const = default;
};

namespace button_state {
inline constexpr std::uint8_t Up = 0x01;
inline constexpr std::uint8_t Over = 0x02;
inline constexpr std::uint8_t Down = 0x04;
inline constexpr std::uint8_t HitTest = 0x08;
}  // namespace button_state

struct ButtonRecord {
    std::uint8_t states = 0;  // button_state bits
    std::uint16_t character_id = 0;
    std::uint16_t depth = 0;
    Matrix matrix;
    ColorTransform color_transform;  // identity for DefineButton
    std::vector<Filter> filters;
    BlendMode blend_mode = BlendMode::Normal;
    bool operator==(const ButtonRecord&) const = default;
};

// DefineButton (version 1) and DefineButton2 (2). Actions are kept raw: for version 1
// the action bytes, for version 2 the condition-action list.
struct DefineButtonTag {
    std::uint8_t version = 1;
    std::uint16_t id = 0;
    bool track_as_menu = false;
    std::vector<ButtonRecord> records;
    Payload actions;
    bool operator==(const DefineButtonTag&) const = default;
};

struct DefineButtonCxformTag {
    std::uint16_t id = 0;
    ColorTransform color_transform;
    bool operator==(const DefineButtonCxformTag&) const = default;
};

struct DefineScalingGridTag {
    std::uint16_t id = 0;
    Rect splitter;
    bool operator==(const DefineScalingGridTag&) const = default;
};

// ---- video -------------------------------------------------------------------------

enum class VideoCodec : std::uint8_t {
    None = 0,
    H263 = 2,
    ScreenVideo = 3,
    Vp6 = 4,
    Vp6WithAlpha = 5,
    ScreenVideoV2 = 6,
    H264 = 7,
};
std::string_view video_codec_name(std::uint8_t codec);

struct DefineVideoStreamTag {
    std::uint16_t id = 0;
    std::uint16_t num_frames = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t deblocking = 0;
    bool smoothing = false;
    std::uint8_t codec = 0;  // VideoCodec value as stored
    bool operator==(const DefineVideoStreamTag&) const = default;
};

struct VideoFrameTag {
    std::uint16_t stream_id = 0;
    std::uint16_t frame_num = 0;
    Payload data;
    bool operator==(const VideoFrameTag&) const = default;
};

// ---- sound -------------------------------------------------------------------------

enum class SoundFormat : std::uint8_t {
    UncompressedNativeEndian = 0,
    Adpcm = 1,
    Mp3 = 2,
    UncompressedLittleEndian = 3,
    Nellymoser16k = 4,
    Nellymoser8k = 5,
    Nellymoser = 6,
    Speex = 11,
};
std::string_view sound_format_name(std::uint8_t format);

struct SoundStreamFormat {
    std::uint8_t format = 0;  // SoundFormat value as stored
    std::uint8_t rate = 0;    // 0: 5512 Hz, 1: 11025, 2: 22050, 3: 44100
    bool is_16_bit = false;
    bool is_stereo = false;
    std::uint32_t sample_rate() const;
    bool operator==(const SoundStreamFormat&) const = default;
};

struct DefineSoundTag {
    std::uint16_t id = 0;
    SoundStreamFormat format;
    std::uint32_t sample_count = 0;
    Payload data;
    bool operator==(const DefineSoundTag&) const = default;
};

// SoundStreamHead (version 1) and SoundStreamHead2 (2).
struct SoundStreamHeadTag {
    std::uint8_t version = 1;
    SoundStreamFormat playback;
    SoundStreamFormat stream;
    std::uint16_t samples_per_block = 0;
    std::optional<std::int16_t> latency_seek;  // MP3 streams
    bool operator==(const SoundStreamHeadTag&) const = default;
};

struct SoundStreamBlockTag {
    Payload data;
    bool operator==(const SoundStreamBlockTag&) const = default;
};

struct SoundEnvelopePoint {
    std::uint32_t position = 0;  // in 44.1 kHz samples
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    bool operator==(const SoundEnvelopePoint&) const = default;
};

struct SoundInfo {
    bool sync_stop = false;
    bool sync_no_multiple = false;
    std::optional<std::uint32_t> in_point;
    std::optional<std::uint32_t> out_point;
    std::optional<std::uint16_t> loop_count;
    std::vector<SoundEnvelopePoint> envelope;
    bool operator==(const SoundInfo&) const = default;
};

struct StartSoundTag {
    std::uint16_t sound_id = 0;
    SoundInfo info;
    bool operator==(const StartSoundTag&) const = default;
};

struct StartSound2Tag {
    std::string class_name;
    SoundInfo info;
    bool operator==(const StartSound2Tag&) const = default;
};

// ---- actions and symbols -----------------------------------------------------------

struct DoActionTag {
    Payload actions;
    bool operator==(const DoActionTag&) const = default;
};

struct DoInitActionTag {
    std::uint16_t sprite_id = 0;
    Payload actions;
    bool operator==(const DoInitActionTag&) const = default;
};

struct DoAbcTag {  // DoABC (code 72): bytecode only
    Payload data;
    bool operator==(const DoAbcTag&) const = default;
};

struct DoAbc2Tag {  // DoABC2 (code 82)
    std::uint32_t flags = 0;
    std::string name;
    Payload data;
    bool operator==(const DoAbc2Tag&) const = default;
};

struct SymbolEntry {
    std::uint16_t id = 0;
    std::string name;
    bool operator==(const SymbolEntry&) const = default;
};

struct ExportAssetsTag {
    std::vector<SymbolEntry> assets;
    bool operator==(const ExportAssetsTag&) const = default;
};

struct SymbolClassTag {
    std::vector<SymbolEntry> symbols;
    bool operator==(const SymbolClassTag&) const = default;
};

// ---- file facts --------------------------------------------------------------------

struct FileAttributesTag {
    std::uint32_t flags = 0;  // 0x01 network, 0x08 AS3, 0x10 metadata, 0x20 GPU, 0x40 direct blit
    bool operator==(const FileAttributesTag&) const = default;
};

struct MetadataTag {
    std::string xml;
    bool operator==(const MetadataTag&) const = default;
};

struct ScriptLimitsTag {
    std::uint16_t max_recursion_depth = 0;
    std::uint16_t timeout_seconds = 0;
    bool operator==(const ScriptLimitsTag&) const = default;
};

struct SceneEntry {
    std::uint32_t frame = 0;  // offset of the scene, or the frame of a label
    std::string name;
    bool operator==(const SceneEntry&) const = default;
};

struct DefineSceneAndFrameLabelDataTag {
    std::vector<SceneEntry> scenes;
    std::vector<SceneEntry> frame_labels;
    bool operator==(const DefineSceneAndFrameLabelDataTag&) const = default;
};

struct UnknownTag {
    std::uint16_t code = 0;
    Payload data;
    bool operator==(const UnknownTag&) const = default;
};

using TagBody = std::variant<UnknownTag, EndTag, ShowFrameTag, SetBackgroundColorTag, FrameLabelTag,
                             PlaceObjectTag, RemoveObjectTag, DefineShapeTag, DefineMorphShapeTag,
                             DefineBitsTag, JpegTablesTag, DefineBitsJpeg2Tag, DefineBitsJpeg3Tag,
                             DefineBitsLosslessTag, DefineFontTag, DefineFontInfoTag,
                             DefineFontAlignZonesTag, DefineFontNameTag, DefineFont4Tag, DefineTextTag,
                             DefineEditTextTag, DefineSpriteTag, DefineButtonTag, DefineButtonCxformTag,
                             DefineScalingGridTag, DefineVideoStreamTag, VideoFrameTag, DefineSoundTag,
                             SoundStreamHeadTag, SoundStreamBlockTag, StartSoundTag, StartSound2Tag,
                             DoActionTag, DoInitActionTag, DoAbcTag, DoAbc2Tag, ExportAssetsTag,
                             SymbolClassTag, FileAttributesTag, MetadataTag, ScriptLimitsTag,
                             DefineSceneAndFrameLabelDataTag>;

// One tag: its code as stored and its record.
struct Tag {
    std::uint16_t code = 0;
    TagBody body;

    template <class T>
    const T* get() const { return std::get_if<T>(&body); }
    template <class T>
    T* get() { return std::get_if<T>(&body); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(body); }
    bool operator==(const Tag&) const = default;
};

// The record kind's name, one for all versions of a tag: "DefineShape" for DefineShape
// 1-4, "PlaceObject" for PlaceObject 1-4, "DefineFont2" for DefineFont2 and 3,
// "DefineBitsJpeg3" for DefineBitsJpeg3 and 4, "DefineFontInfo" for both versions;
// SoundStreamHead2, StartSound2 and DoAbc2 keep their own names. A raw tag of a defined
// code is named after the code ("Protect", "DebugId"); code 3 is "FreeCharacter" and a
// code the format does not define is "Unknown".
std::string_view kind_name(const Tag& tag);

// The format's name of a tag code ("DefineShape3", "PlaceObject2"), or "Unknown".
std::string_view code_name(std::uint16_t code);

// True for every code the reader knows as a tag kind, modelled or kept raw (not code 3).
bool is_defined_code(std::uint16_t code);

}  // namespace orvex::swf
