#pragma once
// The raw bytes a tag carries (image, sound, video, action data). Read from a file they
// are a view into the movie's one decompressed buffer, which the view keeps alive, so a
// parse copies no payload; made in code they own their bytes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

#include "swf/types.hpp"

namespace orvex::swf {

class Payload {
public:
    Payload() = default;
    Payload(Bytes bytes)  // NOLINT: bytes of its own
        : owner_(std::make_shared<const Bytes>(std::move(bytes))), view_(*owner_) {}
    Payload(std::initializer_list<std::uint8_t> bytes) : Payload(Bytes(bytes)) {}
    // `view` must lie within *owner.
    Payload(SharedBytes owner, std::span<const std::uint8_t> view) : owner_(std::move(owner)), view_(view) {}

    const std::uint8_t* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    auto begin() const { return view_.begin(); }
    auto end() const { return view_.end(); }
    std::uint8_t operator[](std::size_t i) const { return view_[i]; }
    std::span<const std::uint8_t> span() const { return view_; }
    operator std::span<const std::uint8_t>() const { return view_; }  // NOLINT: read as a span anywhere

    Bytes to_bytes() const { return Bytes(view_.begin(), view_.end()); }
    // The bytes as one shared buffer of exactly their size: the owner itself when the view
    // covers all of it, else a copy.
    SharedBytes shared() const;

    friend bool operator==(const Payload& a, const Payload& b);

private:
    SharedBytes owner_;
    std::span<const std::uint8_t> view_;
};

}  // namespace orvex::swf
