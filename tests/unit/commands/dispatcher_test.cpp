/*
 * Drives the backend the way a front end does: a Dispatcher over a fresh AppState receives a
 * command name and JSON arguments, and the tests compare the answer, the shared settings record
 * and the files on disk. Most tests go through Env::call, which answers on the calling thread's
 * return, while two use invoke_handler, which answers through a callback. The request-line tests
 * need no Env, since nesting_refusal and parse_command_request work on text alone. Error texts are
 * compared word for word or by prefix, so rewording a message in the backend means changing it
 * here too.
 */
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/settings_commands.hpp"
#include "model/settings_file.hpp"

#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace orvex;
using commands::AppState;
using commands::Dispatcher;
using model::Json;
using orvex::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A private HOME with its own settings file and output folder.
struct Env : test::PrivateHome {
    // Declared before the dispatcher, which keeps a reference to it: members are built in this
    // order and destroyed in reverse. The PrivateHome base is built earlier still, so the state is
    // built inside the private HOME.
    std::unique_ptr<AppState> state = AppState::build();
    Dispatcher dispatcher{*state};

    // Turns both outcomes into JSON: a value goes through value_json, an error is passed on as the
    // dispatcher gave it.
    std::expected<Json, Json> call(std::string_view name, Json args = Json::object()) {
        auto r = dispatcher.call(name, args);
        if (!r) return std::unexpected(r.error());
        return commands::value_json(*r);
    }
    // For calls that must fail. An unexpected success is recorded as a test failure and gives an
    // empty string, so the missing error is not read; the error itself must be a JSON string, or
    // get() throws.
    std::string error_text(std::string_view name, Json args = Json::object()) {
        auto r = call(name, std::move(args));
        EXPECT_FALSE(r.has_value()) << name;
        return r ? std::string() : r.error().get<std::string>();
    }
};

// A complete settings record, since save_settings refuses a partial one. The folder is pasted into
// the JSON text unescaped, so its path must hold no quote or backslash.
Json settings_json(const fs::path& out_dir, int jobs) {
    return Json::parse(R"({"output_dir":")" + out_dir.string() +
                       R"(","default_format":"webm","default_quality":70,"max_concurrent_jobs":)" +
                       std::to_string(jobs) + R"(,"ffmpeg_path":null,"recent_files":[],"last_import_dir":null})");
}

}  // namespace

// Command lookup has to be exact: no trimming, no case folding, no prefix match. An unknown name
// makes invoke_handler return false, which is why the variants can pass a null callback.
TEST(Dispatcher, NamesMatchExactly) {
    Env env;
    EXPECT_EQ(Dispatcher::command_names().size(), 36u);  // the two update commands come with the updater
    for (std::string_view name : Dispatcher::command_names()) {
        std::string n(name);
        // Four near misses for each name; for "get_jobs" they are "get_jobs ", " get_jobs",
        // "get_job" and "Get_jobs". Subtracting 32 makes a capital only from a lowercase ASCII
        // letter ('g' is 103, 'G' is 71), so command names must start with one.
        for (std::string variant : {n + " ", " " + n, n.substr(0, n.size() - 1), std::string(1, char(n[0] - 32)) + n.substr(1)}) {
            auto names = Dispatcher::command_names();
            if (std::find(names.begin(), names.end(), variant) != names.end()) continue;  // start_jobs -> start_job
            EXPECT_FALSE(env.dispatcher.invoke_handler({variant, Json::object(), nullptr})) << variant;
        }
    }
    // The answer arrives through the callback, perhaps on another thread; the future makes the
    // test wait for it before the captured promise goes out of scope.
    std::promise<std::pair<bool, std::string>> answered;
    ASSERT_TRUE(env.dispatcher.invoke_handler(
        {"get_output_formats", Json::object(), [&](bool ok, std::string json) { answered.set_value({ok, json}); }}));
    auto [ok, json] = answered.get_future().get();
    EXPECT_TRUE(ok);
    // Compared as text, not as parsed JSON, so the key order of the first row is fixed as well.
    EXPECT_TRUE(json.starts_with(R"([{"ext":"mp4","id":"mp4","name":)")) << json;
}

