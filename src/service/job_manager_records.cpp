// Adding, listing and reading jobs, and changing a job's settings.
#include "engine/movie/swf_analyzer.hpp"
#include "platform/logging.hpp"
#include "service/job_manager.hpp"
#include "pipeline/output_path.hpp"
#include "service/job_manager_state.hpp"

#include <algorithm>
#include <cctype>

namespace orvex::service {
namespace fs = std::filesystem;
namespace {

using model::JobStatus;

struct CompatFacts {
    std::uint8_t score = 100;
    bool convertible = true;
    std::string content_type;
    std::string summary = "Compatible";
};

bool is_swf_like(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".swf" || ext == ".exe";
}

// The analysis reads at most what the SWF reader accepts, with no lock held.
std::expected<engine::CompatibilityReport, std::string> analyze_input(const fs::path& input) {
    auto bytes = pipeline::read_swf_input(input);
    if (!bytes) return std::unexpected("Failed to read file: " + bytes.error().detail());
    return engine::analyze_swf_data(*bytes);
}

CompatFacts compat_facts(const fs::path& input, const model::SwfInfo& info) {
    CompatFacts facts;
    if (!is_swf_like(info.file_path)) {
        facts.content_type = std::string(model::kind_label(model::detect_input_format(input)));
        return facts;
    }
    auto report = analyze_input(input);
    if (!report) {
        job_log().warn("[JobManager] Compatibility analysis failed for {}: {}", input.string(), report.error());
        return {0, false, "Unknown", "Analysis failed: " + report.error()};
    }
    return {report->score, report->is_convertible, std::string(engine::content_type_label(report->content_type)),
            report->summary};
}

// A finished job added again is made ready to run again; others stay as they are.
void reset_if_finished(model::ConversionJob& job) {
    if (!model::is_finished(job.status)) return;
    job.status = JobStatus::Pending;
    job.progress = 0;
    job.error.reset();
    job.started_at.reset();
    job.completed_at.reset();
}

// Appends a new job; call with the job list's lock held.
std::string push_job(pipeline::JobList& list, fs::path output, model::SwfInfo info, model::ConvertSettings settings,
                     CompatFacts facts) {
    model::ConversionJob job;
    job.id = info.id;
    job.output_path = std::move(output);
    job.total_frames = info.total_frames;
    job.swf_info = std::move(info);
    job.settings = std::move(settings);
    job.compat_score = facts.score;
    job.is_convertible = facts.convertible;
    job.content_type = std::move(facts.content_type);
    job.compat_summary = std::move(facts.summary);
    list.jobs.push_back(std::move(job));
    return list.jobs.back().id;
}

}  // namespace

std::string JobManager::add_job(const fs::path& input, model::SwfInfo info, model::ConvertSettings settings) {
    auto& s = *state_;
    std::vector<fs::path> held;
    {
        std::lock_guard lock(s.jobs->mutex);
        if (auto* job = s.jobs->find(info.id)) {
            reset_if_finished(*job);
            return info.id;
        }
        held = pipeline::output_paths_of(s.jobs->jobs);
    }
    const fs::path folder = settings.output_dir ? *settings.output_dir : s.settings->copy().output_dir;
    CompatFacts facts = compat_facts(input, info);
    const std::string stem = pipeline::input_stem(input);

    for (;;) {
        // The folder is looked at with no lock held (a slow one never stalls the runs that
        // report into the list); the name is taken under the lock unless a job took it
        // meanwhile, and then looked for again.
        fs::path output = pipeline::first_free_output_path(folder, stem, settings.output_format, held);
        std::lock_guard lock(s.jobs->mutex);
        // The same file may have been added by another call while this one analysed it.
        if (auto* job = s.jobs->find(info.id)) {
            reset_if_finished(*job);
            return info.id;
        }
        if (pipeline::output_path_held(s.jobs->jobs, output)) {
            held = pipeline::output_paths_of(s.jobs->jobs);
            continue;
        }
        return push_job(*s.jobs, std::move(output), std::move(info), std::move(settings), std::move(facts));
    }
}

std::vector<model::JobSummary> JobManager::list_jobs() const {
    std::lock_guard lock(state_->jobs->mutex);
    std::vector<model::JobSummary> rows;
    rows.reserve(state_->jobs->jobs.size());
    for (const auto& job : state_->jobs->jobs) rows.push_back(model::JobSummary::from_job(job));
    return rows;
}

std::vector<fs::path> JobManager::input_files() const {
    std::lock_guard lock(state_->jobs->mutex);
    std::vector<fs::path> files;
    files.reserve(state_->jobs->jobs.size());
    for (const auto& job : state_->jobs->jobs) files.push_back(job.swf_info.file_path);
    return files;
}

model::Result<model::ConversionJob> JobManager::get_job_detail(const std::string& id) const {
    std::lock_guard lock(state_->jobs->mutex);
    if (const auto* job = state_->jobs->find(id)) return *job;
    return model::fail(job_not_found(id));
}

model::Status JobManager::update_job_settings(const std::string& id, model::ConvertSettings settings) {
    auto& s = *state_;
    const fs::path folder = settings.output_dir ? *settings.output_dir : s.settings->copy().output_dir;
    // The job as found under the lock: refused, or its input's stem and the paths others hold.
    auto look = [&](std::string& stem, std::vector<fs::path>& held) -> model::Status {
        const model::ConversionJob* job = s.jobs->find(id);
        if (job == nullptr) return model::fail(job_not_found(id));
        if (model::is_active(job->status)) {
            return model::fail(model::ConvertError::job("Cannot change settings while a job is running"));
        }
        stem = pipeline::input_stem(job->swf_info.file_path);
        held = pipeline::output_paths_of(s.jobs->jobs, &id);
        return {};
    };
    std::string stem;
    std::vector<fs::path> held;
    {
        std::lock_guard lock(s.jobs->mutex);
        if (auto st = look(stem, held); !st) return st;
    }
    for (;;) {
        // As in add_job: the folder is looked at with no lock held.
        fs::path output = pipeline::first_free_output_path(folder, stem, settings.output_format, held);
        std::lock_guard lock(s.jobs->mutex);
        const std::string taken_stem = stem;
        if (auto st = look(stem, held); !st) return st;
        if (stem != taken_stem || pipeline::output_path_held(s.jobs->jobs, output, &id)) continue;
        model::ConversionJob* job = s.jobs->find(id);
        job->output_path = std::move(output);
        job->settings = std::move(settings);
        return {};
    }
}

}  // namespace orvex::service
