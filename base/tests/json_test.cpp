#include "base/json.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "base/tests/json_texts.hpp"

namespace {

namespace bj = base::json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, RefusesWhatTheDefaultParserLetsThrough) {
    struct Case {
        std::string text;
        std::string error;  // expected error text, or a prefix ending in "..." when only the start is fixed
    };
    const Case cases[] = {
        {R"({"symbol":"SOL","symbol":"BTC"})", "duplicate member \"symbol\""},
        {R"({"a":[{"x":1},{"b":{"c":1,"c":2}}]})", "duplicate member \"c\""},
        {R"({"q\"uote":1,"q\u0022uote":2})", "duplicate member \"q\\\"uote\""},  // escapes name the same key
        {"\xEF\xBB\xBF{}", "invalid JSON at byte 1: byte-order mark before the value"},
        {"{} x", "invalid JSON at byte 4: ..."},
        {"{}{}", "invalid JSON at byte 3: ..."},
        {"", "invalid JSON at byte 1: ..."},
        {"{\"a\":1,}", "invalid JSON at byte 8: ..."},
        {"[1e400]", "invalid JSON: number overflow..."},
        {"\"\xff\"", "invalid JSON at byte 2: ..."},  // invalid UTF-8 inside a string
        {"// c\n{}", "invalid JSON at byte 1: ..."},  // no comments
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = bj::parse(c.text);
        ASSERT_FALSE(parsed);
        const std::string got = parsed.error().to_string();
        if (c.error.ends_with("...")) {
            EXPECT_TRUE(got.starts_with(c.error.substr(0, c.error.size() - 3))) << got;
        } else {
            EXPECT_EQ(got, c.error);
        }
        EXPECT_FALSE(bj::parse_ordered(c.text)) << "ordered reader must refuse it too";
    }
    // The same member name in different objects, and trailing white space, are fine.
    EXPECT_TRUE(bj::parse(R"({"a":{"x":1},"b":{"x":2},"c":[{"x":3},{"x":4}]} )" "\n"));
}

