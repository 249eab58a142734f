/*
 * Runs the update check and the installer download against a local HTTPS server, down to a started
 * installer process. UpdateServer makes its certificates and is shared by the suite, while
 * AppUpdate gives each test its own home, temporary folder, signing key and dispatcher. A test
 * puts files into the served folder, runs the check and then installs, since the install command
 * accepts only the address from the last successful check. Some tests call the update functions
 * directly to get past that gate. Results are judged by error text, the request log and the
 * temporary folder.
 */
#include "update/app_update.hpp"

#include "commands/app_state.hpp"
#include "fixtures/test_support.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "test_signer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace orvex;
using model::Json;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

// A throw-away authority, a localhost certificate signed by it, and the loopback server.
class UpdateServer {
public:
    // Makes the authority, a certificate request and the signed certificate, then starts the
    // server. A constructor cannot return a failure, so when an openssl step fails it leaves early
    // with the port still empty; ok() then reports false and SetUp stops each test.
    UpdateServer() {
        const std::string ca = (dir_ / "ca.pem").string(), ca_key = (dir_ / "ca.key").string();
        const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
        const std::string csr = (dir_ / "req.csr").string(), ext = (dir_ / "ext.cnf").string();
        // base_url() uses the name localhost, and clients match the host against this entry, so
        // the two must agree.
        test::write_file(ext, "subjectAltName=DNS:localhost\n");
        // The order is fixed: the third command signs the request from the second with the key
        // from the first.
        for (const std::vector<std::string>& argv :
             {std::vector<std::string>{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes", "-keyout", ca_key, "-out", ca, "-days", "1", "-subj", "/CN=Orvex Test CA"},
              std::vector<std::string>{"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                       "-keyout", key, "-out", csr, "-subj", "/CN=localhost"},
              std::vector<std::string>{"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                                       "-CAcreateserial", "-out", cert, "-days", "1", "-extfile", ext}}) {
            auto made = platform::run_process(argv);
            if (!made || !made->status.success()) return;
        }
        ca_ = ca;
        fs::create_directories(docroot());
        test::start_fixture_server(server_, "update_fixture_server.py", {docroot().string(), cert, key, log().string()});
    }
    bool ok() const { return !server_.port.empty(); }
    const std::string& ca() const { return ca_; }
    std::string base_url() const { return "https://localhost:" + server_.port; }
    fs::path docroot() const { return dir_ / "www"; }
    fs::path log() const { return dir_ / "requests.log"; }

private:
    // Declared before server_, so the folder outlives the server when the members are destroyed in
    // reverse order.
    TempDir dir_;
    std::string ca_;
    test::FixtureServer server_;
};

// The test installer waits for a go file, then writes its path, its arguments, its process
// id and its session id to a marker file.
constexpr std::string_view kInstallerScript =
    "#!/bin/sh\n"
    "i=0\n"
    "while [ ! -e \"$ORVEX_TEST_GO\" ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n"
    "{ printf '%s\\n' \"$0\" \"$@\"; echo $$; cut -d' ' -f6 /proc/$$/stat; } > \"$ORVEX_TEST_MARKER.part\"\n"
    "mv \"$ORVEX_TEST_MARKER.part\" \"$ORVEX_TEST_MARKER\"\n";

// The server is made once for the suite; the other members are new for every test. Their order
// counts: home, trusted authority and temporary folder are set up before the state, and the
// dispatcher goes away before the state it refers to.
class AppUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new UpdateServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Also called by hand inside tests to start the next case of a table. It empties the served
    // folder and the log and registers the commands on a new dispatcher, but leaves temp_ alone,
    // so a file that one case wrote there is still seen by the next.
    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        fs::remove_all(server_->docroot());
        fs::create_directories(server_->docroot() / "products");
        fs::remove(server_->log());
        dispatcher_.emplace(*state_);
        update::register_update_commands(*dispatcher_, config());
    }

    // Only the key of signer_ is accepted, so anything signed by another TestSigner counts as
    // foreign.
    update::UpdateConfig config() const {
        update::UpdateConfig c;
        c.base_url = server_->base_url();
        c.public_keys = {signer_.public_key};
        c.temp_root = temp_.path();
        return c;
    }
    void put(const std::string& path, std::string_view content) const {
        test::write_file(server_->docroot() / path, std::string(content));
    }
    // The signature covers the file name as well as the body, so a signed file cannot be published
    // under another name and still verify.
    void publish(const std::string& name, std::string_view body, const test::TestSigner& signer) const {
        put("products/" + name, body);
        put("products/" + name + ".sig", signer.sign_file(body, name));
    }
    // Gives an empty list when the log does not exist. Tests use that by deleting the log and then
    // checking that no request was made.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(server_->log());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Folders are counted too, so one stored installer gives two entries: its private folder and
    // the file.
    std::vector<fs::path> temp_files() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(temp_.path())) files.push_back(e.path());
        return files;
    }
    // Expects errors to be JSON strings; get<std::string>() throws for any other type.
    std::expected<Json, std::string> call(std::string_view name, Json args = Json::object()) {
        auto r = dispatcher_->call(name, args);
        if (!r) return std::unexpected(r.error().get<std::string>());
        return commands::value_json(*r);
    }
    std::expected<Json, std::string> check() { return call("check_app_update_cmd"); }
    std::expected<Json, std::string> install(const std::string& url) { return call("install_app_update", Json{{"downloadUrl", url}}); }
    std::string url_of(const std::string& name) const { return server_->base_url() + "/products/" + name; }

