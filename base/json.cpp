#include "base/json.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/numbers.hpp"

namespace base::json {
namespace {

constexpr std::size_t max_error_detail = 300;

std::string parse_error_text(const nlohmann::json::exception& e) {
    // nlohmann's texts read "[json.exception.parse_error.101] parse error at line 1, column 5: <detail>"; keep the
    // detail only and say where it happened in bytes.
    std::string_view what = e.what();
    if (const auto bracket = what.find("] "); bracket != std::string_view::npos) what.remove_prefix(bracket + 2);
    std::size_t byte = 0;
    if (const auto* parse_error = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
        byte = parse_error->byte;
        if (const auto column = what.find(", column "); column != std::string_view::npos) {
            if (const auto colon = what.find(": ", column); colon != std::string_view::npos) {
                what.remove_prefix(colon + 2);
            }
        }
    }
    std::string detail(what.substr(0, max_error_detail));
    if (what.size() > max_error_detail) detail += "...";
    if (byte == 0) return "invalid JSON: " + detail;
    return "invalid JSON at byte " + format_uint(byte) + ": " + detail;
}

template <class J>
inline constexpr bool keeps_member_order = std::is_same_v<J, OrderedJson>;

// The heap's block for an allocation: glibc puts a word of its own before it, rounds the whole to 16 bytes and gives no
// block under 32.
constexpr std::size_t heap_block(std::size_t bytes) {
    return std::max<std::size_t>(32, (bytes + sizeof(std::size_t) + 15) / 16 * 16);
}

// libstdc++ keeps a string of up to this many bytes inside the string itself.
constexpr std::size_t short_string = 15;

// A size in whole MiB or KiB, rounded down: what is more than the size is more than that too.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t kib = 1024;
    constexpr std::size_t mib = kib * kib;
    if (bytes >= mib) return format_uint(bytes / mib) + " MiB";
    if (bytes >= kib) return format_uint(bytes / kib) + " KiB";
    return format_uint(bytes) + " bytes";
}

// What the pieces of a value take in memory, counted against the reader's budget: nlohmann's values and their
// containers, with the heap's own share. Containers are built at their final size (see `StrictBuilder`) and strings at
// their length, so these are what is really allocated, not estimates.
template <class J>
struct ValueCost {
    using object_t = typename J::object_t;
    using member_t = typename object_t::value_type;

    static constexpr std::size_t array = heap_block(sizeof(typename J::array_t));
    static constexpr std::size_t object = heap_block(sizeof(object_t));
    // A sorted object's member is a tree node (colour and three links) around the name and the value.
    static constexpr std::size_t tree_member = heap_block(4 * sizeof(void*) + sizeof(member_t));

    // The bytes of a text beyond what fits inside a string, in a string made at its length.
    static constexpr std::size_t text(std::size_t length) {
        return length > short_string ? heap_block(length + 1) : 0;
    }
    // A string value lives in a block of its own, apart from its slot.
    static constexpr std::size_t string(std::size_t length) {
        return heap_block(sizeof(typename J::string_t)) + text(length);
    }
    static constexpr std::size_t elements(std::size_t count) { return count == 0 ? 0 : heap_block(count * sizeof(J)); }
    static constexpr std::size_t members(std::size_t count) {
        return count == 0 ? 0 : heap_block(count * sizeof(member_t));
    }
};

// A stack of the values read for the containers still open, in blocks that never move: an entry's address holds until
// it is popped, and growing the stack copies nothing. Blocks are kept once made, for the next container's entries.
template <class T>
class PendingStack {
public:
    // Blocks of a few pages: their own share, and the list's, stays near nothing for each entry (a flat array of small
    // numbers costs its two slots and no more), while a small text takes a block of each kind at most.
    static constexpr std::size_t per_block = 4096 / sizeof(T);

    std::size_t size() const { return size_; }
    T& operator[](std::size_t at) { return blocks_[at / per_block][at % per_block]; }

    // What the next push allocates: a block once the last is full, and a longer list of blocks once that is.
    std::size_t next_push_cost() const {
        if (size_ < blocks_.size() * per_block) return 0;
        std::size_t cost = heap_block(per_block * sizeof(T));
        if (blocks_.size() == blocks_.capacity()) cost += heap_block(longer_list() * sizeof(Block));
        return cost;
    }

