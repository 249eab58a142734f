#include "commands/output_commands.hpp"

#include "commands/app_state.hpp"
#include "model/format_catalogue.hpp"
#include "platform/open_folder.hpp"
#include "platform/utf8.hpp"
#include "service/job_manager.hpp"

#include <filesystem>
#include <system_error>

namespace orvex::commands {
namespace fs = std::filesystem;
using model::ConvertError;

namespace {

// The saved output folder, created with its parents as the settings name it.
model::Result<fs::path> saved_output_folder(AppState& state) {
    const fs::path folder = state.settings->copy().output_dir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return model::fail(ConvertError::io_at("Cannot create the output folder", folder, ec));
    return folder;
}

// A folder from the page is opened only when it exists as a folder; a relative path would
// depend on the program's working folder, so it is refused too.
model::Result<fs::path> existing_folder(const fs::path& folder) {
    if (!folder.is_absolute()) {
        return model::fail(ConvertError::io_text("Not an absolute folder path: " + platform::path_text(folder)));
    }
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!ec && status.type() != fs::file_type::directory) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return model::fail(ConvertError::io_at("Cannot open the folder", folder, ec));
    return folder;
}

// The folder that holds a job's output: its file, or the folder of its image sequence.
model::Result<fs::path> job_output_folder(AppState& state, const std::string& id) {
    auto job = state.job_manager->get_job_detail(id);
    if (!job) return model::fail(job.error());
    if (job->output_path.empty()) return model::fail(ConvertError::job("Job " + id + " has no output path"));
    std::error_code ec;
    const fs::path folder = fs::absolute(job->output_path, ec).parent_path();
    return existing_folder(ec ? job->output_path.parent_path() : folder);
}

}  // namespace

CommandResult get_output_formats(AppState&, const CommandArgs&) { return model::output_formats_json(); }

CommandResult open_output_folder(AppState& state, const CommandArgs& args) {
    const bool by_job = args.has("jobId");
    const bool by_path = args.has("folder");
    if (by_job && by_path) return reject(ConvertError::config("Name either a job or a folder to open, not both"));
    model::Result<fs::path> folder;
    if (by_job) {
        auto id = args.text("jobId");
        if (!id) return reject_text(id.error());
        folder = job_output_folder(state, *id);
    } else if (by_path) {
        auto path = args.path("folder");
        if (!path) return reject_text(path.error());
        folder = existing_folder(*path);
    } else {
        folder = saved_output_folder(state);
    }
    if (!folder) return reject(folder.error());
    if (auto opened = platform::open_folder(*folder); !opened) {
        return reject(ConvertError::system("Failed to open folder " + platform::path_text(*folder) + " with " +
                                           platform::path_text(platform::folder_opener()) + ": " +
                                           model::os_error_text(opened.error())));
    }
    return answer_null();
}

}  // namespace orvex::commands
