#pragma once

// The error values every implementation of the storage contract shares.
// Each is one value: throw it bare (base::Error(ErrX)) or wrapped (Errorf("%w: %v", ...)) and test
// for it with base::Is, never by its text.

#include "base/errors.hpp"

namespace qv::store {

inline constexpr base::Sentinel ErrNotFound{"store: not found"};
inline constexpr base::Sentinel ErrConflict{"store: conflict"};
inline constexpr base::Sentinel ErrForeignKeyViolation{"store: foreign key violation"};
inline constexpr base::Sentinel ErrRevisionMismatch{"store: la revisión no coincide"};
inline constexpr base::Sentinel ErrRequiresTx{"store: requires a transaction"};
inline constexpr base::Sentinel ErrStaleDelivery{"store: stale delivery"};
inline constexpr base::Sentinel ErrInvalidEntityDatabase{"la base de entidades no es válida"};
inline constexpr base::Sentinel ErrNewerEntityDatabase{"es de una versión más nueva del programa"};
// An entity database file that cannot be read at all: damaged, or not a database.
inline constexpr base::Sentinel ErrDamagedEntityDatabase{"la base de entidades está dañada"};
// A write that would take an entity database past its size quota.
inline constexpr base::Sentinel ErrEntityQuotaExceeded{"store: la base de entidades pasaría de su cuota"};

}  // namespace qv::store
