// Walking and building shape record lists (see shape_records.hpp).
#include "swf/shape_records.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orvex::swf {

// Bit position and switch index start at 0, so a stored list can only be walked from its first
// record. At the end index nothing is decoded.
ShapeRecords::const_iterator::const_iterator(const EncodedRecords* list, std::size_t index)
    : list_(list), index_(index), fill_bits_(list->fill_bits), line_bits_(list->line_bits) {
    if (index_ < list_->count) decode();
}

// Reads n (at most 32) bits, most significant first; bits past the data read as zero,
// which a validated list never reaches.
std::uint32_t ShapeRecords::const_iterator::ubits(unsigned n) {
    // Zero-width fields are legal and read as 0; without this return the shift by 64 - n would be
    // undefined.
    if (n == 0) return 0;
    const std::uint64_t at = bit_ + list_->first_bit;
    const std::size_t byte = static_cast<std::size_t>(at >> 3);
    const unsigned skip = static_cast<unsigned>(at & 7);
    std::uint64_t window = 0;
    // One 8-byte window is enough: at most 7 skipped bits plus 32 wanted ones. The bytewise path
    // keeps reads near the end within the data.
    if (byte + 8 <= list_->size) {
        std::memcpy(&window, list_->data + byte, 8);
        if constexpr (std::endian::native == std::endian::little) window = std::byteswap(window);
    } else {
        for (std::size_t i = 0; i < 8; ++i)
            window = (window << 8) | (byte + i < list_->size ? list_->data[byte + i] : 0);
    }
    bit_ += n;
    // With skip 3 and n 5, the byte 10110100 loses its first three bits and yields 10100, which is
    // 20.
    return static_cast<std::uint32_t>((window << skip) >> (64 - n));
}

std::int32_t ShapeRecords::const_iterator::sbits(unsigned n) {
    if (n == 0) return 0;
    std::uint32_t v = ubits(n);
    // Copies the sign bit upwards: 11101 in 5 bits is 29 and becomes -3. A 32-bit value needs no
    // extension, and shifting 1u by 32 would be undefined.
    if (n < 32 && (v & (1u << (n - 1)))) v |= ~((1u << n) - 1);
    return static_cast<std::int32_t>(v);
}

// Decodes the record at the current bit position into `current_`, the same way the reader
// validated it.
void ShapeRecords::const_iterator::decode() {
    if (ubits(1) != 0) {
        const bool straight = ubits(1) != 0;
        // Widths run from 2 to 17 bits.
        const unsigned n = ubits(4) + 2;
        if (straight) {
            StraightEdge e;
            // A set bit means both deltas are stored; otherwise a second bit picks vertical or
            // horizontal and the other delta stays 0.
            if (ubits(1) != 0) {
                e.dx = sbits(n);
                e.dy = sbits(n);
            } else if (ubits(1) != 0) {
                e.dy = sbits(n);
            } else {
                e.dx = sbits(n);
            }
            current_ = e;
        } else {
            CurvedEdge e;
            e.control_dx = sbits(n);
            e.control_dy = sbits(n);
            e.anchor_dx = sbits(n);
            e.anchor_dy = sbits(n);
            current_ = e;
        }
        return;
    }
    const unsigned flags = ubits(5);
    StyleChange sc;
    if (flags & 0x01) {
        const unsigned n = ubits(5);
        Point p;
        p.x = sbits(n);
        p.y = sbits(n);
        sc.move_to = p;
    }
    // These selections are still read with the old index widths, although with new styles they
    // index the new arrays. Hence the widths change only after them.
    if (flags & 0x02) sc.fill_style0 = ubits(fill_bits_);
    if (flags & 0x04) sc.fill_style1 = ubits(fill_bits_);
    if (flags & 0x08) sc.line_style = ubits(line_bits_);
    if ((flags & 0x10) && list_->shape_version >= 2 && next_switch_ < list_->switches.size()) {
        const StyleSwitch& s = list_->switches[next_switch_++];
        sc.new_styles = s.styles;
        // Jumps over the stored style arrays, which were parsed beforehand.
        bit_ = s.resume_bit;
        fill_bits_ = s.fill_bits;
        line_bits_ = s.line_bits;
    }
    current_ = std::move(sc);
}

ShapeRecords::ShapeRecords(std::vector<ShapeRecord> records) {
    if (!records.empty()) impl_ = std::make_shared<Impl>(Impl{std::move(records), {}});
}

ShapeRecords::ShapeRecords(EncodedRecords encoded) {
    // A non-null owner marks the stored form everywhere else, so a list without one, or without
    // records, stays null like any empty list.
    if (encoded.owner && encoded.count > 0) impl_ = std::make_shared<Impl>(Impl{{}, std::move(encoded)});
}

std::size_t ShapeRecords::size() const {
    if (!impl_) return 0;
    return impl_->encoded.owner ? impl_->encoded.count : impl_->built.size();
}

ShapeRecords::const_iterator ShapeRecords::begin() const {
    if (!impl_) return {};
    // The iterator holds a plain pointer into the list's data, so the list must outlive the walk
    // and stay unchanged.
    if (impl_->encoded.owner) return const_iterator(&impl_->encoded, 0);
    return const_iterator(impl_->built.data(), 0);
}

ShapeRecords::const_iterator ShapeRecords::end() const {
    if (!impl_) return {};
    if (impl_->encoded.owner) return const_iterator(&impl_->encoded, impl_->encoded.count);
    return const_iterator(impl_->built.data(), impl_->built.size());
}

std::vector<ShapeRecord> ShapeRecords::to_vector() const {
    if (!impl_) return {};
    if (!impl_->encoded.owner) return impl_->built;
    std::vector<ShapeRecord> out;
    out.reserve(impl_->encoded.count);
    for (const auto& r : *this) out.push_back(r);
    return out;
}

std::vector<ShapeRecord>& ShapeRecords::plain() {
    // Copies made earlier keep the old data. to_vector() reads it before impl_ is replaced.
    if (!impl_ || impl_.use_count() > 1 || impl_->encoded.owner) impl_ = std::make_shared<Impl>(Impl{to_vector(), {}});
    return impl_->built;
}

void ShapeRecords::push_back(ShapeRecord r) { plain().push_back(std::move(r)); }

void ShapeRecords::reserve(std::size_t n) { plain().reserve(n); }

bool operator==(const ShapeRecords& a, const ShapeRecords& b) {
    // Needed first, as std::equal is given no end for `b`. Records are compared decoded, so a
    // stored list can equal a built one.
    if (a.size() != b.size()) return false;
    return std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace orvex::swf