// Every kind of refusal with its whole message, in both duplicate modes and in the ordered reader: callers and their
// tests show these texts, so a change of reader must keep them byte for byte. `if_read` is what a `refuse_if_read`
// parse gives where it differs ("value ..." for an accepted text, written compactly).
TEST(JsonParse, RefusalMessagesTable) {
    struct Case {
        std::string text;
        std::string error;
        std::string if_read = "";
    };
    const std::string syntax = "syntax error while parsing ";
    const std::string expected_value = "unexpected end of input; expected '[', '{', or a literal";
    const Case cases[] = {
        // Where the value ends too early.
        {"", "invalid JSON at byte 1: " + syntax + "value - " + expected_value},
        {"\n\t", "invalid JSON at byte 3: " + syntax + "value - " + expected_value},
        {"[1,", "invalid JSON at byte 4: " + syntax + "value - " + expected_value},
        {"[1", "invalid JSON at byte 3: " + syntax + "array - unexpected end of input; expected ']'"},
        {"{", "invalid JSON at byte 2: " + syntax + "object key - unexpected end of input; expected string literal"},
        {"{\"a\"", "invalid JSON at byte 5: " + syntax + "object separator - unexpected end of input; expected ':'"},
        {"{\"a\":1", "invalid JSON at byte 7: " + syntax + "object - unexpected end of input; expected '}'"},
        {"\"abc", "invalid JSON at byte 5: " + syntax + "value - invalid string: missing closing quote; last read: '\"abc'"},
        // Tokens out of place.
        {"[1,]", "invalid JSON at byte 4: " + syntax + "value - unexpected ']'; expected '[', '{', or a literal"},
        {"{\"a\":1,}", "invalid JSON at byte 8: " + syntax + "object key - unexpected '}'; expected string literal"},
        {"{1:2}", "invalid JSON at byte 2: " + syntax + "object key - unexpected number literal; expected string literal"},
        {"{\"a\" 1}", "invalid JSON at byte 6: " + syntax + "object separator - unexpected number literal; expected ':'"},
        {"[1 2]", "invalid JSON at byte 4: " + syntax + "array - unexpected number literal; expected ']'"},
        {"{\"a\":1 \"b\":2}", "invalid JSON at byte 10: " + syntax + "object - unexpected string literal; expected '}'"},
        {":", "invalid JSON at byte 1: " + syntax + "value - unexpected ':'; expected '[', '{', or a literal"},
        // Literals and numbers.
        {"tru", "invalid JSON at byte 4: " + syntax + "value - invalid literal; last read: 'tru'"},
        {"tRue", "invalid JSON at byte 2: " + syntax + "value - invalid literal; last read: 'tR'"},
        {"NaN", "invalid JSON at byte 1: " + syntax + "value - invalid literal; last read: 'N'"},
        {"'a'", "invalid JSON at byte 1: " + syntax + "value - invalid literal; last read: '''"},
        {"+1", "invalid JSON at byte 1: " + syntax + "value - invalid literal; last read: '+'"},
        {"-a", "invalid JSON at byte 2: " + syntax + "value - invalid number; expected digit after '-'; last read: '-a'"},
        {"1.e5", "invalid JSON at byte 3: " + syntax + "value - invalid number; expected digit after '.'; last read: '1.e'"},
        {"[1.5e]", "invalid JSON at byte 6: " + syntax +
                       "value - invalid number; expected '+', '-', or digit after exponent; last read: '1.5e]'"},
        {"1e+", "invalid JSON at byte 4: " + syntax +
                    "value - invalid number; expected digit after exponent sign; last read: '1e+'"},
        {"1e400", "invalid JSON: number overflow parsing '1e400'"},
        {"{\"a\":-1e999}", "invalid JSON: number overflow parsing '-1e999'"},
        // Strings.
        {"\"\\x\"", "invalid JSON at byte 3: " + syntax +
                        "value - invalid string: forbidden character after backslash; last read: '\"\\x'"},
        {"\"\\uZZZZ\"", "invalid JSON at byte 4: " + syntax +
                            "value - invalid string: '\\u' must be followed by 4 hex digits; last read: '\"\\uZ'"},
        {"\"\\uD800\\u0041\"",
         "invalid JSON at byte 13: " + syntax +
             "value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: "
             "'\"\\uD800\\u0041'"},
        {"\"\\uDC00\"", "invalid JSON at byte 7: " + syntax +
                            "value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: "
                            "'\"\\uDC00'"},
        {"\"\x01\"", "invalid JSON at byte 2: " + syntax +
                         "value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last "
                         "read: '\"<U+0001>'"},
        {"\"\t\"", "invalid JSON at byte 2: " + syntax +
                       "value - invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t; last "
                       "read: '\"<U+0009>'"},
        {"\"\xC3(\"", "invalid JSON at byte 3: " + syntax +
                          "value - invalid string: ill-formed UTF-8 byte; last read: '\"\xC3('"},
        {"\"\xED\xA0\x80\"", "invalid JSON at byte 3: " + syntax +
                                 "value - invalid string: ill-formed UTF-8 byte; last read: '\"\xED\xA0'"},
        {"\x80", "invalid JSON at byte 1: " + syntax + "value - invalid literal; last read: '\x80'"},
        // Byte-order marks, whole and partial.
        {"\xEF\xBB\xBF{}", "invalid JSON at byte 1: byte-order mark before the value"},
        {"\xEF\xBB", "invalid JSON at byte 3: " + syntax +
                         "value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: '\xEF\xBB'"},
        // Text after the value, comments included.
        {"{} x", "invalid JSON at byte 4: " + syntax + "value - invalid literal; last read: '{} x'; expected end of input"},
        {"truex", "invalid JSON at byte 5: " + syntax + "value - invalid literal; last read: 'truex'; expected end of input"},
        {"{}{}", "invalid JSON at byte 3: " + syntax + "value - unexpected '{'; expected end of input"},
        {"01", "invalid JSON at byte 2: " + syntax + "value - unexpected number literal; expected end of input"},
        {"\"a\" \"b\"", "invalid JSON at byte 7: " + syntax + "value - unexpected string literal; expected end of input"},
        {"// c\n{}", "invalid JSON at byte 1: " + syntax + "value - invalid literal; last read: '/'"},
        {"{} // c", "invalid JSON at byte 4: " + syntax + "value - invalid literal; last read: '{} /'; expected end of input"},
        // A NUL byte is never the end of the text, wherever it stands.
        {std::string("{}\0x", 4), "invalid JSON at byte 3: NUL byte after the value"},
        {std::string("1\0", 2), "invalid JSON at byte 2: NUL byte after the value"},
        {std::string("[\"a\"] \0", 7), "invalid JSON at byte 7: NUL byte after the value"},
        {std::string("[1,\0]", 5), "invalid JSON at byte 4: " + syntax + "value - " + expected_value},
        {std::string("\"a\0\"", 4), "invalid JSON at byte 3: " + syntax +
                                        "value - invalid string: control character U+0000 (NUL) must be escaped to "
                                        "\\u0000; last read: '\"a<U+0000>'"},
        // Long details are cut.
        {"\"" + std::string(400, 'a'), "invalid JSON at byte 402: " + syntax +
                                           "value - invalid string: missing closing quote; last read: '\"" +
                                           std::string(300 - 87, 'a') + "..."},
        // Depth: the limit counts arrays and objects alike, and wins over what follows.
        {nested_arrays(bj::max_depth + 1), "nested too deeply"},
        {"{\"x\":" + nested_arrays(bj::max_depth) + "}", "nested too deeply"},
        {std::string(bj::max_depth, '[') + "{\"a\":1}" + std::string(bj::max_depth, ']'), "nested too deeply"},
        {std::string(bj::max_depth, '[') + "x",
         "invalid JSON at byte 129: " + syntax + "value - invalid literal; last read: '" +
             std::string(bj::max_depth, '[') + "x'"},
        // Duplicates: the first member given again, in reading order, even inside a member given twice.
        {R"({"a":1,"a":2})", "duplicate member \"a\"", R"(value {"a":<discarded>})"},
        {R"({"a":1,"b":1,"b":2,"a":2})", "duplicate member \"b\"", R"(value {"a":<discarded>,"b":<discarded>})"},
        {R"({"a":1,"a":{"x":1,"x":2}})", "duplicate member \"a\"", R"(value {"a":<discarded>})"},
        {R"({"a":{"x":1,"x":2},"a":3})", "duplicate member \"x\"", R"(value {"a":<discarded>})"},
        {R"({"a":[1,2,{"k":1,"k":2}]})", "duplicate member \"k\"", R"(value {"a":[1,2,{"k":<discarded>}]})"},
        {R"({"":1,"":2})", "duplicate member \"\"", R"(value {"":<discarded>})"},
        {R"({"\u0041":1,"A":2})", "duplicate member \"A\"", R"(value {"A":<discarded>})"},
        {R"({"a":1,"a":2,)", "duplicate member \"a\"",
         "invalid JSON at byte 14: " + syntax + "object key - unexpected end of input; expected string literal"},
        {R"({"a":1,"a":2} x)", "duplicate member \"a\"",
         "invalid JSON at byte 15: " + syntax + "value - invalid literal; last read: '2} x'; expected end of input"},
        {R"([{"a":1,"a":2})" + std::string(200, '['), "duplicate member \"a\"",
         "invalid JSON at byte 15: " + syntax + "array - unexpected '['; expected ']'"},
    };
    const auto outcome = [](const auto& parsed) {
        return parsed ? "value " + bj::dump_compact(*parsed) : parsed.error().to_string();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(outcome(bj::parse(c.text)), c.error);
        EXPECT_EQ(outcome(bj::parse_ordered(c.text)), c.error);
        EXPECT_EQ(outcome(bj::parse(c.text, bj::Duplicates::refuse_if_read)), c.if_read.empty() ? c.error : c.if_read);
    }
}

