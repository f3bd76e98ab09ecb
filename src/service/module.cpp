/*
 * Answers for operations not built yet by throwing an internal error whose cause names them, as in
 * "Lots.Expiring: not built".
 */
#include "service/module.hpp"

#include "base/errors.hpp"
#include "base/format.hpp"
#include "service/errors.hpp"

namespace qv::service {

void notBuilt(std::string_view module, std::string_view operation) {
    throw internalError("Esta función todavía no está disponible.",
                        std::make_exception_ptr(base::Errorf("%s.%s: not built", module, operation)));
}

}  // namespace qv::service
