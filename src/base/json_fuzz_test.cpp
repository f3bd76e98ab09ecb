/*
 * Drives the JSON writer, tokenizer, parser, compactor and typed decoder with random records and
 * random bytes drawn from fixed seeds. Gen takes every choice from one generator, so the data
 * depends on the seed and on the order of the draws; adding or moving a draw changes what the
 * later ones return. One test writes records and reads them back until the text stops changing,
 * the other feeds mostly broken text and lets only the layer's own Error pass.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::base::json {
namespace {

// Fields marked OmitEmpty sit next to unmarked ones, so both kinds go through the round trip.
struct FuzzLeaf {
    std::string S;
    int64_t I = 0;
    double D = 0;
    bool B = false;
    std::optional<int64_t> O;
    // The text 0 is a valid JSON number, so a leaf left at its defaults can still be written.
    Number N{"0"};
};
QV_JSON_FIELDS(FuzzLeaf, (S, "s"), (I, "i", OmitEmpty), (D, "d"), (B, "b", OmitEmpty), (O, "o", OmitEmpty),
               (N, "n"))
QV_JSON_DEFINE(FuzzLeaf)

struct FuzzNode {
    std::vector<FuzzLeaf> Leaves;
    std::map<std::string, FuzzLeaf> ByName;
    std::optional<std::vector<std::string>> Names;
    Tri<std::string> T;
    Value Any;
    Raw R;
};
QV_JSON_FIELDS(FuzzNode, (Leaves, "leaves"), (ByName, "byName", OmitEmpty), (Names, "names"), (T, "t"),
               (Any, "any"), (R, "r"))
QV_JSON_DEFINE(FuzzNode)

class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}

    // The bounds are inclusive, so the result runs from 0 to n - 1. n must be at least 1: for 0
    // the upper bound would wrap to the largest size_t.
    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }

    // Text mixing plain ASCII, characters the writer escapes, multi-byte
    // characters and, when allowed, invalid bytes.
    std::string Text(bool allowInvalid) {
        // The zero byte needs the counted constructor, since a plain literal would end at it and
        // give an empty string. The last piece is six ordinary characters starting with a
        // backslash; it must come back as those six and not as the letter A.
        static const std::vector<std::string> pieces = {
            "a",      "Z",      " ",      "\"", "\\", "/",
            "<",      ">",      "&",      "\n", "\t", std::string(1, '\0'),
            "\x1f",   "\x7f",   "é",      "€",  "😀", "\u2028",
            "\u2029", "\uFFFD", "\\u0041"};
        std::string s;
        for (size_t n = Below(8); n > 0; --n) {
            if (allowInvalid && Chance(10)) {
                // Gives one byte from 0x80 to 0xFF. Two such draws in a row can still form a valid
                // character, so the text may be invalid but need not be.
                s += static_cast<char>(0x80 + Below(0x80));
            } else {
                s += pieces[Below(pieces.size())];
            }
        }
        return s;
    }

    double Double() {
        for (;;) {
            // Two 32-bit draws fill all 64 bits, so tiny, huge and negative values turn up, not
            // just numbers near 1.
            double d = std::bit_cast<double>(static_cast<uint64_t>(rng_()) << 32 | rng_());
            if (std::isfinite(d)) return Chance(50) ? d : std::round(d * 1000) / 1000;
        }
    }

    Number NumberText() {
        // The exact text must survive: 1e400 is beyond a double's range and the long decimal has
        // more digits than a double can hold.
        static const std::vector<std::string> texts = {"0",       "-0", "1e400", "12345678901234567890123.50",
                                                       "-1.5E-7", "3"};
        return Number(texts[Below(texts.size())]);
    }

    Value AnyValue(int depth) {
        // At depth 0 only the five scalar cases can be drawn, which ends the recursion:
        // AnyValue(3) nests at most three containers.
        switch (Below(depth > 0 ? 7 : 5)) {
            case 0:
                return Value();
            case 1:
                return Value(Chance(50));
            case 2:
                return Value(NumberText());
            case 3:
                return Value(Text(false));
            case 4:
                // One 32-bit draw is never negative here; it lies between 0 and 4294967295.
                return Value(static_cast<int64_t>(rng_()));
            case 5: {
                Value v = Value(Value::Array{});
                for (size_t n = Below(4); n > 0; --n) v.Push(AnyValue(depth - 1));
                return v;
            }
            default: {
                Value v = Value(Value::Object{});
                for (size_t n = Below(4); n > 0; --n) v.Set(Text(false), AnyValue(depth - 1));
                return v;
            }
        }
    }

    FuzzLeaf Leaf(bool allowInvalid) {
        FuzzLeaf l;
        l.S = Text(allowInvalid);
        l.I = Chance(30) ? 0 : static_cast<int64_t>(static_cast<uint64_t>(rng_()) << 32 | rng_());
        l.D = Double();
        l.B = Chance(50);
        // A present 0 differs from an absent O, and the inner draw makes sure both occur.
        if (Chance(50)) l.O = Chance(30) ? 0 : static_cast<int64_t>(rng_());
        l.N = NumberText();
        return l;
    }

    FuzzNode Node(bool allowInvalid) {
        FuzzNode n;
        for (size_t i = Below(4); i > 0; --i) n.Leaves.push_back(Leaf(allowInvalid));
        // A repeated key overwrites the earlier leaf, so the map may end up smaller than the count
        // drawn.
        for (size_t i = Below(3); i > 0; --i) n.ByName[Text(allowInvalid)] = Leaf(allowInvalid);
        if (Chance(60)) {
            // Created before the loop, so that a count of 0 gives a present but empty list,
            // distinct from an absent one.
            n.Names.emplace();
            for (size_t i = Below(3); i > 0; --i) n.Names->push_back(Text(allowInvalid));
        }
        switch (Below(3)) {
            case 0:
                break;
            case 1:
                n.T.SetNull();
                break;
            default:
                n.T.Set(Text(allowInvalid));
                break;
        }
        n.Any = AnyValue(3);
        if (Chance(70)) n.R.text = Marshal(AnyValue(2));
        return n;
    }

    std::mt19937 rng_;
};

TEST(JsonFuzz, WriteReadWriteGivesTheSameBytes) {
    Gen gen(20240611);
    for (int i = 0; i < 400; ++i) {
        const bool allowInvalid = i % 2 == 1;
        FuzzNode n = gen.Node(allowInvalid);
        std::string first = Marshal(n);
        ASSERT_TRUE(Valid(first)) << first;
        ASSERT_TRUE(ValidUTF8(first)) << first;
        std::string second = Marshal(Decode<FuzzNode>(first));
        // Invalid bytes are written as \ufffd and read back as U+FFFD, which is
        // then written as itself: from the second pass on the bytes are fixed.
        std::string third = Marshal(Decode<FuzzNode>(second));
        EXPECT_EQ(second, third);
        if (!allowInvalid) {
            EXPECT_EQ(first, second);
        }
        // Compact drops white space between tokens, so equality shows that the writer put none
        // there.
        EXPECT_EQ(Compact(first), first);
    }
}

TEST(JsonFuzz, RandomBytesNeverBreakTheReaders) {
    Gen gen(7);
    const std::string alphabet = "{}[]\":,0123456789-+.eEtrufalsn \\u\n\xEF\xBB\xBF\xFF\xC3\xA9";
    // Two values in a row: the streaming tokenizer reads on into the second, while a reader with
    // ignoreTrailing stops after the first.
    const std::string seed =
        Marshal(gen.Node(true)) + R"( {"leaves":[{"s":"\ud800\udc00","d":1e-7}],"t":null,"r":[1,{"a":[]}]})";
    int decoded = 0;
    for (int i = 0; i < 6000; ++i) {
        std::string input;
        if (i % 2 == 0) {
            for (size_t n = gen.Below(48); n > 0; --n) {
                input +=
                    gen.Chance(85) ? alphabet[gen.Below(alphabet.size())] : static_cast<char>(gen.Below(256));
            }
        } else {
            input = seed;
            for (size_t n = 1 + gen.Below(4); n > 0; --n) {
                // The input cannot become empty here: at most four edits remove three bytes each,
                // and the seed is longer than twelve.
                size_t at = gen.Below(input.size());
                switch (gen.Below(3)) {
                    case 0:
                        input[at] = alphabet[gen.Below(alphabet.size())];
                        break;
                    case 1:
                        input.erase(at, 1 + gen.Below(3));
                        break;
                    default:
                        input.insert(at, 1, alphabet[gen.Below(alphabet.size())]);
                        break;
                }
            }
        }
        try {
            Tokenizer tz(input, {.maxDepth = 8, .stream = true});
            while (tz.Next().kind != TokenKind::End) {
            }
        } catch (const Error&) {
            // Refusals are expected; anything else fails the test.
        }
        try {
            Value v = Parse(input);
            EXPECT_EQ(Marshal(Parse(Marshal(v))), Marshal(v));
            ++decoded;
        } catch (const Error&) {
            // Expected for most random inputs.
        }
        try {
            // A failure skips the rest of the block, so the stricter decode sees only input the
            // lenient one accepted, and Compact only what both accepted.
            Decode<FuzzNode>(input, Lenient);
            Decode<FuzzNode>(
                input, DecodeOptions{.refuseDuplicateKeys = true, .refuseNull = true, .maxKeyBytes = 3});
            Compact(input, true);
        } catch (const Error&) {
            // Expected for most random inputs.
        }
    }
    // Without this the test could pass with every input refused and the round trip above never
    // completed.
    EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace qv::base::json
