#pragma once

// A store call whose failures the operation answers in its own words: the
// store's sentinel errors it names become domain errors, a domain error passes
// through, and anything else is logged and answered as internal-error with
// the operation's message.

#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/errors.hpp"
#include "domain/errors.hpp"
#include "service/errors.hpp"
#include "store/errors.hpp"

namespace qv::service {

// A store sentinel (store::ErrNotFound, ...) and the answer to it.
struct StoreAnswer {
    const base::Error& sentinel;
    const domain::Error& answer;
};

template <class F>
decltype(auto) storeCall(std::string_view message, std::initializer_list<StoreAnswer> answers, F&& fn) {
    try {
        return std::forward<F>(fn)();
    } catch (...) {
        const std::exception_ptr err = std::current_exception();
        if (domain::AsDomainError(err) == nullptr) {
            for (const StoreAnswer& a : answers) {
                if (base::Is(err, a.sentinel)) throw a.answer;
            }
        }
        rethrowAsDomainError(message);
    }
}

// What `fn` finds, or nothing when the store has no such row; other failures
// as storeCall answers them.
template <class F>
auto findOrNone(std::string_view message, F&& fn) -> std::optional<std::decay_t<decltype(fn())>> {
    try {
        return std::forward<F>(fn)();
    } catch (...) {
        if (base::Is(std::current_exception(), store::ErrNotFound)) return std::nullopt;
        rethrowAsDomainError(message);
    }
}

}  // namespace qv::service
