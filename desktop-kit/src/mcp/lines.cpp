#include "desktop-kit/src/mcp/lines.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace desktop_kit::mcp {

namespace net = boost::asio;

std::optional<Line> LineReader::next() {
    if (finished_) return std::nullopt;
    Line line;
    std::size_t length = 0;  // the whole line's, also of the bytes not kept
    const auto take = [&](const char* from, std::size_t count) {
        length += count;
        if (line.too_long) return;
        if (length > max_bytes_) {
            line.too_long = true;
            std::string().swap(line.text);
            return;
        }
        line.text.append(from, count);
    };
    for (;;) {
        if (start_ < end_) {
            const char* from = buffer_.data() + start_;
            const auto* feed = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
            if (feed != nullptr) {
                take(from, static_cast<std::size_t>(feed - from));
                start_ = static_cast<std::size_t>(feed - buffer_.data()) + 1;
                break;
            }
            take(from, end_ - start_);
            start_ = end_ = 0;
        }
        const ssize_t got = base::files::retry_eintr([&] { return ::read(fd_, buffer_.data(), buffer_.size()); });
        if (got < 0) {
            finished_ = true;  // a read error ends the input like its end
            return std::nullopt;
        }
        if (got == 0) {
            finished_ = true;
            if (length == 0) return std::nullopt;
            break;  // the last line, without a line feed
        }
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
    }
    if (line.too_long) return line;
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    if (!base::utf8::is_valid(line.text)) {
        finished_ = true;
        return std::nullopt;
    }
    return line;
}

struct AsyncLineSource::State {
    explicit State(int fd) : reader(fd) {}

    std::mutex mutex;
    std::condition_variable wake;
    // The waiting task's completion, set by `next` and taken by the reader thread.
    std::move_only_function<void(std::optional<Line>)> pending;
    bool stop = false;
    LineReader reader;  // used by the reader thread only

    void run() {
        for (;;) {
            std::move_only_function<void(std::optional<Line>)> complete;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stop || pending; });
                if (!pending) return;
                complete = std::move(pending);
                pending = nullptr;
            }
            std::optional<Line> line;
            try {
                line = reader.next();
            } catch (...) {
                line.reset();  // out of memory on a huge line: treated as a read error
            }
            complete(std::move(line));
        }
    }
};

AsyncLineSource::AsyncLineSource(int fd) : state_(std::make_shared<State>(fd)) {
    std::thread([state = state_] { state->run(); }).detach();
}

AsyncLineSource::~AsyncLineSource() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_one();
}

namespace {

// Hands the waiting task's completion to the reader thread, which posts it back to the task's executor with the line.
// Kept out of the coroutine: temporaries with captures inside a co_await expression are unsafe with g++ 12.
struct StartRead {
    std::shared_ptr<AsyncLineSource::State> state;

    template <class Handler>
    void operator()(Handler handler) const {
        auto work = net::make_work_guard(net::get_associated_executor(handler));
        {
            std::lock_guard lock(state->mutex);
            state->pending = [handler = std::move(handler),
                              work = std::move(work)](std::optional<Line> line) mutable {
                auto executor = work.get_executor();
                net::post(executor, [handler = std::move(handler), line = std::move(line)]() mutable {
                    std::move(handler)(std::move(line));
                });
            };
        }
        state->wake.notify_one();
    }
};

net::awaitable<std::optional<Line>> start_read(std::shared_ptr<AsyncLineSource::State> state) {
    return net::async_initiate<const net::use_awaitable_t<>&, void(std::optional<Line>)>(
        StartRead{std::move(state)}, net::use_awaitable);
}

}  // namespace

base::async::Task<std::optional<Line>> AsyncLineSource::next() {
    auto reading = start_read(state_);
    std::optional<Line> line = co_await std::move(reading);
    co_return line;
}

}  // namespace desktop_kit::mcp
