#pragma once
// Reading the server's input as lines: a blocking reader over a descriptor, and an asynchronous front for it that
// reads on a thread of its own so that a waiting read never holds a runtime worker.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.hpp"

namespace desktop_kit::mcp {

// The longest line read into memory. No request of the protocol comes near it; a longer line is skipped without
// being kept and answered as "not JSON", so a hostile line cannot take the process's memory.
inline constexpr std::size_t max_line_bytes = 4u << 20;

// One line of input, without its line feed and without a carriage return before it.
struct Line {
    std::string text;       // empty when too long
    bool too_long = false;  // the line was longer than `max_line_bytes`; its bytes were skipped
    friend bool operator==(const Line&, const Line&) = default;
};

// Lines of a descriptor through an 8192-byte buffer. A last line without a line feed comes too.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t max_bytes = max_line_bytes) : fd_(fd), max_bytes_(max_bytes), buffer_(8192) {}

    // The next line; nullopt at the end of input, on a read error, or for a line that is not valid UTF-8 (which also
    // ends the input: nothing after it is read). A line over the limit is read to its end but not kept.
    std::optional<Line> next();

private:
    int fd_;
    std::size_t max_bytes_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;  // unread bytes are buffer_[start_, end_)
    std::size_t end_ = 0;
    bool finished_ = false;
};

// Lines of a descriptor for a task: `next` reads on a dedicated thread and resumes the task on its own executor.
// One read at a time. The thread holds only shared state, so the source may go away while a read is in flight.
class AsyncLineSource {
public:
    explicit AsyncLineSource(int fd);
    ~AsyncLineSource();
    AsyncLineSource(const AsyncLineSource&) = delete;
    AsyncLineSource& operator=(const AsyncLineSource&) = delete;

    base::async::Task<std::optional<Line>> next();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace desktop_kit::mcp
