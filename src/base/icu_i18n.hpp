#pragma once

// The functions of ICU's internationalisation library that the program
// uses: collation (collator.hpp) and the spoof checker (confusables.hpp).
// The library keeps about 1 MB resident once loaded and few requests need
// it, so it is opened on the first call that does and stays loaded after.

#include <unicode/ucol.h>
#include <unicode/uspoof.h>

namespace qv::base {

struct ICUI18n {
    decltype(&::ucol_open) ucolOpen = nullptr;
    decltype(&::ucol_close) ucolClose = nullptr;
    decltype(&::ucol_setStrength) ucolSetStrength = nullptr;
    decltype(&::ucol_strcollUTF8) ucolStrcollUTF8 = nullptr;
    decltype(&::uspoof_open) uspoofOpen = nullptr;
    decltype(&::uspoof_getSkeletonUTF8) uspoofGetSkeletonUTF8 = nullptr;
    decltype(&::uspoof_setChecks) uspoofSetChecks = nullptr;
    decltype(&::uspoof_areConfusableUTF8) uspoofAreConfusableUTF8 = nullptr;
};

// The library of the ICU version built against, or nullptr when it cannot be
// loaded (the reason logged once).
const ICUI18n* LoadICUI18n();

}  // namespace qv::base
