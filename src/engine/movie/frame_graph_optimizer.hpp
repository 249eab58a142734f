#pragma once
// Compares each compiled frame with the one before it (appeared, vacated and changed
// objects, motion, similarity), merges runs of frames that look the same into one kept
// frame with a repeat count, and counts how often each bitmap is drawn.
#include "engine/movie/frame_graph.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace orvex::engine {

enum class MotionKind : std::uint32_t { Translate = 0, ScaleX = 1, ScaleY = 2, Complex = 3 };

struct MotionVector {
    MotionKind kind = MotionKind::Translate;
    float delta_x = 0.0f;
    float delta_y = 0.0f;
    Matrix from;
    Matrix to;
    std::uint16_t depth = 0;
    std::uint16_t character_id = 0;
};

struct OptimizedFrame {
    std::vector<RenderNode> added_nodes;
    std::vector<std::uint16_t> removed_depths;
    std::vector<RenderNode> changed_nodes;
    std::vector<MotionVector> motion_vectors;
    std::uint32_t repeat_count = 1;
    std::vector<RenderNode> nodes;
    std::uint32_t index = 0;
    float similarity = 1.0f;
    bool has_placements = false;
};

struct OptimizedFrameGraph {
    std::vector<OptimizedFrame> frames;
    std::unordered_map<std::uint16_t, std::uint32_t> bitmap_reuse;
    double frame_rate = 0.0;
    std::uint64_t source_frame_count = 0;
    std::uint32_t total_frames = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Rgba background{255, 255, 255, 255};
    float reduction_percent = 0.0f;

    // The kept frame whose input index is `index`, or nullptr when that frame was merged.
    const OptimizedFrame* kept_frame(std::uint32_t index) const;
};

OptimizedFrameGraph optimize_frame_graph(const FrameGraph& graph);

}  // namespace orvex::engine
