/*
 * Pins the exact text the JSON layer writes, mostly through tables of input and expected output.
 * Strings go straight to AppendQuoted, numbers and generic values through Marshal, and the
 * call-order tests drive a Writer by hand. Doubles are also read back with ParseFloat, so their
 * text must be both short and exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace qv::base::json {
namespace {

TEST(JsonWriter, EscapesStrings) {
    struct Case {
        std::string in;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"plain text", R"("plain text")"},
        {"\"\\/", R"("\"\\/")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\0\x01\b\f\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"<b>&", R"("\u003cb\u003e\u0026")"},
        {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"ñ€😀\uFFFD", "\"ñ€😀\uFFFD\""},
        {"a\xFF"
         "b",
         R"("a\ufffdb")"},
        {"\xE2\x82", R"("\ufffd\ufffd")"},
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xC0\xAF", R"("\ufffd\ufffd")"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendQuoted(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
}

TEST(JsonWriter, FloatsInShortestForm) {
    struct Case {
        double v;
        std::string want;
    };
    // Rows sit on both sides of the switch to exponent form: 1e-6 and 1e20 are written out, 1e-7
    // and 1e21 are not. 1152921504606846976 is expected to end in 7000, as the shortest digits are
    // padded with zeros.
    const std::vector<Case> cases = {
        {0, "0"},
        {-0.0, "-0"},
        {1, "1"},
        {-3, "-3"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {123456789.125, "123456789.125"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {-2.5e-8, "-2.5e-8"},
        {1.2345e-300, "1.2345e-300"},
        {5e-324, "5e-324"},
        {1e20, "100000000000000000000"},
        {999999999999999900000.0, "999999999999999900000"},
        {1152921504606846976.0, "1152921504606847000"},
        {0.000123, "0.000123"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Marshal(c.v), c.want) << c.want;
        double back = 0;
        ASSERT_TRUE(ParseFloat(c.want, back));
        // Negative zero equals zero here, so its sign is checked by the text comparison alone.
        EXPECT_EQ(back, c.v);
    }
    for (double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // Caught by hand rather than with EXPECT_THROW, so that the error's kind can be checked
        // too.
        try {
            Marshal(bad);
            ADD_FAILURE() << "written: " << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Unsupported);
        }
    }
}

TEST(JsonWriter, IntegersAndExactNumbers) {
    EXPECT_EQ(Marshal(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(Marshal(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(Marshal(std::vector<int>{0, -1, 42}), "[0,-1,42]");
    // Passing through a double would lose digits and the trailing zero here, and the next number,
    // 1e400, is beyond a double's range.
    EXPECT_EQ(Marshal(Number("123456789012345678901234567890.50")), "123456789012345678901234567890.50");
    EXPECT_EQ(Marshal(Number("1e400")), "1e400");
    EXPECT_EQ(Marshal(Number()), "0");
    for (const char* bad : {"01", "1.", "+1", " 1", "0x10", "1e"}) {
        EXPECT_THROW(Marshal(Number(bad)), Error) << bad;
    }
}

TEST(JsonWriter, PutsSeparatorsForHandBuiltOutput) {
    std::string out;
    Writer w(out);
    w.BeginObject();
    w.Key("a<");
    w.BeginArray();
    // No comma comes before this 1, because BeginArray cleared the flag; the object after it gets
    // one, because Int set it.
    w.Int(1);
    w.BeginObject();
    w.EndObject();
    w.Null();
    w.EndArray();
    w.Key("b");
    w.Raw(R"({"x":[]})");
    w.Key("c");
    w.Bool(false);
    w.EndObject();
    EXPECT_EQ(out, R"({"a\u003c":[1,{},null],"b":{"x":[]},"c":false})");
}

TEST(JsonWriter, RefusesCallsThatCannotBeJsonInDebugBuilds) {
#ifdef NDEBUG
    // Track does nothing under NDEBUG, so the calls below would be accepted and reported as
    // failures. The skip returns from the test.
    GTEST_SKIP() << "checked in debug builds only";
#endif
    struct Case {
        const char* want;
        std::function<void(Writer&)> calls;
    };
    // In each row the last call is the one that must throw. The comma operator runs the calls from
    // left to right. In the second "value where a key belongs" row, Null completes the key "a", so
    // BeginArray finds the object waiting for another key.
    const Case cases[] = {
        {"an object closed as an array", [](Writer& w) { w.BeginObject(), w.EndArray(); }},
        {"an array closed as an object", [](Writer& w) { w.BeginArray(), w.EndObject(); }},
        {"a value where a key belongs", [](Writer& w) { w.BeginObject(), w.Int(1); }},
        {"a value where a key belongs",
         [](Writer& w) { w.BeginObject(), w.Key("a"), w.Null(), w.BeginArray(); }},
        {"a key outside an object", [](Writer& w) { w.PlainKey("a"); }},
        {"a key inside an array", [](Writer& w) { w.BeginArray(), w.Key("a"); }},
        {"a key where its value belongs", [](Writer& w) { w.BeginObject(), w.Key("a"), w.Key("b"); }},
        {"a key without its value", [](Writer& w) { w.BeginObject(), w.Key("a"), w.EndObject(); }},
        {"a close with nothing open", [](Writer& w) { w.EndArray(); }},
        {"a second value at the top level", [](Writer& w) { w.BeginArray(), w.EndArray(), w.String("x"); }},
    };
    for (const Case& c : cases) {
        std::string out;
        Writer w(out);
        try {
            c.calls(w);
            ADD_FAILURE() << "accepted: " << c.want << " (" << out << ")";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.Text(), std::string("json writer: ") + c.want);
        }
    }
}

TEST(JsonWriter, GenericValuesWriteKeysSortedUnlessAskedToKeepOrder) {
    // Byte order puts M (0x4D) before a (0x61). The nested object is sorted as well, while the
    // array keeps its order and 2.50 its zero.
    Value v = Parse(R"({"z":1,"a":{"y":[true,null,"s"],"b":2.50},"M":"x"})");
    EXPECT_EQ(Marshal(v), R"({"M":"x","a":{"b":2.50,"y":[true,null,"s"]},"z":1})");
    EXPECT_EQ(Marshal(v, {.keepValueKeyOrder = true}),
              R"({"z":1,"a":{"y":[true,null,"s"],"b":2.50},"M":"x"})");
}

}  // namespace
}  // namespace qv::base::json
