#pragma once
// The process-wide log: one file, level Info, one line per record in the form
// "[YYYY-MM-DD HH:MM:SS LEVEL target] message", flushed per line.
//
// Each module gets its logger on first use, in one form everywhere (an anonymous-namespace
// function, so no static initialiser depends on another file's):
//   spdlog::logger& log() {
//       static auto& logger = platform::logger("orvexconverter_lib::engine::encoder");
//       return logger;
//   }
//   log().info("[Encoder] Started {}", pid);
// Records made before init_logging() are dropped.
#include <spdlog/spdlog.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvex::platform {

inline constexpr std::uintmax_t kLogSizeLimit = 10 * 1024 * 1024;

// The logger of one target (module path). Lives until the process ends.
spdlog::logger& logger(std::string_view target);

// The log folder: $XDG_DATA_HOME/orvexconverter/logs, or the relative "logs" when no
// data folder can be named.
std::filesystem::path log_folder();

// Deletes every regular file in `folder` (not its subfolders) larger than the limit.
// Failures are written to standard error and the pass goes on.
void prune_oversized_logs(const std::filesystem::path& folder);

// Prepares `folder`, prunes it and directs every logger to folder/orvexconverter.log.
// Returns the system's error text when the file cannot be opened. May be called again
// (tests): the new file replaces the old one.
std::expected<void, std::string> init_logging_in(const std::filesystem::path& folder);

// Start-up logging: init_logging_in(log_folder()); on failure writes
// "Failed to create log file: <error>" to standard error and exits with status 101.
void init_logging();

// Formats one line (without its line feed); exposed for tests.
std::string format_log_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                            std::string_view target, std::string_view message);

}  // namespace orvex::platform
