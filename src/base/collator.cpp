/*
 * Opens an ICU collator for one locale and compares UTF-8 texts with it, through the function
 * table LoadICUI18n() gives. A failed load or open leaves collator_ null, which Compare answers
 * with nullopt.
 */
#include "base/collator.hpp"

#include <climits>

#include "base/icu_i18n.hpp"

namespace qv::base {

Collator::Collator(const char* locale) {
    const ICUI18n* icu = LoadICUI18n();
    if (icu == nullptr) return;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = icu->ucolOpen(locale, &status);
    if (U_FAILURE(status)) {
        if (c != nullptr) icu->ucolClose(c);
        return;
    }
    icu->ucolSetStrength(c, UCOL_TERTIARY);
    collator_ = c;
}

Collator::~Collator() {
    if (collator_ != nullptr) LoadICUI18n()->ucolClose(collator_);
}

std::optional<int> Collator::Compare(std::string_view a, std::string_view b) const {
    // ICU takes lengths as int32_t, so a longer text is refused before the casts below could wrap.
    if (collator_ == nullptr || a.size() > INT32_MAX || b.size() > INT32_MAX) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = LoadICUI18n()->ucolStrcollUTF8(collator_, a.data(), static_cast<int32_t>(a.size()),
                                                        b.data(), static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace qv::base