    T& push(T&& entry) {
        if (size_ == blocks_.size() * per_block) {
            if (blocks_.size() == blocks_.capacity()) blocks_.reserve(longer_list());
            blocks_.emplace_back().reserve(per_block);
        }
        Block& block = blocks_[size_ / per_block];
        ++size_;
        return block.emplace_back(std::move(entry));
    }

    // Drops the entries from `size` on; their contents have been moved out.
    void pop_to(std::size_t size) {
        for (std::size_t at = size / per_block; at * per_block < size_; ++at) {
            blocks_[at].resize(size > at * per_block ? size - at * per_block : 0);
        }
        size_ = size;
    }

private:
    using Block = std::vector<T>;

    std::size_t longer_list() const { return std::max<std::size_t>(8, 2 * blocks_.capacity()); }

    std::vector<Block> blocks_;
    std::size_t size_ = 0;
};

// Builds the value of one JSON text from nlohmann's SAX events, refusing on the way what strict reading forbids:
// containers deeper than `max_depth` (before anything deeper is built) and, by `Duplicates`, a member given twice.
// No step looks back over what is already built, so reading costs time in proportion to the text (a member's name is
// found among its object's others by a sorted map or a hash): nlohmann's callback parser, which this replaces,
// rescanned the enclosing container after every object it closed.
//
// An array's elements and an ordered object's members wait on a stack until their container closes, which is then
// built at its final size: a growing vector of nlohmann's would hold its old and new storage at once, keep up to twice
// what it needs, and an ordered object's members (pairs with a const name, which cannot be moved) would be copied
// whole, nested values included, at every growth. Strings are made at their length: the lexer's buffer, which they
// would otherwise take over, has doubled its room as it grew.
//
// Every allocation is counted before it is made, the lexer's buffers as soon as they show, and what is freed is
// counted off: a text whose reading would hold more than the budget at any moment stops there.
template <class J>
class StrictBuilder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    StrictBuilder(Duplicates duplicates, std::size_t budget, std::string_view text, const char* const* read_up_to)
        : duplicates_(duplicates), budget_(budget), text_(text.data()), read_up_to_(read_up_to) {}
    StrictBuilder(const StrictBuilder&) = delete;
    StrictBuilder& operator=(const StrictBuilder&) = delete;

    // What is left of a refused text's value is emptied from the innermost containers out: nlohmann's own teardown
    // gathers a container's children in a vector first, which would allocate at the moment the budget ran out.
    ~StrictBuilder() {
        dismantle(root_);
        for (std::size_t at = 0; at < elements_.size(); ++at) dismantle(elements_[at]);
        for (std::size_t at = 0; at < members_.size(); ++at) dismantle(members_[at].value);
    }

    bool null() { return lexer_buffers(Token::other) && scalar(J(nullptr)); }
    bool boolean(bool value) { return lexer_buffers(Token::other) && scalar(J(value)); }
    bool number_integer(number_integer_t value) { return lexer_buffers(Token::integer) && scalar(J(value)); }
    bool number_unsigned(number_unsigned_t value) { return lexer_buffers(Token::integer) && scalar(J(value)); }
    bool number_float(number_float_t value, const string_t& text) {
        return lexer_buffers(Token::decoded, &text) && scalar(J(value));
    }
    bool string(string_t& value) {
        if (!lexer_buffers(Token::decoded, &value) || !spend(Cost::string(value.size()))) return false;
        return scalar(J(std::as_const(value)));  // a copy at its length; the lexer keeps its buffer for the next
    }
    bool binary(binary_t& /*value*/) { return true; }  // only binary formats have them

    bool start_object(std::size_t /*unknown*/) { return lexer_buffers(Token::other) && open(J::value_t::object); }
    bool start_array(std::size_t /*unknown*/) { return lexer_buffers(Token::other) && open(J::value_t::array); }
    bool end_object() { return lexer_buffers(Token::other) && close(); }
    bool end_array() { return lexer_buffers(Token::other) && close(); }

    bool key(string_t& name) {
        if (!lexer_buffers(Token::decoded, &name)) return false;
        const auto [slot, first] = take_member(open_.back(), name);
        if (slot == nullptr) return false;
        if (!first && duplicates_ == Duplicates::refuse) return refuse("duplicate member " + quote(name));
        // A member given again is read into its first slot like any other, and marked once its value is whole.
        open_.back().member = slot;
        open_.back().member_repeated = !first;
        return true;
    }

