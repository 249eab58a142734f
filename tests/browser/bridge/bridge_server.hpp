#pragma once
// The test bridge: serves the page (and the preview's frame route) and carries the page's
// command calls to the dispatcher, on 127.0.0.1 only, every request under one random token.
#include "commands/dispatcher.hpp"
#include "service/preview.hpp"

#include <memory>
#include <string>

namespace orvex::test_bridge {

class BridgeServer {
public:
    BridgeServer(commands::Dispatcher& dispatcher, const service::PreviewService& preview, std::string token);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds a free loopback port; 0 when binding failed.
    int bind();
    // Serves until stop(); returns false when the server could not run.
    bool listen();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// 32 hex digits from the system's random source.
std::string random_token();

// The reply body of one invoke request body {"cmd": NAME, "args": {...}}: {"ok":..,"value":..}.
std::string invoke_reply(commands::Dispatcher& dispatcher, const std::string& body);

}  // namespace orvex::test_bridge
