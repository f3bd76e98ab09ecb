/*
 * Checks the tokenizer together with the helpers for unescaping, validating and compacting JSON
 * text. Tokens drains a tokenizer into a list of strings so that a whole stream can be compared at
 * once, while KindOf and the text lambda run it for the Error it throws. Expected failures are
 * pinned by kind, message or byte offset, so a change in how input is refused shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace qv::base::json {
namespace {

// Kinds and raw texts of every token, for comparing whole streams.
std::vector<std::string> Tokens(std::string_view input, const TokenizerOptions& options = {}) {
    Tokenizer tz(input, options);
    std::vector<std::string> out;
    for (Token t = tz.Next(); t.kind != TokenKind::End; t = tz.Next()) {
        switch (t.kind) {
            case TokenKind::BeginObject:
                out.push_back("{");
                break;
            case TokenKind::EndObject:
                out.push_back("}");
                break;
            case TokenKind::BeginArray:
                out.push_back("[");
                break;
            case TokenKind::EndArray:
                out.push_back("]");
                break;
            case TokenKind::Key:
                // The prefixes keep tokens with equal text apart: the string "1" gives str:1, as a
                // key it gives key:1, and the number gives plain 1.
                out.push_back("key:" + std::string(tz.Text(t)));
                break;
            case TokenKind::String:
                out.push_back("str:" + std::string(tz.Text(t)));
                break;
            default:
                out.push_back(std::string(tz.Text(t)));
                break;
        }
    }
    return out;
}

ErrorKind KindOf(std::string_view input, const TokenizerOptions& options = {}, size_t* offset = nullptr) {
    try {
        // The token list is dropped, since what matters here is the Error thrown on the way.
        Tokens(input, options);
    } catch (const Error& e) {
        if (offset != nullptr) *offset = e.Offset();
        return e.Kind();
    }
    // ADD_FAILURE records the failure but does not leave the function, so a value must still be
    // returned; Unsupported is not among the kinds Next() is declared to throw.
    ADD_FAILURE() << "no failure for " << input;
    return ErrorKind::Unsupported;
}

TEST(JsonTokenizer, StreamsTokensWithRawTextAndExactNumbers) {
    EXPECT_EQ(
        Tokens(" {\"a\" : [1, -0.5e+10, 123456789012345678901234567890], \"b\\n\":{}, "
               "\"c\":[true,false,null]} "),
        (std::vector<std::string>{"{", "key:a", "[", "1", "-0.5e+10", "123456789012345678901234567890", "]",
                                  "key:b\\n", "{", "}", "key:c", "[", "true", "false", "null", "]", "}"}));
    EXPECT_EQ(Tokens("\"x\""), (std::vector<std::string>{"str:x"}));
    EXPECT_EQ(Tokens("1 2 [3]", {.stream = true}), (std::vector<std::string>{"1", "2", "[", "3", "]"}));
}

TEST(JsonTokenizer, NumberFlags) {
    Tokenizer tz("[-1.5e3, 7]");
    // Steps over the opening bracket so that the next two tokens are the numbers.
    tz.Next();
    Token a = tz.Next();
    Token b = tz.Next();
    EXPECT_EQ(a.flags, kNegative | kFraction | kExponent);
    EXPECT_EQ(b.flags, 0);
}

TEST(JsonTokenizer, RefusesWhatIsNotJson) {
    struct Case {
        std::string input;
        ErrorKind kind;
        size_t offset;
    };
    // Offsets count bytes from zero and point at the offending byte, or at the input's size when
    // it ends too early. "tru" fails at 3, its length, while "01" reads 0 as a complete number and
    // reports the 1 at offset 1 as trailing data.
    const std::vector<Case> cases = {
        {"", ErrorKind::Empty, 0},
        {" \n\t", ErrorKind::Empty, 3},
        {"{", ErrorKind::Syntax, 1},
        {"{\"a\":1,}", ErrorKind::Syntax, 7},
        {"[1,]", ErrorKind::Syntax, 3},
        {"{\"a\" 1}", ErrorKind::Syntax, 5},
        {"{a:1}", ErrorKind::Syntax, 1},
        {"[1 2]", ErrorKind::Syntax, 3},
        {"01", ErrorKind::TrailingData, 1},
        {"-", ErrorKind::Syntax, 1},
        {"1.", ErrorKind::Syntax, 2},
        {"1.e5", ErrorKind::Syntax, 2},
        {"1e", ErrorKind::Syntax, 2},
        {"+1", ErrorKind::Syntax, 0},
        {".5", ErrorKind::Syntax, 0},
        {"tru", ErrorKind::Syntax, 3},
        {"trux", ErrorKind::Syntax, 3},
        {"nul", ErrorKind::Syntax, 3},
        {"\"a", ErrorKind::Syntax, 2},
        {"\"a\x01\"", ErrorKind::Syntax, 2},
        {"\"\\x\"", ErrorKind::Syntax, 2},
        {"\"\\u12g4\"", ErrorKind::Syntax, 5},
        {"'a'", ErrorKind::Syntax, 0},
        {"{} {}", ErrorKind::TrailingData, 3},
        {"[] x", ErrorKind::TrailingData, 3},
        {"\xEF\xBB\xBF{}", ErrorKind::Syntax, 0},
        {"NaN", ErrorKind::Syntax, 0},
    };
    for (const Case& c : cases) {
        size_t offset = 0;
        EXPECT_EQ(KindOf(c.input, {}, &offset), c.kind) << c.input;
        EXPECT_EQ(offset, c.offset) << c.input;
    }
}

TEST(JsonTokenizer, SyntaxTextsNameTheCharacterAndPlace) {
    auto text = [](std::string_view input) {
        try {
            Tokens(input);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        // Input that is accepted yields an empty string, which matches none of the expected
        // messages.
        return std::string();
    };
    EXPECT_EQ(text("{\"a\":1,}"), "invalid character '}' looking for beginning of object key string");
    EXPECT_EQ(text("[1 2]"), "invalid character '2' after array element");
    EXPECT_EQ(text("{\"a\" 1}"), "invalid character '1' after object key");
    EXPECT_EQ(text("tru"), "unexpected end of JSON input");
    // Without a rule for byte order marks, the first byte 0xEF is an ordinary bad character and is
    // quoted as U+00EF.
    EXPECT_EQ(text("\xEF\xBB\xBF{}"), "invalid character 'ï' looking for beginning of value");
    EXPECT_EQ(text("{} x"), "invalid character 'x' after top-level value");
}

TEST(JsonTokenizer, ByteOrderMarkRules) {
    EXPECT_EQ(KindOf("\xEF\xBB\xBF{}", {.bom = BomRule::Refuse}), ErrorKind::Bom);
    EXPECT_EQ(Tokens("\xEF\xBB\xBF{}", {.bom = BomRule::Skip}), (std::vector<std::string>{"{", "}"}));
}

TEST(JsonTokenizer, DepthIsBoundedWithoutRecursion) {
    auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_EQ(Tokens(nested(16), {.maxDepth = 16}).size(), 32u);
    size_t offset = 0;
    // The limit of 16 is reached by offsets 0 to 15, so the 17th bracket at offset 16 is the one
    // refused.
    EXPECT_EQ(KindOf(nested(17), {.maxDepth = 16}, &offset), ErrorKind::TooDeep);
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(KindOf(std::string(200'000, '['), {}), ErrorKind::TooDeep);
    // With the limit raised above the nesting, all 200,000 brackets open and the failure becomes
    // the missing rest of the input.
    EXPECT_EQ(KindOf(std::string(200'000, '['), {.maxDepth = 400'000}), ErrorKind::Syntax);
}

TEST(JsonTokenizer, UnescapesWithReplacementCharacters) {
    struct Case {
        std::string raw;
        std::string want;
    };
    const std::vector<Case> cases = {
        {R"(plain)", "plain"},
        {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
        {R"(\u00e9\u20AC)", "é€"},
        {R"(\ud83d\ude00)", "😀"},
        {R"(\ud83d)", "\uFFFD"},
        {R"(\ude00x)", "\uFFFDx"},
        {R"(\ud83d\u0041)", "\uFFFDA"},
        {R"(\ud83d\ud83d\ude00)", "\uFFFD😀"},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xE2\x82", "\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"ñ€😀", "ñ€😀"},
    };
    for (const Case& c : cases) {
        // The tokenizer keeps a view of its input, so the quoted text needs a named string that
        // outlives it.
        std::string doc = "\"" + c.raw + "\"";
        Tokenizer tz(doc);
        Token t = tz.Next();
        EXPECT_EQ(Unescape(tz.Text(t), t.flags), c.want) << c.raw;
    }
}

TEST(JsonTokenizer, ValidAndCompact) {
    EXPECT_TRUE(Valid(" {\"a\": [1, 2]} "));
    EXPECT_FALSE(Valid("{\"a\": [1, 2]"));
    EXPECT_FALSE(Valid("1 2"));
    EXPECT_FALSE(Valid(""));
    EXPECT_EQ(Compact(" { \"a\" : [ 1 , 2.50 , \"x y\\u0041\" ] , \"b\" : { } , \"c\":[ ] } "),
              R"({"a":[1,2.50,"x y\u0041"],"b":{},"c":[]})");
    EXPECT_EQ(Compact(R"(["<a>&b", "\\<"])", true), R"(["\u003ca\u003e\u0026b","\\\u003c"])");
    EXPECT_EQ(Compact("\"\xE2\x80\xA8\xE2\x80\xA9\"", true), R"("\u2028\u2029")");
    EXPECT_THROW(Compact("[1] 2"), Error);
}

}  // namespace
}  // namespace qv::base::json
