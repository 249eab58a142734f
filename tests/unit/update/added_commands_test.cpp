/*
 * Checks that commands added to a dispatcher at run time are reached by their exact name and never
 * displace a built-in one. Env sets up an application state with a dispatcher on top and turns the
 * callback style of invoke_handler into a plain return value. Each test builds its own Env, so
 * added commands do not carry over.
 */
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"

#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using namespace orvex;
using commands::AppState;
using commands::Dispatcher;
using model::Json;

namespace {

// The base is constructed first, so the private home is in place when the state is built. The
// dispatcher refers to the state and is therefore declared after it.
struct Env : test::PrivateHome {
    std::unique_ptr<AppState> state = AppState::build();
    Dispatcher dispatcher{*state};

    // The promise is waited on only when the command was found; otherwise nobody would fulfil it
    // and get() would block forever.
    std::pair<bool, std::string> invoke(const std::string& name, Json args = Json::object()) {
        std::promise<std::pair<bool, std::string>> done;
        bool found = dispatcher.invoke_handler({name, std::move(args), [&](bool ok, std::string json) {
                                                    done.set_value({ok, std::move(json)});
                                                }});
        if (!found) return {false, "(no command)"};
        return done.get_future().get();
    }
};

}  // namespace

TEST(AddedCommands, AreFoundByInvokeAndCallButNotListed) {
    Env env;
    // Taken before adding, so the last check can show that the list did not grow.
    const auto builtin_count = Dispatcher::command_names().size();
    env.dispatcher.add_command("echo_cmd", [](AppState&, const Json& args) -> commands::CommandResult { return args; });
    env.dispatcher.add_command("throwing_cmd", [](AppState&, const Json&) -> commands::CommandResult {
        throw std::runtime_error("boom");
    });

    EXPECT_EQ(env.invoke("echo_cmd", Json{{"a", 1}}), (std::pair<bool, std::string>{true, R"({"a":1})"}));
    auto direct = env.dispatcher.call("echo_cmd", Json{{"b", true}});
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(commands::value_json(*direct), (Json{{"b", true}}));
    // A throwing handler rejects with its message; unknown and near names stay unknown.
    EXPECT_EQ(env.invoke("throwing_cmd"), (std::pair<bool, std::string>{false, R"("Command throwing_cmd failed: boom")"}));
    EXPECT_EQ(env.invoke("Echo_cmd").second, "(no command)");
    EXPECT_EQ(env.invoke("echo_cmd ").second, "(no command)");
    EXPECT_EQ(Dispatcher::command_names().size(), builtin_count);
}

TEST(AddedCommands, BuiltInNamesKeepTheirCommand) {
    Env env;
    // The built-in command answers with an array and this one with a string, so the type tells
    // which ran.
    env.dispatcher.add_command("get_jobs", [](AppState&, const Json&) -> commands::CommandResult { return Json("shadow"); });
    auto r = env.dispatcher.call("get_jobs", Json::object());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(commands::value_json(*r).is_array());
}
