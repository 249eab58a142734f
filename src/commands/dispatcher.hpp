#pragma once
// The command dispatcher: exact, case-sensitive names; each call runs as its own task on an
// elastic pool, so a slow command never delays another; the answer is the compact JSON text
// of the value, or the JSON error value (a string).
#include "commands/command_frame.hpp"
#include "commands/task_pool.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace orvex::commands {

struct CommandCall {
    std::string name;
    model::Json args = model::Json::object();
    // Receives the JSON text of the value (ok) or of the error value (not ok).
    std::function<void(bool ok, std::string json)> answer;
};

class Dispatcher {
public:
    explicit Dispatcher(AppState& state) : state_(state) {}

    // False (the call dropped, nothing run) for a name that is no command.
    bool invoke_handler(CommandCall call);
    // Runs one command on the calling thread; for the driver and tests.
    CommandResult call(std::string_view name, const model::Json& args);
    // Waits until every started command task has answered.
    void wait_idle() { pool_.wait_idle(); }

    static std::span<const std::string_view> command_names();

private:
    AppState& state_;
    TaskPool pool_;
};

// Serialises an answer: the value's compact text, or the error value's; a value that cannot
// be written becomes an error carrying the writer's message.
std::pair<bool, std::string> serialise_answer(const CommandResult& result);

}  // namespace orvex::commands
