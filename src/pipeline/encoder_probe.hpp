#pragma once
// The one-time probe for hardware H.264 encoders, started early: every encoded run asks
// for its result before FFmpeg starts, and on its own the probe costs a few FFmpeg
// start-ups. Started on a thread of its own, it overlaps the work before the encoder
// (probing or parsing the input, extracting the sound).
#include "model/settings.hpp"

#include <future>

namespace orvex::pipeline {

// Starts the probe when a run with these settings will encode with H.264 and the probe has
// not run in this process. The future waits for the probe when its last copy goes; invalid when
// nothing was started.
std::shared_future<void> probe_encoders_ahead(const model::AppSettings& app, const model::ConvertSettings& settings);

}  // namespace orvex::pipeline
