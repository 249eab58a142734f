#include "commands/output_commands.hpp"

#include "commands/app_state.hpp"
#include "model/format_catalogue.hpp"
#include "platform/open_folder.hpp"
#include "platform/utf8.hpp"

#include <filesystem>

namespace orvex::commands {

CommandResult get_output_formats(AppState&, const CommandArgs&) { return model::output_formats_json(); }

CommandResult open_output_folder(AppState& state, const CommandArgs&) {
    const std::filesystem::path folder = state.settings->copy().output_dir;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return reject(model::ConvertError::io_at("Cannot create the output folder", folder, ec));
    if (auto opened = platform::open_folder(folder); !opened) {
        return reject(model::ConvertError::system("Failed to open folder " + platform::path_text(folder) + " with " +
                                                  platform::path_text(platform::folder_opener()) + ": " +
                                                  model::os_error_text(opened.error())));
    }
    return answer_null();
}

}  // namespace orvex::commands
