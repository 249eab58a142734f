#pragma once
// The command dispatcher: exact, case-sensitive names; each call runs as its own task on an
// elastic pool, so a slow command never delays another; the answer is the compact JSON text
// of the value, or the JSON error value (a string).
#include "commands/command_frame.hpp"
#include "commands/task_pool.hpp"

#include <expected>
#include <functional>
#include <map>
#include <optional>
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

// A command added by a layer above the commands (the updater); it reads its own arguments.
using ExtraCommand = std::function<CommandResult(AppState&, const model::Json& args)>;

class Dispatcher {
public:
    explicit Dispatcher(AppState& state) : state_(state) {}

    // False (the call dropped, nothing run) for a name that is no command.
    bool invoke_handler(CommandCall call);
    // Runs one command on the calling thread; for the driver and tests.
    CommandResult call(std::string_view name, const model::Json& args);
    // Waits until every started command task has answered.
    void wait_idle() { pool_.wait_idle(); }

    // The built-in commands only.
    static std::span<const std::string_view> command_names();

    // Adds a command; call before the first invoke. A built-in name keeps its built-in
    // command; adding a name twice keeps the later handler.
    void add_command(std::string name, ExtraCommand handler);

private:
    // The command called `name`, ready to run (exceptions turned into rejections); empty
    // when there is none.
    ExtraCommand find(std::string_view name) const;

    AppState& state_;
    std::map<std::string, ExtraCommand, std::less<>> extra_;
    TaskPool pool_;
};

// The deepest the arguments of a command may nest (arrays and objects); plenty for every
// command.
inline constexpr std::size_t kMaxArgumentDepth = 64;

// The refusal of a request text (a JSON object that carries the command's arguments in a
// member) nesting deeper than kMaxArgumentDepth below the request object, else nullopt.
// A flat scan: every caller runs it before the JSON parser sees the text, so nothing
// parses, copies or frees such arguments recursively.
std::optional<std::string> nesting_refusal(std::string_view request_text);

// One request line of the drivers: {"cmd": NAME, "args": {...}}.
struct CommandRequest {
    std::string name;
    model::Json args = model::Json::object();  // absent or null "args" is an empty object
};

// Reads a request text: refuses arguments nested too deep (nesting_refusal), text that is
// not JSON (NaN, Infinity, 1e400, bad UTF-8, trailing text: "malformed JSON at line L,
// column C: ..."), an object that names a key twice ("duplicate field `k`", as the settings
// file refuses it), and a request that is not an object with a string "cmd" and an object
// "args".
std::expected<CommandRequest, std::string> parse_command_request(std::string_view text);

// Serialises an answer: the value's compact text, or the error value's; a value that cannot
// be written becomes an error carrying the writer's message.
std::pair<bool, std::string> serialise_answer(const CommandResult& result);

}  // namespace orvex::commands
