/*
 * Runs the three kinds of import: check the arguments, take a ticket, find and analyse the media,
 * then add a job for each success. The ticket lives to the end of the command and tells whether
 * imports were stopped since it was taken; it is asked again just before jobs are added. Files and
 * folders answer with an array of the added records, an address with one record or an error.
 */
#include "commands/import_commands.hpp"

#include "commands/app_state.hpp"
#include "commands/file_import.hpp"
#include "commands/import_stops.hpp"
#include "commands/settings_commands.hpp"
#include "commands/url_import.hpp"
#include "platform/logging.hpp"
#include "platform/utf8.hpp"
#include "service/job_manager.hpp"
#include "swf/strings.hpp"

namespace orvex::commands {

using model::Json;

namespace {

spdlog::logger& log() {
    static auto& l = platform::logger("orvexconverter_lib::commands");
    return l;
}

// One job per analysed file, in outcome order; failures are logged and skipped. An import
// stopped by clear-all adds nothing more.
Json add_jobs(AppState& state, std::vector<ImportOutcome> outcomes, const ImportStops::Ticket& ticket) {
    Json added = Json::array();
    for (auto& outcome : outcomes) {
        if (ticket.stopped()) break;
        if (!outcome.info) {
            log().warn("Failed to probe {}: {}", platform::path_text(outcome.path), outcome.info.error().message());
            continue;
        }
        state.job_manager->add_job(outcome.path, *outcome.info, model::ConvertSettings::new_job());
        added.push_back(model::to_json(*outcome.info));
    }
    return added;
}

}  // namespace

CommandResult add_files(AppState& state, const CommandArgs& args) {
    auto paths = args.path_list("paths");
    if (!paths) return reject_text(paths.error());
    // Taken before the analysis, so a clear-all during it is noticed by add_jobs.
    ImportStops::Ticket ticket(*state.imports);
    std::vector<std::filesystem::path> kept;
    for (const auto& p : *paths) {
        if (auto ok = is_importable_file(p)) kept.push_back(*ok);
    }
    Json added = add_jobs(state, analyze_import_files(kept, state.settings->copy()), ticket);
    // The first path given is remembered even when it was not importable or failed its analysis.
    if (!paths->empty()) remember_import_dir(state, paths->front());
    return added;
}

CommandResult add_folder(AppState& state, const CommandArgs& args) {
    auto folder = args.path("path");
    if (!folder) return reject_text(folder.error());
    std::error_code ec;
    // A missing path, or one whose kind cannot be read, also counts as not a directory; the error
    // code keeps the check from throwing.
    if (!std::filesystem::is_directory(*folder, ec)) {
        return reject(model::ConvertError::job("Not a directory: " + folder->string()));
    }
    ImportStops::Ticket ticket(*state.imports);
    std::vector<std::filesystem::path> found;
    auto scanned = scan_media_folder(*folder, found, [&ticket] { return ticket.stopped(); });
    // A stopped scan is no error here: the files found so far are still analysed, then add_jobs
    // drops them, and the answer is an empty array.
    if (!scanned) return reject(scanned.error());
    sort_import_paths(found);
    Json added = add_jobs(state, analyze_import_files(found, state.settings->copy()), ticket);
    remember_import_dir(state, *folder);
    return added;
}

CommandResult add_media_from_url(AppState& state, const CommandArgs& args) {
    auto url_arg = args.text("url");
    if (!url_arg) return reject_text(url_arg.error());
    const std::string url(swf::trim_blanks(*url_arg));
    if (url.empty()) return reject(model::ConvertError::job("URL is empty"));
    if (!has_web_scheme(url)) return reject(model::ConvertError::job("URL must start with http:// or https://"));
    ImportStops::Ticket ticket(*state.imports);
    platform::HttpOptions options = url_import_options();
    // The callback refers to ticket on this stack frame, so options must not be used after the
    // command returns.
    options.cancelled = [&ticket] { return ticket.stopped(); };
    auto stored = download_media_from_url(url, options);
    if (!stored) return reject(stored.error());
    // A download that gives no job is not kept: its analysis failed or the import was stopped.
    auto outcome = analyze_import_file(*stored, state.settings->copy());
    std::error_code ec;
    if (!outcome.info || ticket.stopped()) {
        // The result of remove is ignored, so a file that cannot be deleted does not change the
        // answer. A failed analysis gives its own error even if the import was also stopped.
        std::filesystem::remove(*stored, ec);
        return reject(outcome.info ? import_cancelled() : outcome.info.error());
    }
    state.job_manager->add_job(*stored, *outcome.info, model::ConvertSettings::new_job());
    return model::to_json(*outcome.info);
}

}  // namespace orvex::commands
