/*
 * Sends the records of all named loggers through one shared sink into a single file. logger
 * creates a logger on the first request for its name and returns the same one afterwards.
 * init_logging_in attaches the file to the shared sink, so loggers made earlier begin to write
 * without being rebuilt. LineFormatter gives each record the form built by format_log_line.
 */
#include "platform/logging.hpp"

#include "platform/folders.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

namespace orvex::platform {
namespace fs = std::filesystem;

namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARN";
        case spdlog::level::err: return "ERROR";
        // Critical shares the label ERROR, so the file does not tell the two apart.
        case spdlog::level::critical: return "ERROR";
        default: return "OFF";
    }
}

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        auto line = format_log_line(msg.time, msg.level, {msg.logger_name.data(), msg.logger_name.size()},
                                    {msg.payload.data(), msg.payload.size()});
        line.push_back('\n');
        dest.append(line.data(), line.data() + line.size());
    }
    // The formatter holds no state, so a new one serves as a copy.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

struct Registry {
    // Guards `loggers` only; the sink has a lock of its own, which is why init_logging_in does not
    // take this one.
    std::mutex mutex;
    // Every logger writes to this one sink; init_logging_in() gives it its file.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    // The transparent comparison lets find take a string_view without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    static auto* r = new Registry();  // never destroyed: loggers outlive static destruction
    return *r;
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                            std::string_view target, std::string_view message) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::string line;
    line.reserve(48 + target.size() + message.size());
    line += '[';
    line += date;
    line += ' ';
    line += level_name(level);
    line += ' ';
    line += target;
    line += "] ";
    line += message;
    return line;
}

spdlog::logger& logger(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it == r.loggers.end()) {
        auto l = std::make_shared<spdlog::logger>(std::string(target), r.sink);
        l->set_level(spdlog::level::info);
        // Flushes after every record that passes the info level, so lines are not held back in the
        // buffer.
        l->flush_on(spdlog::level::trace);
        it = r.loggers.emplace(std::string(target), std::move(l)).first;
    }
    // The reference stays valid after the lock is released, because entries are never removed and
    // the registry is never destroyed.
    return *it->second;
}

fs::path log_folder() {
    if (auto data = data_home()) return *data / "orvexconverter" / "logs";
    return "logs";
}

void prune_oversized_logs(const fs::path& folder) {
    for_each_regular_file(folder, [](const fs::path& path) {
        std::error_code e;
        const auto size = fs::file_size(path, e);
        // A file of exactly 10,485,760 bytes stays; one byte more and it goes.
        if (e || size <= kLogSizeLimit) return;
        // remove also returns false for a file that is already gone, so only a real error is
        // reported.
        if (!fs::remove(path, e) && e) {
            std::fprintf(stderr, "Failed to delete oversized log %s: %s\n", path.c_str(), e.message().c_str());
        }
    });
}

std::expected<void, std::string> init_logging_in(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // an error shows up when the file is opened
    // Pruning comes before opening: afterwards it could unlink the very file being written, and
    // new lines would vanish with it.
    prune_oversized_logs(folder);
    std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file;
    try {
        // The false argument means append, so earlier runs' lines are kept.
        file = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "orvexconverter.log").string(), false);
    } catch (const spdlog::spdlog_ex& e) {
        return std::unexpected(std::string(e.what()));
    }
    file->set_formatter(std::make_unique<LineFormatter>());
    // Replaces the whole sink list. A failed open has returned above, so an earlier file then
    // stays in use.
    registry().sink->set_sinks({file});
    return {};
}

void init_logging() {
    if (auto r = init_logging_in(log_folder()); !r) {
        std::fprintf(stderr, "Failed to create log file: %s\n", r.error().c_str());
        std::exit(101);
    }
}

}  // namespace orvex::platform
