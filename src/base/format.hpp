#pragma once

// The one formatter of messages, so a message is written in the code as the
// system's texts give it. Verbs: %s %d %v %q %w %T %x and %f, with the flags
// "-" and "0", a width and a precision (%.12s, %.1f, %-12s, %03d); "%%" is a
// percent sign.
//   %v  natural form: text as is, numbers in decimal, an error's text
//   %s  the same as %v; with a precision, at most that many characters
//   %d  an integer in decimal
//   %q  the quoted form of a text (see text.hpp Quote)
//   %w  an error's text; with Errorf the error also becomes a cause
//   %T  a short type word ("string", "int64", "float64", "bool", "<nil>", ...)
// A missing argument prints "%!v(MISSING)"; unused arguments are ignored; a
// width or precision above one million prints "%!(BADWIDTH)" / "%!(BADPREC)"
// and is ignored; %d of a float beyond int64 prints "%!d(float64=1e+300)".
//
// Types of our own print through ADL functions found next to them:
//   std::string FormatValue(const T&);          // for %v %s %q
//   std::string_view FormatTypeWord(const T&);  // for %T

#include <concepts>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/errors.hpp"

namespace qv::base {

template <class T>
concept FormattableValue = requires(const T& v) {
    { FormatValue(v) } -> std::convertible_to<std::string>;
};

template <class T>
concept HasTypeWord = requires(const T& v) {
    { FormatTypeWord(v) } -> std::convertible_to<std::string_view>;
};

// One argument of a message, held by reference for the duration of the call.
class FmtArg {
public:
    enum class Kind { Text, Int, Uint, Float, Bool, Nil, Error };

    FmtArg(std::string_view v) : kind_(Kind::Text), text_(v), type_("string") {}
    FmtArg(const std::string& v) : FmtArg(std::string_view(v)) {}
    FmtArg(const char* v) : FmtArg(std::string_view(v)) {}
    FmtArg(std::nullptr_t) : kind_(Kind::Nil), type_("<nil>") {}
    FmtArg(bool v) : kind_(Kind::Bool), int_(v ? 1 : 0), type_("bool") {}
    FmtArg(char v) : kind_(Kind::Text), owned_(1, v), type_("string") { text_ = owned_; }

    template <std::signed_integral T>
        requires(!std::same_as<T, char>)
    FmtArg(T v) : kind_(Kind::Int), int_(v), type_(sizeof(T) == 8 ? "int64" : "int") {}

    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    FmtArg(T v) : kind_(Kind::Uint), uint_(v), type_(sizeof(T) == 8 ? "uint64" : "uint") {}

    template <std::floating_point T>
    FmtArg(T v) : kind_(Kind::Float), float_(static_cast<double>(v)), type_("float64") {}

    FmtArg(const std::exception_ptr& e);

    template <class E>
        requires std::is_base_of_v<std::exception, E>
    FmtArg(const E& e) : kind_(Kind::Error), cause_(Capture(e)), type_("error") {
        owned_ = e.what();
        text_ = owned_;
    }
    FmtArg(const Sentinel& s);

    template <class T>
        requires FormattableValue<T> && (!std::is_base_of_v<std::exception, T>)
    FmtArg(const T& v) : kind_(Kind::Text), owned_(FormatValue(v)) {
        text_ = owned_;
        if constexpr (HasTypeWord<T>) {
            type_ = FormatTypeWord(v);
        } else {
            type_ = "string";
        }
    }

    template <class T>
    FmtArg(const std::optional<T>& v) : FmtArg(v ? FmtArg(*v) : FmtArg(nullptr)) {}

    FmtArg(const FmtArg& other);
    FmtArg& operator=(const FmtArg&) = delete;

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    int64_t intValue() const { return int_; }
    uint64_t uintValue() const { return uint_; }
    double floatValue() const { return float_; }
    std::string_view typeWord() const { return type_; }
    const std::exception_ptr& cause() const { return cause_; }

private:
    Kind kind_;
    std::string_view text_;
    std::string owned_;
    int64_t int_ = 0;
    uint64_t uint_ = 0;
    double float_ = 0;
    std::exception_ptr cause_;
    std::string_view type_;
};

std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
    return Sprintf(format, {FmtArg(args)...});
}

// An error whose text is the formatted message and whose causes are the
// arguments of every %w, in order.
Error ErrorfList(std::string_view format, std::initializer_list<FmtArg> args);

template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
    return ErrorfList(format, {FmtArg(args)...});
}

// Go-style shortest formatting of a float64 as %v prints it ("1.5", "1e+21").
std::string FormatFloat(double v);

// Appends decimal `digits` (no sign, no point) whose first digit stands for
// 10^exponent in positional form: "0.0015", "1500", "12.5".
void AppendPositional(std::string& out, std::string_view digits, int exponent);

}  // namespace qv::base