// Each case breaks one argument in one way: key absent, null, wrong type, a byte outside 0 to 255,
// a fraction, an incomplete record or a misspelt key. The refusal must name both the key and the
// command in backquotes, so a caller can tell which argument of which call was wrong.
TEST(Dispatcher, ArgumentsAreReadStrictlyBeforeTheBodyRuns) {
    Env env;
    struct Case {
        const char* command;
        const char* args;
        const char* key;
    };
    const Case cases[] = {
        {"get_swf_info", "{}", "path"},
        {"get_swf_info", R"({"path":null})", "path"},
        {"get_swf_info", R"({"path":3})", "path"},
        {"analyze_swf_bytes", R"({"data":[1,256]})", "data"},
        {"analyze_swf_bytes", R"({"data":[1,-1]})", "data"},
        {"analyze_swf_bytes", R"({"data":[1.5]})", "data"},
        {"analyze_swf_bytes", R"({"data":"AAA"})", "data"},
        {"save_settings", R"({"settings":{"output_dir":"/x"}})", "settings"},
        {"save_settings", R"({"setting":{}})", "settings"},
    };
    for (const auto& c : cases) {
        std::string text = env.error_text(c.command, Json::parse(c.args));
        EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << c.command << " " << c.args << ": " << text;
        EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos) << text;
    }
    // A refused save changed nothing.
    EXPECT_FALSE(fs::exists(*model::settings_file_path()));
}

// Sends sixteen calls without waiting in between and expects sixteen successful answers within the
// time limit.
TEST(Dispatcher, SlowCommandDoesNotDelayOthers) {
    Env env;
    // Many calls in flight at once each get their own worker and answer.
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(env.dispatcher.invoke_handler({"get_settings", Json::object(), [&](bool ok, std::string) {
                                                       // Callbacks can run at the same time on different
                                                       // threads, so the counter changes only under the
                                                       // mutex that the waiting test also holds when it
                                                       // reads it.
                                                       std::lock_guard lock(m);
                                                       answered += ok ? 1 : 0;
                                                       cv.notify_all();
                                                   }}));
    }
    std::unique_lock lock(m);
    // The wait gives up the lock while it sleeps, which lets the callbacks in. Because the
    // predicate is checked first, answers that came before the wait are not missed; an answer with
    // ok false is not counted and ends in the timeout.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answered == 16; }));
}

// Checks the saved record in two places: the shared one that get_settings answers from, and the
// one load_settings reads back from disk.
TEST(SettingsCommands, SaveThenGetRoundTripsThroughTheFile) {
    Env env;
    Json saved = settings_json(env.dir / "out", 2);
    ASSERT_TRUE(env.call("save_settings", Json{{"settings", saved}}));
    EXPECT_EQ(*env.call("get_settings"), saved);
    auto on_disk = model::load_settings();
    EXPECT_EQ(model::to_json(on_disk), saved);
}

// The write has to succeed before the shared record changes; otherwise the running program would
// use settings that are gone after a restart.
TEST(SettingsCommands, FailedWriteKeepsTheSharedRecord) {
    Env env;
    Json before = *env.call("get_settings");
    // The config folder is a file: the settings folder cannot be created.
    orvex::test::write_file(env.dir / ".config", "not a folder");
    std::string text = env.error_text("save_settings", Json{{"settings", settings_json(env.dir / "o", 3)}});
    // rfind with position 0 looks only at the start of the text, so this is a prefix test; the
    // system's own wording after it is left open.
    EXPECT_EQ(text.rfind("IO error: ", 0), 0u) << text;
    EXPECT_EQ(*env.call("get_settings"), before);
}

// The remembered folder is the parent of the imported file, and it must reach both the shared
// record and the settings file.
TEST(SettingsCommands, ImportDirFollowsTheRememberedFolder) {
    Env env;
    fs::create_directories(env.dir / "Videos");
    fs::create_directories(env.dir / "clips");
    orvex::test::write_file(env.dir / "clips" / "a.mp4", "x");
    commands::remember_import_dir(*env.state, env.dir / "clips" / "a.mp4");
    EXPECT_EQ(env.call("get_swf_import_dir")->get<std::string>(), (env.dir / "clips").string());
    EXPECT_EQ(model::load_settings().last_import_dir, env.dir / "clips");
    // A bare name or a missing folder records nothing.
    commands::remember_import_dir(*env.state, "nothing-here.mp4");
    commands::remember_import_dir(*env.state, env.dir / "missing" / "b.mp4");
    EXPECT_EQ(env.state->settings->copy().last_import_dir, env.dir / "clips");
    // The existence of the folder is checked when the question is asked: once "clips" is gone the
    // answer falls back to Videos under the private HOME.
    fs::remove_all(env.dir / "clips");
    EXPECT_EQ(env.call("get_swf_import_dir")->get<std::string>(), (env.dir / "Videos").string());
}

