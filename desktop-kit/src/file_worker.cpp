#include "desktop-kit/src/file_worker.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace desktop_kit::file_worker {

namespace {

using Clock = std::chrono::steady_clock;

// While a close waits, a delayed job still pauses this long: a retry that fails at once does not spin the thread.
constexpr std::chrono::milliseconds closing_pause{100};

// A job waiting for its due time, and whether a close waits for it.
struct Delayed {
    std::function<void()> job;
    bool awaited = true;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable ready;  // a job was posted, or the close began
    std::condition_variable idle;   // the last job a close waits for ran out
    std::deque<std::function<void()>> jobs;
    std::multimap<Clock::time_point, Delayed> later;  // by due time, in posting order among equals
    int running = 0;
    int closing = 0;  // callers of `finish` waiting now
    bool started = false;

    // Nothing is queued or running, and no delayed job a close waits for is left: a retry that failed for good
    // stays delayed, for the run to go on retrying, but holds up no close.
    bool out_of_awaited_work() const {
        return jobs.empty() && running == 0 &&
               std::none_of(later.begin(), later.end(), [](const auto& entry) { return entry.second.awaited; });
    }
    // Moves the delayed jobs that are due into the queue.
    void take_due() {
        const auto now = Clock::now();
        while (!later.empty() && later.begin()->first <= now) {
            jobs.push_back(std::move(later.begin()->second.job));
            later.erase(later.begin());
        }
    }
    void start_if_needed();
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
            for (;;) {
                q.take_due();
                if (!q.jobs.empty()) break;
                if (q.later.empty()) {
                    q.ready.wait(lock);
                } else {
                    const Clock::time_point next_due = q.later.begin()->first;  // the entry may go meanwhile
                    q.ready.wait_until(lock, next_due);
                }
            }
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
            ++q.running;
        }
        try {
            job();
        } catch (...) {
            // The kit's file work fails silently; the next job still runs.
        }
        job = nullptr;  // whatever the job held goes before the close hears it finished
        std::lock_guard lock(q.mutex);
        --q.running;
        if (q.out_of_awaited_work()) q.idle.notify_all();
    }
}

void Queue::start_if_needed() {
    if (started) return;
    started = true;
    std::thread([this] { serve(*this); }).detach();
}

}  // namespace

void post(std::function<void()> job) {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.jobs.push_back(std::move(job));
    q.start_if_needed();
    q.ready.notify_one();
}

void post_after(std::chrono::milliseconds delay, std::function<void()> job, Retry retry) {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    const bool awaited = retry == Retry::can_land;
    // While a close waits, a retry that can land comes soon; one that failed for good keeps its pace (the close is
    // not waiting for it), so it does not spin the thread either.
    const auto due = Clock::now() + (q.closing > 0 && awaited ? std::min(delay, closing_pause) : delay);
    q.later.emplace(due, Delayed{std::move(job), awaited});
    q.start_if_needed();
    q.ready.notify_one();
}

bool finish(std::chrono::milliseconds patience) {
    Queue& q = queue();
    const auto give_up = Clock::now() + patience;
    std::unique_lock lock(q.mutex);
    ++q.closing;
    // Every job delayed now runs soon and is waited for: one that failed for good gets this one last try, since what
    // stopped it (a full disk, say) may have passed since.
    const auto soon = Clock::now() + closing_pause;
    std::multimap<Clock::time_point, Delayed> shortened;
    for (auto& [due, delayed] : q.later) shortened.emplace(std::min(due, soon), Delayed{std::move(delayed.job), true});
    q.later = std::move(shortened);
    q.ready.notify_one();
    const bool done = q.idle.wait_until(lock, give_up, [&] { return q.out_of_awaited_work(); });
    --q.closing;
    return done;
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
