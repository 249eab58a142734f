// Bitmaps, video, sound, actions, symbols and the small file-fact tags.
#include <fmt/format.h>

#include "swf/parse_internal.hpp"

namespace orvex::swf::detail {
namespace {

// One byte, highest bits first: four bits of format, two of rate, then one bit each for 16-bit and
// stereo. 0x2F gives format 2, rate 3, 16-bit, stereo.
SoundStreamFormat read_sound_format(BitReader& r) {
    SoundStreamFormat f;
    f.format = static_cast<std::uint8_t>(r.ubits(4));
    f.rate = static_cast<std::uint8_t>(r.ubits(2));
    f.is_16_bit = r.bit();
    f.is_stereo = r.bit();
    return f;
}

// The low four flag bits say which optional fields are stored, and the fields follow in the order
// of those bits, so the reads cannot be reordered. A field whose bit is clear takes no bytes and
// keeps its default.
SoundInfo read_sound_info(BitReader& r) {
    SoundInfo s;
    const std::uint8_t flags = r.u8();
    s.sync_stop = flags & 0x20;
    s.sync_no_multiple = flags & 0x10;
    if (flags & 0x01) s.in_point = r.u32();
    if (flags & 0x02) s.out_point = r.u32();
    if (flags & 0x04) s.loop_count = r.u16();
    if (flags & 0x08) {
        const std::uint8_t n = r.u8();
        // A point takes 8 bytes (4 + 2 + 2), so the remaining data caps the reservation: a count
        // of 200 with 80 bytes left reserves 10.
        s.envelope.reserve(bounded_reserve(n, r, 8));
        for (unsigned i = 0; i < n && r.ok(); ++i) {
            SoundEnvelopePoint p;
            p.position = r.u32();
            p.left = r.u16();
            p.right = r.u16();
            s.envelope.push_back(p);
        }
    }
    return s;
}

// ExportAssets and SymbolClass share this list of id and name pairs. A count larger than the data
// ends the loop once the reader fails. The entry being read at that moment is still appended, so
// the list means something only if the reader is still ok.
std::vector<SymbolEntry> read_symbols(BitReader& r) {
    const std::size_t n = r.u16();
    std::vector<SymbolEntry> out;
    // The shortest entry is 3 bytes: a two-byte id and the NUL of an empty name.
    out.reserve(bounded_reserve(n, r, 3));
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        SymbolEntry e;
        e.id = r.u16();
        e.name = r.cstring();
        out.push_back(std::move(e));
    }
    return out;
}

// Serves both lists of DefineSceneAndFrameLabelData. Count and frame are variable-length integers,
// so the shortest entry is 2 bytes: one for the frame and one for the NUL of an empty name. The
// count can be any 32-bit value, hence the bounded reservation.
std::vector<SceneEntry> read_scene_entries(BitReader& r) {
    const std::uint32_t n = r.encoded_u32();
    std::vector<SceneEntry> out;
    out.reserve(bounded_reserve(n, r, 2));
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        SceneEntry e;
        e.frame = r.encoded_u32();
        e.name = r.cstring();
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// Chooses the body layout by tag code. `handled` starts out true and is cleared only in the
// default branch, so a known tag that failed to parse stays distinct from a code not covered here.
// Failures are reported through `r`, and the partly filled tag is returned. Where a payload comes
// from r.rest() it is read last, because that takes everything left in the body.
TagBody parse_media_tag(BitReader& r, const SharedBytes& owner, std::uint16_t c, bool& handled) {
    handled = true;
    switch (c) {
        case code::DefineBits: {
            DefineBitsTag t;
            t.id = r.u16();
            t.jpeg_data = Payload(owner, r.rest());
            return t;
        }
        case code::JpegTables:
            return JpegTablesTag{Payload(owner, r.rest())};
        case code::DefineBitsJpeg2: {
            DefineBitsJpeg2Tag t;
            t.id = r.u16();
            t.image_data = Payload(owner, r.rest());
            return t;
        }
        // Both codes share one struct. Version 4 only adds the deblocking field, stored between
        // the length and the image bytes.
        case code::DefineBitsJpeg3:
        case code::DefineBitsJpeg4: {
            DefineBitsJpeg3Tag t;
            t.version = c == code::DefineBitsJpeg4 ? 4 : 3;
            t.id = r.u16();
            const std::uint32_t image_len = r.u32();
            if (t.version == 4) t.deblocking = r.u16();
            // The length is taken from the body, so it is checked before it is used, and after the
            // deblocking field so that those two bytes are not counted as image data. What follows
            // the image is alpha: length 100 with 160 bytes left gives 100 and 60.
            if (image_len > r.remaining()) {
                r.fail(fmt::format("image data length {} runs past the end", image_len));
                return t;
            }
            t.image_data = Payload(owner, r.bytes(image_len));
            t.alpha_data = Payload(owner, r.rest());
            return t;
        }
        case code::DefineBitsLossless:
        case code::DefineBitsLossless2: {
            DefineBitsLosslessTag t;
            t.version = c == code::DefineBitsLossless2 ? 2 : 1;
            t.id = r.u16();
            const std::uint8_t format = r.u8();
            // Checked before the cast, so that `t.format` takes only the values 3 to 5 from the
            // body.
            if (format < 3 || format > 5) {
                r.fail(fmt::format("unknown lossless bitmap format {}", format));
                return t;
            }
            t.format = static_cast<LosslessFormat>(format);
            t.width = r.u16();
            t.height = r.u16();
            // Only ColorMap8 has this byte. In the other formats the data starts here, and an
            // unconditional read would swallow its first byte. The number is kept as stored.
            if (t.format == LosslessFormat::ColorMap8) t.color_count = r.u8();
            t.data = Payload(owner, r.rest());
            return t;
        }
        case code::DefineVideoStream: {
            DefineVideoStreamTag t;
            t.id = r.u16();
            t.num_frames = r.u16();
            t.width = r.u16();
            t.height = r.u16();
            const std::uint8_t flags = r.u8();
            // Bits 1 to 3 are the deblocking value and bit 0 is smoothing: 0x05 gives deblocking 2
            // with smoothing on.
            t.deblocking = (flags >> 1) & 0x07;
            t.smoothing = flags & 0x01;
            t.codec = r.u8();
            return t;
        }
        case code::VideoFrame: {
            VideoFrameTag t;
            t.stream_id = r.u16();
            t.frame_num = r.u16();
            t.data = Payload(owner, r.rest());
            return t;
        }
        case code::DefineSound: {
            DefineSoundTag t;
            t.id = r.u16();
            t.format = read_sound_format(r);
            t.sample_count = r.u32();
            t.data = Payload(owner, r.rest());
            return t;
        }
        case code::SoundStreamHead:
        case code::SoundStreamHead2: {
            SoundStreamHeadTag t;
            t.version = c == code::SoundStreamHead2 ? 2 : 1;
            r.ubits(4);  // reserved
            t.playback.rate = static_cast<std::uint8_t>(r.ubits(2));
            t.playback.is_16_bit = r.bit();
            t.playback.is_stereo = r.bit();
            t.stream = read_sound_format(r);
            // The playback half has no format of its own, only four reserved bits in that place,
            // so it takes the stream's. This has to come after read_sound_format.
            t.playback.format = t.stream.format;
            t.samples_per_block = r.u16();
            // The seek latency follows for MP3 streams; some encoders leave it out.
            if (t.stream.format == static_cast<std::uint8_t>(SoundFormat::Mp3) && r.remaining() >= 2)
                t.latency_seek = r.i16();
            return t;
        }
        case code::SoundStreamBlock:
            return SoundStreamBlockTag{Payload(owner, r.rest())};
        case code::StartSound: {
            StartSoundTag t;
            t.sound_id = r.u16();
            t.info = read_sound_info(r);
            return t;
        }
        case code::StartSound2: {
            StartSound2Tag t;
            t.class_name = r.cstring();
            t.info = read_sound_info(r);
            return t;
        }
        case code::DoAction:
            return DoActionTag{Payload(owner, r.rest())};
        case code::DoInitAction: {
            DoInitActionTag t;
            t.sprite_id = r.u16();
            t.actions = Payload(owner, r.rest());
            return t;
        }
        case code::DoAbc:
            return DoAbcTag{Payload(owner, r.rest())};
        case code::DoAbc2: {
            DoAbc2Tag t;
            t.flags = r.u32();
            t.name = r.cstring();
            t.data = Payload(owner, r.rest());
            return t;
        }
        case code::ExportAssets:
            return ExportAssetsTag{read_symbols(r)};
        case code::SymbolClass:
            return SymbolClassTag{read_symbols(r)};
        case code::SetBackgroundColor:
            return SetBackgroundColorTag{r.rgb()};
        case code::FrameLabel: {
            FrameLabelTag t;
            t.label = r.cstring();
            // The anchor byte is optional. Testing at_end() first keeps a body that stops after
            // the label from failing, and only the value 1 marks an anchor.
            t.is_anchor = !r.at_end() && r.u8() == 1;
            return t;
        }
        case code::DefineButtonCxform: {
            DefineButtonCxformTag t;
            t.id = r.u16();
            t.color_transform = r.color_transform(false);
            return t;
        }
        case code::DefineScalingGrid: {
            DefineScalingGridTag t;
            t.id = r.u16();
            t.splitter = r.rect();
            return t;
        }
        case code::DefineFontName: {
            DefineFontNameTag t;
            t.font_id = r.u16();
            t.name = r.cstring();
            t.copyright = r.cstring();
            return t;
        }
        case code::DefineFont4: {
            DefineFont4Tag t;
            t.id = r.u16();
            const std::uint8_t flags = r.u8();
            t.is_italic = flags & 0x02;
            t.is_bold = flags & 0x01;
            t.name = r.cstring();
            t.data = Payload(owner, r.rest());
            return t;
        }
        case code::FileAttributes:
            // A body shorter than four bytes gives its first byte as the flags instead of failing
            // for want of a full word.
            return FileAttributesTag{r.remaining() >= 4 ? r.u32() : r.u8()};
        case code::Metadata: {
            auto rest = r.rest();
            // A copy rather than a view, since the trailing NULs are trimmed from it below. NULs
            // inside the text stay.
            std::string xml(reinterpret_cast<const char*>(rest.data()), rest.size());
            while (!xml.empty() && xml.back() == '\0') xml.pop_back();
            return MetadataTag{std::move(xml)};
        }
        case code::ScriptLimits: {
            ScriptLimitsTag t;
            t.max_recursion_depth = r.u16();
            t.timeout_seconds = r.u16();
            return t;
        }
        case code::DefineSceneAndFrameLabelData: {
            DefineSceneAndFrameLabelDataTag t;
            // The two lists lie back to back with no offset between them, so the scenes must be
            // read first to find where the labels begin.
            t.scenes = read_scene_entries(r);
            t.frame_labels = read_scene_entries(r);
            return t;
        }
        default:
            handled = false;
            // Nothing has been read from `r` for such a code, so the caller still has the whole
            // body in front of it.
            return UnknownTag{c, {}};
    }
}

}  // namespace orvex::swf::detail
