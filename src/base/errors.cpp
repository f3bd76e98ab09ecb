/*
 * Searches trees of wrapped errors and builds joined ones. The Is overloads turn their target into
 * a matcher on identity and hand it to Find, which tests an error first and then its causes in
 * order, one level down at a time. An exception_ptr hides its object, so the functions here that
 * need the object rethrow it and catch it again.
 */
#include "base/errors.hpp"

namespace qv::base {

Error::Error(std::string text, std::vector<std::exception_ptr> causes)
    // NOLINTNEXTLINE(bugprone-throw-keyword-missing): a list of causes, not an exception
    : text_(std::move(text)), causes_(std::move(causes)) {}

// Keeps the sentinel's address, so copies of this Error share one identity; the causes stay empty.
Error::Error(const Sentinel& sentinel) : text_(sentinel.Text()), identity_(&sentinel) {}

namespace detail {

const std::exception* Find(const std::exception& err, const Matcher& match) {
    if (match(err)) return &err;
    // Only an Error has causes; another std::exception is a leaf of the tree.
    const auto* wrapper = dynamic_cast<const Error*>(&err);
    if (wrapper == nullptr) return nullptr;
    for (const auto& cause : wrapper->Causes()) {
        if (const auto* found = Find(cause, match)) return found;
    }
    return nullptr;
}

const std::exception* Find(const std::exception_ptr& err, const Matcher& match) {
    if (!err) return nullptr;
    try {
        std::rethrow_exception(err);
    } catch (const std::exception& e) {
        // The exception object is owned by `err`, so the pointer outlives this handler.
        return Find(e, match);
    } catch (...) {  // not a std::exception: nothing of ours can be inside it
        return nullptr;
    }
}

std::exception_ptr CurrentIfSame(const std::exception& e) {
    std::exception_ptr current = std::current_exception();
    if (!current) return nullptr;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& handled) {
        // Addresses are compared, not types or texts: an equal copy of the handled exception does
        // not count.
        if (&handled == &e) return current;
    } catch (...) {  // not a std::exception, so not `e`
    }
    return nullptr;
}

}  // namespace detail

namespace {

// A null target, the identity of an ordinary Error, matches nothing; without that test it would
// match every other ordinary Error.
detail::Matcher sameAs(const Sentinel* target) {
    return [target](const std::exception& e) {
        const auto* err = dynamic_cast<const Error*>(&e);
        return target != nullptr && err != nullptr && err->Identity() == target;
    };
}

}  // namespace

bool Is(const std::exception& err, const Sentinel& target) {
    return detail::Find(err, sameAs(&target)) != nullptr;
}

bool Is(const std::exception_ptr& err, const Sentinel& target) {
    return detail::Find(err, sameAs(&target)) != nullptr;
}

bool Is(const std::exception& err, const Error& target) {
    return detail::Find(err, sameAs(target.Identity())) != nullptr;
}

bool Is(const std::exception_ptr& err, const Error& target) {
    return detail::Find(err, sameAs(target.Identity())) != nullptr;
}

std::string ErrorText(const std::exception_ptr& err) {
    if (!err) return "<nil>";
    try {
        std::rethrow_exception(err);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::exception_ptr Join(const std::vector<std::exception_ptr>& errs) {
    std::vector<std::exception_ptr> kept;
    std::string text;
    for (const auto& e : errs) {
        // Nulls leave no blank line and no cause: {A, null, B} gives the text A, newline, B and
        // two causes.
        if (!e) continue;
        if (!text.empty()) text += '\n';
        text += ErrorText(e);
        kept.push_back(e);
    }
    if (kept.empty()) return nullptr;
    return std::make_exception_ptr(Error(std::move(text), std::move(kept)));
}

}  // namespace qv::base
