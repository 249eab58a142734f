#include "pipeline/run_skeleton.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;

void begin_run(const PipelineControl& control, const JobContext& ctx) {
    control.set_state(PipelineState::Running);
    control.progress->store(1);
    control.current_frame->store(0);
    update_progress(ctx, 0, 0);
}

void report_progress(const PipelineControl& control, const JobContext& ctx, std::uint32_t n, std::uint32_t total) {
    control.current_frame->store(n);
    control.progress->store(progress_percent(n, total));
    update_progress(ctx, n, total);
}

fs::path complete_run(const PipelineControl& control, fs::path output) {
    control.set_state(PipelineState::Completed);
    control.progress->store(100);
    return output;
}

ConvertError cancelled_error() { return ConvertError::cancelled(model::ErrorKind::Job, "Cancelled by user"); }

ConvertError stop_cancelled(const PipelineControl& control) {
    control.set_state(PipelineState::Cancelled);
    return cancelled_error();
}

bool wait_while_paused(const PipelineControl& control) {
    for (;;) {
        if (control.cancelled()) {
            control.set_state(PipelineState::Cancelled);
            return false;
        }
        if (!control.paused()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

ConvertError panic_error(std::exception_ptr fault) {
    std::string text = "Any { .. }";
    try {
        if (fault) std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    return ConvertError::pipeline("Conversion thread panicked: " + text);
}

namespace {

// The error with what FFmpeg said when it ended (a write usually fails because FFmpeg has
// stopped, and only its own output tells why). When finishing found the same cause, its
// error (which also says what became of the output) stands alone.
ConvertError with_ffmpeg_text(ConvertError error, const ConvertError& finish_error) {
    if (finish_error.kind() == error.kind() && finish_error.detail().starts_with(error.detail())) return finish_error;
    error.add_note(finish_error.detail());
    return error;
}

}  // namespace

model::Result<fs::path> end_after_frame_failure(engine::Encoder& encoder, const FrameFailure& f, spdlog::logger& log,
                                                std::string_view tag) {
    const bool usable = f.written > kPartialOutputFrames;
    if (usable) {
        log.warn("{} Encode error after {} frames, but output exists ({} bytes). Attempting to finalize.", tag,
                 f.written, size_or_zero(f.output));
    }
    // FFmpeg is finished to learn how it ended; the size is judged after that, since frames
    // still in the pipe had not reached the file before.
    if (auto fin = encoder.finish(); !fin) {
        // A stop while FFmpeg was finishing: the stop rule has removed the output.
        if (fin.error().is_cancelled()) return model::fail(fin.error());
        if (usable) log.error("{} Failed to finalize after encode error: {}", tag, fin.error().message());
        // Finishing kept what plays (and says so) and removed the rest.
        if (f.written == 0) remove_quietly(f.output);
        return model::fail(with_ffmpeg_text(f.error, fin.error()));
    }
    if (!usable) {
        // Too little of the input made it to be worth a file: none at all, rather than a
        // fragment the error does not mention.
        remove_quietly(f.output);
        return model::fail(f.error);
    }
    if (size_or_zero(f.output) < kPartialOutputBytes) {
        remove_quietly(f.output);
        return model::fail(f.error);
    }
    log.warn("{} Partial output saved ({} frames)", tag, f.written);
    const std::string of_total = f.total > 0 ? fmt::format(" of {}", f.total) : std::string();
    return model::fail(ConvertError(f.error.kind(), fmt::format("{} ({}{} frames written; partial output kept: {})",
                                                                f.error.detail(), f.written, of_total,
                                                                f.output.string())));
}

ConvertError image_sequence_failure(ConvertError error, const fs::path& folder) {
    std::size_t images = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->path().filename().string().starts_with(".")) ++images;
    }
    if (images == 0) {
        // Only an empty folder goes: anything else put there is left alone.
        fs::remove(folder, ec);
        return error;
    }
    error.add_note(fmt::format("{} complete image{} kept in {}", images, images == 1 ? "" : "s", folder.string()));
    return error;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::uintmax_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace orvex::pipeline
