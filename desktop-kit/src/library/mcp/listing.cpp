#include "desktop-kit/src/library/mcp/listing.hpp"

#include <iterator>
#include <tuple>
#include <utility>

#include "desktop-kit/src/library/mcp/tools.hpp"
#include "desktop-kit/src/library/store.hpp"

namespace desktop_kit::library::mcp {

namespace {

// What the briefs a shortlist keeps beside those the answer shows may hold before it settles again: two answers'
// worth, so that settling, which goes over every candidate, runs once per answer's worth of briefs read at most.
constexpr std::size_t unsettled_answers = 2;

// What one JSON value costs in memory beside its text, about: its slot, and the node, map entry or string head around
// it (an empty tag is two bytes of text and some sixty once it is a value of its own).
constexpr std::size_t bytes_per_value = 128;

std::size_t values_in(const Json& value) {
    std::size_t count = 1;
    if (value.is_structured()) {
        for (const auto& element : value) count += values_in(element);
    }
    return count;
}

}  // namespace

std::size_t text_bytes_within(const Json& value) { return desktop_kit::mcp::result_text_bytes(value) - 2; }

std::string_view day_part(std::string_view date) {
    if (date.size() > 10 && (static_cast<unsigned char>(date[10]) & 0xC0) != 0x80) return date.substr(0, 10);
    return date;
}

// ---------------------------------------------------------------------------------------------------------------------
// DateKey

DateKey::DateKey(std::string_view date)
    : head_(date.substr(0, head_bytes)), size_(date.size()), hash_(date.size() > head_bytes ? fnv1a(date) : 0) {}

std::strong_ordering DateKey::operator<=>(const DateKey& other) const {
    // A date the head holds whole is its head, and one that agrees with a longer date over it is shorter: byte order.
    if (const auto heads = head_ <=> other.head_; heads != 0) return heads;
    return std::tie(size_, hash_) <=> std::tie(other.size_, other.hash_);
}

bool DateKey::long_day() const { return size_ > head_.size() && day_part(head_).size() == head_.size(); }

bool DateKey::same_day(const DateKey& other) const {
    if (long_day() || other.long_day()) return long_day() && other.long_day() && *this == other;
    return day_part(head_) == day_part(other.head_);
}

// ---------------------------------------------------------------------------------------------------------------------
// Shortlist

bool Shortlist::Before::operator()(const Place& a, const Place& b) const {
    if (const auto dates = a.date <=> b.date; dates != 0) {
        return order == ListingOrder::newest_first ? dates > 0 : dates < 0;
    }
    if (a.updated != b.updated) return a.updated > b.updated;
    return a.listed < b.listed;
}

Shortlist::Shortlist(ListingOrder order, std::uint64_t limit, const Filling& answer, std::filesystem::path folder)
    : order_(order), limit_(limit), empty_(answer), folder_(std::move(folder)), candidates_(Before{order}) {}

void Shortlist::offer(const Item& item, std::size_t listed) {
    if (limit_ == 0) return;
    Place place{DateKey(item.date), item.updated, listed};
    const bool full = candidates_.size() >= limit_;
    if (full && !candidates_.key_comp()(place, std::prev(candidates_.end())->first)) return;

    Candidate candidate;
    candidate.brief = brief(item);
    candidate.bytes = text_bytes_within(candidate.brief);
    if (order_ == ListingOrder::by_day) {
        candidate.day_bytes =
            text_bytes_within(Json{{"day", std::string(day_part(item.date))}, {"items", Json::array()}});
    }
    // A brief that alone passes what the answer holds is never sent, so never kept.
    if (candidate.bytes > empty_.left()) {
        candidate.brief = nullptr;
    } else {
        candidate.held = candidate.bytes + bytes_per_value * values_in(candidate.brief);
    }
    held_ += candidate.held;
    candidates_.emplace(std::move(place), std::move(candidate));
    if (full) {
        const auto last = std::prev(candidates_.end());
        held_ -= last->second.held;
        candidates_.erase(last);
    }
    if (held_ > settled_ + unsettled_answers * empty_.left()) settle();
}

std::uint64_t Shortlist::fill(const Decide& decide) {
    Filling answer = empty_;
    std::uint64_t left_out = 0;
    const Place* last_shown = nullptr;
    for (auto& [place, candidate] : candidates_) {
        const bool opens_day =
            order_ == ListingOrder::by_day && (last_shown == nullptr || !place.date.same_day(last_shown->date));
        const std::size_t comma = last_shown == nullptr ? 0 : 1;
        const std::size_t bytes = candidate.bytes + comma + (opens_day ? candidate.day_bytes : 0);
        if (!decide(candidate, opens_day, answer.holds(bytes))) {
            ++left_out;
            continue;
        }
        answer.take(bytes);
        last_shown = &place;
    }
    return left_out;
}

void Shortlist::settle() {
    fill([&](Candidate& candidate, bool, bool fits) {
        if (fits || candidate.brief.is_null()) return fits;
        candidate.file = library::file_name(candidate.brief["id"].get_ref<const std::string&>());
        candidate.digest = std::hash<Json>{}(candidate.brief);
        candidate.brief = nullptr;
        held_ -= candidate.held;
        candidate.held = 0;
        return false;
    });
    settled_ = held_;
}

Json Shortlist::read_anew(const Candidate& candidate) const {
    const auto item = library::read_named_in(folder_, candidate.file);
    if (!item) return nullptr;
    Json again = brief(*item);
    if (std::hash<Json>{}(again) != candidate.digest || text_bytes_within(again) != candidate.bytes) return nullptr;
    return again;
}

std::uint64_t Shortlist::take(const Show& show) && {
    return fill([&](Candidate& candidate, bool opens_day, bool fits) {
        if (!fits) return false;
        Json shown = candidate.brief.is_null() && !candidate.file.empty() ? read_anew(candidate)
                                                                          : std::move(candidate.brief);
        if (shown.is_null()) return false;
        show(std::move(shown), opens_day);
        return true;
    });
}

}  // namespace desktop_kit::library::mcp
