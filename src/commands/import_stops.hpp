#pragma once
// Ends the imports under way: clearing the whole job list and leaving the program stop every
// import started before them (a download ends within a second, a folder scan at its next
// entry), and an import stopped this way adds no job.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvex::commands {

class ImportStops {
public:
    // One import from its start to its answer.
    class Ticket {
    public:
        explicit Ticket(ImportStops& owner);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        // True once stop_all has been called after this import started.
        bool stopped() const;

    private:
        ImportStops& owner_;
        std::uint64_t generation_;
    };

    // Stops every import under way now; later imports run as usual.
    void stop_all();
    // Waits until no import is under way; false when one still was at the limit.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::uint64_t generation_ = 0;
    std::size_t running_ = 0;
};

}  // namespace orvex::commands
