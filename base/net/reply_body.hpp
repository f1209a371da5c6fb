#pragma once
// A reply body that grows without copying what it already holds: one exact allocation when the peer declared the
// length, else chunks of growing size joined once at the end. Nothing allocated ever goes past the cap the caller
// checks against, so a peer that sends without end costs at most the cap.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base::net {

class ReplyBody {
public:
    // The peer declared `length` bytes (already checked against the cap): hold them in one allocation.
    void expect(std::size_t length);
    // Adds bytes; the caller has checked that size() + data.size() stays within `cap`.
    void append(std::string_view data, std::size_t cap);
    std::size_t size() const { return size_; }
    // The whole body in one string; leaves this empty.
    std::string take();

private:
    std::vector<std::string> chunks_;  // each filled up to its capacity before the next starts
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // the sum of the chunks' reserved sizes
};

}  // namespace base::net
