// A bounded queue from one thread to another that carries both ends' finish: the reading
// thread to a stream's worker (packets), a video stream's decoding worker to its encoder
// (filtered pictures).
//
// Life cycle: open; then either end may finish it. The sender's finish (send_finish) means it
// has nothing more: the receiver gets the items still queued, then `finished`. The receiver's
// finish (receive_finish) means it wants nothing more (its filters have passed the trim stop):
// what is queued is dropped and the sender's next send gives `finished`, so the sender stops
// without any flag shared outside the queue. stop() ends both sides at once (a failure
// elsewhere, or the run ending): every wait returns `stopped`.
//
// Concurrency: any thread; its own lock. One sender and one receiver. A sender that found the
// queue full is woken once it is down to half, not at every item taken, so that a quick sender
// and a slow receiver don't wake each other at every item.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace zorbic::standin::ffmpeg {

enum class queue_state {
    open,      // send: the item was queued; receive: an item was taken
    finished,  // send: the receiver wants no more; receive: the sender has nothing more
    stopped,   // the queue was stopped: neither side goes on
};

template <typename Item, std::size_t Capacity>
class finishing_queue {
  public:
    // Waits for room. `item` is dropped unless the result is `open`. Sending thread.
    queue_state send(Item item) {
        std::unique_lock lock(lock_);
        if (usable() && items_.size() >= Capacity) {
            sender_waiting_ = true;
            room_.wait(lock, [this] { return !usable() || items_.size() <= Capacity / 2; });
            sender_waiting_ = false;
        }
        if (stopped_) {
            return queue_state::stopped;
        }
        if (receiver_finished_) {
            return queue_state::finished;
        }
        items_.push_back(std::move(item));
        const bool wake = receiver_waiting_;
        lock.unlock();
        if (wake) {
            ready_.notify_one();
        }
        return queue_state::open;
    }

    // The sender has nothing more. Sending thread.
    void send_finish() noexcept {
        {
            std::lock_guard lock(lock_);
            sender_finished_ = true;
        }
        ready_.notify_all();
    }

    // Waits for an item (`open`, moved into *item), the sender's finish once everything queued
    // was taken (`finished`), or the stop. Receiving thread.
    queue_state receive(Item* item) {
        std::unique_lock lock(lock_);
        if (!stopped_ && items_.empty() && !sender_finished_) {
            receiver_waiting_ = true;
            ready_.wait(lock, [this] { return stopped_ || !items_.empty() || sender_finished_; });
            receiver_waiting_ = false;
        }
        if (stopped_) {
            return queue_state::stopped;
        }
        if (items_.empty()) {
            return queue_state::finished;
        }
        *item = std::move(items_.front());
        items_.pop_front();
        const bool wake = sender_waiting_ && items_.size() <= Capacity / 2;
        lock.unlock();
        if (wake) {
            room_.notify_one();
        }
        return queue_state::open;
    }

    // The receiver wants nothing more: what is queued goes, and the sender hears `finished`.
    // Receiving thread.
    void receive_finish() noexcept {
        std::deque<Item> dropped;
        {
            std::lock_guard lock(lock_);
            receiver_finished_ = true;
            dropped.swap(items_);
        }
        room_.notify_all();
    }

    // Whether the receiver finished. Any thread.
    bool receiver_finished() const noexcept {
        std::lock_guard lock(lock_);
        return receiver_finished_;
    }

    // Ends both sides: every wait returns, and every call gives `stopped` from now on. Any
    // thread.
    void stop() noexcept {
        {
            std::lock_guard lock(lock_);
            stopped_ = true;
        }
        room_.notify_all();
        ready_.notify_all();
    }

  private:
    bool usable() const noexcept { return !stopped_ && !receiver_finished_; }  // lock held

    mutable std::mutex lock_;
    std::condition_variable room_;   // the sender waits here
    std::condition_variable ready_;  // the receiver waits here
    std::deque<Item> items_;
    bool stopped_ = false;
    bool sender_finished_ = false;
    bool receiver_finished_ = false;
    bool sender_waiting_ = false;    // in send, for room
    bool receiver_waiting_ = false;  // in receive, for an item
};

}  // namespace zorbic::standin::ffmpeg
