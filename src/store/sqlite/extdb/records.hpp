/*
 * Plain aggregates that carry values into the statements and rows out of them. Callers may fill
 * them with positional braces, so reordering fields of the same type silently changes what such
 * calls mean. Records of the same shape are aliases of one struct, and the row types compare field
 * by field through defaulted equality.
 */
#pragma once

// Parameter and row records of the extension statement set.

#include <cstdint>
#include <string>

#include "store/sqlite/conn.hpp"

namespace qv::store::sqlite::extdb {

// Shared by the count, delete and get statements, so a field added for one of them appears in all
// three.
struct CountExtensionPackageParams {
    std::string TenantID;
    std::string Sha256;
};
using DeleteExtensionPackageParams = CountExtensionPackageParams;
using GetExtensionPackageParams = CountExtensionPackageParams;

// Also serves the index entry delete and the usage query, which take the same pair.
struct DeleteAllExtensionStorageParams {
    std::string TenantID;
    std::string ExtensionID;
};
using DeleteExtensionIndexEntryParams = DeleteAllExtensionStorageParams;
using ExtensionStorageUsageParams = DeleteAllExtensionStorageParams;

struct DeleteExtensionStorageParams {
    std::string TenantID;
    std::string ExtensionID;
    std::string Key;
};
using GetExtensionStorageParams = DeleteExtensionStorageParams;

struct InsertExtensionPackageParams {
    std::string TenantID;
    std::string Sha256;
    // Must equal the length of Data; the table rejects a row where they differ.
    int64_t Size = 0;
    Bytes Data;
    int64_t CreatedAt = 0;
};

struct InsertExtensionStorageRowParams {
    std::string TenantID;
    std::string ExtensionID;
    std::string Key;
    Bytes Value;
    // Stored as given, so a caller that leaves it out writes revision 0, which the upsert does not
    // produce for a new key.
    int64_t Rev = 0;
    int64_t UpdatedAt = 0;
};

struct ListExtensionStorageParams {
    std::string TenantID;
    std::string ExtensionID;
    // Inclusive start of the key range.
    std::string Lo;
    // Exclusive resume point: pass the last key of the previous page, or leave it empty for the
    // first page.
    std::string After;
    // Exclusive end of the range; empty means no upper bound.
    std::string Hi;
    // Left at 0 the listing returns no rows; a negative value lifts the limit.
    int64_t RowLimit = 0;
};

struct UpsertExtensionIndexParams {
    std::string TenantID;
    std::string ExtensionID;
    std::string PackageSha256;
    std::string Version;
    int64_t UpdatedAt = 0;
};

struct UpsertExtensionStorageParams {
    std::string TenantID;
    std::string ExtensionID;
    std::string Key;
    Bytes Value;
    int64_t UpdatedAt = 0;
};

struct ExtensionStorageUsageRow {
    int64_t Keys = 0;
    // Within this struct the name hides the Bytes type, so a field of that type would have to be
    // written sqlite::Bytes.
    int64_t Bytes = 0;
    bool operator==(const ExtensionStorageUsageRow&) const = default;
};

struct GetExtensionStorageRow {
    sqlite::Bytes Value;
    int64_t Rev = 0;
    bool operator==(const GetExtensionStorageRow&) const = default;
};

struct ListExtensionIndexRow {
    std::string ExtensionID;
    std::string PackageSha256;
    std::string Version;
    int64_t UpdatedAt = 0;
    bool operator==(const ListExtensionIndexRow&) const = default;
};

struct ListExtensionPackagesRow {
    std::string Sha256;
    int64_t Size = 0;
    int64_t CreatedAt = 0;
    bool operator==(const ListExtensionPackagesRow&) const = default;
};

struct ListExtensionStorageOwnersRow {
    std::string ExtensionID;
    int64_t Keys = 0;
    int64_t Bytes = 0;
    bool operator==(const ListExtensionStorageOwnersRow&) const = default;
};

struct ListExtensionStorageRow {
    std::string Key;
    sqlite::Bytes Value;
    int64_t Rev = 0;
    bool operator==(const ListExtensionStorageRow&) const = default;
};

}  // namespace qv::store::sqlite::extdb
