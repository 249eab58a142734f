#pragma once
// The batch list: a second list of conversion requests kept apart from the job list. It is
// bookkeeping only: nothing converts its entries, and start_batch says so.
#include "commands/command_frame.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvex::commands {

struct BatchJob {
    std::string id;
    std::filesystem::path swf_path;
    model::ConvertSettings settings;
    model::BatchJobStatus status;
    std::uint32_t progress = 0;
    std::optional<std::filesystem::path> output_path;
    std::optional<std::string> error;
};

struct BatchState {
    std::mutex mutex;  // held for the whole body of each batch command
    std::vector<BatchJob> jobs;
    std::deque<std::size_t> queue;
    std::uint64_t next_id = 0;
    model::AppSettings settings;
    std::shared_ptr<std::atomic<bool>> cancel_requested = std::make_shared<std::atomic<bool>>(false);
    std::size_t max_concurrent = 1;

    BatchState(model::AppSettings settings, std::size_t concurrency);
    // "batch_N"; the entry is Pending and queued.
    std::string add_job(std::filesystem::path path, model::ConvertSettings settings);
    // Drops Completed entries and queues every Pending one again, in list order.
    void clear_completed();
};

model::Json batch_jobs_to_json(const std::vector<BatchJob>& jobs);

CommandResult add_batch_job(AppState& state, const CommandArgs& args);
CommandResult start_batch(AppState& state, const CommandArgs& args);
CommandResult cancel_batch(AppState& state, const CommandArgs& args);
CommandResult get_batch_status(AppState& state, const CommandArgs& args);
CommandResult get_batch_jobs(AppState& state, const CommandArgs& args);
CommandResult clear_batch_completed(AppState& state, const CommandArgs& args);

}  // namespace orvex::commands
