/*
 * Condenses a movie's frame sequence in two passes. The first compares each input frame with the
 * one before it, matching nodes by depth, and records additions, removals, changes, motion and a
 * similarity score from 0 to 1. The second goes through those results in order and folds a frame
 * into the last kept one when the score is high or the layouts agree. Lookup by input index is a
 * binary search that relies on the ascending order the second pass leaves behind.
 */
#include "engine/movie/frame_graph_optimizer.hpp"

#include "platform/logging.hpp"

#include <algorithm>
#include <cstdlib>

namespace orvex::engine {

namespace {
spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::frame_graph_optimizer");
    return logger;
}

// Tolerances are in stored matrix units: a to d are 16.16 fixed point (65536 is 1.0), tx and ty
// are twips (20 per pixel). So 10 means half a pixel of translation but only about 0.00015 of
// scale.
constexpr std::int64_t kUnchangedTolerance = 10;
constexpr std::int64_t kTranslationTolerance = 20;
constexpr std::int64_t kScaleTolerance = 50;
constexpr std::int64_t kMotionScaleThreshold = 10;
constexpr float kMergeSimilarity = 0.98f;
constexpr std::int64_t kSubtreeQuantum = 5;

// Widens before subtracting, because the difference of two 32-bit values can need 33 bits.
std::int64_t diff(std::int32_t now, std::int32_t before) {
    return static_cast<std::int64_t>(now) - static_cast<std::int64_t>(before);
}

bool matrices_close(const Matrix& x, const Matrix& y) {
    return std::llabs(diff(x.a, y.a)) <= kUnchangedTolerance && std::llabs(diff(x.b, y.b)) <= kUnchangedTolerance &&
           std::llabs(diff(x.c, y.c)) <= kUnchangedTolerance && std::llabs(diff(x.d, y.d)) <= kUnchangedTolerance &&
           std::llabs(diff(x.tx, y.tx)) <= kUnchangedTolerance && std::llabs(diff(x.ty, y.ty)) <= kUnchangedTolerance;
}

// Decides the score and whether a motion vector is recorded. b and c are not compared, so a change
// in those two alone counts as small.
bool small_move(const Matrix& now, const Matrix& before) {
    return std::llabs(diff(now.tx, before.tx)) <= kTranslationTolerance &&
           std::llabs(diff(now.ty, before.ty)) <= kTranslationTolerance &&
           std::llabs(diff(now.a, before.a)) <= kScaleTolerance && std::llabs(diff(now.d, before.d)) <= kScaleTolerance;
}

bool unchanged(const RenderNode& now, const RenderNode& before) {
    return now.character_id == before.character_id && matrices_close(now.matrix, before.matrix) &&
           now.color_transform == before.color_transform && now.clip_depth == before.clip_depth;
}

// Scale is tested before translation: moving 400 twips while a changes by 15 gives ScaleX, and the
// translation is then found only in from and to.
MotionVector motion_of(const RenderNode& now, const RenderNode& before) {
    MotionVector mv;
    mv.from = before.matrix;
    mv.to = now.matrix;
    mv.depth = now.depth;
    mv.character_id = now.character_id;
    const auto da = diff(now.matrix.a, before.matrix.a);
    const auto dd = diff(now.matrix.d, before.matrix.d);
    const bool sa = std::llabs(da) > kMotionScaleThreshold;
    const bool sd = std::llabs(dd) > kMotionScaleThreshold;
    if (sa && sd) {
        // Both deltas stay 0 here, so the change has to be read from the two matrices.
        mv.kind = MotionKind::Complex;
    } else if (sa) {
        mv.kind = MotionKind::ScaleX;
        mv.delta_x = static_cast<float>(static_cast<double>(da) / 65536.0);
    } else if (sd) {
        mv.kind = MotionKind::ScaleY;
        mv.delta_x = mv.delta_y = static_cast<float>(static_cast<double>(dd) / 65536.0);
    } else {
        mv.kind = MotionKind::Translate;
        mv.delta_x = static_cast<float>(static_cast<double>(diff(now.matrix.tx, before.matrix.tx)) / 20.0);
        mv.delta_y = static_cast<float>(static_cast<double>(diff(now.matrix.ty, before.matrix.ty)) / 20.0);
    }
    return mv;
}

// Rounds to the nearest multiple of the quantum with truncating division (3 -> 5, -3 -> 0).
std::int64_t quantise(std::int32_t x) {
    return ((static_cast<std::int64_t>(x) + 2) / kSubtreeQuantum) * kSubtreeQuantum;
}

// Groups near-identical placements of one character across frames and depths. Neither depth nor
// colour is part of the key.
struct SubtreeKey {
    std::uint16_t id;
    std::array<std::int64_t, 6> words;
    bool operator==(const SubtreeKey&) const = default;
};
struct SubtreeKeyHash {
    std::size_t operator()(const SubtreeKey& k) const noexcept {
        std::size_t h = k.id;
        for (auto w : k.words) h = h * 1000003u ^ std::hash<std::int64_t>{}(w);
        return h;
    }
};

bool same_layout(const OptimizedFrame& frame, const OptimizedFrame& kept) {
    if (frame.nodes.size() != kept.nodes.size()) return false;
    for (std::size_t i = 0; i < frame.nodes.size(); ++i) {
        const auto& x = frame.nodes[i];
        const auto& y = kept.nodes[i];
        if (x.depth != y.depth || x.character_id != y.character_id || !matrices_close(x.matrix, y.matrix)) return false;
    }
    return true;
}

}  // namespace

