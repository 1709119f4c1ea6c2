// SharedCell<T>: one value behind one mutex, shared by reference counting between the UI thread
// and a worker. Every access locks for one copy or one update; never hold two cells at once.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace zumar {

template <typename T>
class SharedCell {
public:
    explicit SharedCell(T value = T{}) : state_(std::make_shared<State>(std::move(value))) {}

    // A copy of the value. Any thread; blocks only on the cell's mutex.
    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Replaces the value. Any thread.
    void set(T value) const {
        std::lock_guard lock(state_->mutex);
        state_->value = std::move(value);
    }

    // Runs f(value&) under the lock and returns what f returns. f must not touch another cell.
    template <typename F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(state_->mutex);
        return std::forward<F>(f)(state_->value);
    }

    // True when both handles name the same cell.
    bool same_as(const SharedCell& other) const { return state_ == other.state_; }

private:
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        std::mutex mutex;
        T value;
    };
    std::shared_ptr<State> state_;
};

}  // namespace zumar
