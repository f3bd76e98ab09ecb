/*
 * Builds eight error values at namespace level, each from its own distinct text. The table in
 * errors_test.cpp spells out the same texts and compares them exactly, so rewording one here means
 * changing it there too.
 */
#include "store/errors.hpp"

namespace qv::store {

const base::Error ErrNotFound = base::NewSentinel("store: not found");
const base::Error ErrConflict = base::NewSentinel("store: conflict");
const base::Error ErrForeignKeyViolation = base::NewSentinel("store: foreign key violation");
const base::Error ErrRevisionMismatch = base::NewSentinel("store: la revisión no coincide");
const base::Error ErrRequiresTx = base::NewSentinel("store: requires a transaction");
const base::Error ErrStaleDelivery = base::NewSentinel("store: stale delivery");
const base::Error ErrInvalidEntityDatabase = base::NewSentinel("la base de entidades no es válida");
const base::Error ErrNewerEntityDatabase = base::NewSentinel("es de una versión más nueva del programa");

}  // namespace qv::store
