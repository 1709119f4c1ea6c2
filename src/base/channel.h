// An unbounded multi-producer single-consumer channel. The channel closes for the receiver when
// every Sender is gone, and for the senders when the Receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zumar {

namespace detail {
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
        std::lock_guard lock(s_->mutex);
        ++s_->senders;
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues a value; never blocks. False when the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!s_) {
            return false;
        }
        {
            std::lock_guard lock(s_->mutex);
            if (!s_->receiver_alive) {
                return false;
            }
            s_->queue.push_back(std::move(value));
        }
        s_->ready.notify_one();
        return true;
    }

    explicit operator bool() const { return s_ != nullptr; }

    void reset() {
        if (!s_) {
            return;
        }
        bool last = false;
        {
            std::lock_guard lock(s_->mutex);
            last = --s_->senders == 0;
        }
        if (last) {
            s_->ready.notify_all();
        }
        s_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        reset();
        s_ = std::move(o.s_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    // Blocks until a value arrives; nullopt once the queue is empty and every sender is gone.
    std::optional<T> recv() {
        std::unique_lock lock(s_->mutex);
        s_->ready.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
        return pop_locked();
    }

    // Like recv, but gives up after the timeout (nullopt; check closed() to tell the two apart).
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(s_->mutex);
        s_->ready.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
        return pop_locked();
    }

    // Never blocks.
    std::optional<T> try_recv() {
        std::lock_guard lock(s_->mutex);
        return pop_locked();
    }

    // True when the queue is empty and no sender is left.
    bool closed() const {
        std::lock_guard lock(s_->mutex);
        return s_->queue.empty() && s_->senders == 0;
    }

    void reset() {
        if (!s_) {
            return;
        }
        {
            std::lock_guard lock(s_->mutex);
            s_->receiver_alive = false;
            s_->queue.clear();
        }
        s_.reset();
    }

private:
    std::optional<T> pop_locked() {
        if (s_->queue.empty()) {
            return std::nullopt;
        }
        T v = std::move(s_->queue.front());
        s_->queue.pop_front();
        return v;
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

// A new channel: its one receiver and a first sender (copy it for more).
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto s = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace zumar