    bool parse_error(std::size_t /*byte*/, const std::string& /*token*/, const nlohmann::json::exception& e) {
        return refuse(parse_error_text(e));
    }

    // After the whole text: the lexer read the white space after the value into its buffer too.
    bool finish() { return lexer_buffers(Token::other); }

    J take_value() { return std::move(root_); }
    std::string take_error() { return std::move(error_); }

private:
    using object_t = typename J::object_t;
    using Cost = ValueCost<J>;

    // An ordered object's member while the object is read: its name can still be moved.
    struct PendingMember {
        string_t name;
        J value;
    };

    // An ordered object's names once it has more than a few members: open addressing over their positions on the
    // stack, each with its name's hash, so that growing the table needs no member.
    struct NameSlot {
        std::size_t hash = 0;
        std::size_t position = 0;  // on the stack of members, plus one; 0 for a free slot
    };

    // One container being read. Its address stays put while it is open: nothing is added to its own container meanwhile.
    struct OpenContainer {
        OpenContainer(J* container, std::size_t first) : value(container), first_pending(first) {}

        J* value;
        std::size_t first_pending;     // where its elements or members start on their stack
        J* member = nullptr;           // an object's member whose value comes next
        bool member_repeated = false;  // that member was given before
        std::vector<NameSlot> names;   // an ordered object's, once it has more than a few members
    };

    // An ordered object below this many members is searched member by member: cheaper than hashing for the small
    // objects almost every text is made of.
    static constexpr std::size_t few_members = 16;

    // nlohmann's parser keeps a bit for each open container, in a vector of words that grows once as deep as we allow.
    static constexpr std::size_t parser_states = 2 * heap_block(max_depth / 8);
    // The message that refuses a text past the budget is made while the value read so far is still held: room for it
    // and the temporaries that build it, in the error that carries it.
    static constexpr std::size_t refusal_message = 2 * heap_block(64) + heap_block(128) + heap_block(sizeof(std::string));

    // What a token tells of the lexer's buffers: an integer's digits fit in a short decoded buffer, a string's or a
    // fraction's decoded text is at hand; a string or a number starts the buffer of read text afresh.
    enum class Token { other, integer, decoded };

