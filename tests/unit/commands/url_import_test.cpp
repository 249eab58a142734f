/*
 * Runs URL import against a loopback server, first by calling the download function directly and
 * later through the dispatcher over a full application state. Each environment points the data
 * folder at a temporary directory before anything is downloaded, so the stored file names can be
 * listed and compared after success, refusal, timeout or cancellation. Error texts are compared in
 * full where they are fixed, and by their beginning where the tail comes from the transfer
 * library. The server must report ok before its addresses are used.
 */
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/url_import.hpp"

#include "fixtures/test_support.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>

using namespace orvex;
using model::Json;
using orvex::test::ScopedEnv;
using orvex::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The loopback fixture server, stopped when its stdin closes.
class FixtureServer {
public:
    // Plain HTTP, or HTTPS with the certificate and key given.
    explicit FixtureServer(std::vector<std::string> tls = {}) : scheme_(tls.empty() ? "http" : "https") {
        // The same list picks the scheme and configures the server, so url() and the listener
        // agree: an empty list means http, anything else https.
        test::start_fixture_server(server_, "http_fixture_server.py", tls);
    }
    // An empty port marks a failed start; url() would then build an address with nothing after the
    // colon.
    bool ok() const { return !server_.port.empty(); }
    std::string url(const std::string& path) const { return scheme_ + "://localhost:" + server_.port + path; }

private:
    std::string scheme_;
    test::FixtureServer server_;
};

// Member order matters: the directory exists before XDG_DATA_HOME is pointed at it, and the server
// starts last. Destruction runs in reverse, so the directory outlives both.
struct Env {
    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
    FixtureServer server;
    fs::path downloads() const { return dir.path() / "orvexconverter" / "downloads"; }
    std::vector<std::string> stored() const {
        std::vector<std::string> names;
        // Iterating a missing directory throws, and the folder may not exist when no download has
        // got that far; that case counts as nothing stored.
        if (fs::exists(downloads())) {
            for (const auto& e : fs::directory_iterator(downloads())) names.push_back(e.path().filename().string());
        }
        return names;
    }
};

// Success becomes a fixed text, so a download that should have failed shows up as a plain mismatch
// and error() is not read from a successful result.
std::string error_of(const model::Result<fs::path>& r) { return r ? std::string("(succeeded)") : r.error().message(); }

}  // namespace

TEST(UrlImport, SanitisedNames) {
    // Each refused character gives its own underscore: the space and the opening bracket stand
    // side by side, hence the two before the 1.
    EXPECT_EQ(commands::sanitize_download_name("my clip (1).mp4"), "my_clip__1_.mp4");
    // Percent escapes are not decoded; only the % is replaced and the digits 20 stay.
    EXPECT_EQ(commands::sanitize_download_name("my%20clip.mp4"), "my_20clip.mp4");
    // The two bytes of the accented letter give one underscore, so replacement goes by character
    // and not by byte.
    EXPECT_EQ(commands::sanitize_download_name("a_b\xC3\xA9.mp4"), "a_b_.mp4");
    EXPECT_EQ(commands::name_from_url("http://h/x/clip.MP4?id=1"), "clip.MP4");
    EXPECT_EQ(commands::name_from_url("http://h/"), "");
    // With no path, the text after the last slash is the host, and that is what comes back.
    EXPECT_EQ(commands::name_from_url("http://host.example"), "host.example");
}

TEST(UrlImport, StoresUnderTheTypeAndTheRequestName) {
    Env env;
    ASSERT_TRUE(env.server.ok());
    auto kept = commands::download_media_from_url(env.server.url("/clip.MP4?id=1"));
    ASSERT_TRUE(kept) << error_of(kept);
    // Eight hex digits precede the name, the query is dropped and the capitals of the extension
    // survive.
    EXPECT_TRUE(std::regex_match(kept->filename().string(), std::regex("[0-9a-f]{8}_clip\\.MP4")));
    // SWF content overrides the address's extension.
    auto swf = commands::download_media_from_url(env.server.url("/cws.mp4"));
    ASSERT_TRUE(swf) << error_of(swf);
    // The stem expected here is "download", not the "cws" of the address.
    EXPECT_TRUE(std::regex_match(swf->filename().string(), std::regex("[0-9a-f]{8}_download\\.swf"))) << *swf;
    // A redirect keeps the name of the address the user gave.
    auto redirected = commands::download_media_from_url(env.server.url("/to-clip"));
    // /to-clip itself has no extension, so going by the given address means a refusal here.
    EXPECT_EQ(error_of(redirected),
              "Job error: Could not determine media type from URL; use a link ending in a known extension (mp4, swf, …)");
    EXPECT_EQ(env.stored().size(), 2u);
}

