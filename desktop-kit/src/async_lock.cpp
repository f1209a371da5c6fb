#include "desktop-kit/src/async_lock.hpp"

#include "webui/loop.hpp"

namespace desktop_kit {

void AsyncLock::unlock() {
    webui::Loop* loop = webui::Loop::current();
    while (!waiters_.empty()) {
        std::shared_ptr<Waiter> next = std::move(waiters_.front());
        waiters_.pop_front();
        if (!next->alive || loop == nullptr) continue;
        // The lock stays held and passes to this waiter; it resumes at the loop's next turn, not inside our caller.
        next->granted = true;
        loop->post([next] {
            if (!next->alive) return;
            next->resumed = true;
            next->handle.resume();
        });
        return;
    }
    held_ = false;
}

}  // namespace desktop_kit
