#include "desktop-kit/src/file_worker.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace desktop_kit::file_worker {

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool running = false;
};

// Never freed and never joined: jobs may be posted until the process ends, which it does without unwinding.
Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

void serve(Queue& q) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(q.mutex);
            q.ready.wait(lock, [&] { return !q.jobs.empty(); });
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // The kit's file work fails silently; the next job still runs.
        }
    }
}

}  // namespace

void post(std::function<void()> job) {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.jobs.push_back(std::move(job));
    if (!q.running) {
        q.running = true;
        std::thread([&q] { serve(q); }).detach();
    }
    q.ready.notify_one();
}

namespace testing {

void drain() {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([done] { done->set_value(); });
    finished.wait();
}

}  // namespace testing

}  // namespace desktop_kit::file_worker
