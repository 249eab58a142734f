#pragma once
// Timeline units and display lists: the transform and colour transform of an object on
// stage, the per-frame control tags of a timeline, and the depth-ordered display list
// those tags are applied to.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "swf/tags.hpp"
#include "swf/types.hpp"

namespace orvex::engine {

// Immutable bytes shared between the dictionary, frame snapshots and control tags.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The SWF units: 16.16 matrices with twips translation, 8.8 colour transforms, RGBA colours.
using Matrix = swf::Matrix;
using ColorTransform = swf::ColorTransform;
using Rgba = swf::Rgba;

// What a placement does: place a character, modify the object at the depth, or replace
// its character.
struct PlaceAction {
    enum class Kind : std::uint16_t { Place = 0, Modify = 1, Replace = 2 };
    Kind kind = Kind::Place;
    std::uint16_t character_id = 0;  // unused for Modify

    static PlaceAction place(std::uint16_t id) { return {Kind::Place, id}; }
    static PlaceAction modify() { return {Kind::Modify, 0}; }
    static PlaceAction replace(std::uint16_t id) { return {Kind::Replace, id}; }
    bool operator==(const PlaceAction&) const = default;
};

// "Place(7)", "Modify", "Replace(7)".
std::string describe(const PlaceAction& action);

struct PlaceControl {
    std::optional<std::string> name;
    std::optional<Matrix> matrix;
    std::optional<std::uint16_t> ratio;
    std::optional<std::uint16_t> clip_depth;
    PlaceAction action;
    std::optional<ColorTransform> color_transform;
    std::optional<Rgba> background;  // opaque background colour of a cached object
    std::uint16_t depth = 0;
    bool operator==(const PlaceControl&) const = default;
};

struct RemoveControl {
    std::optional<std::uint16_t> character_id;
    std::uint16_t depth = 0;
    bool operator==(const RemoveControl&) const = default;
};

struct BackgroundControl {
    Rgba color;
    bool operator==(const BackgroundControl&) const = default;
};

struct ShowFrameControl {
    bool operator==(const ShowFrameControl&) const = default;
};

struct VideoFrameControl {
    swf::Payload data;  // the VideoFrame tag's payload, shared with ParsedMovie::video_frames
    std::uint16_t stream_id = 0;
    std::uint16_t frame_num = 0;
    bool operator==(const VideoFrameControl&) const = default;
};

// One change of a timeline. Variant order is the variant number used in logs.
using ControlTag = std::variant<PlaceControl, RemoveControl, BackgroundControl, ShowFrameControl, VideoFrameControl>;
using FrameTags = std::vector<ControlTag>;

// One object on stage.
struct DisplayObject {
    std::optional<std::string> name;
    Matrix matrix;
    ColorTransform color_transform;
    std::optional<std::uint16_t> clip_depth;
    std::optional<std::uint16_t> ratio;
    // Opaque background: a rectangle of this colour fills the object's bounds behind it.
    std::optional<Rgba> background;
    std::uint16_t character_id = 0;
    std::uint16_t depth = 0;
    // Serial of the placement that made this object, unique within one list's history: a
    // new placement (or a replacement by another character) at a depth gets a new serial,
    // so a drawing stage can tell a fresh instance (sprite playhead at frame 0) from a kept one.
    std::uint32_t instance = 0;
    bool operator==(const DisplayObject&) const = default;
};

// Objects keyed by depth; iteration in ascending depth is the drawing order.
class DisplayList {
public:
    using Map = std::map<std::uint16_t, DisplayObject>;

    const Map& objects() const { return objects_; }
    // A serial for a new placement.
    std::uint32_t next_instance() { return ++last_instance_; }
    std::size_t size() const { return objects_.size(); }
    bool empty() const { return objects_.empty(); }
    const DisplayObject* at(std::uint16_t depth) const;
    DisplayObject* find(std::uint16_t depth);
    // Enters the object at its own depth, releasing one that was there.
    void insert(DisplayObject object);
    void remove(std::uint16_t depth) { objects_.erase(depth); }
    void clear() { objects_.clear(); }
    Map::const_iterator begin() const { return objects_.begin(); }
    Map::const_iterator end() const { return objects_.end(); }
    bool operator==(const DisplayList& o) const { return objects_ == o.objects_; }

private:
    Map objects_;
    std::uint32_t last_instance_ = 0;
};

// A new object from a Place placement: the tag's fields, identity transforms where absent.
DisplayObject object_from_place(const PlaceControl& tag, std::uint16_t character_id);

// The control tag of a reader record: ShowFrame, SetBackgroundColor, PlaceObject (all
// versions), RemoveObject (both), VideoFrame; nothing for any other kind.
std::optional<ControlTag> control_tag_from_tag(const swf::Tag& tag);

// Applies the tags in order: Place stores a new object (replacing one at the depth),
// Modify overwrites the fields the tag carries, Replace swaps the character keeping the
// old object's name, ratio and clip depth (and its transforms where the tag has none),
// Remove deletes whatever is at the depth. Other tags leave the list unchanged.
void apply_control_tags(DisplayList& list, std::span<const ControlTag> tags);

}  // namespace orvex::engine
