#pragma once
// The application update: a check against the update host's version record, and the
// download, signature check and detached start of the installer it names. Both are page
// commands added to the dispatcher.
#include "commands/dispatcher.hpp"
#include "model/json.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex::update {

using PublicKey = std::array<std::uint8_t, 32>;

struct UpdateConfig {
    std::string base_url;                      // "https://host[:port]", no final '/'
    std::vector<PublicKey> public_keys;        // Ed25519 keys an installer may be signed with
    std::filesystem::path temp_root;           // empty: the system's temporary folder
    std::uint64_t max_installer_size = 512ull << 20;
    std::uint64_t max_signature_size = 4096;
    std::uint64_t max_record_size = 1u << 20;
    std::chrono::seconds check_timeout{30};
    std::chrono::seconds download_timeout{600};
};

// The production values: the update host, the compiled-in release key.
UpdateConfig default_update_config();

// The result of a successful check.
struct UpdateInfo {
    std::string current_version;
    std::string latest_version;
    bool update_available = false;
    std::string download_url;
    std::string installer_name;
};

model::Json to_json(const UpdateInfo& info);

// Blocking: fetches the version record and picks the newest installer. Errors are the texts
// shown to the user.
std::expected<UpdateInfo, std::string> fetch_update_info(const UpdateConfig& config);

// Blocking: downloads the installer and its signature, verifies it, writes it into a new
// private folder and starts it detached. Does not check `url` against a previous check.
std::expected<void, std::string> download_and_start_installer(const UpdateConfig& config, const std::string& url);

// Adds "check_app_update_cmd" and "install_app_update" to the dispatcher.
void register_update_commands(commands::Dispatcher& dispatcher, UpdateConfig config);

}  // namespace orvex::update