    static UpdateServer* server_;
    test::PrivateHome home_;
    // SetUpTestSuite runs before the fixture is constructed, so the server's authority is known
    // here. It stays trusted for the whole test unless an inner ScopedEnv overrides it.
    test::ScopedEnv trust_{platform::kCaBundleEnv, server_ ? server_->ca() : std::string()};
    TempDir temp_;
    test::TestSigner signer_;
    std::unique_ptr<commands::AppState> state_ = commands::AppState::build();
    std::optional<commands::Dispatcher> dispatcher_;
};

UpdateServer* AppUpdate::server_ = nullptr;

}  // namespace

TEST_F(AppUpdate, CheckAnswersTheUpdateInfo) {
    // Despite its name the file may be plain text. The installer name is picked out of the lines,
    // with CRLF endings and the unrelated first line ignored, and 1.2.3 is taken from that name.
    put("products/version.json", "notes\r\nOrvexConverter_Setup_1.2.3.run\r\n");
    auto info = check();
    ASSERT_TRUE(info) << info.error();
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(info->dump(), R"({"currentVersion":"1.0.0","latestVersion":"1.2.3","updateAvailable":true,"downloadUrl":")" +
                                url_of("OrvexConverter_Setup_1.2.3.run") + R"(","installerName":"OrvexConverter_Setup_1.2.3.run"})");
    EXPECT_EQ(requests(), std::vector<std::string>{"/products/version.json"});

    // The running version is 1.0.0, so an equal version and an older one with fewer parts, 0.9,
    // must both offer no update.
    for (std::string_view old : {"OrvexConverter_Setup_1.0.0.run", "OrvexConverter_Setup_0.9.run"}) {
        put("products/version.json", old);
        auto same = check();
        ASSERT_TRUE(same) << same.error();
        EXPECT_FALSE((*same)["updateAvailable"].get<bool>()) << old;
    }
}

TEST_F(AppUpdate, CheckFailures) {
    struct Case {
        std::function<void()> arrange;
        std::string expected;  // the whole text, or its start when it ends with ": "
    };
    const Case cases[] = {
        {[] {}, "Version server returned HTTP 404 Not Found"},
        {[&] { put("products/version.json.status", "599"); }, "Version server returned HTTP 599 <unknown status code>"},
        {[&] { put("products/version.json", " \r\n\t\n"); }, "Orvex Video Converter version info not found"},
        {[&] { put("products/version.json", "OtherProduct_Setup_2.0.0.run\n"); }, "Orvex Video Converter version info not found"},
        // Redirects are followed over HTTPS only.
        {[&] { put("products/version.json.location", "http://localhost:1/products/version.json"); }, "Failed to fetch version info: "},
    };
    for (const auto& c : cases) {
        // Clears the .status and .location files of the case before; they steer the server's
        // answer and would otherwise still apply.
        SetUp();
        c.arrange();
        auto r = check();
        ASSERT_FALSE(r) << c.expected;
        // Errors from the transport end in text that depends on the library, so only their fixed
        // start is compared.
        if (c.expected.ends_with(": ")) {
            EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.expected);
        }
    }
    // An HTTPS redirect is followed.
    SetUp();
    put("products/moved.json", "OrvexConverter_Setup_1.4.run");
    // The version 1.4 exists only in the moved file, so finding it proves that the redirect was
    // followed.
    put("products/version.json.location", server_->base_url() + "/products/moved.json");
    auto moved = check();
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ((*moved)["latestVersion"], "1.4");
}

TEST_F(AppUpdate, CheckNeedsATrustedHttpsHost) {
    put("products/version.json", "OrvexConverter_Setup_1.2.3.run");
    {
        // Takes the test authority away for this block, so the server's certificate has no known
        // issuer and the check must fail although the file is there. The earlier value is back
        // after the block.
        test::ScopedEnv untrusted{platform::kCaBundleEnv, std::nullopt};
        auto r = update::fetch_update_info(config());
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Failed to fetch version info: ")) << r.error();
    }
    auto plain = config();
    plain.base_url = "http://localhost:1";
    auto r = update::fetch_update_info(plain);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to fetch version info: ")) << r.error();
}

