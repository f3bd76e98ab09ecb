#include "api/query.hpp"

#include <charconv>

namespace qv::api {

std::optional<int64_t> parseInteger(std::string_view text) {
    // from_chars takes a minus but not a plus.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace qv::api