    bool refuse(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // Counts what the next allocation takes; false, with the text refused, once the reading would outgrow the budget.
    bool spend(std::size_t bytes) {
        spent_ += bytes;
        if (spent_ <= budget_) return true;
        return refuse("value would take more than " + size_text(budget_) + " to read");
    }
    void give_back(std::size_t bytes) { spent_ -= bytes; }

    // nlohmann's lexer keeps two buffers, each grown by doubling and never shrunk: the token's text as read, which also
    // gathers the white space, punctuation and literals since the last string or number began, and its decoded text.
    // Neither shows until a token is whole, so each is counted then at the most it can have reached: the first by how
    // far the lexer has read since the event before that token, the second by its room.
    bool lexer_buffers(Token token, const string_t* decoded = nullptr) {
        const auto read = static_cast<std::size_t>(*read_up_to_ - text_);
        if (token != Token::other) raw_from_ = read_at_last_event_ > 0 ? read_at_last_event_ - 1 : 0;
        read_at_last_event_ = read;
        // The character one past a number, read to end it, is counted by the +1.
        if (!doubling_buffer(raw_buffer_, heap_block(std::bit_ceil(read - raw_from_ + 1)))) return false;
        // An integer has at most 20 characters (more overflow into a fraction), which the decoded buffer holds once it
        // has doubled from what a string holds inside.
        if (token == Token::integer && read - raw_from_ > short_string) {
            return doubling_buffer(decoded_buffer_, Cost::text(2 * short_string));
        }
        if (token == Token::decoded) return doubling_buffer(decoded_buffer_, Cost::text(decoded->capacity()));
        return true;
    }
    // A doubling buffer that now takes `now` bytes where it took `had`: while it grew, its last two sizes were held at
    // once.
    bool doubling_buffer(std::size_t& had, std::size_t now) {
        if (now <= had) return true;
        if (!spend(now + now / 2)) return false;
        give_back(had + now / 2);
        had = now;
        return true;
    }

    // Makes room for one more entry in a vector of our own, counting its new storage with the old it is moved from.
    template <class T>
    bool room_for_one_more(std::vector<T>& entries) {
        if (entries.size() < entries.capacity()) return true;
        const std::size_t longer = std::max<std::size_t>(8, 2 * entries.capacity());
        const std::size_t old_bytes = entries.capacity() == 0 ? 0 : heap_block(entries.capacity() * sizeof(T));
        if (!spend(heap_block(longer * sizeof(T)))) return false;
        entries.reserve(longer);
        give_back(old_bytes);
        return true;
    }

    // Puts a finished or newly opened value where the text has it, and answers its address; null when refused.
    J* place(J&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        OpenContainer& parent = open_.back();
        if (parent.value->is_array()) {
            if (!spend(elements_.next_push_cost())) return nullptr;
            return &elements_.push(std::move(value));
        }
        *parent.member = std::move(value);
        return parent.member;
    }

    // A value is whole: a member given twice keeps only the mark.
    void finished(J* value) {
        if (!open_.empty() && open_.back().member_repeated) *value = J(J::value_t::discarded);
    }

    bool scalar(J&& value) {
        J* placed = place(std::move(value));
        if (placed == nullptr) return false;
        finished(placed);
        return true;
    }

    bool open(typename J::value_t kind) {
        // The containers already open enclose this one, so it would be at depth size() + 1.
        if (open_.size() >= static_cast<std::size_t>(max_depth)) return refuse("nested too deeply");
        if (!room_for_one_more(open_)) return false;
        if (!spend(kind == J::value_t::object ? Cost::object : Cost::array)) return false;
        J* value = place(J(kind));
        if (value == nullptr) return false;
        const bool gathers_members = kind == J::value_t::object && keeps_member_order<J>;
        open_.emplace_back(value, gathers_members ? members_.size() : elements_.size());
        return true;
    }

    // Builds the closing container from its entries on the stack, at its final size.
    bool close() {
        OpenContainer& closing = open_.back();
        J* value = closing.value;
        if (value->is_array()) {
            const std::size_t count = elements_.size() - closing.first_pending;
            if (!spend(Cost::elements(count))) return false;
            auto& elements = value->template get_ref<typename J::array_t&>();
            elements.reserve(count);
            for (std::size_t at = closing.first_pending; at < elements_.size(); ++at) {
                elements.push_back(std::move(elements_[at]));
            }
            elements_.pop_to(closing.first_pending);
        } else if constexpr (keeps_member_order<J>) {
            const std::size_t count = members_.size() - closing.first_pending;
            if (!spend(Cost::members(count))) return false;
            auto& members = value->template get_ref<object_t&>();
            members.reserve(count);
            for (std::size_t at = closing.first_pending; at < members_.size(); ++at) {
                members.emplace_back(std::move(members_[at].name), std::move(members_[at].value));
            }
            members_.pop_to(closing.first_pending);
            give_back(names_bytes(closing.names.capacity()));
        }
        open_.pop_back();
        finished(value);
        return true;
    }

    // The slot for a member, and whether the object had no member of that name yet; a null slot when refused.
    std::pair<J*, bool> take_member(OpenContainer& object, const string_t& name) {
        if constexpr (!keeps_member_order<J>) {
            auto& members = object.value->template get_ref<object_t&>();
            const auto known = members.find(name);
            if (known != members.end()) return {&known->second, false};
            if (!spend(Cost::tree_member + Cost::text(name.size()))) return {nullptr, false};
            return {&members.try_emplace(name).first->second, true};  // the name copied at its length
        } else {
            // nlohmann's ordered map searches every member on each insertion; a name is looked up here among a few
            // members one by one, among many through the table of names.
            const std::size_t count = members_.size() - object.first_pending;
            std::size_t hash = 0;
            if (count < few_members) {
                for (std::size_t at = object.first_pending; at < members_.size(); ++at) {
                    if (members_[at].name == name) return {&members_[at].value, false};
                }
            } else {
                hash = std::hash<string_t>()(name);
                if (J* known = find_name(object, name, hash)) return {known, false};
            }
            if (!spend(members_.next_push_cost() + Cost::text(name.size()))) return {nullptr, false};
            PendingMember& member = members_.push(PendingMember{name, J()});
            if (count + 1 == few_members) {
                if (!index_names(object)) return {nullptr, false};
            } else if (count + 1 > few_members && !add_name(object, hash, members_.size())) {
                return {nullptr, false};
            }
            return {&member.value, true};
        }
    }

    // Empties a value's containers, deepest first, so that none has children left when it goes. As deep as the text
    // was allowed to nest.
    static void dismantle(J& value) {
        if (value.is_array()) {
            for (J& element : value.template get_ref<typename J::array_t&>()) dismantle(element);
            value.template get_ref<typename J::array_t&>().clear();
        } else if (value.is_object()) {
            for (auto& member : value.template get_ref<object_t&>()) dismantle(member.second);
            value.template get_ref<object_t&>().clear();
        }
    }

    static constexpr std::size_t names_bytes(std::size_t slots) {
        return slots == 0 ? 0 : heap_block(slots * sizeof(NameSlot));
    }

    J* find_name(OpenContainer& object, const string_t& name, std::size_t hash) {
        const std::size_t mask = object.names.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const NameSlot& slot = object.names[at];
            if (slot.position == 0) return nullptr;
            if (slot.hash == hash && members_[slot.position - 1].name == name) return &members_[slot.position - 1].value;
        }
    }

