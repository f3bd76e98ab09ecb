#pragma once

// The error values every implementation of the storage contract shares.
// Each is one value: throw it bare or wrapped (Errorf("%w: %v", ...)) and test
// for it with base::Is, never by its text.

#include "base/errors.hpp"

namespace qv::store {

extern const base::Error ErrNotFound;               // "store: not found"
extern const base::Error ErrConflict;               // "store: conflict"
extern const base::Error ErrForeignKeyViolation;    // "store: foreign key violation"
extern const base::Error ErrRevisionMismatch;       // "store: la revisión no coincide"
extern const base::Error ErrRequiresTx;             // "store: requires a transaction"
extern const base::Error ErrStaleDelivery;          // "store: stale delivery"
extern const base::Error ErrInvalidEntityDatabase;  // "la base de entidades no es válida"
extern const base::Error ErrNewerEntityDatabase;    // "es de una versión más nueva del programa"

}  // namespace qv::store
