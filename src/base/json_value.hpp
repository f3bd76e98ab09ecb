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

class Value {
public:
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    // Defined after Member: building the variant needs every alternative complete.
    Value();
    Value(std::nullptr_t);
    Value(bool v);
    Value(json::Number v);
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Value(I v);
    Value(double v);
    Value(std::string v);
    Value(std::string_view v);
    Value(const char* v);
    Value(Array v);
    Value(Object v);

    Kind GetKind() const { return static_cast<Kind>(v_.index()); }
    bool IsNull() const { return GetKind() == Kind::Null; }
    bool IsBool() const { return GetKind() == Kind::Bool; }
    bool IsNumber() const { return GetKind() == Kind::Number; }
    bool IsString() const { return GetKind() == Kind::String; }
    bool IsArray() const { return GetKind() == Kind::Array; }
    bool IsObject() const { return GetKind() == Kind::Object; }

    // Accessors of the held kind (std::bad_variant_access for another kind).
    bool AsBool() const { return std::get<bool>(v_); }
    const json::Number& AsNumber() const { return std::get<json::Number>(v_); }
    const std::string& AsString() const { return std::get<std::string>(v_); }
    const Array& AsArray() const { return std::get<Array>(v_); }
    Array& AsArray() { return std::get<Array>(v_); }
    const Object& AsObject() const { return std::get<Object>(v_); }
    Object& AsObject() { return std::get<Object>(v_); }

    // The member of an object named `key`, or nullptr (also when not an object).
    const Value* Find(std::string_view key) const;
    // Sets a member, replacing one of the same key; a null value becomes an empty object first.
    void Set(std::string key, Value v);
    // Appends an element; a null value becomes an empty array first.
    void Push(Value v);

    // Same kinds and contents; numbers compare by their text, objects in order.
    bool operator==(const Value& other) const;

private:
    std::variant<std::monostate, bool, json::Number, std::string, Array, Object> v_;
};

struct Member {
    std::string key;
    Value value;

    bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool v) : v_(v) {}
inline Value::Value(json::Number v) : v_(std::move(v)) {}
template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
Value::Value(I v)
    : v_(std::is_signed_v<I> ? json::Number::Of(static_cast<int64_t>(v)) : json::Number(std::to_string(v))) {}
inline Value::Value(double v) : v_(json::Number::Of(v)) {}
inline Value::Value(std::string v) : v_(std::move(v)) {}
inline Value::Value(std::string_view v) : v_(std::string(v)) {}
inline Value::Value(const char* v) : v_(std::string(v)) {}
inline Value::Value(Array v) : v_(std::move(v)) {}
inline Value::Value(Object v) : v_(std::move(v)) {}

inline bool Value::operator==(const Value& other) const {
    return v_ == other.v_;
}

// Whether `v` nests no deeper than `maxDepth` containers (walked without
// recursion, so any value can be asked about).
bool DepthWithin(const Value& v, size_t maxDepth);

}  // namespace qv::base::json