TEST(JsonParse, NestingLimitIsCheckedBeforeBuilding) {
    EXPECT_TRUE(bj::parse(nested_arrays(bj::max_depth)));
    const auto one_deeper = bj::parse(nested_arrays(bj::max_depth + 1));
    ASSERT_FALSE(one_deeper);
    EXPECT_EQ(one_deeper.error().to_string(), "nested too deeply");

    std::string objects;
    for (int i = 0; i <= bj::max_depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(bj::max_depth + 1, '}');
    EXPECT_FALSE(bj::parse(objects));

    // Far too deep, closed or not: refused without exhausting the stack (ASan would report it).
    EXPECT_FALSE(bj::parse(nested_arrays(100000)));
    EXPECT_FALSE(bj::parse(std::string(100000, '[')));
    EXPECT_FALSE(bj::parse_ordered(nested_arrays(100000)));
}

// Shapes whose reading cost once grew with the square of their size: many objects in one container, and one object with
// very many members. Read whole, their values and the duplicate and depth rules must hold at any size: the memory
// budget, which would refuse these swarms of empty objects first, is lifted.
TEST(JsonParse, LargeShapesReadWholeWithTheRulesHeld) {
    constexpr auto unbounded = std::numeric_limits<std::size_t>::max();
    constexpr int count = 200000;
    std::string objects = "[";
    std::string members = "{";
    for (int i = 0; i < count; ++i) {
        objects += i == 0 ? "{}" : ",{}";
        members += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":{}";
    }
    objects += "]";

    const auto array = bj::parse(objects, bj::Duplicates::refuse, unbounded);
    ASSERT_TRUE(array);
    ASSERT_EQ(array->size(), std::size_t{count});
    EXPECT_EQ((*array)[count - 1], bj::Json::object());

    const auto whole = bj::parse_ordered(members + "}", unbounded);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->size(), std::size_t{count});
    EXPECT_EQ(whole->begin().key(), "k0");
    EXPECT_EQ((--whole->end()).key(), "k" + std::to_string(count - 1));

    // The member given again comes last, after every other.
    const std::string repeated = members + ",\"k0\":1}";
    EXPECT_EQ(bj::parse(repeated, bj::Duplicates::refuse, unbounded).error().to_string(), "duplicate member \"k0\"");
    EXPECT_EQ(bj::parse_ordered(repeated, unbounded).error().to_string(), "duplicate member \"k0\"");
    const auto marked = bj::parse(repeated, bj::Duplicates::refuse_if_read, unbounded);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->size(), std::size_t{count});
    EXPECT_TRUE(bj::is_repeated_mark((*marked)["k0"]));
    EXPECT_EQ(bj::member(*marked, "k1").value(), &(*marked)["k1"]);

    // A hundred thousand levels, of objects or of arrays inside a large array: refused, and the stack holds.
    std::string deep_objects;
    for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
    EXPECT_EQ(bj::parse(deep_objects + "1" + std::string(100000, '}')).error().to_string(), "nested too deeply");
    EXPECT_EQ(bj::parse_ordered("[" + objects + "," + nested_arrays(100000) + "]", unbounded).error().to_string(),
              "nested too deeply");
}

