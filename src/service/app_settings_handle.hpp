#pragma once
// The one application-settings record of the program, shared by the job manager and the
// command layer: saved settings apply to the next job start.
#include "model/settings.hpp"

#include <memory>
#include <mutex>

namespace orvex::service {

struct SettingsHandle {
    std::mutex mutex;  // guards `settings` and `file_behind`
    model::AppSettings settings;
    // True while the file lacks a change of `settings` (its last write failed).
    bool file_behind = false;
    // Held across "change the record, write the file", so settings writes happen one at a
    // time and the file always ends with the record as it stands after the last change.
    std::mutex file_mutex;

    // A copy taken under the lock.
    model::AppSettings copy() {
        std::lock_guard lock(mutex);
        return settings;
    }
    void replace(model::AppSettings value) {
        std::lock_guard lock(mutex);
        settings = std::move(value);
    }
};
using SharedSettings = std::shared_ptr<SettingsHandle>;

inline SharedSettings make_shared_settings(model::AppSettings settings) {
    auto handle = std::make_shared<SettingsHandle>();
    handle->settings = std::move(settings);
    return handle;
}

}  // namespace orvex::service
