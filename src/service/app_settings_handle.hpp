#pragma once
// The one shared AppSettings record: the job manager and the commands hold the same handle,
// so saved settings apply to the next start.
#include "model/settings.hpp"

#include <memory>
#include <mutex>

namespace orvex::service {

struct SettingsHandle {
    std::mutex mutex;             // guards `settings`
    model::AppSettings settings;
    // Held across "change the record, write the file", so writes happen one at a time and
    // the file always ends with the record as it stands after the last change.
    std::mutex file_mutex;

    model::AppSettings copy() {
        std::lock_guard lock(mutex);
        return settings;
    }
    void replace(model::AppSettings next) {
        std::lock_guard lock(mutex);
        settings = std::move(next);
    }
};
using SharedSettings = std::shared_ptr<SettingsHandle>;

}  // namespace orvex::service
