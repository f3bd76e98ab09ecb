/*
 * Holds JSON as a tree of Value nodes, filled from Reader tokens and written back through Writer
 * calls. A Value keeps its kind beside storage whose live member depends on that kind, so Build
 * must run on a value that holds nothing, and Reset must run before the storage is filled again;
 * copying, moving and assignment rest on these two. Numbers stay text in the tree, and Number
 * converts such text to int64 or double on request. PackedText stores short texts in place and
 * longer ones on the heap.
 */
#include "base/json_value.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/int128.hpp"
#include "base/json_codec.hpp"

namespace qv::base::json {

namespace {

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// The power of ten of the leading digit of number text (12.5 -> 1, 0.03 -> -2),
// for telling an overflow from an underflow; -1 for zero.
long DecimalMagnitude(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    size_t intStart = i;
    while (i < s.size() && Digit(s[i])) ++i;
    size_t intEnd = i;
    long magnitude = -1;
    size_t firstNonZero = intStart;
    while (firstNonZero < intEnd && s[firstNonZero] == '0') ++firstNonZero;
    if (firstNonZero < intEnd) {
        // Leading zeros do not count: for 12.5 the integer part has two digits left, which gives
        // 1.
        magnitude = static_cast<long>(intEnd - firstNonZero) - 1;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && Digit(s[i])) ++i;
        }
    } else if (i < s.size() && s[i] == '.') {
        ++i;
        long zeros = 0;
        while (i < s.size() && s[i] == '0') {
            ++zeros;
            ++i;
        }
        // For 0.03 one zero follows the point, which gives -2. If no other digit follows the
        // zeros, the number is zero and magnitude stays at -1.
        if (i < s.size() && Digit(s[i])) magnitude = -(zeros + 1);
        while (i < s.size() && Digit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        long exponent = 0;
        while (i < s.size() && Digit(s[i])) {
            // Further digits are read but ignored once the exponent has nine of them, so it stays
            // below 1,000,000,000 and fits even a 32-bit long.
            if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

}  // namespace

// Reads text that must be a number from end to end; on failure `out` is left alone.
// std::from_chars reports overflow and underflow with the same error, so DecimalMagnitude decides:
// 1e400 has magnitude 400 and is refused, while -1e-400 has -400 and becomes -0.0.
bool ParseFloat(std::string_view text, double& out) {
    double v = 0;
    std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ptr != text.data() + text.size() || text.empty()) return false;
    if (r.ec == std::errc()) {
        out = v;
        return true;
    }
    if (r.ec != std::errc::result_out_of_range || DecimalMagnitude(text) >= 0) return false;
    out = text[0] == '-' ? -0.0 : 0.0;
    return true;
}

Number Number::Of(int64_t v) {
    // The longest int64 text is 20 characters with its sign. std::to_chars writes no terminator,
    // so the end comes from r.ptr.
    char buf[24];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    return Number(std::string(buf, r.ptr));
}

Number Number::Of(double v) {
    std::string text;
    AppendFloat(text, v);
    return Number(std::move(text));
}

std::optional<int64_t> Number::Int64() const {
    int64_t v = 0;
    // Goes by the spelling, not the value: 1.0 and 1e3 are refused here, though WholeInt64 accepts
    // both.
    if (text_.find_first_of(".eE") != std::string::npos || !ParseInteger(text_, v)) return std::nullopt;
    return v;
}

// Accepts any spelling of a whole number that fits, working on digits so that no double rounds it.
// For 12.50e1 the digits are 1250 and the scale is -2 + 1 = -1; moving the trailing zero into the
// scale leaves 125 with scale 0, so the result is 125.
std::optional<int64_t> Number::WholeInt64() const {
    const std::string_view s = text_;
    size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    // The significant digits, and the power of ten they are scaled by.
    std::string digits;
    int64_t scale = 0;
    const size_t intStart = i;
    while (i < s.size() && Digit(s[i])) digits += s[i++];
    // At least one digit is required here, and likewise after a point and after an exponent mark.
    if (i == intStart) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
        const size_t fracStart = ++i;
        while (i < s.size() && Digit(s[i])) {
            digits += s[i++];
            --scale;
        }
        if (i == fracStart) return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negativeExp = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativeExp = s[i++] == '-';
        const size_t expStart = i;
        int64_t exponent = 0;
        // Saturates far beyond any exponent that could still give a whole int64.
        while (i < s.size() && Digit(s[i])) {
            if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == expStart) return std::nullopt;
        scale += negativeExp ? -exponent : exponent;
    }
    if (i != s.size()) return std::nullopt;

    size_t first = digits.find_first_not_of('0');
    // Zero is settled before the scale is looked at, because 0.00 has a negative scale and is
    // still whole.
    if (first == std::string::npos) return 0;
    size_t last = digits.find_last_not_of('0');
    scale += static_cast<int64_t>(digits.size() - 1 - last);
    std::string_view significant = std::string_view(digits).substr(first, last - first + 1);
    // The last significant digit is not zero, so a negative scale leaves a fraction.
    if (scale < 0) return std::nullopt;
    // INT64_MAX has 19 digits, so anything longer cannot fit. The check also keeps the scaling
    // loop below to at most 18 turns and the product well within int128.
    if (static_cast<int64_t>(significant.size()) + scale > 19) return std::nullopt;
    int128 v = 0;
    for (char c : significant) v = v * 10 + (c - '0');
    for (int64_t k = 0; k < scale; ++k) v *= 10;
    // The sign is applied before the range check, so that INT64_MIN, whose magnitude exceeds
    // INT64_MAX, is accepted.
    if (negative) v = -v;
    if (v < INT64_MIN || v > INT64_MAX) return std::nullopt;
    return static_cast<int64_t>(v);
}

std::optional<double> Number::Float64() const {
    double v = 0;
    // IsNumberText comes first because std::from_chars also reads words such as inf and nan, which
    // ParseFloat alone would let through.
    if (!IsNumberText(text_) || !ParseFloat(text_, v)) return std::nullopt;
    return v;
}

PackedText::PackedText(std::string_view text) {
    // small_ tells how to read bytes_: it is either the length of text stored in place or kOnHeap,
    // in which case bytes_ holds the bytes of a Heap record with pointer and size.
    if (text.size() <= sizeof bytes_) {
        std::memcpy(bytes_, text.data(), text.size());
        small_ = static_cast<uint8_t>(text.size());
        return;
    }
    Heap h{new char[text.size()], text.size()};
    std::memcpy(h.data, text.data(), text.size());
    std::memcpy(bytes_, &h, sizeof h);
    small_ = kOnHeap;
}

void PackedText::Release() noexcept {
    if (small_ != kOnHeap) return;
    Heap h;
    std::memcpy(&h, bytes_, sizeof h);
    delete[] h.data;
    // Leaves an empty in-place text, so a second Release does not delete the same block again.
    small_ = 0;
}

template <class V>
void Value::Build(V&& other) {
    // Requires that this value holds no live member, since placement new would overwrite it
    // without destroying it. V carries whether `other` is an lvalue or an rvalue, so the same code
    // copies or moves the member.
    switch (other.kind_) {
        case Kind::Null:
            break;
        case Kind::Bool:
            b_ = other.b_;
            break;
        case Kind::Number:
        case Kind::String:
            new (&t_) PackedText(std::forward<V>(other).t_);
            break;
        case Kind::Array:
            new (&a_) Array(std::forward<V>(other).a_);
            break;
        case Kind::Object:
            new (&o_) Object(std::forward<V>(other).o_);
            break;
    }
    // Set last: if copying a member throws, the kind is still Null and claims nothing that was
    // never constructed.
    kind_ = other.kind_;
}

Value::Value(const Value& other) : kind_(Kind::Null) {
    Build(other);
}

Value::Value(Value&& other) noexcept : kind_(Kind::Null) {
    Build(std::move(other));
    other.Reset();  // NOLINT(bugprone-use-after-move): leaves the moved-from value null
}

Value& Value::operator=(const Value& other) {
    // The copy is finished before this value changes, so a failed allocation leaves it as it was.
    // The temporary then goes through move assignment.
    if (this != &other) *this = Value(other);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    // `other` may live inside this value (an element taking its parent's place).
    Value taken(std::move(other));
    Reset();
    Build(std::move(taken));
    return *this;
}

void Value::Reset() noexcept {
    switch (kind_) {
        case Kind::Null:
        case Kind::Bool:
            break;
        case Kind::Number:
        case Kind::String:
            t_.~PackedText();
            break;
        case Kind::Array:
            a_.~Array();
            break;
        case Kind::Object:
            o_.~Object();
            break;
    }
    // Marks the storage as empty, so that another Reset destroys nothing twice and Build may fill
    // it again.
    kind_ = Kind::Null;
}

bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::Null:
            return true;
        case Kind::Bool:
            return b_ == other.b_;
        case Kind::Number:
        case Kind::String:
            // Numbers are compared by their text, so 1 and 1.0 are not equal.
            return t_.View() == other.t_.View();
        case Kind::Array:
            return a_ == other.a_;
        case Kind::Object:
            return o_ == other.o_;
    }
    return false;
}

