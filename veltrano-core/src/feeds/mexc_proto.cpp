/*
 * Decodes MEXC push frames from the Protocol Buffers wire format by hand. `decode_push` walks the
 * outer message with a `Reader` and keeps the channel, the symbol, the send time and the embedded
 * book ticker; `decode_book_ticker` reads the ticker with a second `Reader` over its bytes. Every
 * other field is skipped but still checked. Errors travel as C strings from the `Reader` and
 * become failures named after the message and field. Strings come out as views into the frame, so
 * the result is usable only while the frame lives.
 */
#include "veltrano-core/src/feeds/mexc_proto.hpp"

#include <string>

#include "veltrano-core/src/feeds/feed.hpp"

namespace veltrano_core::feeds::mexc {
namespace {

enum WireType : std::uint32_t {
    varint = 0,
    fixed64 = 1,
    length_delimited = 2,
    start_group = 3,
    end_group = 4,
    fixed32 = 5,
};

// Group nesting allowed below the outer message; the book ticker, one level down, gets one less.
constexpr int recursion_limit = 100;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool done() const { return at_ == end_; }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - at_); }

    // Null on success, else the reason.
    const char* read_varint(std::uint64_t& value) {
        // Groups of seven bits, lowest first: bytes 0xAC 0x02 give 0x2C | 2 << 7 = 300.
        value = 0;
        for (int i = 0; i < 10; ++i) {
            if (at_ == end_) return "buffer underflow";
            const std::uint8_t byte = *at_++;
            if (i == 9 && byte > 1) return "invalid varint";  // more than 64 bits
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
            if (byte < 0x80) return nullptr;
        }
        return "invalid varint";
    }

    // A key is tag << 3 | wire type: tag 315 with length_delimited is 2522, which arrives as 0xDA
    // 0x13.
    const char* read_key(std::uint32_t& tag, std::uint32_t& wire) {
        std::uint64_t key = 0;
        if (const char* error = read_varint(key)) return error;
        if (key > 0xFFFF'FFFFu) return "invalid key value";
        wire = static_cast<std::uint32_t>(key & 7);
        // Wire types 6 and 7 are refused here, so the switches below only ever see the six listed
        // ones.
        if (wire > fixed32) return "invalid wire type";
        tag = static_cast<std::uint32_t>(key) >> 3;
        if (tag == 0) return "invalid tag value: 0";
        return nullptr;
    }

    const char* read_bytes(std::string_view& out) {
        std::uint64_t length = 0;
        if (const char* error = read_varint(length)) return error;
        // The length is compared with the bytes left before the pointer moves, so an oversized
        // length fails instead of running past the end.
        if (length > remaining()) return "buffer underflow";
        // The view points into the reader's bytes; nothing is copied.
        out = std::string_view(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(length));
        at_ += length;
        return nullptr;
    }

    const char* advance(std::uint64_t count) {
        if (count > remaining()) return "buffer underflow";
        at_ += count;
        return nullptr;
    }

    // Skips one unknown field whose key was just read; `budget` is the group nesting still allowed.
    const char* skip_field(std::uint32_t wire, std::uint32_t tag, int budget) {
        // Each group level passes one less budget to the fields inside it. A field reached with no
        // budget left fails, even a plain varint.
        if (budget <= 0) return "recursion limit reached";
        switch (wire) {
            case varint: {
                std::uint64_t ignored = 0;
                return read_varint(ignored);
            }
            case fixed64: return advance(8);
            case fixed32: return advance(4);
            case length_delimited: {
                std::string_view ignored;
                return read_bytes(ignored);
            }
            case start_group:
                while (true) {
                    std::uint32_t inner_tag = 0, inner_wire = 0;
                    if (const char* error = read_key(inner_tag, inner_wire)) return error;
                    // A group ends at an end-group key whose tag matches its start; any other
                    // end-group key fails.
                    if (inner_wire == end_group) {
                        return inner_tag == tag ? nullptr : "unexpected end group tag";
                    }
                    if (const char* error = skip_field(inner_wire, inner_tag, budget - 1)) return error;
                }
            // Only the end-group wire type reaches this case, since read_key refuses 6 and 7.
            default: return "unexpected end group tag";  // an end-group key without its start
        }
    }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

// Example: ("PushDataV3ApiWrapper", "send_time", "invalid wire type") gives
// "PushDataV3ApiWrapper.send_time: invalid wire type"; an empty field drops the dot part.
base::Failure failure(std::string_view message, std::string_view field, const char* reason) {
    std::string text(message);
    if (!field.empty()) {
        text += '.';
        text += field;
    }
    text += ": ";
    text += reason;
    return base::fail(std::move(text));
}

const char* read_string(Reader& reader, std::string_view& out) {
    if (const char* error = reader.read_bytes(out)) return error;
    if (!valid_utf8(out)) return "invalid string value: data is not UTF-8 encoded";
    return nullptr;
}

// Merges one occurrence of the embedded book ticker into `fields`.
base::Status decode_book_ticker(std::string_view bytes, BookTickerFields& fields) {
    constexpr std::string_view message = "PublicAggreBookTickerV3Api";
    Reader reader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    while (!reader.done()) {
        std::uint32_t tag = 0, wire = 0;
        if (const char* error = reader.read_key(tag, wire)) return failure(message, "", error);
        // The bid is tag 1 and the ask tag 3. A repeated tag overwrites the earlier value, so the
        // last one wins.
        if (tag == 1 || tag == 3) {
            const std::string_view field = tag == 1 ? "bid_price" : "ask_price";
            if (wire != length_delimited) return failure(message, field, "invalid wire type");
            std::string_view& target = tag == 1 ? fields.bid_price : fields.ask_price;
            if (const char* error = read_string(reader, target)) return failure(message, field, error);
        } else if (const char* error = reader.skip_field(wire, tag, recursion_limit - 1)) {
            return failure(message, "", error);
        }
    }
    return base::ok();
}

}  // namespace