    // Puts a new member's position in the table, which is kept at most half full.
    bool add_name(OpenContainer& object, std::size_t hash, std::size_t position) {
        if (2 * (members_.size() - object.first_pending) > object.names.size()) {
            if (!rebuild_names(object, 2 * object.names.size())) return false;
        }
        const std::size_t mask = object.names.size() - 1;
        std::size_t at = hash & mask;
        while (object.names[at].position != 0) at = (at + 1) & mask;
        object.names[at] = NameSlot{hash, position};
        return true;
    }

    bool index_names(OpenContainer& object) {
        if (!rebuild_names(object, 4 * few_members)) return false;
        for (std::size_t at = object.first_pending; at < members_.size(); ++at) {
            if (!add_name(object, std::hash<string_t>()(members_[at].name), at + 1)) return false;
        }
        return true;
    }

    // A table of `slots` (a power of two) holding the names the object's table held; both are held while it is made.
    bool rebuild_names(OpenContainer& object, std::size_t slots) {
        if (!spend(names_bytes(slots))) return false;
        std::vector<NameSlot> names(slots);
        for (const NameSlot& slot : object.names) {
            if (slot.position == 0) continue;
            std::size_t at = slot.hash & (slots - 1);
            while (names[at].position != 0) at = (at + 1) & (slots - 1);
            names[at] = slot;
        }
        give_back(names_bytes(object.names.capacity()));
        object.names = std::move(names);
        return true;
    }

    Duplicates duplicates_;
    std::size_t budget_;
    std::size_t spent_ = parser_states + refusal_message;
    const char* text_;
    const char* const* read_up_to_;  // how far nlohmann's lexer has read the text
    std::size_t read_at_last_event_ = 0;
    std::size_t raw_from_ = 0;        // the earliest its buffer of read text may have started
    std::size_t raw_buffer_ = 0;      // what that buffer may take
    std::size_t decoded_buffer_ = 0;  // what its buffer of decoded text may take
    J root_;
    std::vector<OpenContainer> open_;
    PendingStack<J> elements_;
    PendingStack<PendingMember> members_;
    std::string error_;
};

// The text as nlohmann's lexer reads it, one character at a time, telling the builder how far it has read.
class TextReader {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TextReader(const char* at, const char** read_up_to) : at_(at), read_up_to_(read_up_to) {}

