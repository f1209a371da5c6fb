#pragma once
// A lock for UI tasks on one loop: a task waits for it without blocking the thread, and holds it across awaits. The
// holder releases it by dropping the guard; the next live waiter gets it at the loop's next turn. A waiter destroyed
// while waiting (its component unmounted) is skipped, and one destroyed after being handed the lock passes it on.

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace desktop_kit {

class AsyncLock {
    struct Waiter {
        std::coroutine_handle<> handle;
        bool alive = true;
        bool granted = false;
        bool resumed = false;
    };

public:
    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    class Guard {
    public:
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_) lock_->unlock();
        }

    private:
        AsyncLock* lock_;
    };

    // `auto guard = co_await lock.lock();`
    auto lock() {
        struct Awaiter {
            AsyncLock* lock;
            std::shared_ptr<Waiter> waiter;
            Awaiter(AsyncLock* l) : lock(l) {}
            Awaiter(Awaiter&& other) noexcept : lock(other.lock), waiter(std::move(other.waiter)) {}
            ~Awaiter() {
                if (!waiter || waiter->resumed) return;
                waiter->alive = false;
                if (waiter->granted) lock->unlock();
            }
            bool await_ready() {
                if (lock->held_) return false;
                lock->held_ = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> h) {
                waiter = std::make_shared<Waiter>(Waiter{h});
                lock->waiters_.push_back(waiter);
            }
            Guard await_resume() { return Guard(lock); }
        };
        return Awaiter(this);
    }

    bool held() const { return held_; }

private:
    void unlock();

    bool held_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace desktop_kit
