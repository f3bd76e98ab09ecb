#pragma once

// The error model: every failure is an exception derived from base::Error.
// An error carries its full text, the errors it wraps (its causes) and,
// for named error values, an identity shared by all copies of the value.
// Is() and As() walk the whole tree of causes; nothing inspects texts.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv::base {

class Error : public std::exception {
public:
    Error() = default;
    explicit Error(std::string text, std::vector<std::exception_ptr> causes = {});

    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& Text() const noexcept { return text_; }
    const std::vector<std::exception_ptr>& Causes() const noexcept { return causes_; }

    // Identity of a named error value; 0 for an ordinary error.
    uint64_t Identity() const noexcept { return identity_; }

    // Whether this error is the named value `sentinel` (not its causes).
    bool SameAs(const Error& sentinel) const noexcept {
        return identity_ != 0 && identity_ == sentinel.identity_;
    }

protected:
    void SetText(std::string text) { text_ = std::move(text); }

private:
    friend Error NewSentinel(std::string text);

    std::string text_;
    std::vector<std::exception_ptr> causes_;
    uint64_t identity_ = 0;
};

// A named error value, compared by identity: declare it once as a constant,
// throw copies of it, and test for it with Is().
Error NewSentinel(std::string text);

// Whether `err`, or any error it wraps at any depth, is the named value `target`.
bool Is(const std::exception_ptr& err, const Error& target);
bool Is(const std::exception& err, const Error& target);

namespace detail {
using Matcher = std::function<bool(const std::exception&)>;
const std::exception* Find(const std::exception& err, const Matcher& match);
const std::exception* Find(const std::exception_ptr& err, const Matcher& match);
template <class T>
bool IsA(const std::exception& e) {
    return dynamic_cast<const T*>(&e) != nullptr;
}
}  // namespace detail

// The first error of type T in the tree of `err` (itself first, then its causes
// depth first), or nullptr. The pointer lives as long as `err`.
template <class T>
const T* As(const std::exception& err) {
    return dynamic_cast<const T*>(detail::Find(err, &detail::IsA<T>));
}
template <class T>
const T* As(const std::exception_ptr& err) {
    return dynamic_cast<const T*>(detail::Find(err, &detail::IsA<T>));
}

// The text of an error held in an exception_ptr ("<nil>" when empty).
std::string ErrorText(const std::exception_ptr& err);

// The exception currently being handled, for keeping as a cause.
inline std::exception_ptr Current() { return std::current_exception(); }

// Joins several errors into one whose text is their texts, one per line, and
// whose causes are all of them; an empty list gives a null pointer.
std::exception_ptr Join(const std::vector<std::exception_ptr>& errs);

}  // namespace qv::base
