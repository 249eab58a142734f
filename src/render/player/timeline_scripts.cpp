/*
 * Walks tag lists and the action bytecode in them to fill FrameScript records.
 * collect_sprite_scripts hands each sprite's own tags to scripts_of, which counts ShowFrame tags
 * to know the current frame and gives each DoAction body to read_frame_script. Nothing is
 * executed; other actions are stepped over.
 */
#include "render/player/timeline_scripts.hpp"

namespace orvex::render {

namespace {

constexpr std::uint8_t kNextFrame = 0x04;
constexpr std::uint8_t kPreviousFrame = 0x05;
constexpr std::uint8_t kPlay = 0x06;
constexpr std::uint8_t kStop = 0x07;
constexpr std::uint8_t kGotoFrame = 0x81;

TimelineScripts scripts_of(const std::vector<swf::Tag>& tags) {
    TimelineScripts out;
    std::size_t frame = 0;
    bool any = false;
    for (const auto& tag : tags) {
        if (tag.get<swf::ShowFrameTag>()) {
            ++frame;
        } else if (const auto* action = tag.get<swf::DoActionTag>()) {
            FrameScript s = read_frame_script(action->actions);
            if (s.empty()) continue;
            // The list grows only to the last frame with a control, so it can be shorter than the
            // sprite's timeline.
            if (out.size() <= frame) out.resize(frame + 1);
            out[frame] = s;
            any = true;
        }
    }
    if (!any) out.clear();
    return out;
}

}  // namespace

FrameScript read_frame_script(std::span<const std::uint8_t> actions) {
    FrameScript s;
    std::size_t i = 0;
    while (i < actions.size()) {
        const std::uint8_t code = actions[i++];
        if (code == 0) break;
        std::span<const std::uint8_t> data;
        // Codes from 0x80 up carry a little-endian 16-bit length and that many data bytes: 81 02
        // 00 05 00 has length 2 and goes to frame 5. A record cut short ends the reading, keeping
        // the controls found so far.
        if (code >= 0x80) {
            if (i + 2 > actions.size()) break;
            const std::size_t len = actions[i] | (actions[i + 1] << 8);
            i += 2;
            if (i + len > actions.size()) break;
            data = actions.subspan(i, len);
            i += len;
        }
        switch (code) {
            // Stop and play clear each other, so at most one is set.
            case kStop: s.stop = true, s.play = false; break;
            case kPlay: s.play = true, s.stop = false; break;
            case kNextFrame: s.next = true; break;
            case kPreviousFrame: s.previous = true; break;
            case kGotoFrame:
                if (data.size() >= 2) s.goto_frame = static_cast<std::uint32_t>(data[0] | (data[1] << 8));
                break;
            default: break;
        }
    }
    return s;
}

std::unordered_map<std::uint16_t, TimelineScripts> collect_sprite_scripts(const std::vector<swf::Tag>& tags) {
    std::unordered_map<std::uint16_t, TimelineScripts> out;
    for (const auto& tag : tags) {
        if (const auto* sprite = tag.get<swf::DefineSpriteTag>()) {
            auto scripts = scripts_of(sprite->tags);
            if (!scripts.empty()) out[sprite->id] = std::move(scripts);
        }
    }
    return out;
}

}  // namespace orvex::render
