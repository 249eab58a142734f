// Test-only program: serves the page on 127.0.0.1 under a random token and runs the page's
// command calls through the real dispatcher over a real application state. Prints its URL
// on the first line of stdout; stops when stdin closes.
#include "bridge_server.hpp"
#include "commands/app_state.hpp"
#include "platform/logging.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main() {
    if (auto logging = orvex::platform::init_logging_in(orvex::platform::log_folder()); !logging) {
        std::cerr << "Failed to create log file: " << logging.error() << '\n';
        return 101;
    }
    auto state = orvex::commands::AppState::build();
    orvex::commands::Dispatcher dispatcher(*state);
    const std::string token = orvex::test_bridge::random_token();
    orvex::test_bridge::BridgeServer server(dispatcher, token);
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
