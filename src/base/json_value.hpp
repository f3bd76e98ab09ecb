#pragma once

// The value types of the JSON layer that records hold as members:
//   Number  a number kept as its exact decimal text
//   Raw     JSON text written as it is
//   Tri<T>  absent, null or a value (for input that must tell the three apart)
//   Value   any JSON value (objects keep their keys in order; numbers are exact text)

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qv::base::json {

// Integer text in the range of I: no fraction, no exponent.
template <std::integral I>
bool ParseInteger(std::string_view text, I& out) {
    I v{};
    std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    out = v;
    return true;
}

// Number text as the nearest double; too large to hold is false, too small reads as zero.
bool ParseFloat(std::string_view text, double& out);

class Number {
public:
    Number() = default;
    // `text` should be a JSON number; the writer refuses it otherwise.
    explicit Number(std::string text) : text_(std::move(text)) {}
    static Number Of(int64_t v);
    // Shortest form, as the writer writes doubles; throws Error (Unsupported) for NaN and infinities.
    static Number Of(double v);

    const std::string& Text() const { return text_; }
    bool Empty() const { return text_.empty(); }
    std::optional<int64_t> Int64() const;
    // The exact value when the number is whole and fits 64 bits, whatever its
    // form ("12", "12.0" and "1.2e1" alike).
    std::optional<int64_t> WholeInt64() const;
    std::optional<double> Float64() const;

    bool operator==(const Number&) const = default;

private:
    std::string text_;
};

// JSON text that is written as it is (empty text writes null). Reading fills it
// with the value's compact text (white space removed, tokens as received).
struct Raw {
    std::string text;

    bool operator==(const Raw&) const = default;
};

enum class TriState : uint8_t { Absent, Null, Value };

template <class T>
struct Tri {
    TriState state = TriState::Absent;
    T value{};

    bool IsAbsent() const { return state == TriState::Absent; }
    bool IsNull() const { return state == TriState::Null; }
    bool HasValue() const { return state == TriState::Value; }
    void Set(T v) {
        value = std::move(v);
        state = TriState::Value;
    }
    void SetNull() {
        value = T{};
        state = TriState::Null;
    }

    bool operator==(const Tri&) const = default;
};

struct Member;

// Immutable text in 24 bytes: up to 23 bytes held in place, longer text on the
// heap. Keeps Value at 32 bytes, which sets the memory of large parsed arrays.
class PackedText {
public:
    PackedText() noexcept : bytes_{}, small_(0) {}
    explicit PackedText(std::string_view text);
    PackedText(const PackedText& other) : PackedText(other.View()) {}
    PackedText(PackedText&& other) noexcept : small_(other.small_) {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.small_ = 0;
    }
    PackedText& operator=(const PackedText& other) {
        if (this != &other) *this = PackedText(other);
        return *this;
    }
    PackedText& operator=(PackedText&& other) noexcept {
        if (this != &other) {
            Release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            small_ = other.small_;
            other.small_ = 0;
        }
        return *this;
    }
    ~PackedText() { Release(); }

    std::string_view View() const {
        if (small_ != kOnHeap) return {bytes_, small_};
        Heap h;
        std::memcpy(&h, bytes_, sizeof h);
        return {h.data, h.size};
    }

private:
    struct Heap {
        char* data;
        size_t size;
    };
    static constexpr uint8_t kOnHeap = 0xFF;

    void Release() noexcept;

    alignas(Heap) char bytes_[23];
    uint8_t small_;  // length held in place, or kOnHeap
};
static_assert(sizeof(PackedText) == 24);

class Value {
public:
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    Value() noexcept : kind_(Kind::Null) {}
    Value(std::nullptr_t) noexcept : kind_(Kind::Null) {}
    Value(bool v) noexcept : b_(v), kind_(Kind::Bool) {}
    Value(const json::Number& v) : t_(v.Text()), kind_(Kind::Number) {}
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Value(I v);
    Value(double v);
    Value(std::string_view v) : t_(v), kind_(Kind::String) {}
    Value(const std::string& v) : Value(std::string_view(v)) {}
    Value(const char* v) : Value(std::string_view(v)) {}
    Value(Array v) noexcept : a_(std::move(v)), kind_(Kind::Array) {}
    Value(Object v) noexcept;
    // A number from its text, which should be a JSON number (the writer refuses it otherwise).
    static Value NumberText(std::string_view text) {
        Value v;
        new (&v.t_) PackedText(text);
        v.kind_ = Kind::Number;
        return v;
    }

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() { Reset(); }

    Kind GetKind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool IsBool() const { return kind_ == Kind::Bool; }
    bool IsNumber() const { return kind_ == Kind::Number; }
    bool IsString() const { return kind_ == Kind::String; }
    bool IsArray() const { return kind_ == Kind::Array; }
    bool IsObject() const { return kind_ == Kind::Object; }

    // Accessors of the held kind (std::bad_variant_access for another kind).
    bool AsBool() const { return Check(Kind::Bool).b_; }
    json::Number AsNumber() const { return json::Number(std::string(Check(Kind::Number).t_.View())); }
    // The number's text, without copying it.
    std::string_view AsNumberText() const { return Check(Kind::Number).t_.View(); }
    std::string_view AsString() const { return Check(Kind::String).t_.View(); }
    const Array& AsArray() const { return Check(Kind::Array).a_; }
    Array& AsArray() { return const_cast<Array&>(Check(Kind::Array).a_); }
    const Object& AsObject() const { return Check(Kind::Object).o_; }
    Object& AsObject() { return const_cast<Object&>(Check(Kind::Object).o_); }

    // The member of an object named `key`, or nullptr (also when not an object).
    const Value* Find(std::string_view key) const;
    // Sets a member, replacing one of the same key; a null value becomes an empty object first.
    void Set(std::string key, Value v);
    // Appends an element; a null value becomes an empty array first.
    void Push(Value v);

    // Same kinds and contents; numbers compare by their text, objects in order.
    bool operator==(const Value& other) const;

private:
    const Value& Check(Kind k) const {
        if (kind_ != k) throw std::bad_variant_access();
        return *this;
    }
    // Copies or moves `other`'s content into this null value.
    template <class V>
    void Build(V&& other);
    void Reset() noexcept;

    union {
        bool b_;
        PackedText t_;  // Number and String
        Array a_;
        Object o_;
    };
    Kind kind_;
};
static_assert(sizeof(Value) == 32);

struct Member {
    std::string key;
    Value value;

    bool operator==(const Member&) const = default;
};

template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
Value::Value(I v)
    : Value(std::is_signed_v<I> ? json::Number::Of(static_cast<int64_t>(v))
                                : json::Number(std::to_string(v))) {}
inline Value::Value(double v) : Value(json::Number::Of(v)) {}
inline Value::Value(Object v) noexcept : o_(std::move(v)), kind_(Kind::Object) {}

// Whether `v` nests no deeper than `maxDepth` containers (walked without
// recursion, so any value can be asked about).
bool DepthWithin(const Value& v, size_t maxDepth);

}  // namespace qv::base::json