using base::json::testing::swarm;

constexpr std::size_t mib = 1u << 20;

// The shapes that cost most for their bytes, each read as far as the budget allows and refused one element further,
// in both duplicate modes. The costs are those of nlohmann's values on this platform, with the heap's share: a value
// takes a 16-byte slot in its array and another while the array is read; an array 32 bytes, an object 64, a string 48
// more, a sorted object's member 96 (its tree node); the lexer's buffer of text read since the last string or number
// adds up to a few bytes an element. That the count covers what is really allocated is json_memory_test's business.
TEST(JsonBudget, EachCostlyShapeReadsUpToTheBudgetAndNoFurther) {
    struct Case {
        std::string_view open, element, close;
        std::size_t per_element;  // bytes counted for each element, about
    };
    const Case cases[] = {
        {"[", "{}", "]", 101},          // an empty object in an array: 32 times its 3 bytes
        {"[", "[]", "]", 69},           // an empty array
        {"[", "\"\"", "]", 80},         // an empty string
        {"[", "0", "]", 32},            // a number
        {"[", "[0]", "]", 96},          // an array of one number
        {"[", "{\"a\":0}", "]", 192},   // an object of one member
        {"{", "\"#\":0", "}", 96},      // members of one object, short names
        {"[", "\"1234567890abcdefghij\"", "]", 112},  // strings too long to fit inside a string: 32 more
    };
    constexpr std::size_t budget = mib;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.open) + std::string(c.element));
        const auto reads = [&](std::size_t count) {
            return bj::parse(swarm(c.open, c.element, count, c.close), bj::Duplicates::refuse, budget).has_value();
        };
        std::size_t fits = 0;
        std::size_t refused = budget / 16;  // no element takes less than its slot
        ASSERT_FALSE(reads(refused));
        while (refused - fits > 1) {
            const std::size_t middle = (fits + refused) / 2;
            (reads(middle) ? fits : refused) = middle;
        }
        EXPECT_NEAR(static_cast<double>(fits), static_cast<double>(budget / c.per_element), 0.02 * budget / c.per_element);
        const auto read = bj::parse(swarm(c.open, c.element, fits, c.close), bj::Duplicates::refuse, budget);
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(read->size(), fits);
        const auto over = bj::parse(swarm(c.open, c.element, fits + 1, c.close), bj::Duplicates::refuse, budget);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().to_string(), "value would take more than 1 MiB to read");
        EXPECT_FALSE(bj::parse(swarm(c.open, c.element, fits + 1, c.close), bj::Duplicates::refuse_if_read, budget));
    }
    EXPECT_EQ(bj::parse("[[],[]]", bj::Duplicates::refuse, 100).error().to_string(),
              "value would take more than 100 bytes to read");
    // An ordered object's members wait on a stack of their own until the object is built, and take a slot in a table
    // of names on the way: more than a sorted object's tree nodes.
    const std::string members = swarm("{", "\"#\":0", 9000, "}");
    EXPECT_TRUE(bj::parse(members, bj::Duplicates::refuse, mib));
    EXPECT_EQ(bj::parse_ordered(members, mib).error().to_string(), "value would take more than 1 MiB to read");
}

