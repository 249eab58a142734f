// The container: signatures, the header, the three compressions, lying length fields,
// truncated streams, the output cap and projector executables.
#include <gtest/gtest.h>

#include "fixtures/swf_writer.hpp"
#include "swf/decompress.hpp"
#include "swf/reader.hpp"

namespace orvex::swf {
namespace {

using test::SwfWriter;

// Writes a value low byte first, as SWF stores its integers: 0x01020304 becomes 04 03 02 01. The
// four bytes from the given position must already exist, because the buffer is not extended.
void set_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(Decompress, HandMadeHeaderReadsStageRateAndCount) {
    // 550 x 400 stage (15-bit RECT), 24.0 fps, 1 frame, ShowFrame, End.
    const Bytes file = {'F', 'W', 'S', 6, 0, 0, 0, 0,   0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F,
                        0xA0, 0x00, 0x00, 0x18, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00};
    // The length field of this file is 0, yet the read succeeds.
    auto d = decompress(file);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->header.compression, Compression::None);
    EXPECT_EQ(d->header.version, 6);
    // The first stage byte 0x78 starts with the bits 01111, giving 15 bits to each of four fields:
    // 5 + 60 = 65 bits, padded to 9 bytes. Units are twentieths of a pixel, so 11000 is 550 pixels
    // and 8000 is 400.
    EXPECT_EQ(d->header.stage, (Rect{0, 11000, 0, 8000}));
    EXPECT_EQ(d->header.width_px(), 550u);
    EXPECT_EQ(d->header.height_px(), 400u);
    // The rate is 8.8 fixed point stored low byte first: the bytes 00 18 read as 0x1800, and
    // divided by 256 that is 24.
    EXPECT_EQ(d->header.frame_rate_raw, 0x1800);
    EXPECT_DOUBLE_EQ(d->header.frame_rate(), 24.0);
    EXPECT_EQ(d->header.frame_count, 1);
    // What remains after the header is tag data: 40 00 is ShowFrame, code 1 shifted left by 6 with
    // length 0, and 00 00 is End.
    EXPECT_EQ(d->tag_data, (Bytes{0x40, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(d->stream_error);
}

TEST(Decompress, ThreeContainerFormsOfOneMovieAreIdentical) {
    const SwfWriter w = test::sample_movie();
    // The uncompressed form serves as the reference for the two compressed ones.
    auto plain = decompress(w.bytes(Compression::None));
    ASSERT_TRUE(plain.has_value()) << plain.error();
    for (auto c : {Compression::Zlib, Compression::Lzma}) {
        const Bytes file = w.bytes(c);
        auto d = decompress(file);
        ASSERT_TRUE(d.has_value()) << d.error();
        EXPECT_EQ(d->header.compression, c);
        EXPECT_FALSE(d->stream_error);
        EXPECT_EQ(d->header.stage, plain->header.stage);
        EXPECT_EQ(d->header.frame_rate_raw, plain->header.frame_rate_raw);
        EXPECT_EQ(d->header.frame_count, plain->header.frame_count);
        EXPECT_EQ(d->tag_data, plain->tag_data);
        // A compressed file has to be smaller than the plain one, which shows that the writer
        // really packed it.
        EXPECT_LT(file.size(), w.bytes(Compression::None).size());
    }
}

TEST(Decompress, DeclaredLengthIsNotTrusted) {
    const SwfWriter w = test::sample_movie();
    const auto expected = decompress(w.bytes()).value().tag_data;
    for (auto c : {Compression::None, Compression::Zlib, Compression::Lzma}) {
        // Covers lengths of nothing, less than the 8-byte file header, barely more than it, and
        // the largest 32-bit value.
        for (std::uint32_t declared : {0u, 1u, 9u, 0xFFFFFFFFu}) {
            Bytes file = w.bytes(c);
            // The length sits at byte 4 in all three forms, after the signature and version, and
            // is never compressed itself.
            set_le32(file, 4, declared);
            auto d = decompress(file);
            ASSERT_TRUE(d.has_value()) << d.error();
            EXPECT_FALSE(d->stream_error) << static_cast<int>(c) << " declared " << declared;
            EXPECT_EQ(d->tag_data, expected) << static_cast<int>(c) << " declared " << declared;
        }
    }
}

TEST(Decompress, HugeLzmaDictionaryIsCutToTheOutputCap) {
    const SwfWriter w = test::sample_movie();
    Bytes file = w.bytes(Compression::Lzma);
    // Offset 13 follows the 8-byte file header, the 4-byte compressed length and the first
    // properties byte. The value asks for a dictionary of almost 4 GiB, while the output cap
    // passed below is 1 MiB.
    set_le32(file, 13, 0xFFFFFFFFu);  // dictionary size in the LZMA properties
    auto d = decompress(file, 1 << 20);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_FALSE(d->stream_error.has_value());
    EXPECT_EQ(d->tag_data, decompress(w.bytes()).value().tag_data);
}

// An LZMA movie packed far tighter than the first buffer allows for grows that buffer to
// the stated size, not to twice what it had: the movie is held once, not nearly twice.
TEST(Decompress, TightlyPackedLzmaGrowsToTheStatedSize) {
    SwfWriter w;
    // 4 MiB of zeros packs extremely well, which is what takes the output beyond the first buffer.
    w.raw(code::DefineBinaryData, Bytes(4u << 20, 0));
    const Bytes file = w.bytes(Compression::Lzma);
    auto d = decompress(file);
    ASSERT_TRUE(d.has_value()) << d.error();
    // The 17 bytes are the file header, the compressed length and the LZMA properties; the rest is
    // packed data. If this assertion fails, the buffer never had to grow and the capacity check
    // below tests nothing.
    ASSERT_GT(d->tag_data.size(), (file.size() - 17) * 64);  // beyond the first buffer
    EXPECT_EQ(d->tag_data, decompress(w.bytes()).value().tag_data);
    // Allows one eighth of spare room: for about 4 MiB of tags the capacity must stay under
    // roughly 4.5 MiB.
    EXPECT_LT(d->tag_data.capacity(), d->tag_data.size() + d->tag_data.size() / 8);
}

TEST(Decompress, TruncatedStreamGivesPartialDataAndAnError) {
    const SwfWriter w = test::sample_movie();
    const auto full = decompress(w.bytes()).value().tag_data;
    for (auto c : {Compression::Zlib, Compression::Lzma}) {
        Bytes file = w.bytes(c);
        // Cutting to two thirds leaves the header whole, so the stream starts normally and breaks
        // off partway.
        file.resize(file.size() * 2 / 3);
        auto d = decompress(file);
        ASSERT_TRUE(d.has_value()) << d.error();
        ASSERT_FALSE(d->tag_data.empty());
        // Strictly shorter than the full data, so the prefix check below compares a real fragment.
        ASSERT_LT(d->tag_data.size(), full.size());
        EXPECT_TRUE(std::equal(d->tag_data.begin(), d->tag_data.end(), full.begin()))
            << "partial data must be a prefix of the whole";
        // zlib knows where its stream ends; a raw LZMA stream without an end marker does not,
        // so only the tag parse notices the cut there.
        if (c == Compression::Zlib) {
            EXPECT_TRUE(d->stream_error.has_value());
            // decompress hands back the partial data along with the error, whereas read_movie
            // refuses the file outright.
            EXPECT_FALSE(read_movie(file).has_value());
        }
        // Holds for both compressions: the cut data does not parse as a complete tag list.
        EXPECT_FALSE(parse_tags(d->tag_data, 10).has_value());
    }
}

TEST(Decompress, WrongZlibChecksumAfterCompleteDataIsAccepted) {
    const SwfWriter w = test::sample_movie();
    Bytes file = w.bytes(Compression::Zlib);
    // XOR with a nonzero value is certain to change the byte, so the checksum is wrong while the
    // compressed data stays intact.
    file.back() ^= 0x5A;  // last byte of the Adler-32 checksum
    auto d = decompress(file);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_FALSE(d->stream_error.has_value());
    EXPECT_EQ(d->tag_data, decompress(w.bytes()).value().tag_data);
}

TEST(Decompress, OutputCapRefusesOversizedData) {
    SwfWriter w;
    w.raw(code::DefineBinaryData, Bytes(200000, 0));
    for (auto c : {Compression::None, Compression::Zlib, Compression::Lzma}) {
        // 200000 bytes of content against a cap of 100000. The cap applies to the uncompressed
        // form as well, and going over it is an error, not a cut result.
        auto d = decompress(w.bytes(c), 100000);
        ASSERT_FALSE(d.has_value()) << static_cast<int>(c);
        EXPECT_NE(d.error().find("exceeds"), std::string::npos) << d.error();
        // The same file passes under a larger cap, so the refusal above comes from the cap and not
        // from the file.
        EXPECT_TRUE(decompress(w.bytes(c), 300000).has_value());
    }
}

TEST(Decompress, RejectsWhatIsNotAnSwf) {
    struct Bad {
        const char* name;
        Bytes bytes;
    };
    // Each entry breaks at a different stage. The cut header promises a 9-byte stage but has 2
    // bytes of it, the cut LZMA file has 13 of its 17 leading bytes, and 0xFF is above 224, the
    // highest valid LZMA properties byte.
    const Bad cases[] = {
        {"empty", {}},
        {"seven bytes", {'F', 'W', 'S', 1, 0, 0, 0}},
        {"wrong signature", {'G', 'W', 'S', 8, 30, 0, 0, 0, 0x50, 0, 0, 0, 0}},
        {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0}},
        {"header cut off", {'F', 'W', 'S', 8, 30, 0, 0, 0, 0x78, 0x00}},
        {"zlib garbage", {'C', 'W', 'S', 8, 30, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"lzma header cut off", {'Z', 'W', 'S', 13, 30, 0, 0, 0, 5, 0, 0, 0, 0x5D}},
        {"lzma bad properties", {'Z', 'W', 'S', 13, 30, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0, 0, 1, 0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        auto d = decompress(c.bytes);
        ASSERT_FALSE(d.has_value()) << c.name;
        // The reason must be filled in, as it is the only thing a caller gets on failure.
        EXPECT_FALSE(d.error().empty()) << c.name;
    }
}

TEST(Projector, AppendedSwfIsFoundAndMalformedTrailersAreNot) {
    // A projector is a player executable with the movie appended, followed by an 8-byte trailer: a
    // 4-byte magic number, then the movie's length, low byte first.
    const Bytes swf = test::sample_movie().bytes(Compression::Zlib);
    const Bytes exe = test::make_projector(swf);
    auto found = find_projector_swf(exe);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(std::equal(found->begin(), found->end(), swf.begin(), swf.end()));
    EXPECT_EQ(swf_payload(exe).size(), swf.size());
    // The same address shows that a plain SWF is passed through as a view of the input, not a
    // copy; the input must therefore outlive the payload.
    EXPECT_EQ(swf_payload(swf).data(), swf.data());
    EXPECT_TRUE(read_movie(exe).has_value());

    Bytes bad_magic = exe;
    // Eight bytes from the end is the first byte of the magic number.
    bad_magic[bad_magic.size() - 8] ^= 1;
    EXPECT_FALSE(find_projector_swf(bad_magic).has_value());
    Bytes too_long = exe;
    // A length equal to the whole executable leaves no room for the trailer, so the movie would
    // have to begin before the file does.
    set_le32(too_long, too_long.size() - 4, static_cast<std::uint32_t>(exe.size()));
    EXPECT_FALSE(find_projector_swf(too_long).has_value());
    Bytes not_swf = exe;
    // One byte too short moves the start forward by one, so the data begins with "WS" and has no
    // SWF signature.
    set_le32(not_swf, not_swf.size() - 4, static_cast<std::uint32_t>(swf.size() - 1));
    EXPECT_FALSE(find_projector_swf(not_swf).has_value());
    // The magic number alone is 4 bytes, half a trailer, and must be turned down without reading
    // in front of the buffer.
    EXPECT_FALSE(find_projector_swf(Bytes{0x56, 0x34, 0x12, 0xFA}).has_value());
}

}  // namespace
}  // namespace orvex::swf