base::Result<PushData> decode_push(std::span<const std::uint8_t> frame) {
    constexpr std::string_view message = "PushDataV3ApiWrapper";
    PushData push;
    Reader reader(frame);
    while (!reader.done()) {
        std::uint32_t tag = 0, wire = 0;
        if (const char* error = reader.read_key(tag, wire)) return failure(message, "", error);
        switch (tag) {
            case 1:
            case 3: {
                const std::string_view field = tag == 1 ? "channel" : "symbol";
                if (wire != length_delimited) return failure(message, field, "invalid wire type");
                std::string_view text;
                if (const char* error = read_string(reader, text)) return failure(message, field, error);
                // A repeated channel or symbol replaces the earlier one.
                if (tag == 1) push.channel = text; else push.symbol = text;
                break;
            }
            case 6: {
                if (wire != varint) return failure(message, "send_time", "invalid wire type");
                std::uint64_t value = 0;
                if (const char* error = reader.read_varint(value)) return failure(message, "send_time", error);
                push.send_time = static_cast<std::int64_t>(value);  // int64: two's complement, not zig-zag
                break;
            }
            case 315: {
                constexpr std::string_view field = "public_aggre_book_ticker";
                if (wire != length_delimited) return failure(message, field, "invalid wire type");
                std::string_view bytes;
                if (const char* error = reader.read_bytes(bytes)) return failure(message, field, error);
                // Several occurrences of field 315 merge into one ticker, and each can overwrite
                // the bid or the ask.
                if (!push.public_aggre_book_ticker) push.public_aggre_book_ticker.emplace();
                auto merged = decode_book_ticker(bytes, *push.public_aggre_book_ticker);
                // The ticker's own error, already named after its message and field, gets this
                // outer message and field added as context.
                if (!merged) return base::fail(std::move(merged).error().context(std::string(message) + "." +
                                                                                  std::string(field)));
                break;
            }
            default:
                if (const char* error = reader.skip_field(wire, tag, recursion_limit)) {
                    return failure(message, "", error);
                }
        }
    }
    // An empty frame decodes to a push with no ticker, which parse_binary then drops.
    return push;
}

}  // namespace veltrano_core::feeds::mexc
