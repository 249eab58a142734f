// Names and short descriptions of tags and control tags for the parse log, and the
// deblocking flag of an H.263 picture header.
#include "engine/movie/movie_parser.hpp"

#include "swf/strings.hpp"

#include <fmt/format.h>

#include <optional>

namespace orvex::engine {

namespace {

// Spells an optional id as "Some(12)" or "None", so an absent id cannot be mistaken for id 0,
// which prints as "Some(0)".
std::string opt_id(std::optional<std::uint16_t> id) { return id ? fmt::format("Some({})", *id) : "None"; }

}  // namespace

// Walks the header bit by bit with a cursor, reading the fields before the flag only to get past
// them. How far in the flag lies depends on the size code: bit 51 for code 0 (30 + 3 + 16 + 2),
// bit 67 for code 1 (30 + 3 + 32 + 2) and bit 35 for the other codes. A payload therefore needs at
// least 7, 9 or 5 bytes, and a shorter one, the empty one included, gives false.
bool h263_packet_deblocks(std::span<const std::uint8_t> payload) {
    // Start code 17, version 5, temporal reference 8, picture size 3 bits (0: 8-bit width
    // and height follow, 1: 16-bit ones), picture type 2, then the flag.
    std::size_t bit = 0;
    // Reads `count` bits, most significant first, and moves the shared cursor `bit` past them. The
    // length check covers the whole field before the first byte is touched, so a failed read
    // neither runs past the payload nor moves the cursor. The result is 32 bits wide, so 32 is the
    // largest count that keeps its full value.
    auto take = [&](unsigned count) -> std::optional<std::uint32_t> {
        if (bit + count > payload.size() * 8) return std::nullopt;
        std::uint32_t v = 0;
        // Byte bit / 8 holds the wanted bit, and bit 0 of the stream is the top bit of byte 0. For
        // the size code at bits 30 to 32 this takes the two lowest bits of byte 3 and then the top
        // bit of byte 4.
        for (unsigned i = 0; i < count; ++i, ++bit) v = v << 1 | ((payload[bit / 8] >> (7 - bit % 8)) & 1u);
        return v;
    };
    // 17 + 5 + 8 bits skipped in one read. Their values are not compared with anything; the read
    // only places the cursor on the size code.
    if (!take(30)) return false;
    const auto size = take(3);
    if (!size) return false;
    // Code 0 is followed by two 8-bit dimensions, 16 bits in all, and code 1 by two 16-bit ones.
    // Codes 2 to 7 carry no explicit dimensions, so for them the cursor already stands on the
    // picture type.
    if (*size == 0 && !take(16)) return false;
    if (*size == 1 && !take(32)) return false;
    if (!take(2)) return false;
    const auto flag = take(1);
    // A missing flag bit and a flag of 0 both give false, so the caller cannot tell a cut header
    // from a picture without deblocking.
    return flag && *flag == 1;
}

// Only ColorMap8 shows the colour count, exactly as it was passed in; for the other formats the
// argument is ignored.
std::string lossless_format_text(swf::LosslessFormat format, std::uint8_t color_count) {
    if (format == swf::LosslessFormat::ColorMap8) return fmt::format("ColorMap8({})", color_count);
    return std::string(swf::lossless_format_name(format));
}

// Picks the name by the type the tag body holds, and for a few types by their version as well. The
// views returned here refer to string literals, so they stay valid after the tag is gone. A type
// without a branch of its own, such as VideoFrameTag, is counted as "Other", so a new tag type
// compiles without a change here but shares that bucket.
std::string_view statistics_name(const swf::Tag& tag) {
    using namespace swf;
    return std::visit(
        [&](const auto& t) -> std::string_view {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, UnknownTag>) {
                // Tested first so that this code keeps its own name instead of falling into one of
                // the two buckets below.
                if (t.code == code::FreeCharacter) return "FreeCharacter";
                // Separates codes that is_defined_code recognises from the rest. describe_tag
                // relies on the exact word "Other" to choose its wording.
                return is_defined_code(t.code) ? "Other" : "Unknown";
            } else if constexpr (std::is_same_v<T, ExportAssetsTag>) return "ExportAssets";
            else if constexpr (std::is_same_v<T, ShowFrameTag>) return "ShowFrame";
            else if constexpr (std::is_same_v<T, DefineBitsTag>) return "DefineBits";
            else if constexpr (std::is_same_v<T, DefineBitsJpeg2Tag>) return "DefineBitsJpeg2";
            else if constexpr (std::is_same_v<T, DefineBitsJpeg3Tag>) return "DefineBitsJpeg3";
            else if constexpr (std::is_same_v<T, DefineBitsLosslessTag>) return "DefineBitsLossless";
            else if constexpr (std::is_same_v<T, DefineButtonTag>) return t.version == 1 ? "DefineButton" : "DefineButton2";
            else if constexpr (std::is_same_v<T, DefineEditTextTag>) return "DefineEditText";
            else if constexpr (std::is_same_v<T, DefineFontTag>) return t.version == 1 ? "DefineFont" : "DefineFont2";
            else if constexpr (std::is_same_v<T, DefineFont4Tag>) return "DefineFont4";
            else if constexpr (std::is_same_v<T, DefineMorphShapeTag>) return "DefineMorphShape";
            else if constexpr (std::is_same_v<T, DefineShapeTag>) return "DefineShape";
            else if constexpr (std::is_same_v<T, DefineSoundTag>) return "DefineSound";
            else if constexpr (std::is_same_v<T, DefineSpriteTag>) return "DefineSprite";
            else if constexpr (std::is_same_v<T, DefineTextTag>) return t.version == 1 ? "DefineText" : "DefineText2";
            else if constexpr (std::is_same_v<T, DefineVideoStreamTag>) return "DefineVideoStream";
            else if constexpr (std::is_same_v<T, DoAbcTag>) return "DoAbc";
            else if constexpr (std::is_same_v<T, DoAbc2Tag>) return "DoAbc2";
            else if constexpr (std::is_same_v<T, DoActionTag>) return "DoAction";
            else if constexpr (std::is_same_v<T, DoInitActionTag>) return "DoInitAction";
            else if constexpr (std::is_same_v<T, EndTag>) return "End";
            else if constexpr (std::is_same_v<T, MetadataTag>) return "Metadata";
            else if constexpr (std::is_same_v<T, SetBackgroundColorTag>) return "SetBackgroundColor";
            else if constexpr (std::is_same_v<T, SoundStreamBlockTag>) return "SoundStreamBlock";
            else if constexpr (std::is_same_v<T, SoundStreamHeadTag>) return t.version == 1 ? "SoundStreamHead" : "Other";
            else if constexpr (std::is_same_v<T, StartSoundTag>) return "StartSound";
            else if constexpr (std::is_same_v<T, SymbolClassTag>) return "SymbolClass";
            else if constexpr (std::is_same_v<T, PlaceObjectTag>) return "PlaceObject";
            else if constexpr (std::is_same_v<T, RemoveObjectTag>) return "RemoveObject";
            else if constexpr (std::is_same_v<T, FileAttributesTag>) return "FileAttributes";
            else if constexpr (std::is_same_v<T, FrameLabelTag>) return "FrameLabel";
            else return "Other";
        },
        tag.body);
}

