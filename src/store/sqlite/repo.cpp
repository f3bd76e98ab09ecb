/*
 * Small helpers shared by the repositories: values for new rows, guards that throw store errors,
 * and conversions for nullable text and list filters.
 */
#include "store/sqlite/repo.hpp"

#include "base/ids.hpp"
#include "store/errors.hpp"

namespace qv::store::sqlite {

std::string newID() {
    return base::NewUUIDv7();
}

int64_t now(const base::Clock& clock) {
    return clock.Now();
}

void requireTx(const Store& s) {
    if (!s.tx()) throw base::Error(ErrRequiresTx);
}

void requireRow(int64_t rows) {
    if (rows == 0) throw base::Error(ErrNotFound);
}

NullString nullIfEmpty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::string orEmpty(const NullString& text) {
    return text.value_or(std::string());
}

std::string commaList(const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    // The leading comma lets the first id be matched as ",id," like the rest. An id containing a
    // comma would read as two.
    std::string out = ",";
    for (const std::string& id : ids) {
        out += id;
        out += ',';
    }
    return out;
}

}  // namespace qv::store::sqlite
