/*
 * Turns frame counts into a percentage and stores it in the job record, which is looked up by id
 * under the list's mutex on each update.
 */
#include "pipeline/run_control.hpp"

namespace orvex::pipeline {

model::ConversionJob* JobList::find(const std::string& id) {
    for (auto& job : jobs) {
        if (job.id == id) return &job;
    }
    return nullptr;
}

std::uint32_t progress_percent(std::uint32_t n, std::uint32_t total) {
    if (total == 0) return 0;
    if (n >= total) return 99;
    // Rounds down: 50 of 200 gives 24.75, so 24. The value 100 is left to complete_run.
    return static_cast<std::uint32_t>(static_cast<double>(n) / static_cast<double>(total) * 99.0);
}

void update_progress(const JobContext& ctx, std::uint32_t n, std::uint32_t total) {
    if (!ctx.jobs) return;
    std::lock_guard lock(ctx.jobs->mutex);
    model::ConversionJob* job = ctx.jobs->find(ctx.job_id);
    if (job == nullptr || !model::is_active(job->status)) return;
    job->current_frame = n;
    job->progress = progress_percent(n, total);
}

}  // namespace orvex::pipeline
