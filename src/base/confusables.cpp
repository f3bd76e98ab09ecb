/*
 * Computes skeletons and cross-script comparisons with one ICU spoof checker per process. Both
 * functions get it from theChecker(), which opens it on first use, and turn a failed ICU status
 * into an Error.
 */
#include "base/confusables.hpp"

#include <climits>

#include "base/errors.hpp"
#include "base/icu_i18n.hpp"

namespace qv::base {

namespace {

struct checker {
    const ICUI18n* icu = nullptr;
    // Never closed: only read from then on, which ICU allows from any thread.
    const USpoofChecker* spoof = nullptr;
};

checker openChecker() {
    const ICUI18n* icu = LoadICUI18n();
    if (icu == nullptr) return {};
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* spoof = icu->uspoofOpen(&status);
    // A skeleton ignores the checks; a comparison reports only these.
    icu->uspoofSetChecks(spoof, USPOOF_MIXED_SCRIPT_CONFUSABLE | USPOOF_WHOLE_SCRIPT_CONFUSABLE, &status);
    // ICU calls do nothing when handed a failed status, so this one test covers the open as well
    // as the setting of the checks.
    if (U_FAILURE(status)) return {};
    return {icu, spoof};
}

const checker& theChecker() {
    // Initialised once, even under concurrent first calls. openChecker() returns an empty checker
    // on failure rather than throwing, so that result is kept and later calls throw without trying
    // again.
    static const checker c = openChecker();
    if (c.spoof == nullptr) throw Error("base: no se pudo abrir el verificador de confusables de ICU");
    return c;
}

int32_t length(std::string_view text) {
    if (text.size() > INT32_MAX / 4) throw Error("base: texto demasiado largo para su esqueleto");
    return static_cast<int32_t>(text.size());
}

}  // namespace

std::string Skeleton(std::string_view text) {
    const checker& c = theChecker();
    std::string out(text.size() + 16, '\0');
    const auto skeleton = [&](UErrorCode& status) {
        return c.icu->uspoofGetSkeletonUTF8(c.spoof, 0, text.data(), length(text), out.data(),
                                            static_cast<int32_t>(out.size()), &status);
    };
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = skeleton(status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Some characters map to several.
        out.resize(static_cast<size_t>(n));
        // On overflow n is the full length needed, so the second call fits. The status is cleared
        // because ICU would return at once on the old error.
        status = U_ZERO_ERROR;
        n = skeleton(status);
    }
    if (U_FAILURE(status))
        throw Error(std::string("base: no se pudo calcular el esqueleto de un texto: ") +
                    u_errorName(status));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool ConfusableAcrossScripts(std::string_view a, std::string_view b) {
    const checker& c = theChecker();
    UErrorCode status = U_ZERO_ERROR;
    const int32_t kinds =
        c.icu->uspoofAreConfusableUTF8(c.spoof, a.data(), length(a), b.data(), length(b), &status);
    if (U_FAILURE(status))
        throw Error(std::string("base: no se pudieron comparar dos textos: ") + u_errorName(status));
    return kinds != 0;
}

}  // namespace qv::base