// Without a budget of its caller, a text may take 16 times its size and a megabyte more, at most 128 MiB. At the caps
// of the small documents (a megabyte), the swarms of empty values are refused, not a plain list of numbers or of
// members; documents of the real shapes each source sends read whole at their source's cap.
TEST(JsonBudget, TheDefaultRefusesCostlyShapesAndReadsRealDocumentsAtTheirCaps) {
    EXPECT_EQ(bj::default_budget(0), mib);
    EXPECT_EQ(bj::default_budget(mib), 17 * mib);
    EXPECT_EQ(bj::default_budget(64 * mib), 128 * mib);

    // As many elements as fit in `bytes` of text (a "#" in them stands for up to seven digits).
    const auto filling = [](std::string_view open, std::string_view element, std::string_view close,
                            std::size_t bytes = mib) {
        const std::size_t widest = element.size() + (element.find('#') == std::string_view::npos ? 0 : 6);
        return swarm(open, element, (bytes - open.size() - close.size()) / (widest + 1), close);
    };
    for (const auto& [open, element, close] : {std::tuple{"[", "{}", "]"}, std::tuple{"[", "[]", "]"},
                                               std::tuple{"[", "\"\"", "]"}, std::tuple{"[", "[0]", "]"},
                                               std::tuple{"[", "{\"a\":0}", "]"}}) {
        SCOPED_TRACE(std::string(open) + element);
        const std::string text = filling(open, element, close);
        ASSERT_GT(text.size(), mib - 8);
        const auto read = bj::parse(text, bj::Duplicates::refuse_if_read);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().to_string(), "value would take more than 16 MiB to read") << "17 MiB less a little";
    }
    EXPECT_TRUE(bj::parse(filling("[", "0", "]")));
    EXPECT_TRUE(bj::parse(filling("{", "\"#\":0", "}")));

    const std::string artifact =
        R"("k#":{"url":"https://orvane.example/downloads/veltrano/0.1.49/veltrano-0.1.49-x86_64.tar.gz",)"
        R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})";
    struct Source {
        const char* name;
        std::string open, element, close;
        std::size_t cap;
    };
    const Source sources[] = {
        {"update feed", R"({"version":"0.1.49","tag":"v0.1.49","platforms":{"linux":{)", artifact, "}}}", 256 * 1024},
        {"dismissed notices", "[", R"("notice-2026-#")", "]", mib},
        {"token search", "[",
         R"({"id":"So11111111111111111111111111111111111111112","name":"Wrapped SOL","symbol":"SOL",)"
         R"("icon":"https://example.com/sol.png","decimals":9,"usdPrice":135.21,"isVerified":true,)"
         R"("tags":["verified","strict"],"organicScore":98.5})",
         "]", mib},
        {"Gate pairs", "[",
         R"({"id":"SOL_USDT","base":"SOL","quote":"USDT","fee":"0.2","min_base_amount":"0.01",)"
         R"("min_quote_amount":"3","amount_precision":2,"precision":4,"trade_status":"tradable",)"
         R"("sell_start":0,"buy_start":0})",
         "]", mib},
        {"RPC signature statuses", R"({"jsonrpc":"2.0","result":{"context":{"slot":312345678},"value":[)",
         R"({"slot":312345670,"confirmations":null,"err":null,"confirmationStatus":"finalized"})", "]},\"id\":1}",
         4 * mib},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        const std::string text = filling(source.open, source.element, source.close, source.cap);
        ASSERT_LE(text.size(), source.cap);
        ASSERT_GT(text.size(), source.cap * 3 / 4) << "filled near the cap";
        const auto read = bj::parse(text, bj::Duplicates::refuse_if_read);
        EXPECT_TRUE(read) << read.error().to_string();
    }
}

