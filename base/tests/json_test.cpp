#include "base/json.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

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
