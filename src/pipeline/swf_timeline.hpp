#pragma once
// Movie time at the output rate: which movie frame each output frame of an SWF run shows.
// Output frame k shows movie frame start + floor(k x movie rate / output rate), so a movie
// keeps its own speed whatever rate the output is written at; frames are repeated (output
// faster than the movie) or skipped (slower).
#include <cstdint>
#include <vector>

namespace orvex::pipeline {

struct SwfTimeline {
    // The movie frames rendered, ascending, each once; empty for an empty range.
    std::vector<std::uint32_t> shown;
    // How many output frames show shown[j] (at least 1).
    std::vector<std::uint32_t> repeats;
    std::uint32_t output_frames = 0;  // the sum of repeats

    // Output frames of the j-th rendered frame; 1 past the end.
    std::uint32_t repeats_of(std::size_t j) const { return j < repeats.size() ? repeats[j] : 1; }
};

// The timeline of frames [start, end) of a movie at `movie_fps` written at `out_fps`. The
// output lasts as long as the range, rounded to whole output frames (at least one frame for a
// range that holds any).
SwfTimeline make_swf_timeline(std::uint32_t start, std::uint32_t end, double movie_fps, double out_fps);

}  // namespace orvex::pipeline