    reference operator*() const { return *at_; }
    TextReader& operator++() {
        *read_up_to_ = ++at_;
        return *this;
    }
    TextReader operator++(int) {
        TextReader before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TextReader& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char** read_up_to_;
};

template <class J>
Result<J> parse_strict(std::string_view text, Duplicates duplicates, std::optional<std::size_t> budget) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        return fail("invalid JSON at byte 1: byte-order mark before the value");
    }
    const char* read_up_to = text.data();
    StrictBuilder<J> builder(duplicates, budget.value_or(default_budget(text.size())), text, &read_up_to);
    if (!J::sax_parse(TextReader(text.data(), &read_up_to), TextReader(text.data() + text.size(), &read_up_to),
                      &builder, nlohmann::json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false) ||
        !builder.finish()) {
        return fail(builder.take_error());
    }
    // nlohmann's lexer takes a NUL byte for the end of the input. A NUL inside a string or before the value is whole is
    // refused as it stands, so one that remains is after a whole value, where text that should not be there hides.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return fail("invalid JSON at byte " + format_uint(nul + 1) + ": NUL byte after the value");
    }
    return builder.take_value();
}

std::string range_text(std::int64_t min, std::int64_t max) {
    return "expected an integer from " + format_int(min) + " to " + format_int(max);
}

std::optional<std::int64_t> integer_within(const Json& value, std::int64_t min, std::int64_t max) {
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        number = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        return std::nullopt;  // fractions, exponents, other types
    }
    if (number < min || number > max) return std::nullopt;
    return number;
}

Error member_error(std::string_view key, std::string_view what) { return Error(quote(key) + ": " + std::string(what)); }

template <class J>
std::string dump_with(const J& value, int indent) {
    // Replacing invalid UTF-8 keeps writing from ever throwing on outside text.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<Json> parse(std::string_view text, Duplicates duplicates, std::optional<std::size_t> budget) {
    return parse_strict<Json>(text, duplicates, budget);
}
Result<OrderedJson> parse_ordered(std::string_view text, std::optional<std::size_t> budget) {
    return parse_strict<OrderedJson>(text, Duplicates::refuse, budget);
}

bool is_repeated_mark(const Json& value) { return value.is_discarded(); }

Result<const Json*> member(const Json& object, std::string_view key) {
    if (!object.is_object()) return fail("expected an object with member " + quote(key));
    const auto it = object.find(key);
    if (it == object.end()) return fail(member_error(key, "missing"));
    if (is_repeated_mark(*it)) return fail("duplicate member " + quote(key));
    return &*it;
}

Result<std::string> get_string(const Json& object, std::string_view key) {
    auto found = member(object, key);
    if (!found) return fail(std::move(found).error());
    if (!(*found)->is_string()) return fail(member_error(key, "expected a string"));
    return (*found)->get<std::string>();
}

Result<std::optional<std::string>> get_optional_string(const Json& object, std::string_view key) {
    if (!object.is_object()) return fail("expected an object with member " + quote(key));
    const auto it = object.find(key);
    if (it != object.end() && is_repeated_mark(*it)) return fail("duplicate member " + quote(key));
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(member_error(key, "expected a string or null"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<bool> get_bool(const Json& object, std::string_view key) {
    auto found = member(object, key);
    if (!found) return fail(std::move(found).error());
    if (!(*found)->is_boolean()) return fail(member_error(key, "expected true or false"));
    return (*found)->get<bool>();
}

Result<double> get_number(const Json& object, std::string_view key) {
    auto found = member(object, key);
    if (!found) return fail(std::move(found).error());
    if (!(*found)->is_number()) return fail(member_error(key, "expected a number"));
    return (*found)->get<double>();
}

Result<std::int64_t> get_integer(const Json& object, std::string_view key, std::int64_t min, std::int64_t max) {
    auto found = member(object, key);
    if (!found) return fail(std::move(found).error());
    const auto number = integer_within(**found, min, max);
    if (!number) return fail(member_error(key, range_text(min, max)));
    return *number;
}

Result<std::string> as_string(const Json& value) {
    if (!value.is_string()) return fail("expected a string");
    return value.get<std::string>();
}

Result<std::int64_t> as_integer(const Json& value, std::int64_t min, std::int64_t max) {
    const auto number = integer_within(value, min, max);
    if (!number) return fail(range_text(min, max));
    return *number;
}

std::string dump_pretty(const OrderedJson& value) { return dump_with(value, 2); }
std::string dump_pretty(const Json& value) { return dump_with(value, 2); }
std::string dump_compact(const OrderedJson& value) { return dump_with(value, -1); }
std::string dump_compact(const Json& value) { return dump_with(value, -1); }

std::string quote(std::string_view text) { return dump_with(Json(std::string(text)), -1); }

}  // namespace base::json
