/*
 * Joins the statement groups of the tables into one object, so a caller holding a Queries can call
 * the operations of each group. It adds no state of its own: the constructor hands the same DBTX
 * to the base classes, and the operations are inherited from them. For several statements in one
 * transaction, WithTx builds a second Queries over it, while calls on the first still go to the
 * DBTX it was built with.
 */
#pragma once

// The statement set of the main database: one operation per SQL statement,
// each scoped to the tenant given first (the entity registry's statements
// excepted). The operations are declared here and defined beside their
// tables, one source file per group of tables.

#include <memory>

#include "store/sqlite/db/backups.hpp"
#include "store/sqlite/db/cash.hpp"
#include "store/sqlite/db/custom_fields.hpp"
#include "store/sqlite/db/customers.hpp"
#include "store/sqlite/db/deliveries.hpp"
#include "store/sqlite/db/events.hpp"
#include "store/sqlite/db/extension_log.hpp"
#include "store/sqlite/db/extensions.hpp"
#include "store/sqlite/db/images.hpp"
#include "store/sqlite/db/kits.hpp"
#include "store/sqlite/db/presentations.hpp"
#include "store/sqlite/db/products.hpp"
#include "store/sqlite/db/providers.hpp"
#include "store/sqlite/db/reports.hpp"
#include "store/sqlite/db/returns.hpp"
#include "store/sqlite/db/sales.hpp"
#include "store/sqlite/db/settings.hpp"
#include "store/sqlite/db/sources.hpp"
#include "store/sqlite/db/stock.hpp"
#include "store/sqlite/db/users.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// An operation's name must be unique across the groups: C++ rejects a call as ambiguous when two
// bases declare the same name, even with different parameters. A new group goes both here and in
// the constructor's list, at the same place, since bases are built in this order.
class Queries : public UsersQueries,
                public SettingsQueries,
                public CustomFieldsQueries,
                public EventsQueries,
                public BackupsQueries,
                public ExtensionsQueries,
                public DeliveriesQueries,
                public ExtensionLogQueries,
                public SourcesQueries,
                public SalesQueries,
                public ReturnsQueries,
                public CashQueries,
                public CustomersQueries,
                public ReportsQueries,
                public ProductsQueries,
                public PresentationsQueries,
                public ImagesQueries,
                public KitsQueries,
                public ProvidersQueries,
                public StockQueries {
public:
    // The pointer is copied, not moved, because the bases take it one after another and a move
    // would leave the later ones with null.
    explicit Queries(const std::shared_ptr<DBTX>& db)
        : UsersQueries(db),
          SettingsQueries(db),
          CustomFieldsQueries(db),
          EventsQueries(db),
          BackupsQueries(db),
          ExtensionsQueries(db),
          DeliveriesQueries(db),
          ExtensionLogQueries(db),
          SourcesQueries(db),
          SalesQueries(db),
          ReturnsQueries(db),
          CashQueries(db),
          CustomersQueries(db),
          ReportsQueries(db),
          ProductsQueries(db),
          PresentationsQueries(db),
          ImagesQueries(db),
          KitsQueries(db),
          ProvidersQueries(db),
          StockQueries(db) {}

    // The same statements on a transaction.
    Queries WithTx(const std::shared_ptr<DBTX>& tx) const { return Queries(tx); }
};

}  // namespace qv::store::sqlite::db
