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

namespace desktop_kit::mcp {

namespace net = boost::asio;

namespace {

// Decodes the code point at `text[at]` of well-formed UTF-8; `length` gets its byte count.
std::uint32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    if ((lead >> 5) == 0x6 && at + 1 < text.size()) {
        length = 2;
        return ((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    }
    if ((lead >> 4) == 0xE && at + 2 < text.size()) {
        length = 3;
        return ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    }
    if ((lead >> 3) == 0x1E && at + 3 < text.size()) {
        length = 4;
        return ((lead & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    }
    length = 1;  // not reached for well-formed input
    return 0xFFFD;
}

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<std::uint8_t>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) low = 0xA0;   // overlong
            if (b0 == 0xED) high = 0x9F;  // surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) low = 0x90;   // overlong
            if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (i + need >= n) return false;  // truncated sequence
        const auto b1 = static_cast<std::uint8_t>(bytes[i + 1]);
        if (b1 < low || b1 > high) return false;
        for (std::size_t k = 2; k <= need; ++k) {
            const auto b = static_cast<std::uint8_t>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) return false;
        }
        i += need + 1;
    }
    return true;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 1;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t length = 1;
        if (!is_white_space(decode_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string> LineReader::next() {
    if (finished_) return std::nullopt;
    std::string line;
    for (;;) {
        if (start_ < end_) {
            const char* from = buffer_.data() + start_;
            const auto* feed = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
            if (feed != nullptr) {
                line.append(from, feed);
                start_ = static_cast<std::size_t>(feed - buffer_.data()) + 1;
                break;
            }
            line.append(from, end_ - start_);
            start_ = end_ = 0;
        }
        ssize_t got;
        do {
            got = ::read(fd_, buffer_.data(), buffer_.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            finished_ = true;  // a read error ends the input like its end
            return std::nullopt;
        }
        if (got == 0) {
            finished_ = true;
            if (line.empty()) return std::nullopt;
            break;  // the last line, without a line feed
        }
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_utf8(line)) {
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
    std::move_only_function<void(std::optional<std::string>)> pending;
    bool stop = false;
    LineReader reader;  // used by the reader thread only

    void run() {
        for (;;) {
            std::move_only_function<void(std::optional<std::string>)> complete;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stop || pending; });
                if (!pending) return;
                complete = std::move(pending);
                pending = nullptr;
            }
            std::optional<std::string> line;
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
                              work = std::move(work)](std::optional<std::string> line) mutable {
                auto executor = work.get_executor();
                net::post(executor, [handler = std::move(handler), line = std::move(line)]() mutable {
                    std::move(handler)(std::move(line));
                });
            };
        }
        state->wake.notify_one();
    }
};

net::awaitable<std::optional<std::string>> start_read(std::shared_ptr<AsyncLineSource::State> state) {
    return net::async_initiate<const net::use_awaitable_t<>&, void(std::optional<std::string>)>(
        StartRead{std::move(state)}, net::use_awaitable);
}

}  // namespace

base::async::Task<std::optional<std::string>> AsyncLineSource::next() {
    auto reading = start_read(state_);
    std::optional<std::string> line = co_await std::move(reading);
    co_return line;
}

}  // namespace desktop_kit::mcp