TEST(JsonParse, OrderedReaderKeepsMemberOrder) {
    const auto parsed = bj::parse_ordered(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(bj::dump_compact(*parsed), R"({"z":1,"a":2,"m":3})");
    EXPECT_EQ(bj::dump_compact(bj::parse(R"({"z":1,"a":2})").value()), R"({"a":2,"z":1})");
}

TEST(JsonReaders, IntegersAreToldFromFractions) {
    const auto doc = bj::parse(R"({"one":1,"one_point_zero":1.0,"hundred_exp":1e2,"neg":-5,"big":300,
        "huge":18446744073709551615,"beyond":18446744073709551616,"flag":true,"text":"7","nul":null})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(bj::get_integer(*doc, "one", 0, 255).value(), 1);
    EXPECT_EQ(bj::get_integer(*doc, "neg", INT64_MIN, INT64_MAX).value(), -5);
    const std::pair<const char*, const char*> refused[] = {
        {"one_point_zero", "\"one_point_zero\": expected an integer from 0 to 255"},
        {"hundred_exp", "\"hundred_exp\": expected an integer from 0 to 255"},
        {"neg", "\"neg\": expected an integer from 0 to 255"},
        {"big", "\"big\": expected an integer from 0 to 255"},
        {"huge", "\"huge\": expected an integer from 0 to 255"},
        {"beyond", "\"beyond\": expected an integer from 0 to 255"},
        {"flag", "\"flag\": expected an integer from 0 to 255"},
        {"text", "\"text\": expected an integer from 0 to 255"},
        {"nul", "\"nul\": expected an integer from 0 to 255"},
        {"absent", "\"absent\": missing"},
    };
    for (const auto& [key, error] : refused) {
        const auto got = bj::get_integer(*doc, key, 0, 255);
        ASSERT_FALSE(got) << key;
        EXPECT_EQ(got.error().to_string(), error);
    }
    // Beyond the signed range even with a wide window.
    EXPECT_FALSE(bj::get_integer(*doc, "huge", INT64_MIN, INT64_MAX));
    EXPECT_EQ(bj::as_integer((*doc)["big"], 0, 1000).value(), 300);
    EXPECT_EQ(bj::as_integer((*doc)["one_point_zero"], 0, 10).error().to_string(), "expected an integer from 0 to 10");
    // Numbers of either kind read as doubles.
    EXPECT_EQ(bj::get_number(*doc, "one").value(), 1.0);
    EXPECT_EQ(bj::get_number(*doc, "hundred_exp").value(), 100.0);
    EXPECT_EQ(bj::get_number(*doc, "text").error().to_string(), "\"text\": expected a number");
}

