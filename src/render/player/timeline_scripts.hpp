#pragma once
// The timeline controls of frame scripts that a movie needs to play like it does in a
// player: stop, play, go to a frame, next and previous frame. Scripts doing anything else
// are not run; only their timeline controls count.
#include "swf/tags.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace orvex::render {

struct FrameScript {
    bool stop = false;
    bool play = false;
    std::optional<std::uint32_t> goto_frame;  // 0-based
    bool next = false;
    bool previous = false;
    bool empty() const { return !stop && !play && !goto_frame && !next && !previous; }
};

// Per frame of one timeline (index = frame); frames without a script are empty.
using TimelineScripts = std::vector<FrameScript>;

// The timeline controls of one action list, in order (a later control wins).
FrameScript read_frame_script(std::span<const std::uint8_t> actions);

// The scripts of every sprite of a tag list, by sprite id (sprites without any control
// are left out).
std::unordered_map<std::uint16_t, TimelineScripts> collect_sprite_scripts(const std::vector<swf::Tag>& tags);

}  // namespace orvex::render