// Walks through the states of the remembered address: none yet, set by a check, replaced by a
// later one, kept through a failed one and cleared when no newer version is found.
TEST_F(AppUpdate, InstallOnlyTheLastCheckedAddress) {
    const std::string name = "OrvexConverter_Setup_1.2.3.run";
    publish(name, "#!/bin/sh\nexit 0\n", signer_);
    // No check yet.
    EXPECT_FALSE(install(url_of(name)));
    put("products/version.json", name);
    ASSERT_TRUE(check());
    put("products/version.json", "OrvexConverter_Setup_1.3.0.run");
    // This check replaces the remembered address. The 1.2.3 installer is refused from here on,
    // although it is published and correctly signed.
    ASSERT_TRUE(check());
    put("products/version.json.status", "500");
    ASSERT_FALSE(check());  // a failed check changes nothing
    fs::remove(server_->log());
    std::string second = url_of("OrvexConverter_Setup_1.3.0.run");
    // The comparison is exact. Tried are the address from the earlier check, one cut by a
    // character, one with a trailing space and one whose first letter is changed.
    for (std::string wrong : {url_of(name), second.substr(0, second.size() - 1), second + " ", "x" + second.substr(1)}) {
        auto r = install(wrong);
        ASSERT_FALSE(r) << wrong;
        EXPECT_EQ(r.error(), "The download address is not the one the last update check found");
    }
    // The log was deleted after the last check, so any request made by a refused install would
    // show up here.
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(temp_files().empty());
    // A check that found no newer version offers nothing to install.
    fs::remove(server_->docroot() / "products/version.json.status");
    put("products/version.json", "OrvexConverter_Setup_1.0.0.run");
    ASSERT_TRUE(check());
    auto none = install(url_of("OrvexConverter_Setup_1.0.0.run"));
    ASSERT_FALSE(none);
    // The message differs from the one above because there is now no address to compare with.
    EXPECT_EQ(none.error(), "No update check has found an update to install");
    // The argument is checked before anything else.
    auto missing = call("install_app_update", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("downloadUrl"), std::string::npos) << missing.error();
}

// Each case breaks one link between the body, its signature, the key and the file name, and
// expects the error for that link. No case may leave anything in the temporary folder.
TEST_F(AppUpdate, UnverifiedInstallersAreNeitherWrittenNorStarted) {
    const std::string name = "OrvexConverter_Setup_1.2.3.run";
    const std::string body = "#!/bin/sh\ntouch \"$ORVEX_TEST_MARKER\"\n";
    test::TestSigner stranger;
    // The marker lies inside temp_, so one look at temp_files() catches both an installer that was
    // written and one that ran.
    test::ScopedEnv marker{"ORVEX_TEST_MARKER", (temp_.path() / "started").string()};
    struct Case {
        std::string label;
        std::function<void()> arrange;
        std::string expected;
    };
    const Case cases[] = {
        {"unsigned", [&] { put("products/" + name, body); }, "Signature download failed with HTTP 404 Not Found"},
        {"foreign key", [&] { publish(name, body, stranger); }, "The update package is not signed by the publisher"},
        {"changed body",
         [&] {
             // Signs the short body first and then replaces only the file, so the signature is
             // genuine but belongs to other content.
             publish(name, body, signer_);
             put("products/" + name, body + "rm -rf ~\n");
         },
         "The update package is not signed by the publisher"},
        {"other file",
         [&] {
             put("products/" + name, body);
             // Body and key are right and only the signed name is another one. This would let an
             // old installer pass as a new one if names were not compared.
             put("products/" + name + ".sig", signer_.sign_file(body, "OrvexConverter_Setup_1.0.0.run"));
         },
         "The update package's signature is for another file"},
        {"garbage signature",
         [&] {
             put("products/" + name, body);
             put("products/" + name + ".sig", "untrusted comment: x\nnot base64\n");
         },
         "The update package has no valid signature"},
        {"missing installer", [] {}, "Download failed with HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        SetUp();
        put("products/version.json", name);
        // The check has to come before arrange(), so that install passes the address test and
        // fails at the step under test.
        ASSERT_TRUE(check());
        c.arrange();
        auto r = install(url_of(name));
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error(), c.expected) << c.label;
        EXPECT_TRUE(temp_files().empty()) << c.label;
    }
    // A legacy signature of the file itself (not its hash) is accepted too.
    SetUp();
    put("products/version.json", name);
    ASSERT_TRUE(check());
    put("products/" + name, body);
    // The signed comment still has to name the file, which is why "file:" and the name are passed
    // by hand here. The last argument selects signing the file itself.
    put("products/" + name + ".sig", signer_.sign(body, "file:" + name, false));
    ASSERT_TRUE(install(url_of(name)));
}

