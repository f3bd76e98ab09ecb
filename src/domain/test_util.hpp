#pragma once

// Helpers shared by the domain tests.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/errors.hpp"
#include "domain/extension_runtime.hpp"

namespace qv::domain::testing {

// The domain error `fn` throws, if any.
inline std::optional<Error> Refusal(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

// `unit` written `n` times.
inline std::string Repeat(std::string_view unit, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// A suspended delivery with every field set.
inline ExtensionDelivery SuspendedDelivery() {
    return ExtensionDelivery{
        "acme", std::string(ExtensionDeliverySuspended), 41, 8, 0, "timeout", 1700, 3, "dispatcher-1", 1800,
        1750};
}

}  // namespace qv::domain::testing
