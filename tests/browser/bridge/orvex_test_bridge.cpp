// Test-only program: serves the page on 127.0.0.1 under a random token and runs the page's
// command calls through the real dispatcher over a real application state. Prints its URL
// on the first line of stdout; stops when stdin closes.
//   --update-url URL   the update host of the update commands (default: a closed loopback
//                      port, so no test ever reaches the real host)
//   --update-key KEY   the public key installers must be signed with (minisign public key text)
#include "bridge_server.hpp"
#include "commands/app_state.hpp"
#include "platform/logging.hpp"
#include "update/app_update.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::optional<orvex::update::UpdateConfig> update_config(int argc, char** argv) {
    auto config = orvex::update::default_update_config();
    config.base_url = "https://127.0.0.1:9";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "--update-url") {
            config.base_url = argv[i + 1];
        } else if (flag == "--update-key") {
            auto key = orvex::update::parse_public_key(argv[i + 1]);
            if (!key) return std::nullopt;
            config.public_keys = {*key};
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0) return std::nullopt;  // a flag without its value
    return config;
}

}  // namespace

int main(int argc, char** argv) {
    auto update = update_config(argc, argv);
    if (!update) {
        std::cerr << "usage: orvex-test-bridge [--update-url URL] [--update-key HEX]\n";
        return 2;
    }
    if (auto logging = orvex::platform::init_logging_in(orvex::platform::log_folder()); !logging) {
        std::cerr << "Failed to create log file: " << logging.error() << '\n';
        return 101;
    }
    auto state = orvex::commands::AppState::build();
    orvex::commands::Dispatcher dispatcher(*state);
    orvex::update::register_update_commands(dispatcher, std::move(*update));
    const std::string token = orvex::test_bridge::random_token();
    orvex::test_bridge::BridgeServer server(dispatcher, *state->preview, token);
    const int port = server.bind();
    if (port <= 0) {
        std::cerr << "cannot bind a loopback port\n";
        return 1;
    }
    std::cout << "http://127.0.0.1:" << port << "/" << token << "/" << std::endl;

    std::thread stdin_watch([&server] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        server.stop();
    });
    if (!server.listen()) {
        std::cerr << "the server stopped with an error\n";
        std::_Exit(1);  // the stdin watcher may still be blocked in a read
    }
    stdin_watch.join();
    dispatcher.wait_idle();
    return 0;
}
