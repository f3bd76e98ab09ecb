/*
 * Runs fixed SQL over three tables: the index, the packages and the key-value storage. Parameters
 * come in as records or a bare tenant ID, and results go out as row counts, records or vectors of
 * records. The handle in db_ is the only state, so the same methods work on a pool or on a
 * transaction. Calls that must succeed or fail together should go through one object obtained from
 * WithTx.
 */
#pragma once

// The statement set of the extension database (extensions.db): one operation
// per SQL statement, each scoped to the tenant given first.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/extdb/records.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::extdb {

class Queries {
public:
    // The methods dereference the handle without checking it, so it must not be null.
    explicit Queries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // The same statements on a transaction.
    Queries WithTx(std::shared_ptr<DBTX> tx) const { return Queries(std::move(tx)); }

    // extension_index
    void DeleteExtensionIndex(const Context& ctx, std::string_view tenantID) const;
    // Returns the number of rows removed, so 0 tells the caller that the entry did not exist.
    int64_t DeleteExtensionIndexEntry(const Context& ctx, const DeleteExtensionIndexEntryParams& arg) const;
    std::vector<ListExtensionIndexRow> ListExtensionIndex(const Context& ctx,
                                                          std::string_view tenantID) const;
    void UpsertExtensionIndex(const Context& ctx, const UpsertExtensionIndexParams& arg) const;

    // extension_packages
    int64_t CountExtensionPackage(const Context& ctx, const CountExtensionPackageParams& arg) const;
    int64_t DeleteExtensionPackage(const Context& ctx, const DeleteExtensionPackageParams& arg) const;
    // A missing package raises an error instead of returning empty bytes; mapErr turns that error
    // into ErrNotFound.
    Bytes GetExtensionPackage(const Context& ctx, const GetExtensionPackageParams& arg) const;
    void InsertExtensionPackage(const Context& ctx, const InsertExtensionPackageParams& arg) const;
    std::vector<ListExtensionPackagesRow> ListExtensionPackages(const Context& ctx,
                                                                std::string_view tenantID) const;

    // extension_storage
    int64_t DeleteAllExtensionStorage(const Context& ctx, const DeleteAllExtensionStorageParams& arg) const;
    int64_t DeleteExtensionStorage(const Context& ctx, const DeleteExtensionStorageParams& arg) const;
    ExtensionStorageUsageRow ExtensionStorageUsage(const Context& ctx,
                                                   const ExtensionStorageUsageParams& arg) const;
    GetExtensionStorageRow GetExtensionStorage(const Context& ctx,
                                               const GetExtensionStorageParams& arg) const;
    // Returns nothing, so a caller cannot tell from it whether the row was stored or skipped
    // because the key already existed.
    void InsertExtensionStorageRow(const Context& ctx, const InsertExtensionStorageRowParams& arg) const;
    std::vector<ListExtensionStorageRow> ListExtensionStorage(const Context& ctx,
                                                              const ListExtensionStorageParams& arg) const;
    std::vector<ListExtensionStorageOwnersRow> ListExtensionStorageOwners(const Context& ctx,
                                                                          std::string_view tenantID) const;
    // Returns the revision the key has after the write, starting at 1 for a new key.
    int64_t UpsertExtensionStorage(const Context& ctx, const UpsertExtensionStorageParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::extdb
