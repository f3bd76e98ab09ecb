#include "base/collator.hpp"

#include <unicode/ucol.h>
#include <unicode/uvernum.h>

#include <climits>

#ifndef _WIN32
#include "base/shared_library.hpp"
#endif

namespace qv::base {

namespace {

struct Collation {
    decltype(&::ucol_open) open = nullptr;
    decltype(&::ucol_close) close = nullptr;
    decltype(&::ucol_setStrength) setStrength = nullptr;
    decltype(&::ucol_strcollUTF8) strcollUTF8 = nullptr;
};

#ifdef _WIN32

const Collation* collation() {
    static const Collation linked{&::ucol_open, &::ucol_close, &::ucol_setStrength, &::ucol_strcollUTF8};
    return &linked;
}

#else

#define QV_ICU_TEXT(x) #x
#define QV_ICU_NAME(x) QV_ICU_TEXT(x)

// The library of the ICU version built against, or nullptr when it cannot be loaded.
const Collation* loadCollation() {
    SharedLibraryLoader lib("libicui18n.so." QV_ICU_NAME(U_ICU_VERSION_MAJOR_NUM));
    static Collation loaded;
    // The header renames each function after the version (ucol_open_72).
    lib.Bind(loaded.open, QV_ICU_NAME(ucol_open));
    lib.Bind(loaded.close, QV_ICU_NAME(ucol_close));
    lib.Bind(loaded.setStrength, QV_ICU_NAME(ucol_setStrength));
    lib.Bind(loaded.strcollUTF8, QV_ICU_NAME(ucol_strcollUTF8));
    // ICU stays loaded for the rest of the run.
    return lib.Finish("colación") != nullptr ? &loaded : nullptr;
}

const Collation* collation() {
    static const Collation* const loaded = loadCollation();
    return loaded;
}

#endif

}  // namespace

Collator::Collator(const char* locale) {
    const Collation* icu = collation();
    if (icu == nullptr) return;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = icu->open(locale, &status);
    if (U_FAILURE(status)) {
        if (c != nullptr) icu->close(c);
        return;
    }
    icu->setStrength(c, UCOL_TERTIARY);
    collator_ = c;
}

Collator::~Collator() {
    if (collator_ != nullptr) collation()->close(collator_);
}

std::optional<int> Collator::Compare(std::string_view a, std::string_view b) const {
    if (collator_ == nullptr || a.size() > INT32_MAX || b.size() > INT32_MAX) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = collation()->strcollUTF8(collator_, a.data(), static_cast<int32_t>(a.size()),
                                                  b.data(), static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace qv::base