TEST(UrlImport, RefusalsLeaveNoFile) {
    Env env;
    ASSERT_TRUE(env.server.ok());
    struct Case {
        const char* path;
        const char* error;
    };
    // The cases share one server and one folder, so the single emptiness check after the loop
    // covers them all.
    const Case cases[] = {
        {"/nope.mp4", "Job error: Download failed with HTTP 404 Not Found"},
        {"/tiny.mp4", "Job error: Downloaded file is too small"},
        {"/movie.ogg", "Job error: Unsupported media type from URL (extension .ogg)"},
        {"/anim.swf", "Job error: Downloaded content is not a valid SWF (expected FWS/CWS/ZWS header)"},
        {"/watch?v=abc", "Job error: Could not determine media type from URL; use a link ending in a known extension (mp4, swf, …)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(commands::download_media_from_url(env.server.url(c.path))), c.error) << c.path;
    EXPECT_TRUE(env.stored().empty());
    // A success in the same environment shows that the refusals came from the responses and not
    // from a server or folder that does not work.
    EXPECT_TRUE(commands::download_media_from_url(env.server.url("/three.mp4")));
}

TEST(UrlImport, LimitsAndSchemes) {
    Env env;
    ASSERT_TRUE(env.server.ok());
    platform::HttpOptions small;
    small.max_body = 1000;
    small.stall_timeout = std::chrono::seconds(1);
    // rfind with position 0 can match only at the start, so this is a prefix test. Going over
    // max_body is reported as a failure to read the body; the stall, the redirect to another
    // scheme and the unreachable port below are reported as a failed download.
    EXPECT_EQ(error_of(commands::download_media_from_url(env.server.url("/big.mp4"), small)).rfind("Job error: Failed to read download body: ", 0), 0u);
    EXPECT_EQ(error_of(commands::download_media_from_url(env.server.url("/stall.mp4"), small)).rfind("Job error: Download failed: ", 0), 0u);
    EXPECT_EQ(error_of(commands::download_media_from_url(env.server.url("/to-ftp.mp4"), small)).rfind("Job error: Download failed: ", 0), 0u);
    EXPECT_EQ(error_of(commands::download_media_from_url("http://127.0.0.1:1/clip.mp4", small)).rfind("Job error: Download failed: ", 0), 0u);
    EXPECT_TRUE(env.stored().empty());
}

// The same address is requested twice and only the CA bundle variable changes in between, so the
// differing results come down to trust in the certificate.
TEST(UrlImport, HttpsIsVerified) {
    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
    // A throw-away authority and a certificate for localhost signed by it.
    const std::string ca = (dir / "ca.pem").string(), ca_key = (dir / "ca.key").string();
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string(), csr = (dir / "req.csr").string();
    const std::string ext = (dir / "ext.cnf").string();
    // The name has to match the host in url(), which is localhost; otherwise the second request
    // would fail on the host name even with the authority trusted.
    orvex::test::write_file(ext, "subjectAltName=DNS:localhost\n");
    // The order is fixed: the last command signs the request from the second with the certificate
    // and key from the first.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                                   "-days", "1", "-subj", "/CN=Orvex Test CA"},
          std::vector<std::string>{"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
                                   "/CN=localhost"},
          std::vector<std::string>{"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                                   "-out", cert, "-days", "1", "-extfile", ext}}) {
        auto made = platform::run_process(argv);
        ASSERT_TRUE(made && made->status.success()) << argv[1];
    }
    FixtureServer server({cert, key});
    ASSERT_TRUE(server.ok());
    // Not trusted: refused.
    EXPECT_EQ(error_of(commands::download_media_from_url(server.url("/clip.mp4"))).rfind("Job error: Download failed: ", 0), 0u);
    // Set only after the refusal. The next download succeeds only if the variable is read again
    // and not remembered from the first request.
    ScopedEnv trust{platform::kCaBundleEnv, ca};
    auto kept = commands::download_media_from_url(server.url("/clip.mp4"));
    EXPECT_TRUE(kept) << error_of(kept);
}

namespace {

// The application state over a private home, with the loopback server.
struct AppEnv : test::PrivateHome {
    // The base class is built before these members, so the private home is in place when build()
    // runs. The dispatcher is made from *state and so is declared after it, which also means it is
    // destroyed first.
    FixtureServer server;
    std::unique_ptr<commands::AppState> state = commands::AppState::build();
    commands::Dispatcher dispatcher{*state};
    fs::path downloads() const { return dir.path() / ".local" / "share" / "orvexconverter" / "downloads"; }
    std::vector<std::string> stored() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With an error code, a missing folder gives an empty range instead of an exception, so
        // this can be polled before the download has created it.
        for (const auto& e : fs::directory_iterator(downloads(), ec)) names.push_back(e.path().filename().string());
        return names;
    }
};

// Success is serialised JSON, while an error is unwrapped from its JSON string, so expected error
// texts carry no quotes.
std::string answer_text(const commands::CommandResult& r) {
    return r ? commands::value_json(*r).dump() : r.error().get<std::string>();
}

}  // namespace

// A server that sends a byte a second is answered by the limits, not after its 100 s; nothing
// of the download is left.
TEST(UrlImport, TricklingServerIsAnsweredByTheTimeLimits) {
    Env env;
    ASSERT_TRUE(env.server.ok());
    struct Case {
        const char* what;
        platform::HttpOptions options;
        const char* error_start;
    };
    // Each case starts from the import's own options and shortens one limit to a second, so the
    // message shows which limit ended the transfer.
    platform::HttpOptions total = commands::url_import_options();
    total.total_timeout = std::chrono::seconds(1);
    platform::HttpOptions slow = commands::url_import_options();
    slow.stall_timeout = std::chrono::seconds(1);
    const Case cases[] = {
        {"the whole transfer", total, "Job error: Download failed: Operation timed out after "},
        {"too slow", slow, "Job error: Download failed: Operation too slow. Less than 1024 bytes/sec"},
    };
    for (const auto& c : cases) {
        // The steady clock is unaffected by changes of the system time. The 20 s bound leaves room
        // for a slow machine yet stays far below the 100 s of the full response.
        const auto started = std::chrono::steady_clock::now();
        const std::string error = error_of(commands::download_media_from_url(env.server.url("/trickle.mp4"), c.options));
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.what << ": " << error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
        EXPECT_TRUE(env.stored().empty()) << c.what;
    }
}

// Clearing the list and the program's end stop a download under way: the import answers
// that it was cancelled, adds no job and leaves no file.
TEST(UrlImport, ClearAllAndExitEndARunningImport) {
    for (const bool exit : {false, true}) {
        AppEnv env;
        ASSERT_TRUE(env.server.ok());
        // The callback fulfils this promise, and a second answer would throw from set_value.
        std::promise<std::pair<bool, std::string>> answered;
        ASSERT_TRUE(env.dispatcher.invoke_handler(
            {"add_media_from_url", Json{{"url", env.server.url("/trickle.mp4")}},
             [&](bool ok, std::string json) { answered.set_value({ok, std::move(json)}); }}));
        // Waiting for a file to appear makes sure that the stop below hits a download under way
        // and not one still queued.
        ASSERT_TRUE(test::wait_until([&] { return !env.stored().empty(); })) << "the download never started";
        const auto stopped = std::chrono::steady_clock::now();
        if (exit) {
            EXPECT_TRUE(env.state->stop_for_exit(std::chrono::seconds(30)));
        } else {
            ASSERT_TRUE(env.dispatcher.call("clear_all_jobs", Json::object()));
        }
        auto answer = answered.get_future();
        // get() alone would block forever if no answer came, so readiness is asserted with a time
        // limit first.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
        // The callback receives serialised JSON, so the expected text includes the quotes that
        // answer_text would remove.
        EXPECT_EQ(answer.get(), std::make_pair(false, std::string(R"("Job error: URL import cancelled")"))) << exit;
        // Polled, because the file may disappear slightly after the answer arrives.
        EXPECT_TRUE(test::wait_until([&] { return env.stored().empty(); }, std::chrono::seconds(10))) << exit;
        EXPECT_EQ(answer_text(env.dispatcher.call("get_jobs", Json::object())), "[]");
    }
}

// The scheme in any letter case; a download that gives no job (its analysis fails) is not kept.
TEST(UrlImport, SchemeInCapitalsAndFailedImportsKeepNothing) {
    AppEnv env;
    ASSERT_TRUE(env.server.ok());
    const std::string url = env.server.url("/clip.mp4");
    // Replaces the four letters of "http" and keeps the rest from "://" on.
    const std::string capitals = "HTTP" + url.substr(4);
    const std::string error = answer_text(env.dispatcher.call("add_media_from_url", Json{{"url", capitals}}));
    EXPECT_NE(error, R"(Job error: URL must start with http:// or https://)");
    // An error naming the stored file can arise only after the scheme check has passed and a name
    // has been given.
    EXPECT_NE(error.find("_clip.mp4"), std::string::npos) << error;  // the analysis refused the fixture's clip
    EXPECT_TRUE(env.stored().empty());
    EXPECT_EQ(answer_text(env.dispatcher.call("add_media_from_url", Json{{"url", "FTP://localhost/clip.mp4"}})),
              "Job error: URL must start with http:// or https://");
}

// A part a killed program left goes at the next start; finished downloads stay.
TEST(UrlImport, PartLeftByAKilledProgramGoesAtTheNextStart) {
    test::PrivateHome home;
    const fs::path downloads = home.dir.path() / ".local" / "share" / "orvexconverter" / "downloads";
    fs::create_directories(downloads);
    // Both files begin with or contain 0b9c2a4e, so the cleanup has to tell them apart by the form
    // of the name. They are written before build(), which does the removing.
    const fs::path part = downloads / "orvexconverter_0b9c2a4e-1f1e-4c1e-9a51-6f3a1d2e7c55.part";
    test::write_file(part, "half");
    test::write_file(downloads / "0b9c2a4e_clip.mp4", "kept");
    auto state = commands::AppState::build();
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(fs::exists(downloads / "0b9c2a4e_clip.mp4"));
}
