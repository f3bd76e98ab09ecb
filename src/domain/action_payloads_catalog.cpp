#include "domain/action_payloads_catalog.hpp"

namespace qv::domain {

std::optional<std::vector<std::string>> DecodeActionProductKinds(
    const base::json::Tri<base::json::Value>& kinds) {
    if (kinds.IsAbsent()) return std::nullopt;
    if (!kinds.HasValue() || !kinds.value.IsArray() || kinds.value.AsArray().empty())
        throw ErrActionInvalidKinds;
    std::vector<std::string> out;
    out.reserve(kinds.value.AsArray().size());
    for (const base::json::Value& kind : kinds.value.AsArray()) {
        if (!kind.IsString() ||
            (kind.AsString() != ActionKindSimple && kind.AsString() != ActionKindStocked)) {
            throw ErrActionInvalidKinds;
        }
        out.push_back(kind.AsString());
    }
    return out;
}

}  // namespace qv::domain