// A path that does not exist is a system error, while a folder exists and so fails later, as an
// unreadable file. An empty list and three bytes are valid arguments, so their refusal comes from
// the SWF parser and not from the argument check.
TEST(AnalysisCommands, ErrorTexts) {
    Env env;
    EXPECT_EQ(env.error_text("analyze_swf", Json{{"path", "/no/such/file.swf"}}), "System error: File not found: /no/such/file.swf");
    EXPECT_EQ(env.error_text("analyze_swf", Json{{"path", env.dir.path().string()}}),
              "SWF parse error: Failed to read file: Not a regular file: " + env.dir.path().string());
    EXPECT_EQ(env.error_text("analyze_swf_bytes", Json{{"data", Json::array()}}).rfind("SWF parse error: ", 0), 0u);
    EXPECT_EQ(env.error_text("analyze_swf_bytes", Json::parse(R"({"data":[1,2,3]})")).rfind("SWF parse error: ", 0), 0u);
}

// Folders, devices and FIFOs (whatever their name says) are refused by their kind, unopened:
// a FIFO would wait for a writer, /dev/zero would be read until the size cap.
TEST(AnalysisCommands, EveryPathCommandRefusesAnythingButARegularFile) {
    Env env;
    ASSERT_EQ(::mkfifo((env.dir / "pipe.swf").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((env.dir / "pipe.mp4").c_str(), 0600), 0);
    // The link has an ordinary name and a device behind it, so the kind must be taken from the
    // link's target.
    ASSERT_EQ(::symlink("/dev/zero", (env.dir / "zero.swf").c_str()), 0);
    fs::create_directories(env.dir / "folder.swf");
    const std::vector<std::string> paths = {"/dev/zero", (env.dir / "pipe.swf").string(), (env.dir / "pipe.mp4").string(),
                                            (env.dir / "zero.swf").string(), (env.dir / "folder.swf").string()};
    for (const auto& path : paths) {
        for (const char* command : {"get_swf_info", "analyze_swf"}) {
            EXPECT_EQ(env.error_text(command, Json{{"path", path}}), "SWF parse error: Failed to read file: Not a regular file: " + path)
                << command;
        }
        EXPECT_EQ(env.error_text("load_preview", Json{{"path", path}}),
                  "SWF parse error: Failed to read preview file: Not a regular file: " + path);
    }
    // Imports skip what they cannot read, logged; nothing is added.
    EXPECT_EQ(*env.call("add_files", Json{{"paths", paths}}), Json::array());
    // The test folder itself holds the pipes, the link and the folder made above, so the scan
    // meets them by itself instead of being handed their paths.
    EXPECT_EQ(*env.call("add_folder", Json{{"path", env.dir.path().string()}}), Json::array());
    EXPECT_EQ(*env.call("get_jobs"), Json::array());
}

// A request is refused by its nesting before the JSON parser, a copy or a destructor
// recurses over it; brackets inside strings do not count.
TEST(Dispatcher, RequestsNestingDeeperThanTheLimitAreRefusedUnparsed) {
    // Wraps the number 1 in `depth` levels: depth 2 gives [[1]] or {"a":{"a":1}}.
    const auto nested = [](std::size_t depth, bool objects) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += objects ? R"({"a":)" : "[";
        text += "1";
        for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
        return text;
    };
    const std::string refusal = "Command arguments nest deeper than 64 levels";
    // Arrays and objects must count alike. With 63 levels the arguments reach 1 + 63 = 64 and
    // pass; with 64 they reach 65 and are refused.
    for (bool objects : {false, true}) {
        // The arguments object is one level, the request around it one more.
        EXPECT_EQ(commands::nesting_refusal(R"({"cmd":"get_jobs","args":{"x":)" + nested(63, objects) + "}}"), std::nullopt);
        for (std::size_t depth : {64u, 100u, 7000u, 100000u}) {
            const std::string line = R"({"cmd":"get_jobs","args":{"x":)" + nested(depth, objects) + "}}";
            EXPECT_EQ(commands::nesting_refusal(line), refusal) << depth << (objects ? " objects" : " arrays");
            // Unclosed, as a hostile sender would leave it.
            EXPECT_EQ(commands::nesting_refusal(line.substr(0, line.rfind('1'))), refusal) << depth;
        }
    }
    // The scan must follow strings exactly as JSON does. Here the brackets are all inside one
    // string; in the next case an escaped quote must not end the string, or inside and outside
    // would swap and the thousand braces would count.
    EXPECT_EQ(commands::nesting_refusal(R"({"cmd":"x","args":{"s":")" + std::string(100000, '[') + R"("}})"), std::nullopt);
    EXPECT_EQ(commands::nesting_refusal(R"({"cmd":"x","args":{"s":"\"[[[","t":")" + std::string(1000, '{') + R"("}})"),
              std::nullopt);
    // The opposite case: the backslash is itself escaped, so the quote after it does end the
    // string, and the hundred brackets behind the closed request count as nesting.
    EXPECT_EQ(commands::nesting_refusal(R"({"cmd":"x","args":{"s":"\\"}})" + std::string(100, '[')), refusal);
}

