#pragma once
// An embedded video stream as its DefineVideoStream tag declares it: what the decoders
// need to picture its VideoFrame tags. The movie keeps it in its character dictionary.
#include "swf/payload.hpp"

#include <cstdint>
#include <vector>

namespace orvex::engine {

struct VideoStreamCharacter {
    std::uint16_t id = 0;
    std::uint16_t num_frames = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t codec = 0;  // 0 none, 2 H263, 3 ScreenVideo, 4 Vp6, 5 Vp6WithAlpha, 6 ScreenVideoV2, 7 H264
    bool smoothing = false;
    std::uint8_t deblocking = 0;
    // H.263 only: each VideoFrame's own deblocking flag, in the order the frames come.
    std::vector<bool> packet_deblocking;
};

// One coded picture of a stream: a VideoFrame tag's frame number and payload.
struct VideoPacket {
    std::uint16_t frame_num = 0;
    swf::Payload data;
};

}  // namespace orvex::engine
