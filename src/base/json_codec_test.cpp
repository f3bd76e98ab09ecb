/*
 * Checks a JSON layer by binding small structs to keys and comparing exact output text, decoded
 * values and errors. QV_JSON_FIELDS ties struct members to keys and policies, and QV_JSON_DEFINE
 * follows once the codecs of the field types are declared. Input then goes through Marshal,
 * Decode, DecodeInto or Parse, often from a table of cases. Refused input goes through FailureOf,
 * which hands back the thrown Error so that its kind, path, key or offset can be compared. The
 * tests share these structs but no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace qv::base::json {
namespace {

struct Golden {
    std::string A;
    std::map<std::string, int64_t> M;
};
QV_JSON_FIELDS(Golden, (A, "a"), (M, "m"))
QV_JSON_DEFINE(Golden)

struct Inner {
    std::string Name;
    int64_t Qty = 0;
};
QV_JSON_FIELDS(Inner, (Name, "name"), (Qty, "qty"))
QV_JSON_DEFINE(Inner)

struct Policies {
    // With no policy an unset optional is written as null, whatever it would hold, while the plain
    // vector below is written as [] because it has no unset state.
    std::optional<int64_t> Opt;
    std::optional<std::vector<std::string>> List;
    std::optional<std::map<std::string, int>> Map;
    std::vector<int> Plain;
    std::string OmitS;
    int64_t OmitI = 0;
    bool OmitB = false;
    double OmitD = 0;
    std::optional<int64_t> OmitOpt;
    std::vector<int> OmitList;
    std::map<std::string, int> OmitMap;
    // NeverNull writes an unset optional as an empty container of its own shape, [] here and {}
    // for the map, so null never appears under these keys.
    std::optional<std::vector<int>> NeverList;
    std::optional<std::map<std::string, int>> NeverMap;
    // Left out of the field list below, so it has no key and stays out of the output even when it
    // is set.
    std::string Hidden;
};
// The order of this list is the order of the keys in the output, so moving an entry changes the
// exact texts that WritesEachPolicy expects.
QV_JSON_FIELDS(Policies, (Opt, "opt"), (List, "list"), (Map, "map"), (Plain, "plain"),
               (OmitS, "s", OmitEmpty), (OmitI, "i", OmitEmpty), (OmitB, "b", OmitEmpty),
               (OmitD, "d", OmitEmpty), (OmitOpt, "o", OmitEmpty), (OmitList, "l", OmitEmpty),
               (OmitMap, "m", OmitEmpty), (NeverList, "nl", NeverNull), (NeverMap, "nm", NeverNull))
QV_JSON_DEFINE(Policies)

struct Stamp {
    std::string By;
    int64_t At = 0;
};
QV_JSON_FIELDS(Stamp, (By, "by"), (At, "at", OmitEmpty))
QV_JSON_DEFINE(Stamp)

struct Extra {
    std::string Note;
};
QV_JSON_FIELDS(Extra, (Note, "note"))
QV_JSON_DEFINE(Extra)

struct Doc {
    std::string Id;
    Stamp Created;
    std::optional<Extra> More;
    std::string Tail;
};
// A Lifted field has no key of its own: the keys of its struct appear in the parent's object, at
// the field's place in this list, here between id and tail.
QV_JSON_FIELDS(Doc, (Id, "id"), (Created, Lifted), (More, Lifted), (Tail, "tail"))
QV_JSON_DEFINE(Doc)

struct Line {
    std::string Sku;
    int64_t Qty = 0;
    int Small = 0;
    double Price = 0;
    bool Gift = false;
    std::vector<std::string> Tags;
    std::vector<bool> Bits;
    Inner Sub;
};
QV_JSON_FIELDS(Line, (Sku, "sku"), (Qty, "qty"), (Small, "small"), (Price, "price"), (Gift, "gift"),
               (Tags, "tags"), (Bits, "bits"), (Sub, "sub"))
QV_JSON_DEFINE(Line)

struct Order {
    std::string Id;
    std::vector<Line> Lines;
    std::map<std::string, Line> ByKey;
    std::optional<int64_t> Folio;
};
QV_JSON_FIELDS(Order, (Id, "id"), (Lines, "lines"), (ByKey, "byKey"), (Folio, "folio"))
QV_JSON_DEFINE(Order)

struct Keys {
    std::string Lower;
    std::string Upper;
    std::string UserId;
};
// Two keys that differ only in case are declared on purpose. Their order counts: an input key NAME
// matches neither exactly and goes to the first one declared, Lower.
QV_JSON_FIELDS(Keys, (Lower, "name"), (Upper, "Name"), (UserId, "userId"))
QV_JSON_DEFINE(Keys)

struct Nulls {
    // The members start with values that differ from what clearing would give, so the test can
    // tell a null that was ignored from a null that reset the field.
    std::string S = "keep";
    int64_t I = 7;
    Inner R{"r", 1};
    std::optional<int64_t> O = 5;
    std::vector<int> V{1};
    std::map<std::string, int> M{{"a", 1}};
    Tri<int64_t> T;
    Value X = Value(1);
    Raw J{"1"};
};
QV_JSON_FIELDS(Nulls, (S, "s"), (I, "i"), (R, "r"), (O, "o"), (V, "v"), (M, "m"), (T, "t"), (X, "x"),
               (J, "j"))
QV_JSON_DEFINE(Nulls)

struct Exact {
    Number N;
    Raw Data;
    Tri<std::string> Name;
    Value Any;
};
QV_JSON_FIELDS(Exact, (N, "n"), (Data, "data"), (Name, "name"), (Any, "any"))
QV_JSON_DEFINE(Exact)

struct Empty {};
QV_JSON_FIELDS(Empty)
QV_JSON_DEFINE(Empty)

enum class Color { Red, Blue };
struct Paint {
    Color Main = Color::Red;
    Color Trim = Color::Red;
};
QV_JSON_FIELDS(Paint, (Main, "main"), (Trim, "trim", OmitEmpty))

}  // namespace

// A type with its own form: an enumeration of our own written as text.
template <>
struct Codec<Color> {
    static void Write(Writer& w, Color c) { w.String(c == Color::Red ? "red" : "blue"); }
    // Reads one token as a colour and leaves c unchanged when the text is not known. The path is
    // passed on so that the error can name the field, as in main for green.
    static void Read(Reader& r, Color& c, const PathNode* path) {
        const Token& t = r.Peek();
        std::string text;
        // A token that is not a string leaves text empty, which then fails the same check as an
        // unknown word.
        if (t.kind == TokenKind::String) r.ReadString(t, text);
        // FailType has to leave by throwing: the assignment below takes whatever is not red for
        // blue, so green would otherwise be stored as Blue.
        if (text != "red" && text != "blue") r.FailType(t, "color", path);
        r.Take();
        c = text == "red" ? Color::Red : Color::Blue;
    }
    // OmitEmpty on Trim relies on this. Red counts as empty and drops the key, while Main has no
    // such policy and is written even when Red.
    static bool IsEmpty(Color c) { return c == Color::Red; }
};

namespace {

// After Codec<Color>, which its fields need.
QV_JSON_DEFINE(Paint)

template <class T>
Error FailureOf(std::string_view input, const DecodeOptions& options = Strict) {
    // Only the JSON Error is caught. An exception of another type passes through and fails the
    // calling test by itself.
    try {
        Decode<T>(input, options);
    } catch (const Error& e) {
        return e;
    }
    // ADD_FAILURE records the failure but does not leave the function, so an Error must still be
    // returned for the caller's own checks.
    ADD_FAILURE() << "decoded without failure: " << input;
    return Error(ErrorKind::Unsupported, "none", 0);
}

TEST(JsonRecords, WritesEscapedTextAndSortedMapKeys) {
    Golden g{"<b>&", {{"z", 1}, {"a", 2}}};
    EXPECT_EQ(Marshal(g), R"({"a":"\u003cb\u003e\u0026","m":{"a":2,"z":1}})");
    EXPECT_EQ(Marshal(Decode<Golden>(Marshal(g))), Marshal(g));
}

TEST(JsonRecords, WritesEachPolicy) {
    struct Case {
        const char* name;
        std::function<void(Policies&)> set;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"zero values", [](Policies&) {},
         R"({"opt":null,"list":null,"map":null,"plain":[],"nl":[],"nm":{}})"},
        {"present empties",
         [](Policies& p) {
             p.Opt = 0;
             p.List.emplace();
             p.Map.emplace();
             // For an optional, OmitEmpty asks whether a value is present, not whether it is zero.
             // So o is written as 0 here, while the plain OmitI, also 0, is dropped.
             p.OmitOpt = 0;
             p.NeverList.emplace();
             p.NeverMap.emplace();
             p.Hidden = "never written";
         },
         R"({"opt":0,"list":[],"map":{},"plain":[],"o":0,"nl":[],"nm":{}})"},
        {"filled",
         [](Policies& p) {
             p.List = {{"x"}};
             p.Plain = {1};
             p.OmitS = "s";
             p.OmitI = -1;
             p.OmitB = true;
             p.OmitD = 0.5;
             p.OmitOpt = 9;
             p.OmitList = {2};
             p.OmitMap = {{"k", 3}};
             p.NeverList = {{4}};
             p.NeverMap = {{{"q", 5}}};
         },
         R"({"opt":null,"list":["x"],"map":null,"plain":[1],"s":"s","i":-1,"b":true,"d":0.5,"o":9,"l":[2],)"
         R"("m":{"k":3},"nl":[4],"nm":{"q":5}})"},
    };
    for (const Case& c : cases) {
        Policies p;
        c.set(p);
        EXPECT_EQ(Marshal(p), c.want) << c.name;
    }
}

TEST(JsonRecords, LiftedFieldsSitAtTheTopLevel) {
    // At is 0 and marked OmitEmpty, so at is dropped, and the unset More adds nothing at all, not
    // even a null.
    Doc d{"d1", {"ann", 0}, std::nullopt, "t"};
    EXPECT_EQ(Marshal(d), R"({"id":"d1","by":"ann","tail":"t"})");
    d.More = Extra{"n"};
    d.Created.At = 5;
    EXPECT_EQ(Marshal(d), R"({"id":"d1","by":"ann","at":5,"note":"n","tail":"t"})");

    // Lifted keys match without case like others, so BY reaches Created.By. The key note is what
    // brings More into being; in the input with only id and at, it stays unset.
    Doc back = Decode<Doc>(R"({"id":"d1","BY":"bo","note":"x"})");
    EXPECT_EQ(back.Created.By, "bo");
    ASSERT_TRUE(back.More.has_value());
    EXPECT_EQ(back.More->Note, "x");
    EXPECT_FALSE(Decode<Doc>(R"({"id":"d1","at":1})").More.has_value());
    // The member name Created is not a key, so an object under created is refused as unknown.
    EXPECT_EQ(FailureOf<Doc>(R"({"id":"d1","created":{}})").Key(), "created");
}

TEST(JsonRecords, CustomCodecs) {
    EXPECT_EQ(Marshal(Paint{Color::Blue, Color::Red}), R"({"main":"blue"})");
    EXPECT_EQ(Decode<Paint>(R"({"main":"blue","trim":"blue"})").Trim, Color::Blue);
    Error e = FailureOf<Paint>(R"({"main":"green"})");
    EXPECT_EQ(e.Expected(), "color");
    EXPECT_EQ(e.PathText(), "main");
}

TEST(JsonDecode, ReportsTheFirstTypeErrorWithPathAndTypeWords) {
    struct Case {
        std::string input;
        std::string path;
        std::string expected;
        std::string got;
    };
    // Integers are judged by how they are written as well as by range: 1e3 is refused for int64
    // although it equals 1000, and 9223372036854775808 is one past the largest int64. The first
    // bad value in the input is reported, so folio comes before id although id is declared first.
    // An empty path means the document itself. A dot inside a map key is not marked, so k.1 looks
    // like two steps.
    const std::vector<Case> cases = {
        {R"({"lines":[{"qty":"2"}]})", "lines[0].qty", "int64", "string"},
        {R"({"lines":[{},{"qty":1.5}]})", "lines[1].qty", "int64", "number"},
        {R"({"lines":[{"qty":1e3}]})", "lines[0].qty", "int64", "number"},
        {R"({"lines":[{"qty":9223372036854775808}]})", "lines[0].qty", "int64", "number"},
        {R"({"lines":[{"small":2147483648}]})", "lines[0].small", "int", "number"},
        {R"({"lines":[{"price":1e400}]})", "lines[0].price", "float64", "number"},
        {R"({"lines":[{"price":"1"}]})", "lines[0].price", "float64", "string"},
        {R"({"lines":[{"gift":1}]})", "lines[0].gift", "bool", "number"},
        {R"({"lines":[{"bits":[true,0]}]})", "lines[0].bits[1]", "bool", "number"},
        {R"({"lines":[{"tags":"x"}]})", "lines[0].tags", "array", "string"},
        {R"({"lines":[{"tags":[1]}]})", "lines[0].tags[0]", "string", "number"},
        {R"({"lines":{}})", "lines", "array", "object"},
        {R"({"byKey":{"k.1":{"sub":[]}}})", "byKey.k.1.sub", "object", "array"},
        {R"({"folio":"1"})", "folio", "int64", "string"},
        {R"({"folio":true,"id":1})", "folio", "int64", "bool"},
        {R"([])", "", "object", "array"},
        {R"("x")", "", "object", "string"},
    };
    for (const Case& c : cases) {
        Error e = FailureOf<Order>(c.input);
        EXPECT_EQ(e.Kind(), ErrorKind::Type) << c.input;
        EXPECT_EQ(e.PathText(), c.path) << c.input;
        EXPECT_EQ(e.Expected(), c.expected) << c.input;
        EXPECT_EQ(e.Got(), c.got) << c.input;
    }
    Error e = FailureOf<Order>(R"({"lines":[{},{"sub":{"qty":"1"}}]})");
    EXPECT_EQ(e.PathText(PathStyle::Dots), "lines.1.sub.qty");
    // Only the Dots style escapes keys: / becomes ~1 and ~ becomes ~0. Brackets leaves a/b as it
    // is.
    EXPECT_EQ(FormatPath({{.key = "a/b"}, {.key = "~x"}}, PathStyle::Dots), "a~1b.~0x");
    EXPECT_EQ(FormatPath({{.key = "a/b"}}, PathStyle::Brackets), "a/b");
    EXPECT_EQ(e.PathText(PathStyle::Keys), "lines.sub.qty");
    // The offset counts bytes from zero to the start of the refused value. The text before it is
    // 27 bytes long, so 27 is the place of the opening quote of "1".
    EXPECT_EQ(e.Offset(), std::string(R"({"lines":[{},{"sub":{"qty":)").size());
    EXPECT_EQ(FailureOf<Order>(R"({"byKey":{"k":[]}})").Record(), "Line");
}

TEST(JsonDecode, ReadsNumbersIntoTheirTypes) {
    // Too small is not an error: 1e-400 becomes 0, whereas 1e400 in the table above is refused.
    // The int and int64 values sit exactly on their limits, and -0 is accepted as the integer 0.
    Order o = Decode<Order>(
        R"({"lines":[{"qty":-0,"price":1e-400,"small":-2147483648},{"qty":9223372036854775807,"price":-1.5E2}]})");
    EXPECT_EQ(o.Lines[0].Qty, 0);
    EXPECT_EQ(o.Lines[0].Price, 0);
    EXPECT_EQ(o.Lines[0].Small, -2147483648);
    EXPECT_EQ(o.Lines[1].Qty, 9223372036854775807);
    EXPECT_EQ(o.Lines[1].Price, -150);
}

TEST(JsonDecode, RefusesInAFixedOrder) {
    struct Case {
        std::string input;
        ErrorKind kind;
    };
    // A syntax error inside the document wins over a binding error that stands earlier, as with
    // zzz before the broken id. Binding errors follow input order, so swapping id and zzz changes
    // the kind. Data after the document is reported last, and only when the document itself could
    // be bound.
    const std::vector<Case> cases = {
        {R"({"zzz":1,"id":})", ErrorKind::Syntax},
        {R"({"zzz":1,"id":"a")", ErrorKind::Syntax},
        {R"({"zzz":1} x)", ErrorKind::UnknownKey},
        {R"({"id":1,"zzz":1})", ErrorKind::Type},
        {R"({"zzz":1,"id":1})", ErrorKind::UnknownKey},
        {R"({"id":1} x)", ErrorKind::Type},
        {R"({"id":"a"} x)", ErrorKind::TrailingData},
        {R"({"id":"a"} {)", ErrorKind::TrailingData},
        {"", ErrorKind::Empty},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureOf<Order>(c.input).Kind(), c.kind) << c.input;
    Error unknown = FailureOf<Order>(R"({"lines":[{"sku":"a","Color":1}]})");
    EXPECT_EQ(unknown.Key(), "Color");
    EXPECT_EQ(unknown.PathText(), "lines[0].Color");
}

TEST(JsonDecode, MatchesKeysExactlyThenWithoutCase) {
    struct Case {
        std::string input;
        Keys want;
    };
    const std::vector<Case> cases = {
        {R"({"NAME":"a"})", {"a", "", ""}},
        {R"({"Name":"b"})", {"", "b", ""}},
        {R"({"name":"c","Name":"d"})", {"c", "d", ""}},
        {R"({"USERID":"x"})", {"", "", "x"}},
        {R"({"user\u0049d":"e"})", {"", "", "e"}},
        {R"({"userid":"1","userId":"2"})", {"", "", "2"}},
        {R"({"userId":"2","userid":"1"})", {"", "", "1"}},
    };
    for (const Case& c : cases) {
        Keys k = Decode<Keys>(c.input);
        EXPECT_EQ(k.Lower, c.want.Lower) << c.input;
        EXPECT_EQ(k.Upper, c.want.Upper) << c.input;
        EXPECT_EQ(k.UserId, c.want.UserId) << c.input;
    }
    // With exactCase a key that differs only in case is refused, but the error still carries the
    // declared spelling. A key with no such near match leaves KnownKey empty.
    Error e = FailureOf<Keys>(R"({"USERID":"x"})", {.exactCase = true});
    EXPECT_EQ(e.Kind(), ErrorKind::UnknownKey);
    EXPECT_EQ(e.Key(), "USERID");
    EXPECT_EQ(e.KnownKey(), "userId");
    EXPECT_EQ(FailureOf<Keys>(R"({"other":"x"})", {.exactCase = true}).KnownKey(), "");
}

TEST(JsonDecode, NullClearsOptionalsAndContainersOnly) {
    Nulls n;
    // Decodes into an existing object, so what null leaves alone stays visible. Text, integer and
    // record keep their values, the optional, vector and map are emptied, and Tri, Value and Raw
    // store the null itself.
    DecodeInto(R"({"s":null,"i":null,"r":null,"o":null,"v":null,"m":null,"t":null,"x":null,"j":null})", n);
    EXPECT_EQ(n.S, "keep");
    EXPECT_EQ(n.I, 7);
    EXPECT_EQ(n.R.Name, "r");
    EXPECT_FALSE(n.O.has_value());
    EXPECT_TRUE(n.V.empty());
    EXPECT_TRUE(n.M.empty());
    EXPECT_TRUE(n.T.IsNull());
    EXPECT_TRUE(n.X.IsNull());
    EXPECT_EQ(n.J.text, "null");

    // Tri keeps three states apart: a missing key is absent, null is null, and 0 is a value. A
    // plain optional would merge the first two.
    EXPECT_TRUE(Decode<Nulls>("{}").T.IsAbsent());
    EXPECT_EQ(Decode<Nulls>(R"({"t":0})").T, (Tri<int64_t>{TriState::Value, 0}));
    EXPECT_EQ(Decode<Order>("null").Id, "");
}

TEST(JsonDecode, LenientBinderIgnoresUnknownKeysEmptyBodiesAndTrailingData) {
    EXPECT_EQ(Decode<Order>(R"({"unknown":{"deep":[1,{"x":2}]},"ID":"x"})", Lenient).Id, "x");
    EXPECT_EQ(Decode<Order>("", Lenient).Id, "");
    EXPECT_EQ(Decode<Order>(" \r\n", Lenient).Id, "");
    EXPECT_EQ(Decode<Order>(R"({"id":"x"} garbage)", Lenient).Id, "x");
    // Lenient does not loosen types or syntax: a number for a text and a trailing comma still
    // fail.
    EXPECT_EQ(FailureOf<Order>(R"({"id":1})", Lenient).Kind(), ErrorKind::Type);
    EXPECT_EQ(FailureOf<Order>(R"({"id":"x",})", Lenient).Kind(), ErrorKind::Syntax);
}

TEST(JsonDecode, DocumentRulesAndTokenBudget) {
    struct Case {
        std::string input;
        DecodeOptions options;
        // In this table Unsupported marks input that must be accepted. The loop then only checks
        // that Parse does not throw, and path and key are not looked at.
        ErrorKind kind;
        std::string path;
        std::string key;
    };
    // The token budget counts brackets, braces, keys and values but not commas or colons:
    // [1,{"a":2},"x"] has 8, so a limit of 7 refuses it. For a key that is too long the path stops
    // at the enclosing object, while for a duplicate it includes the key. The limit of 4 bytes
    // still admits four.
    const std::vector<Case> cases = {
        {R"({"a":{"b":1,"b":2}})", {.refuseDuplicateKeys = true}, ErrorKind::DuplicateKey, "a.b", "b"},
        {R"({"a":{"b":1},"c":{"b":2}})", {.refuseDuplicateKeys = true}, ErrorKind::Unsupported, "", ""},
        {R"({"x":[{"b":1},{"b\u0031":2,"b1":3}]})",
         {.refuseDuplicateKeys = true},
         ErrorKind::DuplicateKey,
         "x[1].b1",
         "b1"},
        {R"({"categories":["x",null]})", {.refuseNull = true}, ErrorKind::NullRefused, "categories[1]", ""},
        {R"({"id":null})", {.refuseNull = true}, ErrorKind::NullRefused, "id", ""},
        {R"({"a":{"toolong":1}})", {.maxKeyBytes = 4}, ErrorKind::KeyTooLong, "a", "toolong"},
        {R"({"a":{"four":1}})", {.maxKeyBytes = 4}, ErrorKind::Unsupported, "", ""},
        {"\xEF\xBB\xBF{}", {.bom = BomRule::Refuse}, ErrorKind::Bom, "", ""},
        {"[[[]]]", {.maxDepth = 2}, ErrorKind::TooDeep, "", ""},
        {R"({"a":1,"a":2,})", {.refuseDuplicateKeys = true}, ErrorKind::Syntax, "", ""},
        {R"([1,{"a":2},"x"])", {.maxTokens = 8}, ErrorKind::Unsupported, "", ""},
        {R"([1,{"a":2},"x"])", {.maxTokens = 7}, ErrorKind::TooManyTokens, "", ""},
        {"[1,2,3,", {.maxTokens = 3}, ErrorKind::TooManyTokens, "", ""},
    };
    for (const Case& c : cases) {
        if (c.kind == ErrorKind::Unsupported) {
            EXPECT_NO_THROW(Parse(c.input, c.options)) << c.input;
            continue;
        }
        Error e = FailureOf<Value>(c.input, c.options);
        EXPECT_EQ(e.Kind(), c.kind) << c.input;
        EXPECT_EQ(e.PathText(), c.path) << c.input;
        EXPECT_EQ(e.Key(), c.key) << c.input;
    }
}

TEST(JsonDecode, KeepsExactNumbersRawJsonAndGenericValues) {
    Exact x = Decode<Exact>(
        R"({"n":12345678901234567890.50,"data": { "a" : [1, 2.0, "s p"] } ,"name":null,"any":{"b":1e999,"a":[]}})");
    // The text of the number is kept, since a double would lose digits and the final zero. Raw
    // drops the spaces between tokens but keeps 2.0 and the space inside the string.
    EXPECT_EQ(x.N.Text(), "12345678901234567890.50");
    EXPECT_EQ(x.Data.text, R"({"a":[1,2.0,"s p"]})");
    EXPECT_TRUE(x.Name.IsNull());
    ASSERT_TRUE(x.Any.IsObject());
    EXPECT_EQ(x.Any.AsObject()[0].key, "b");
    EXPECT_EQ(x.Any.Find("b")->AsNumber().Text(), "1e999");
    // A generic object keeps its keys in input order, b before a, but they are written sorted.
    EXPECT_EQ(Marshal(x), R"({"n":12345678901234567890.50,"data":{"a":[1,2.0,"s p"]},"name":null,)"
                          R"("any":{"a":[],"b":1e999}})");

    EXPECT_EQ(Decode<Exact>(R"({"n":"-12.5"})").N.Text(), "-12.5");
    EXPECT_EQ(FailureOf<Exact>(R"({"n":"12x"})").Expected(), "number");
    EXPECT_EQ(FailureOf<Exact>(R"({"n":true})").Kind(), ErrorKind::Type);
    EXPECT_EQ(Decode<Exact>(R"({"n":7})").N.Int64(), 7);
    EXPECT_EQ(Decode<Exact>(R"({"n":7.5})").N.Int64(), std::nullopt);

    // Without refuseDuplicateKeys a repeated key keeps its first place and takes the last value,
    // so b stays at index 0 and holds 3.
    Value v = Parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_EQ(v.AsObject().size(), 2u);
    EXPECT_EQ(v.AsObject()[0].key, "b");
    EXPECT_EQ(v.AsObject()[0].value.AsNumber().Text(), "3");
    EXPECT_EQ(Marshal(Decode<Empty>(" { } ")), "{}");
}

TEST(JsonDecode, DeepValuesAreReadUpToTheDepthLimit) {
    std::string deepest;
    // Opens one level less than the limit, objects and arrays in turn, and the inner [] adds the
    // last. A limit of 4 would give {"a":[{"a":[]}]}.
    for (size_t i = 1; i < kDefaultMaxDepth; ++i) deepest += i % 2 == 0 ? "[" : "{\"a\":";
    deepest += "[]";
    for (size_t i = kDefaultMaxDepth - 1; i >= 1; --i) deepest += i % 2 == 0 ? "]" : "}";
    EXPECT_EQ(Marshal(Parse(deepest)), deepest);
    EXPECT_EQ(FailureOf<Value>("[" + deepest + "]").Kind(), ErrorKind::TooDeep);
    // The third level is already an array where a Line should be, yet the fourth level makes the
    // whole input fail as too deep, so depth is reported before type.
    EXPECT_EQ(FailureOf<Order>(R"({"lines":[[[]]]})", {.maxDepth = 3}).Kind(), ErrorKind::TooDeep);
}

TEST(JsonDecode, TextsWithEscapesAndBrokenUtf8) {
    Golden g = Decode<Golden>("{\"a\":\"x\xFFy\\ud800\",\"m\":{\"\\u00e9\":1,\"a\\\"b\":2}}");
    EXPECT_EQ(g.A, "x\uFFFDy\uFFFD");
    EXPECT_EQ(Marshal(g), "{\"a\":\"x\uFFFDy\uFFFD\",\"m\":{\"a\\\"b\":2,\"é\":1}}");
    EXPECT_EQ(FailureOf<Empty>(R"({"x":1})").Kind(), ErrorKind::UnknownKey);
}

TEST(JsonDepth, WalkedWithoutRecursion) {
    Value deep;
    // Each round wraps the value in one more array, giving three levels around a null. A scalar
    // counts as depth 0, and the object added later makes four.
    for (int i = 0; i < 3; ++i) deep = Value(Value::Array{deep});
    EXPECT_TRUE(DepthWithin(deep, 3));
    EXPECT_FALSE(DepthWithin(deep, 2));
    EXPECT_TRUE(DepthWithin(Value(1), 0));
    Value obj;
    obj.Set("a", deep);
    EXPECT_FALSE(DepthWithin(obj, 3));
}

TEST(JsonValue, HoldsTextsOfAnyLengthAndCopiesApart) {
    for (size_t n : {0u, 1u, 22u, 23u, 24u, 100u}) {
        const std::string text(n, 'x');
        Value a(text);
        Value b = a;
        EXPECT_EQ(a.AsString(), text) << n;
        EXPECT_EQ(b, a) << n;
        b = Value(text + "y");
        EXPECT_EQ(a.AsString(), text) << n;
        Value c = std::move(b);
        // Stricter than the usual moved-from state: a moved Value must be null, not merely valid.
        EXPECT_TRUE(b.IsNull()) << n;  // NOLINT(bugprone-use-after-move): what a move leaves
        EXPECT_EQ(c.AsString(), text + "y") << n;
        // One digit more than n, so that the number has a digit even when n is 0.
        const Value number = Value::NumberText(std::string(n + 1, '7'));
        EXPECT_EQ(number.AsNumberText(), std::string(n + 1, '7')) << n;
        EXPECT_NE(number, Value(std::string(n + 1, '7'))) << "a number is not a text";
    }
    EXPECT_THROW(Value(true).AsString(), std::bad_variant_access);
    EXPECT_THROW(Value("1").AsNumberText(), std::bad_variant_access);
    EXPECT_EQ(Value(int64_t{-12}).AsNumber().Int64(), -12);
}

TEST(JsonValue, AnElementCanTakeItsParentsPlace) {
    Value v = Parse(R"({"a":[{"b":"a text longer than the in-place size"}]})");
    // The source lives inside the value being replaced, so the assignment must take the element
    // out before it releases the old contents.
    v = std::move(v.AsObject()[0].value.AsArray()[0]);
    EXPECT_EQ(Marshal(v), R"({"b":"a text longer than the in-place size"})");
    const Value copy = v;
    v = copy.AsObject()[0].value;
    EXPECT_EQ(v.AsString(), "a text longer than the in-place size");
    v = v;
    EXPECT_EQ(v.AsString(), "a text longer than the in-place size");
}

}  // namespace
}  // namespace qv::base::json
