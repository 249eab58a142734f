/*
 * Answers three commands that inspect a movie, without touching the application state they
 * receive. Each one takes its argument from CommandArgs, rejects a bad argument as plain text, and
 * passes the value to the engine. Engine failures come back as swf_parse errors, and the two
 * analyses share one function that turns a report or its error into the answer.
 */
#include "commands/analysis_commands.hpp"

#include "engine/movie/swf_analyzer.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "model/records.hpp"
#include "platform/files.hpp"

#include <filesystem>

namespace orvex::commands {

namespace {
// A path the analysis cannot read, refused as its own read failure would be.
model::ConvertError unreadable(const std::string& reason) { return model::ConvertError::swf_parse("Failed to read file: " + reason); }

CommandResult report_answer(const std::expected<engine::CompatibilityReport, std::string>& report) {
    if (!report) return reject(model::ConvertError::swf_parse(report.error()));
    return engine::compatibility_report_to_json(*report);
}
}  // namespace

CommandResult get_swf_info(AppState&, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return reject_text(path.error());
    // This comes before the engine opens the path, since opening something like a named pipe can
    // block until a writer appears.
    if (auto refused = platform::non_regular_file_refusal(*path)) return reject(unreadable(*refused));
    return answer_result(engine::read_swf_info(*path), [](const model::SwfInfo& i) { return model::to_json(i); });
}

CommandResult analyze_swf(AppState&, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return reject_text(path.error());
    std::error_code ec;
    const auto status = std::filesystem::status(*path, ec);
    // Any failed status query ends here too, so a path below a folder that may not be searched is
    // also answered as "File not found".
    if (ec || !std::filesystem::exists(status)) {
        return reject(model::ConvertError::system("File not found: " + path->string()));
    }
    if (auto refused = platform::non_regular_file_refusal(*path)) return reject(unreadable(*refused));
    return report_answer(engine::analyze_swf_file(*path));
}

CommandResult analyze_swf_bytes(AppState&, const CommandArgs& args) {
    auto data = args.bytes("data");
    if (!data) return reject_text(data.error());
    return report_answer(engine::analyze_swf_data(*data));
}

}  // namespace orvex::commands
