#pragma once
// Single-thread reactive cells. A component (or effect) that reads a signal with `get()` while it renders is
// re-rendered after every `set`; `peek()` reads without subscribing. Signals belong to the UI thread: other threads
// hand values over through channels and tasks, never by touching a signal.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace webui {

namespace detail {

// The part of a signal the runtime sees: who read it.
class SignalCore {
public:
    // Records the reader that is rendering now (if any).
    void track();
    // Marks every recorded reader for re-rendering and forgets them (they subscribe again when they read).
    void notify();

private:
    std::vector<std::uint64_t> readers_;
};

}  // namespace detail

template <class T>
class Signal {
public:
    explicit Signal(T initial = T()) : cell_(std::make_shared<Cell>(std::move(initial))) {}

    // The value, subscribing the rendering component or effect. The reference is valid until the next write.
    const T& get() const {
        cell_->core.track();
        return cell_->value;
    }
    const T& operator()() const { return get(); }
    // The value without subscribing.
    const T& peek() const { return cell_->value; }
    // Replaces the value and re-renders every reader (even when the value is equal: compare first if that matters).
    void set(T value) const {
        cell_->value = std::move(value);
        cell_->core.notify();
    }
    // Changes the value in place and re-renders every reader.
    template <class F>
    void update(F&& fn) const {
        fn(cell_->value);
        cell_->core.notify();
    }

    // Two handles are equal when they are the same signal (so props holding a signal compare cheaply).
    friend bool operator==(const Signal& a, const Signal& b) { return a.cell_ == b.cell_; }

private:
    struct Cell {
        explicit Cell(T v) : value(std::move(v)) {}
        T value;
        detail::SignalCore core;
    };
    std::shared_ptr<Cell> cell_;
};

}  // namespace webui
