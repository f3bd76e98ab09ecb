#pragma once

// The error model: every failure is an exception derived from base::Error.
// An error carries its full text, the errors it wraps (its causes) and,
// for named error values, an identity shared by all copies of the value.
// Is() and As() walk the whole tree of causes; nothing inspects texts.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace qv::base {

// A named error value, compared by identity: the address of the constant.
// Its constructor runs only at compile time, so every sentinel is constant-
// initialised: it exists, with its identity and text, before any dynamic
// initialiser of any file runs, whatever order the program initialises
// files in. Declare one in a header as
//   inline constexpr base::Sentinel ErrNotFound{"store: not found"};
// (inline: one object, one identity, in every file), throw it as
// base::Error(ErrNotFound), wrap it with Errorf's %w and test for it with Is().
class Sentinel {
public:
    explicit consteval Sentinel(const char* text) : text_(text) {}
    // Copies would be other identities; and a thrown Sentinel would not be an Error.
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;

    constexpr std::string_view Text() const noexcept { return text_; }

private:
    std::string_view text_;
};
// Nothing to run at exit either, so sentinels also outlast every static destructor.
static_assert(std::is_trivially_destructible_v<Sentinel>);

class Error : public std::exception {
public:
    Error() = default;
    explicit Error(std::string text, std::vector<std::exception_ptr> causes = {});
    // The named value itself (not wrapped): its text and its identity.
    // Implicit, so a sentinel goes wherever an Error is taken.
    Error(const Sentinel& sentinel);

    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& Text() const noexcept { return text_; }
    const std::vector<std::exception_ptr>& Causes() const noexcept { return causes_; }

    // The named value this error is; nullptr for an ordinary error.
    const Sentinel* Identity() const noexcept { return identity_; }

    // Whether this error is the named value `sentinel` (not its causes).
    bool SameAs(const Sentinel& sentinel) const noexcept { return identity_ == &sentinel; }
    // The same for a sentinel held as an Error; never true of an ordinary error.
    bool SameAs(const Error& sentinel) const noexcept {
        return identity_ != nullptr && identity_ == sentinel.identity_;
    }

protected:
    void SetText(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
    std::vector<std::exception_ptr> causes_;
    const Sentinel* identity_ = nullptr;
};

// Whether `err`, or any error it wraps at any depth, is the named value `target`.
bool Is(const std::exception_ptr& err, const Sentinel& target);
bool Is(const std::exception& err, const Sentinel& target);
// The same for a sentinel held as an Error (helpers that take `const Error&`).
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
inline std::exception_ptr Current() {
    return std::current_exception();
}

namespace detail {
// The exception being handled when `e` is that very object, otherwise null.
std::exception_ptr CurrentIfSame(const std::exception& e);
}  // namespace detail

// `e` as a cause to keep. A copy of E would lose what a caught error is when
// it was caught by a base class (`catch (const base::Error& e)`), so when `e`
// is of a type derived from E and is the exception being handled, that
// exception itself is kept; otherwise a copy of `e` as an E.
template <class E>
    requires std::is_base_of_v<std::exception, E>
std::exception_ptr Capture(const E& e) {
    if (typeid(e) != typeid(E)) {
        if (std::exception_ptr current = detail::CurrentIfSame(e)) return current;
    }
    return std::make_exception_ptr(e);
}

// Joins several errors into one whose text is their texts, one per line, and
// whose causes are all of them; an empty list gives a null pointer.
std::exception_ptr Join(const std::vector<std::exception_ptr>& errs);

}  // namespace qv::base
