#pragma once
// A shape's record list, kept compactly. Records read from a file stay in their stored
// bit form inside the movie's one decompressed buffer (shared, never copied) and are
// decoded as they are walked; the new style arrays some records bring are parsed once
// and kept beside them. Records made in code (morph frames, text layout, glyphs of system
// fonts, tests) are kept as a plain array. Either way the list is walked the same:
//
//   for (const swf::ShapeRecord& r : shape.records) { ... }  // decoded one at a time
//
// A reference from the walk is valid until the iterator moves on.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "swf/shape.hpp"

namespace orvex::swf {

// Where a record bringing new styles (shape version 2 and later) is continued from.
struct StyleSwitch {
    std::shared_ptr<const ShapeStyles> styles;
    std::uint64_t resume_bit = 0;  // bit offset of the next record, from the list's first bit
    std::uint8_t fill_bits = 0;    // index widths from that record on
    std::uint8_t line_bits = 0;
};

// Records in stored form: validated when read, so a walk never fails.
struct EncodedRecords {
    SharedBytes owner;                  // keeps `data` alive
    const std::uint8_t* data = nullptr;  // first byte holding the first record
    std::size_t size = 0;                // bytes from `data` to the end of the records
    std::uint8_t first_bit = 0;          // bit (0 = most significant) of the first record
    std::uint8_t shape_version = 1;
    std::uint8_t fill_bits = 0;
    std::uint8_t line_bits = 0;
    std::size_t count = 0;
    std::vector<StyleSwitch> switches;  // in record order
};

class ShapeRecords {
public:
    class const_iterator;
    using value_type = ShapeRecord;
    using iterator = const_iterator;

    ShapeRecords() = default;
    ShapeRecords(std::vector<ShapeRecord> records);  // NOLINT: a list is records
    ShapeRecords(std::initializer_list<ShapeRecord> records) : ShapeRecords(std::vector<ShapeRecord>(records)) {}
    explicit ShapeRecords(EncodedRecords encoded);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // True while the records are still in their stored form.
    bool is_encoded() const { return impl_ && impl_->encoded.owner != nullptr; }

    const_iterator begin() const;
    const_iterator end() const;

    // Appending decodes a stored list into a plain one first.
    void push_back(ShapeRecord r);
    template <class... Args>
    void emplace_back(Args&&... args) {
        push_back(ShapeRecord(std::forward<Args>(args)...));
    }
    void reserve(std::size_t n);
    void clear() { impl_.reset(); }

    std::vector<ShapeRecord> to_vector() const;

    friend bool operator==(const ShapeRecords& a, const ShapeRecords& b);

private:
    // One form or the other, shared by copies (a list is small to hold and cheap to copy);
    // changed only through plain(), which gives this list a plain array of its own.
    struct Impl {
        std::vector<ShapeRecord> built;
        EncodedRecords encoded;
    };
    std::vector<ShapeRecord>& plain();

    std::shared_ptr<Impl> impl_;
};

// Walks either form; dereferencing gives the current record.
class ShapeRecords::const_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ShapeRecord;
    using difference_type = std::ptrdiff_t;
    using reference = const ShapeRecord&;
    using pointer = const ShapeRecord*;

    const_iterator() = default;

    reference operator*() const { return built_ != nullptr ? built_[index_] : current_; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
        ++index_;
        if (built_ == nullptr && index_ < list_->count) decode();
        return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const const_iterator& o) const { return index_ == o.index_; }

private:
    friend class ShapeRecords;
    // A plain list.
    const_iterator(const ShapeRecord* records, std::size_t index) : built_(records), index_(index) {}
    // A stored list, at its first record (`index` 0) or its end.
    const_iterator(const EncodedRecords* list, std::size_t index);

    std::uint32_t ubits(unsigned n);
    std::int32_t sbits(unsigned n);
    void decode();

    const ShapeRecord* built_ = nullptr;
    const EncodedRecords* list_ = nullptr;
    std::size_t index_ = 0;
    std::uint64_t bit_ = 0;  // from the list's first bit
    std::size_t next_switch_ = 0;
    unsigned fill_bits_ = 0;
    unsigned line_bits_ = 0;
    ShapeRecord current_;
};

}  // namespace orvex::swf
