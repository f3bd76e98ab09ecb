/*
 * Each text is parsed into three integers, which are compared from first to last, so 1.10.0 ranks
 * above 1.9.0 although it sorts lower as text.
 */
#include "installer/version.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace qv::installer {

namespace {

std::optional<std::array<int64_t, 3>> parseVersion(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    std::array<int64_t, 3> numbers{};
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (!text.starts_with('.')) return std::nullopt;
            text.remove_prefix(1);
        }
        size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == 0) return std::nullopt;
        // Leading zeros are accepted, so "01" equals "1". A number above the int64_t range sets
        // ec, which makes the whole text unparsable instead of comparing a wrapped value.
        auto [end, ec] = std::from_chars(text.data(), text.data() + digits, numbers[i]);
        if (ec != std::errc() || end != text.data() + digits) return std::nullopt;
        text.remove_prefix(digits);
    }
    return numbers;
}

}  // namespace

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
    auto x = parseVersion(a);
    auto y = parseVersion(b);
    if (!x || !y) return std::nullopt;
    for (size_t i = 0; i < 3; ++i) {
        if ((*x)[i] != (*y)[i]) return (*x)[i] < (*y)[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace qv::installer
