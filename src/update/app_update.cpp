/*
 * Checks the update host for a newer installer and exposes the check and the install as two
 * dispatcher commands. The check fetches the version record, picks a candidate from it and
 * compares versions; its result is kept in a LastCheck shared by both commands. The install
 * command goes ahead only for the exact download address kept there, so a successful check has to
 * come first. The mutex guards that shared result and is not held during network work.
 */
#include "update/app_update.hpp"

#include "platform/http_client.hpp"
#include "update/installer_signature.hpp"
#include "update/version_record.hpp"

#include <mutex>
#include <optional>

namespace orvex::update {

namespace {

// Has no final slash, because the request paths appended to it begin with one.
constexpr std::string_view kUpdateHost = "https://update.orvexconverter.com";
// The release signing key (minisign public key file).
constexpr std::string_view kReleaseKey =
    "untrusted comment: minisign public key 166DE9E7FFC16743\n"
    "RWRDZ8H/5+ltFkUdMKLZQu9Ft521u1ABZwoB4N2mmtyQ2+zauA2gEdsE\n";
constexpr std::string_view kNotFound = "Orvex Video Converter version info not found";

// What the last successful check found; an install is accepted only for it.
struct LastCheck {
    // Guards `info`, which one command writes and the other reads.
    std::mutex mutex;
    std::optional<UpdateInfo> info;
};

// Compares the address as plain text, so even an equivalent spelling of it is refused. A last
// check that found no newer version refuses the install too.
std::expected<std::string, std::string> check_install_request(LastCheck& last, const std::string& url) {
    std::lock_guard lock(last.mutex);
    if (!last.info || !last.info->update_available) {
        return std::unexpected(std::string("No update check has found an update to install"));
    }
    if (last.info->download_url != url) {
        return std::unexpected(std::string("The download address is not the one the last update check found"));
    }
    return url;
}

}  // namespace

UpdateConfig default_update_config() {
    UpdateConfig config;
    config.base_url = std::string(kUpdateHost);
    // The result is dereferenced unchecked, so kReleaseKey must stay a text that parse_public_key
    // accepts.
    config.public_keys.push_back(*parse_public_key(kReleaseKey));
    return config;
}

model::Json to_json(const UpdateInfo& info) {
    model::Json j = model::Json::object();
    j["currentVersion"] = info.current_version;
    j["latestVersion"] = info.latest_version;
    j["updateAvailable"] = info.update_available;
    j["downloadUrl"] = info.download_url;
    j["installerName"] = info.installer_name;
    return j;
}

std::expected<UpdateInfo, std::string> fetch_update_info(const UpdateConfig& config) {
    platform::HttpOptions options;
    options.protocols = "https";
    options.connect_timeout = config.check_timeout;
    options.stall_timeout = config.check_timeout;
    options.max_body = config.max_record_size;
    auto response = platform::http_get_to_memory(config.base_url + "/products/version.json", options);
    if (!response) {
        const auto& e = response.error();
        if (e.kind == platform::HttpFailure::Client) return std::unexpected("Failed to create HTTP client: " + e.message);
        // A 2xx status on a failed request means the answer had begun, so the failure is worded as
        // a failed read, not a failed fetch.
        bool body_failed = e.kind == platform::HttpFailure::TooLarge || (e.status >= 200 && e.status <= 299);
        return std::unexpected((body_failed ? "Failed to read version info: " : "Failed to fetch version info: ") + e.message);
    }
    if (response->status < 200 || response->status > 299) {
        return std::unexpected("Version server returned HTTP " + platform::http_status_text(response->status));
    }
    auto candidate = find_candidate(response->body);
    if (!candidate) return std::unexpected(std::string(kNotFound));
    UpdateInfo info;
    info.current_version = std::string(kRunningVersion);
    info.latest_version = candidate->version;
    // Both dereferences need a version that parses: find_candidate returns no candidate without
    // one, and kRunningVersion has to be kept in the same form. Components are compared as
    // numbers, so 1.10 is newer than 1.9.
    info.update_available = *parse_version(candidate->version) > *parse_version(kRunningVersion);
    info.download_url = config.base_url + "/products/" + candidate->installer_name;
    info.installer_name = candidate->installer_name;
    return info;
}

void register_update_commands(commands::Dispatcher& dispatcher, UpdateConfig config) {
    // The handlers outlive this call, so they hold the configuration and the last check through
    // shared pointers; both must capture the same LastCheck.
    auto shared = std::make_shared<const UpdateConfig>(std::move(config));
    auto last = std::make_shared<LastCheck>();
    dispatcher.add_command("check_app_update_cmd", [shared, last](commands::AppState&, const model::Json&) -> commands::CommandResult {
        auto info = fetch_update_info(*shared);
        if (!info) return commands::reject_text(info.error());
        {
            // Reached after a successful check only: a failed one leaves the earlier result, and
            // the address it allows, in place.
            std::lock_guard lock(last->mutex);
            last->info = *info;
        }
        return to_json(*info);
    });
    dispatcher.add_command("install_app_update", [shared, last](commands::AppState&, const model::Json& args) -> commands::CommandResult {
        auto url = commands::CommandArgs("install_app_update", args).text("downloadUrl");
        if (!url) return commands::reject_text(url.error());
        // The lock is released when this returns, so a long download does not hold up another
        // check.
        auto accepted = check_install_request(*last, *url);
        if (!accepted) return commands::reject_text(accepted.error());
        auto done = download_and_start_installer(*shared, *accepted);
        if (!done) return commands::reject_text(done.error());
        return commands::answer_null();
    });
}

}  // namespace orvex::update