// Calls the download function directly, so no earlier check is needed and addresses can be tried
// that a check would never return.
TEST_F(AppUpdate, DownloadRefusals) {
    auto small = config();
    // The body has 64 bytes against a limit of 16. It is correctly signed, so the size is the only
    // reason to refuse it.
    small.max_installer_size = 16;
    const std::string name = "OrvexConverter_Setup_1.2.3.run";
    publish(name, std::string(64, '#'), signer_);
    auto big = update::download_and_start_installer(small, url_of(name));
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().starts_with("Failed to read update package: ")) << big.error();
    put("products/" + name + ".location", "http://localhost:1/x.run");
    auto redirected = update::download_and_start_installer(config(), url_of(name));
    ASSERT_FALSE(redirected);
    EXPECT_TRUE(redirected.error().starts_with("Failed to download update: ")) << redirected.error();
    fs::remove(server_->log());
    // The last part of the address becomes a local file name. Refused are the two dot names and
    // names with a backslash, colon, query or percent escape, all before a request is sent, as the
    // deleted log shows.
    for (std::string bad : {"/..", "/.", "/a\\b.run", "/c:d.run", "/x.run?y=1", "/a%2f.run"}) {
        auto r = update::download_and_start_installer(config(), server_->base_url() + bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("The update package name is not a plain file name")) << r.error();
    }
    EXPECT_TRUE(requests().empty());
    // Covers all refusals above, including the oversized download: none left a file or folder
    // behind.
    EXPECT_TRUE(temp_files().empty());
    // A verified file that is no program is kept but reported as not started.
    const std::string text_name = "OrvexConverter_Setup_1.5.run";
    publish(text_name, "just text", signer_);
    auto not_a_program = update::download_and_start_installer(config(), url_of(text_name));
    ASSERT_FALSE(not_a_program);
    EXPECT_TRUE(not_a_program.error().starts_with("Failed to start installer: ")) << not_a_program.error();
    EXPECT_EQ(temp_files().size(), 2u);  // the private folder and the file
}

// Follows one update from check to running installer. The script waits for the go file, which
// makes it possible to show that install returns without waiting for the installer to finish.
TEST_F(AppUpdate, InstallerStartsDetachedWithTheFourSwitches) {
    const std::string name = "OrvexVideoConverter_Setup_2.0.0.run";
    const fs::path go = temp_.path() / "go", marker = temp_.path() / "marker";
    test::ScopedEnv go_env{"ORVEX_TEST_GO", go.string()};
    test::ScopedEnv marker_env{"ORVEX_TEST_MARKER", marker.string()};
    // A file of the same name in the temporary folder is neither used nor touched.
    test::write_file(temp_.path() / name, "old");
    publish(name, kInstallerScript, signer_);
    // The version file may also be JSON. From 2.0.0 the check has to derive the installer name
    // published above, as the address used for installing comes from its answer.
    put("products/version.json", R"({"OrvexConverter":"2.0.0"})");
    auto info = check();
    ASSERT_TRUE(info) << info.error();

    auto r = install((*info)["downloadUrl"].get<std::string>());
    // The call has answered while the installer still waits for the go file.
    EXPECT_FALSE(fs::exists(marker));
    // Written before the assertions, because a failed one ends the test and would leave the script
    // polling, for up to 500 * 0.02 = 10 seconds.
    test::write_file(go, "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json(nullptr));
    // The script writes to a .part file and renames it, so the marker is complete as soon as it
    // exists.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(marker); })) << "the installer never ran";

    std::vector<std::string> lines;
    std::istringstream in(test::read_file(marker));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One line for the path, four for the switches, one for the process id and one for the session
    // id.
    ASSERT_EQ(lines.size(), 7u);
    const fs::path started(lines[0]);
    EXPECT_EQ(started.filename(), name);
    // One level lies between the file and temp_: the private folder made for this download, which
    // keeps it apart from the old file of the same name.
    EXPECT_EQ(started.parent_path().parent_path(), temp_.path());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
              (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS"}));
    // A process leads its session exactly when its process id equals the session id. Being in
    // another session than the test means that closing the application's terminal session does not
    // take the installer down with it.
    EXPECT_EQ(lines[5], lines[6]) << "the installer leads a session of its own";
    EXPECT_NE(lines[6], std::to_string(::getsid(0)));
    struct stat folder {};
    ASSERT_EQ(::stat(started.parent_path().c_str(), &folder), 0);
    // Only the owner may enter the folder, so no other user can swap the file between verifying
    // and starting it.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(test::read_file(started), kInstallerScript);
    EXPECT_EQ(test::read_file(temp_.path() / name), "old");
}
