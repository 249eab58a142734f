/*
 * Stops imports by counting generations: a ticket remembers the count at its start, and stop_all
 * raises it, so older tickets read as stopped while later ones run on.
 */
#include "commands/import_stops.hpp"

namespace orvex::commands {

ImportStops::Ticket::Ticket(ImportStops& owner) : owner_(owner) {
    std::lock_guard lock(owner_.mutex_);
    generation_ = owner_.generation_;
    ++owner_.running_;
}

ImportStops::Ticket::~Ticket() {
    std::lock_guard lock(owner_.mutex_);
    // The last ticket to go wakes wait_idle.
    if (--owner_.running_ == 0) owner_.idle_.notify_all();
}

bool ImportStops::Ticket::stopped() const {
    std::lock_guard lock(owner_.mutex_);
    return owner_.generation_ != generation_;
}

void ImportStops::stop_all() {
    std::lock_guard lock(mutex_);
    ++generation_;
}

bool ImportStops::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

}  // namespace orvex::commands
