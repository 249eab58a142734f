#pragma once
// A bounded channel between threads: a fixed-capacity queue with one sending and one
// receiving end. Sending blocks while the queue is full and fails once the receiver is
// gone; receiving blocks while it is empty and ends once the sender is gone and nothing is
// left. Each end closes its side when it is destroyed, so every way out of a thread
// releases the other one.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvex::pipeline {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // Moves `item` in, waiting for room. False (and `item` untouched) once the receiving
    // side is closed.
    bool send(T& item) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return receiver_closed_ || items_.size() < capacity_; });
        if (receiver_closed_) return false;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return true;
    }
    bool send(T&& item) { return send(item); }

    // The next item, waiting for one; none once the sending side is closed and the queue
    // is empty.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return sender_closed_ || !items_.empty(); });
        return pop_locked();
    }

    // The next item if one is waiting now.
    std::optional<T> try_receive() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    // No more items will be sent; a waiting receiver drains what is left, then ends.
    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
        not_empty_.notify_all();
    }
    // No more items will be taken: queued items are dropped and senders fail from now on.
    void close_receiver() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            receiver_closed_ = true;
            dropped.swap(items_);
            not_full_.notify_all();
        }
    }

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    std::optional<T> pop_locked() {
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        not_full_.notify_one();
        return item;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable not_full_;
    std::condition_variable not_empty_;
    std::deque<T> items_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

// The sending end; closes the sending side when destroyed or reset.
template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<BoundedQueue<T>> q) : queue_(std::move(q)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            reset();
            queue_ = std::move(other.queue_);
        }
        return *this;
    }
    ~Sender() { reset(); }

    bool send(T& item) { return queue_ && queue_->send(item); }
    bool send(T&& item) { return send(item); }
    void reset() {
        if (queue_) queue_->close_sender();
        queue_.reset();
    }

private:
    std::shared_ptr<BoundedQueue<T>> queue_;
};

// The receiving end; closes the receiving side when destroyed or reset.
template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<BoundedQueue<T>> q) : queue_(std::move(q)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            queue_ = std::move(other.queue_);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    std::optional<T> receive() { return queue_ ? queue_->receive() : std::nullopt; }
    std::optional<T> try_receive() { return queue_ ? queue_->try_receive() : std::nullopt; }
    void reset() {
        if (queue_) queue_->close_receiver();
        queue_.reset();
    }

private:
    std::shared_ptr<BoundedQueue<T>> queue_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto q = std::make_shared<BoundedQueue<T>>(capacity);
    return {Sender<T>(q), Receiver<T>(q)};
}

}  // namespace orvex::pipeline