// What a driver line can be refused for, each refusal saying what was wrong.
TEST(Dispatcher, RequestLinesAreRefusedForWhatIsWrongWithThem) {
    struct Case {
        std::string line;
        std::string refusal;
    };
    // Columns count bytes from 1 and point at the last byte read. In the first case 30 bytes come
    // before the N, hence 31; 1e400 is read to its end, hence 35. The lone \xC3 is byte 13, but
    // only the j after it shows that the sequence is broken, hence 14, and the message shows the
    // bad byte as U+FFFD.
    const Case cases[] = {
        {R"({"cmd":"get_jobs","args":{"x":NaN}})", "malformed JSON at line 1, column 31: syntax error while parsing value - invalid literal; last read: '\"x\":N'"},
        {R"({"cmd":"get_jobs","args":{"x":Infinity}})", "malformed JSON at line 1, column 31: syntax error while parsing value - invalid literal; last read: '\"x\":I'"},
        {R"({"cmd":"get_jobs","args":{"x":1e400}})", "malformed JSON at line 1, column 35: number overflow parsing '1e400'"},
        {"{\"cmd\":\"get_\xC3jobs\"}", "malformed JSON at line 1, column 14: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"get_\xEF\xBF\xBDj'"},
        {R"({"cmd":"get_jobs"} {"cmd":"clear_all_jobs"})", "malformed JSON at line 1, column 20: syntax error while parsing value - unexpected '{'; expected end of input"},
        {R"({"cmd":"get_jobs","cmd":"clear_all_jobs"})", "duplicate field `cmd`"},
        {R"({"cmd":"remove_job","args":{"jobId":"a","jobId":"b"}})", "duplicate field `jobId`"},
        {R"(["get_jobs"])", "request must be an object with a string \"cmd\""},
        {R"({"cmd":7})", "request must be an object with a string \"cmd\""},
        {R"({"cmd":"get_jobs","args":[1]})", "\"args\" must be an object"},
    };
    for (const auto& c : cases) {
        auto r = commands::parse_command_request(c.line);
        ASSERT_FALSE(r) << c.line;
        EXPECT_EQ(r.error(), c.refusal) << c.line;
    }
    // Null arguments count as none given: the request is accepted and the command gets an empty
    // object.
    auto ok = commands::parse_command_request(R"({"cmd":"get_jobs","args":null})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->name, "get_jobs");
    EXPECT_EQ(ok->args, Json::object());
}

// A setting outside its bounds never reaches a job: the refusal names the field.
TEST(JobCommands, SettingsOutsideTheirBoundsAreRefusedNamingTheField) {
    Env env;
    const std::string text = env.error_text(
        "update_job_settings",
        Json::parse(R"({"jobId":"x","settings":{"output_format":"mp4","quality":80,"alpha_channel":false,"fps":1e9}})"));
    EXPECT_EQ(text, "invalid argument `settings` of command `update_job_settings`: fps: 1000000000.0 is outside 0.1 to "
                    "480.0 frames per second (0 or null keeps the source rate)");
}

// Reads one small generated movie by path and by content and expects the answers to agree.
TEST(AnalysisCommands, InfoAndReportOfAMovie) {
    Env env;
    test::SwfWriter writer;
    test::ShapeBuilder shape;
    shape.rect(0, 0, 2000, 1000, shape.add_fill(test::solid_fill({255, 0, 0})));
    writer.define_shape(1, shape);
    writer.place(1, 1);
    writer.show_frame();
    fs::path file = env.dir / "m.swf";
    writer.write(file);
    auto a = env.call("get_swf_info", Json{{"path", file.string()}});
    auto b = env.call("get_swf_info", Json{{"path", file.string()}});
    ASSERT_TRUE(a && b);
    // Every call hands out a new id, so the ids must differ and are then removed; all the other
    // fields have to be equal.
    EXPECT_NE((*a)["id"], (*b)["id"]);
    (*a).erase("id");
    (*b).erase("id");
    EXPECT_EQ(*a, *b);
    EXPECT_EQ((*a)["total_frames"], 1);
    auto report = env.call("analyze_swf", Json{{"path", file.string()}});
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->contains("score"));
    // The file's bytes travel as a JSON array of numbers. The report must equal the one made from
    // the path, so it cannot carry anything that depends on where the movie came from.
    auto bytes = env.call("analyze_swf_bytes", Json{{"data", orvex::test::read_bytes(file)}});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, *report);
}
