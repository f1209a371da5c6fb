#pragma once
// Our decoder of MEXC's Protocol Buffers pushes (proto3 wire format), for the two messages the feed reads:
//
//   PushDataV3ApiWrapper { string channel = 1; optional string symbol = 3; optional int64 send_time = 6;
//                          PublicAggreBookTickerV3Api public_aggre_book_ticker = 315; }
//   PublicAggreBookTickerV3Api { string bid_price = 1; string ask_price = 3; }
//
// One pass over the frame, nothing stored but the known fields (views into the frame). Unknown fields of every valid
// wire type are skipped, groups nested up to 100 levels in the outer message and 99 in the book ticker. Errors: a key
// above 32 bits, wire type 6 or 7, field number 0, a known field with another wire type, a length past the end of the
// frame, a book ticker whose fields overrun its length, invalid UTF-8 in a string, a varint longer than ten bytes.
// A string or integer field given twice keeps the last; book tickers given twice are merged field by field.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace veltrano_core::feeds::mexc {

struct BookTickerFields {
    std::string_view bid_price;  // empty when not sent
    std::string_view ask_price;
};

struct PushData {
    std::string_view channel;  // empty when not sent
    std::optional<std::string_view> symbol;
    std::optional<std::int64_t> send_time;
    std::optional<BookTickerFields> public_aggre_book_ticker;
};

// The views point into `frame`, which must outlive the result. Errors name the message and field where decoding
// failed ("PushDataV3ApiWrapper.public_aggre_book_ticker: buffer underflow").
base::Result<PushData> decode_push(std::span<const std::uint8_t> frame);

}  // namespace veltrano_core::feeds::mexc
