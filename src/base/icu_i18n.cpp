/*
 * Fills a table of ICU function pointers once and hands the same table to every caller. On Windows
 * the entries are the linked functions; elsewhere they are looked up in the shared library at run
 * time.
 */
#include "base/icu_i18n.hpp"

#include <unicode/uvernum.h>

#ifndef _WIN32
#include "base/shared_library.hpp"
#endif

namespace qv::base {

namespace {

#ifdef _WIN32

const ICUI18n* load() {
    static const ICUI18n linked{&::ucol_open,        &::ucol_close,
                                &::ucol_setStrength, &::ucol_strcollUTF8,
                                &::uspoof_open,      &::uspoof_getSkeletonUTF8,
                                &::uspoof_setChecks, &::uspoof_areConfusableUTF8};
    return &linked;
}

#else

// Two steps are needed so that the argument is expanded before it is quoted. With major version 72
// the library name becomes "libicui18n.so.72".
#define QV_ICU_TEXT(x) #x
#define QV_ICU_NAME(x) QV_ICU_TEXT(x)

const ICUI18n* load() {
    SharedLibraryLoader lib("libicui18n.so." QV_ICU_NAME(U_ICU_VERSION_MAJOR_NUM));
    // Static, because callers keep using the table after load returns.
    static ICUI18n loaded;
    // The header renames each function after the version (ucol_open_72).
    lib.Bind(loaded.ucolOpen, QV_ICU_NAME(ucol_open));
    lib.Bind(loaded.ucolClose, QV_ICU_NAME(ucol_close));
    lib.Bind(loaded.ucolSetStrength, QV_ICU_NAME(ucol_setStrength));
    lib.Bind(loaded.ucolStrcollUTF8, QV_ICU_NAME(ucol_strcollUTF8));
    lib.Bind(loaded.uspoofOpen, QV_ICU_NAME(uspoof_open));
    lib.Bind(loaded.uspoofGetSkeletonUTF8, QV_ICU_NAME(uspoof_getSkeletonUTF8));
    lib.Bind(loaded.uspoofSetChecks, QV_ICU_NAME(uspoof_setChecks));
    lib.Bind(loaded.uspoofAreConfusableUTF8, QV_ICU_NAME(uspoof_areConfusableUTF8));
    // ICU stays loaded for the rest of the run.
    return lib.Finish("ICU") != nullptr ? &loaded : nullptr;
}

#endif

}  // namespace

const ICUI18n* LoadICUI18n() {
    // Initialised once, even with concurrent first calls. A failure is kept as well, so loading is
    // not retried.
    static const ICUI18n* const loaded = load();
    return loaded;
}

}  // namespace qv::base
