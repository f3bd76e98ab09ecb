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
    if (U_FAILURE(status)) return {};
    return {icu, spoof};
}

}  // namespace

std::string Skeleton(std::string_view text) {
    static const checker c = openChecker();
    if (c.spoof == nullptr) throw Error("base: no se pudo abrir el verificador de confusables de ICU");
    if (text.size() > INT32_MAX / 4) throw Error("base: texto demasiado largo para su esqueleto");
    std::string out(text.size() + 16, '\0');
    const auto skeleton = [&](UErrorCode& status) {
        return c.icu->uspoofGetSkeletonUTF8(c.spoof, 0, text.data(), static_cast<int32_t>(text.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &status);
    };
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = skeleton(status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Some characters map to several.
        out.resize(static_cast<size_t>(n));
        status = U_ZERO_ERROR;
        n = skeleton(status);
    }
    if (U_FAILURE(status))
        throw Error(std::string("base: no se pudo calcular el esqueleto de un texto: ") +
                    u_errorName(status));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace qv::base