const OptimizedFrame* OptimizedFrameGraph::kept_frame(std::uint32_t index) const {
    // A merged index lands on the next kept frame, which the equality check rejects: with 0 and 5
    // kept, asking for 3 finds 5 and returns nullptr.
    auto it = std::lower_bound(frames.begin(), frames.end(), index,
                               [](const OptimizedFrame& f, std::uint32_t i) { return f.index < i; });
    return it != frames.end() && it->index == index ? &*it : nullptr;
}

OptimizedFrameGraph optimize_frame_graph(const FrameGraph& graph) {
    OptimizedFrameGraph out;
    out.frame_rate = graph.frame_rate;
    out.source_frame_count = graph.frames.size();
    out.total_frames = graph.total_frames;
    out.width = graph.width;
    out.height = graph.height;
    out.background = graph.background;

    // Pass 1: compare every frame with the previous input frame.
    std::vector<OptimizedFrame> analysed;
    analysed.reserve(graph.frames.size());
    std::unordered_map<SubtreeKey, std::uint32_t, SubtreeKeyHash> subtrees;
    std::unordered_map<std::uint16_t, const RenderNode*> previous;
    std::unordered_map<std::uint16_t, const RenderNode*> current;
    const std::vector<RenderNode>* previous_nodes = nullptr;
    for (std::size_t p = 0; p < graph.frames.size(); ++p) {
        const GraphFrame& gf = graph.frames[p];
        OptimizedFrame f;
        current.clear();
        // If two nodes share a depth, the later one wins in this map.
        for (const auto& n : gf.nodes) current[n.depth] = &n;
        for (const auto& [depth, node] : previous) {
            if (!current.contains(depth)) f.removed_depths.push_back(depth);
        }
        double score = 0.0;
        for (const auto& n : gf.nodes) {
            auto it = previous.find(n.depth);
            if (it == previous.end()) {
                f.added_nodes.push_back(n);
            } else {
                const RenderNode& before = *it->second;
                const bool same_char = n.character_id == before.character_id;
                const bool small = small_move(n.matrix, before.matrix);
                if (same_char) score += small ? 1.0 : 0.5;
                if (!unchanged(n, before)) {
                    // A tx change of 15 is over the unchanged limit of 10 but within the
                    // small-move limit of 20, so the node is listed as changed, scores 1.0 and
                    // gets no motion vector.
                    f.changed_nodes.push_back(n);
                    if (same_char && !small) f.motion_vectors.push_back(motion_of(n, before));
                }
            }
            if (n.kind.kind == NodeKind::Kind::Bitmap) ++out.bitmap_reuse[n.character_id];
            SubtreeKey key{n.character_id,
                           {quantise(n.matrix.a), quantise(n.matrix.b), quantise(n.matrix.c), quantise(n.matrix.d),
                            quantise(n.matrix.tx), quantise(n.matrix.ty)}};
            ++subtrees[key];
        }
        const std::size_t prev_count = previous_nodes ? previous_nodes->size() : 0;
        // Two empty frames in a row count as identical. Once both tests have failed neither count
        // is zero, so the division below is defined.
        if (p == 0 || (prev_count == 0 && gf.nodes.empty())) {
            f.similarity = 1.0f;
        } else if (prev_count == 0 || gf.nodes.empty()) {
            f.similarity = 0.0f;
        } else {
            // Dividing by the larger count makes additions and removals lower the score: 4 unmoved
            // nodes plus 1 new one give 4 / 5 = 0.8.
            f.similarity = static_cast<float>(score / static_cast<double>(std::max(prev_count, gf.nodes.size())));
        }
        f.nodes = gf.nodes;
        f.index = static_cast<std::uint32_t>(p);
        f.has_placements = gf.has_placements;
        analysed.push_back(std::move(f));
        // The maps point into the input graph, not into f, so moving f away leaves them valid.
        // current now holds stale entries until the next iteration clears it.
        previous.swap(current);
        previous_nodes = &gf.nodes;
    }

    // Pass 2: merge frames into the last kept frame.
    for (auto& f : analysed) {
        if (out.frames.empty()) {
            out.frames.push_back(std::move(f));
            continue;
        }
        OptimizedFrame& kept = out.frames.back();
        bool merge;
        // The score was measured against the previous input frame, which may itself have been
        // merged, while same_layout compares with the kept frame. A frame with has_placements set
        // can merge through the score alone.
        if (f.similarity >= kMergeSimilarity) merge = true;
        else if (f.has_placements) merge = false;
        else merge = same_layout(f, kept);
        // Merging drops the frame's own change lists. Each input frame is either kept with a count
        // of 1 or adds 1 to a kept one, so the repeat counts sum to source_frame_count.
        if (merge) ++kept.repeat_count;
        else out.frames.push_back(std::move(f));
    }

    const auto kept = out.frames.size();
    out.reduction_percent =
        out.source_frame_count == 0
            ? 0.0f
            : static_cast<float>((1.0 - static_cast<double>(kept) / static_cast<double>(out.source_frame_count)) * 100.0);
    if (log().should_log(spdlog::level::info)) {
        std::size_t reused = 0;
        for (const auto& [key, count] : subtrees) reused += count >= 2 ? 1 : 0;
        std::size_t vectors = 0;
        for (const auto& f : out.frames) vectors += f.motion_vectors.size();
        log().info("[FrameGraphOptimizer] {} -> {} frames ({:.1f}% reduction), {} reused subtrees, {} motion vectors",
                 out.source_frame_count, kept, out.reduction_percent, reused, vectors);
    }
    return out;
}

}  // namespace orvex::engine
