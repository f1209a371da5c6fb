#include "base/net/reply_body.hpp"

#include <algorithm>

namespace base::net {
namespace {

constexpr std::size_t first_chunk = 16u << 10;
constexpr std::size_t largest_chunk = 4u << 20;

}  // namespace

void ReplyBody::expect(std::size_t length) {
    if (size_ != 0 || length <= capacity_) return;
    chunks_.clear();
    chunks_.emplace_back().reserve(length);
    capacity_ = length;
}

void ReplyBody::append(std::string_view data, std::size_t cap) {
    while (!data.empty()) {
        if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
            // Each new chunk doubles the body so far (bounded), so a long body takes few chunks and one final copy.
            const std::size_t wanted = std::clamp(size_, first_chunk, largest_chunk);
            const std::size_t room = cap > capacity_ ? cap - capacity_ : data.size();
            const std::size_t reserve = std::max(std::min(wanted, room), data.size());
            chunks_.emplace_back().reserve(reserve);
            capacity_ += chunks_.back().capacity();
        }
        std::string& chunk = chunks_.back();
        const std::size_t part = std::min(data.size(), chunk.capacity() - chunk.size());
        chunk.append(data.substr(0, part));
        data.remove_prefix(part);
        size_ += part;
    }
}

std::string ReplyBody::take() {
    std::string out;
    if (chunks_.size() == 1) {
        out = std::move(chunks_.front());
    } else if (!chunks_.empty()) {
        out.reserve(size_);
        for (auto& chunk : chunks_) {
            out += chunk;
            std::string().swap(chunk);  // let go of each part as soon as it is copied
        }
    }
    chunks_.clear();
    size_ = 0;
    capacity_ = 0;
    return out;
}

}  // namespace base::net
