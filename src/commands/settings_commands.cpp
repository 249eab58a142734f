/*
 * Serves the settings from one shared record in the application state and keeps the settings file
 * in step with it. file_mutex lets one writer at a time work on the file, and mutex covers the
 * record itself. Both writers take file_mutex first and mutex second; the opposite order in one of
 * them could deadlock.
 */
#include "commands/settings_commands.hpp"

#include "commands/app_state.hpp"
#include "model/settings_file.hpp"
#include "platform/logging.hpp"
#include "platform/utf8.hpp"

namespace orvex::commands {

namespace {
spdlog::logger& log() {
    static auto& l = platform::logger("orvexconverter_lib::commands");
    return l;
}
}  // namespace

CommandResult get_settings(AppState& state, const CommandArgs&) {
    return model::to_json(state.settings->copy());
}

CommandResult save_settings(AppState& state, const CommandArgs& args) {
    auto settings = args.app_settings("settings");
    if (!settings) return reject_text(settings.error());
    // The file first: a failed write leaves the shared record as it was.
    std::lock_guard file_lock(state.settings->file_mutex);
    if (auto saved = model::save_settings(*settings); !saved) return reject(saved.error());
    std::lock_guard lock(state.settings->mutex);
    state.settings->settings = std::move(*settings);
    // File and record now agree, which also settles an earlier failed write by
    // remember_import_dir.
    state.settings->file_behind = false;
    return answer_null();
}

CommandResult get_swf_import_dir(AppState& state, const CommandArgs&) {
    std::lock_guard lock(state.settings->mutex);
    return model::Json(platform::path_text(model::resolve_import_dir(state.settings->settings)));
}

void remember_import_dir(AppState& state, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path folder = path;
    // For a file a/b.swf this gives a; when that is no existing folder either, nothing is
    // recorded.
    if (!std::filesystem::is_directory(path, ec) && path.has_parent_path()) folder = path.parent_path();
    if (!std::filesystem::is_directory(folder, ec)) return;
    std::lock_guard file_lock(state.settings->file_mutex);
    model::AppSettings copy;
    {
        std::lock_guard lock(state.settings->mutex);
        auto& shared = *state.settings;
        // The same folder again, already in the file: nothing to write.
        if (shared.settings.last_import_dir == folder && !shared.file_behind) return;
        shared.settings.last_import_dir = folder;
        // Writing from a copy means that readers of the record do not wait for the disk;
        // file_mutex still keeps the other writer out.
        copy = shared.settings;
    }
    auto saved = model::save_settings(copy);
    {
        std::lock_guard lock(state.settings->mutex);
        // After a failed write the record is ahead of the file, so the next import from the same
        // folder tries again.
        state.settings->file_behind = !saved;
    }
    if (!saved) log().warn("[Settings] Failed to save last_import_dir: {}", saved.error().message());
}

}  // namespace orvex::commands