TEST(JsonReaders, OtherTypesNameTheMember) {
    const auto doc = bj::parse(R"({"s":"x","n":1,"b":false,"nul":null})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(bj::get_string(*doc, "s").value(), "x");
    EXPECT_EQ(bj::get_string(*doc, "n").error().to_string(), "\"n\": expected a string");
    EXPECT_EQ(bj::get_string(*doc, "zz").error().to_string(), "\"zz\": missing");
    EXPECT_EQ(bj::get_optional_string(*doc, "s").value(), "x");
    EXPECT_EQ(bj::get_optional_string(*doc, "nul").value(), std::nullopt);
    EXPECT_EQ(bj::get_optional_string(*doc, "zz").value(), std::nullopt);
    EXPECT_EQ(bj::get_optional_string(*doc, "b").error().to_string(), "\"b\": expected a string or null");
    EXPECT_EQ(bj::get_bool(*doc, "b").value(), false);
    EXPECT_EQ(bj::get_bool(*doc, "s").error().to_string(), "\"s\": expected true or false");
    EXPECT_EQ(bj::member(*doc, "n").value(), &(*doc)["n"]);
    const bj::Json array = bj::Json::array({1, 2});
    EXPECT_EQ(bj::get_string(array, "s").error().to_string(), "expected an object with member \"s\"");
    EXPECT_EQ(bj::as_string(array[0]).error().to_string(), "expected a string");
    // Error texts quote member names as JSON does.
    EXPECT_EQ(bj::get_string(*doc, "a\"b\n").error().to_string(), "\"a\\\"b\\n\": missing");
}

TEST(JsonWrite, NeverThrowsOnInvalidUtf8) {
    bj::OrderedJson doc;
    doc["name"] = std::string("ok\xff\xfe");
    doc["list"] = bj::OrderedJson::array({1, 2.5});
    doc["empty"] = bj::OrderedJson::object();
    EXPECT_EQ(bj::dump_compact(doc), "{\"name\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD\",\"list\":[1,2.5],\"empty\":{}}");
    EXPECT_EQ(bj::dump_pretty(doc),
              "{\n  \"name\": \"ok\xEF\xBF\xBD\xEF\xBF\xBD\",\n  \"list\": [\n    1,\n    2.5\n  ],\n  \"empty\": {}\n}");
    bj::Json plain;
    plain["k"] = std::string("\xc3");
    EXPECT_NO_THROW(bj::dump_pretty(plain));
    EXPECT_EQ(bj::quote("a\"b\\c\n\x01 é"), "\"a\\\"b\\\\c\\n\\u0001 é\"");
    EXPECT_EQ(bj::quote("\xff"), "\"\xEF\xBF\xBD\"");
}

}  // namespace