// Returns null for a missing key or a value that is not an object. The search runs from the back,
// so the last of repeated keys is found. The pointer leads into the object's own members and may
// dangle once they change.
const Value* Value::Find(std::string_view key) const {
    if (!IsObject()) return nullptr;
    const Object& members = AsObject();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

// A null value becomes an object first. A key already present keeps its place and gets the new
// value; otherwise the member is appended.
void Value::Set(std::string key, Value v) {
    if (IsNull()) *this = Object{};
    Object& members = AsObject();
    for (Member& m : members) {
        if (m.key == key) {
            m.value = std::move(v);
            return;
        }
    }
    members.push_back(Member{std::move(key), std::move(v)});
}

void Value::Push(Value v) {
    if (IsNull()) *this = Array{};
    AsArray().push_back(std::move(v));
}

void ReadJsonValue(Reader& r, Value& v) {
    // The container branches use t.length before taking another token, because t is only a
    // reference to what the reader handed out.
    const Token& t = r.Take();
    switch (t.kind) {
        case TokenKind::True:
        case TokenKind::False:
            v = Value(t.kind == TokenKind::True);
            return;
        case TokenKind::Number:
            v = Value::NumberText(r.Text(t));
            return;
        case TokenKind::String: {
            std::string s;
            r.ReadString(t, s);
            v = Value(s);
            return;
        }
        case TokenKind::BeginArray: {
            // The opening token carries the element count, so [1,2] creates two null values that
            // are filled in place. After exactly that many reads the next token is the closing
            // bracket, which Take consumes.
            Value::Array items(t.length);
            for (Value& item : items) ReadJsonValue(r, item);
            r.Take();
            v = Value(std::move(items));
            return;
        }
        case TokenKind::BeginObject: {
            // Of repeated keys the last value wins, in the place of the first.
            // Capacity is the key count, so the keys never move and the index may view them.
            Value::Object members;
            members.reserve(t.length);
            std::unordered_map<std::string_view, size_t> index;
            // Up to 16 keys are compared one by one; from 17 on a hash index avoids a scan of all
            // earlier members for each key.
            const bool indexed = t.length > 16;
            while (r.Peek().kind != TokenKind::EndObject) {
                std::string key;
                r.ReadString(r.Take(), key);
                Value item;
                ReadJsonValue(r, item);
                // The member count stands for "not found", as no member has that position.
                size_t found = members.size();
                if (indexed) {
                    auto it = index.find(key);
                    if (it != index.end()) found = it->second;
                } else {
                    for (size_t i = 0; i < members.size(); ++i) {
                        if (members[i].key == key) {
                            found = i;
                            break;
                        }
                    }
                }
                // For {"a":1,"b":2,"a":3} the third key is found at 0, so the result is a:3
                // followed by b:2.
                if (found < members.size()) {
                    members[found].value = std::move(item);
                    continue;
                }
                members.push_back(Member{std::move(key), std::move(item)});
                // The index must view the stored key: the local one has been moved from and ends
                // with this turn of the loop.
                if (indexed) index.emplace(members.back().key, members.size() - 1);
            }
            r.Take();
            v = Value(std::move(members));
            return;
        }
        default:
            v = Value();
            return;
    }
}

// Calls itself for each element or member value, so call depth grows with nesting; DepthWithin can
// measure a tree without recursion.
void WriteJsonValue(Writer& w, const Value& v) {
    switch (v.GetKind()) {
        case Value::Kind::Null:
            w.Null();
            return;
        case Value::Kind::Bool:
            w.Bool(v.AsBool());
            return;
        case Value::Kind::Number:
            w.Number(v.AsNumberText());
            return;
        case Value::Kind::String:
            w.String(v.AsString());
            return;
        case Value::Kind::Array:
            w.BeginArray();
            for (const Value& item : v.AsArray()) WriteJsonValue(w, item);
            w.EndArray();
            return;
        case Value::Kind::Object: {
            const Value::Object& members = v.AsObject();
            w.BeginObject();
            if (w.Options().keepValueKeyOrder) {
                for (const Member& m : members) {
                    w.Key(m.key);
                    WriteJsonValue(w, m.value);
                }
            } else {
                // Sorts pointers, so the value stays unchanged and no member is copied. Keys
                // compare byte by byte, which puts "Z" before "a", and the stable sort leaves
                // equal keys in their stored order.
                std::vector<const Member*> sorted;
                sorted.reserve(members.size());
                for (const Member& m : members) sorted.push_back(&m);
                std::stable_sort(sorted.begin(), sorted.end(),
                                 [](const Member* a, const Member* b) { return a->key < b->key; });
                for (const Member* m : sorted) {
                    w.Key(m->key);
                    WriteJsonValue(w, m->value);
                }
            }
            w.EndObject();
            return;
        }
    }
}

// Walks the tree with a heap-held list instead of recursion, so deep nesting cannot use up the
// call stack. A scalar needs depth 0 and even an empty container needs 1: with maxDepth 1, [1]
// passes, but in [[1]] the inner array reaches 2 and fails.
bool DepthWithin(const Value& v, size_t maxDepth) {
    std::vector<std::pair<const Value*, size_t>> pending{{&v, 0}};
    while (!pending.empty()) {
        // The pair is copied out, so it survives pop_back and any reallocation while children are
        // added.
        auto [cur, depth] = pending.back();
        pending.pop_back();
        if (cur->IsArray()) {
            if (depth + 1 > maxDepth) return false;
            for (const Value& item : cur->AsArray()) pending.emplace_back(&item, depth + 1);
        } else if (cur->IsObject()) {
            if (depth + 1 > maxDepth) return false;
            for (const Member& m : cur->AsObject()) pending.emplace_back(&m.value, depth + 1);
        }
    }
    return true;
}

}  // namespace qv::base::json
