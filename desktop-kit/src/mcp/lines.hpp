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

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// The text with Unicode white space (the White_Space property) removed at both ends. Expects UTF-8.
std::string_view trim_unicode(std::string_view text);

// Lines of a descriptor through an 8192-byte buffer. Each line comes without its line feed and without a carriage
// return before it; a last line without a line feed comes too. Lines have no length limit.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd), buffer_(8192) {}

    // The next line; nullopt at the end of input, on a read error, or for a line that is not valid UTF-8 (which also
    // ends the input: nothing after it is read).
    std::optional<std::string> next();

private:
    int fd_;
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

    base::async::Task<std::optional<std::string>> next();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace desktop_kit::mcp