// Place, Remove and ShowFrame have their own handling; other controls are identified only by their
// position in the variant.
std::string describe_control(const ControlTag& tag) {
    if (const auto* p = std::get_if<PlaceControl>(&tag)) {
        return fmt::format("Place({}, depth={})", describe(p->action), p->depth);
    }
    if (const auto* r = std::get_if<RemoveControl>(&tag)) {
        return fmt::format("Remove(depth={}, char={})", r->depth, opt_id(r->character_id));
    }
    if (std::holds_alternative<ShowFrameControl>(tag)) return {};
    // The index is the zero-based place of the alternative within ControlTag, so reordering the
    // alternatives changes the numbers in the dump.
    return fmt::format("Control(variant {})", tag.index());
}

// Tries the body types one after another. A variant holds one alternative at a time, so the order
// of the tests does not affect the result, and whatever matches none of them reaches the last
// line. Payloads appear as sizes, not contents, which keeps a log line short however large the tag
// is.
std::string describe_tag(const swf::Tag& tag) {
    using namespace swf;
    const auto& b = tag.body;
    if (const auto* t = std::get_if<ExportAssetsTag>(&b)) return fmt::format("ExportAssets({} assets)", t->assets.size());
    if (std::holds_alternative<ShowFrameTag>(b)) return "ShowFrame";
    if (std::holds_alternative<EndTag>(b)) return "End";
    if (std::holds_alternative<MetadataTag>(b)) return "Metadata";
    if (std::holds_alternative<SoundStreamBlockTag>(b)) return "SoundStreamBlock";
    if (std::holds_alternative<FileAttributesTag>(b)) return "FileAttributes";
    if (const auto* t = std::get_if<SoundStreamHeadTag>(&b)) {
        // Follows statistics_name, where a stream head of a version other than 1 also counts as
        // "Other"; here the numeric code is added.
        return t->version == 1 ? "SoundStreamHead" : fmt::format("Other({})", tag.code);
    }
    if (const auto* t = std::get_if<DefineBitsTag>(&b)) return fmt::format("DefineBits(id={})", t->id);
    if (const auto* t = std::get_if<DefineBitsJpeg2Tag>(&b)) return fmt::format("DefineBitsJpeg2(id={})", t->id);
    if (const auto* t = std::get_if<DefineBitsJpeg3Tag>(&b)) {
        return fmt::format("DefineBitsJpeg3(id={}, data={}, alpha={})", t->id, t->image_data.size(), t->alpha_data.size());
    }
    if (const auto* t = std::get_if<DefineBitsLosslessTag>(&b)) {
        return fmt::format("DefineBitsLossless(id={}, {}x{}, fmt={})", t->id, t->width, t->height,
                           lossless_format_text(t->format, t->color_count));
    }
    if (const auto* t = std::get_if<DefineButtonTag>(&b)) {
        return fmt::format("{}(id={})", t->version == 1 ? "DefineButton" : "DefineButton2", t->id);
    }
    if (const auto* t = std::get_if<DefineEditTextTag>(&b)) return fmt::format("DefineEditText(id={})", t->id);
    if (const auto* t = std::get_if<DefineFontTag>(&b)) {
        // Any version other than 1 prints as DefineFont2, the same folding statistics_name uses,
        // so both logs agree on the name.
        return fmt::format("{}(id={})", t->version == 1 ? "DefineFont" : "DefineFont2", t->id);
    }
    if (const auto* t = std::get_if<DefineFont4Tag>(&b)) return fmt::format("DefineFont4(id={})", t->id);
    if (const auto* t = std::get_if<DefineTextTag>(&b)) {
        return fmt::format("{}(id={})", t->version == 1 ? "DefineText" : "DefineText2", t->id);
    }
    if (const auto* t = std::get_if<DefineMorphShapeTag>(&b)) {
        return fmt::format("DefineMorphShape(id={}, v={})", t->id, t->version);
    }
    if (const auto* t = std::get_if<DefineShapeTag>(&b)) {
        return fmt::format("DefineShape(id={}, v={}, {} records, {} fills)", t->id, t->version, t->records.size(),
                           t->fill_styles.size());
    }
    if (const auto* t = std::get_if<DefineSoundTag>(&b)) {
        return fmt::format("DefineSound(id={}, fmt={})", t->id, sound_format_name(t->format.format));
    }
    if (const auto* t = std::get_if<DefineSpriteTag>(&b)) {
        return fmt::format("DefineSprite(id={}, frames={})", t->id, t->num_frames);
    }
    if (const auto* t = std::get_if<DefineVideoStreamTag>(&b)) {
        return fmt::format("DefineVideoStream(id={}, {}x{}, codec={})", t->id, t->width, t->height, swf::video_codec_name(t->codec));
    }
    if (const auto* t = std::get_if<DoAbcTag>(&b)) return fmt::format("DoAbc({} bytes)", t->data.size());
    if (const auto* t = std::get_if<DoAbc2Tag>(&b)) return fmt::format("DoAbc2({} bytes)", t->data.size());
    if (const auto* t = std::get_if<DoActionTag>(&b)) return fmt::format("DoAction({} bytes)", t->actions.size());
    if (const auto* t = std::get_if<DoInitActionTag>(&b)) {
        return fmt::format("DoInitAction(id={}, {} bytes)", t->sprite_id, t->actions.size());
    }
    if (const auto* t = std::get_if<SetBackgroundColorTag>(&b)) {
        return fmt::format("SetBackgroundColor({}, {}, {})", t->color.r, t->color.g, t->color.b);
    }
    if (const auto* t = std::get_if<SymbolClassTag>(&b)) return fmt::format("SymbolClass({} symbols)", t->symbols.size());
    if (const auto* t = std::get_if<PlaceObjectTag>(&b)) {
        // Rebuilds the action from the tag's kind so that the text comes from the same describe()
        // that describe_control uses. A kind that is neither Place nor Replace is treated as a
        // modification.
        PlaceAction action = t->kind == PlaceKind::Place     ? PlaceAction::place(t->character_id)
                             : t->kind == PlaceKind::Replace ? PlaceAction::replace(t->character_id)
                                                             : PlaceAction::modify();
        std::optional<std::uint16_t> ch;
        // A Modify tag prints char=None whatever its character_id field holds, because it names no
        // new character.
        if (t->kind != PlaceKind::Modify) ch = t->character_id;
        return fmt::format("PlaceObject({}, depth={}, char={})", describe(action), t->depth, opt_id(ch));
    }
    if (const auto* t = std::get_if<RemoveObjectTag>(&b)) {
        return fmt::format("RemoveObject(depth={}, char={})", t->depth, opt_id(t->character_id));
    }
    if (const auto* t = std::get_if<VideoFrameTag>(&b)) {
        return fmt::format("VideoFrame(stream={}, frame={}, {} bytes)", t->stream_id, t->frame_num, t->data.size());
    }
    if (const auto* t = std::get_if<FrameLabelTag>(&b)) return fmt::format("FrameLabel({})", swf::utf8_lossy(t->label));
    if (const auto* t = std::get_if<UnknownTag>(&b)) {
        // Asks statistics_name instead of testing the code again, so the two cannot disagree.
        // Codes in the "Other" bucket print the number alone; the remaining ones add the payload
        // size.
        if (statistics_name(tag) == "Other") return fmt::format("Other({})", t->code);
        return fmt::format("Unknown(code={}, {} bytes)", t->code, t->data.size());
    }
    // Catches body types without a test above, StartSoundTag among them, and names them by the
    // code stored in the tag itself.
    return fmt::format("Other({})", tag.code);
}

}  // namespace orvex::engine
