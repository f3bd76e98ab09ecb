#pragma once

// The extension store: what lives outside the main database. Package files
// of installed extensions (whole, keyed by their SHA-256), the index of which
// package each extension runs, each extension's key-value storage, and one
// entity database per extension holding the tables it declared.
//
// It is bound to the tenant of the Store it came from and has transactions of
// its own: a Store transaction does not cover it, and its WithTx does not
// cover the main database. Extension ids that name an entity database are 1
// to 64 lower-case letters, digits and hyphens, neither first nor last a
// hyphen; anything else is refused before anything is touched.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "domain/entity_schema.hpp"
#include "store/store.hpp"

namespace qv::store {

// Which package an extension runs.
struct IndexEntry {
    std::string ExtensionId;
    std::string PackageSha256;
    std::string Version;
    int64_t UpdatedAt = 0;
};

// A stored package without its bytes.
struct PackageInfo {
    std::string Sha256;  // 64 lower-case hexadecimal characters
    int64_t Size = 0;
    int64_t CreatedAt = 0;
};

// One key of an extension's storage.
struct StorageItem {
    std::string Key;  // 1 to 256 characters
    std::string Value;
    int64_t Rev = 0;  // 1 when first written, one more at each write
};

// The storage use of one extension.
struct StorageOwner {
    std::string ExtensionId;
    int64_t Keys = 0;
    int64_t Bytes = 0;  // key length plus value length, over its keys
};

// One entity database and its size in bytes.
struct EntityDatabaseInfo {
    std::string ExtensionId;
    int64_t Bytes = 0;
};

// An entity database a backup left out: its file (relative to the folder of
// the extension database) and why.
struct SkippedEntityDatabase {
    std::string File;
    std::string Reason;
};

// An entry of the entity-database folder named after an extension's
// database or one of its journals that is not a regular file of its own (a
// link, a file with other names, a folder, a FIFO, ...): never opened, read
// or backed up.
struct UnusualEntityEntry {
    std::string ExtensionId;
    // Relative to the folder of the extension database: "extdata/x.db".
    std::string File;
    // What it is ("enlace simbólico", "enlace duro", "carpeta", "FIFO", ...).
    std::string Kind;
};

// What a backup written now takes at most: the file itself, and the
// temporary copies it makes on the way (one at a time, in the process's
// temporary folder).
struct BackupNeeds {
    int64_t FileBytes = 0;
    int64_t TempBytes = 0;
};

// The storage use of one extension, as StorageOwner counts it.
struct StorageUsage {
    int64_t Keys = 0;
    int64_t Bytes = 0;
};

// Package files keyed by their SHA-256.
class ExtensionPackageRepo {
public:
    virtual ~ExtensionPackageRepo() = default;

    // Returns whether it existed.
    virtual bool Delete(const Context& ctx, std::string_view sha256) = 0;
    // The whole package. ErrNotFound.
    virtual std::string Get(const Context& ctx, std::string_view sha256) = 0;
    virtual bool Has(const Context& ctx, std::string_view sha256) = 0;
    // Oldest first (time, then hash).
    virtual std::vector<PackageInfo> List(const Context& ctx) = 0;
    // Stores the package unless that hash is already there (no error then).
    // Empty bytes and a hash that is not lower-case hexadecimal SHA-256 are
    // plain errors. The hash is the caller's; it is not recomputed.
    virtual void Put(const Context& ctx, std::string_view sha256, std::string_view bytes, int64_t at) = 0;
};

// Which package each extension runs.
class ExtensionIndexRepo {
public:
    virtual ~ExtensionIndexRepo() = default;

    // No error when absent.
    virtual void Delete(const Context& ctx, std::string_view extensionId) = 0;
    // By extension id.
    virtual std::vector<IndexEntry> List(const Context& ctx) = 0;
    // Replaces every entry, atomic by itself within the extension store.
    virtual void Replace(const Context& ctx, const std::vector<IndexEntry>& entries) = 0;
    virtual void Upsert(const Context& ctx, const IndexEntry& entry) = 0;
};

// Each extension's private key-value storage. Quotas are the caller's.
class ExtensionStorageRepo {
public:
    virtual ~ExtensionStorageRepo() = default;

    // Returns whether it existed.
    virtual bool Delete(const Context& ctx, std::string_view extensionId, std::string_view key) = 0;
    // Returns how many keys went.
    virtual int64_t DeleteAll(const Context& ctx, std::string_view extensionId) = 0;
    // ErrNotFound.
    virtual StorageItem Get(const Context& ctx, std::string_view extensionId, std::string_view key) = 0;
    // Keys beginning with `prefix` after `afterKey` (empty: from the first),
    // in byte order, at most `limit`; none for a limit of 0 or less.
    virtual std::vector<StorageItem> List(const Context& ctx, std::string_view extensionId,
                                          std::string_view prefix, std::string_view afterKey,
                                          int64_t limit) = 0;
    // By extension id, one per extension with keys.
    virtual std::vector<StorageOwner> Owners(const Context& ctx) = 0;
    // Creates the key at revision 1 or replaces its value under the next
    // revision; returns the new revision.
    virtual int64_t Put(const Context& ctx, std::string_view extensionId, std::string_view key,
                        std::string_view value, int64_t at) = 0;
    // Replaces every key of the extension with the items and their own
    // revisions (1 at least); of a key given twice the first stays. Atomic by
    // itself within the extension store.
    virtual void Replace(const Context& ctx, std::string_view extensionId,
                         const std::vector<StorageItem>& items, int64_t at) = 0;
    // Both 0 for an extension without keys.
    virtual StorageUsage Usage(const Context& ctx, std::string_view extensionId) = 0;
};

// The entity tables of each extension, in its own entity database. `entity`
// is the entity's name within the extension. Every write is atomic within that
// database. Reads of an extension without an entity database throw
// ErrNotFound unless said otherwise.
class ExtensionEntityRepo {
public:
    virtual ~ExtensionEntityRepo() = default;

    // Applies the changes to the schema and the table and returns the new
    // schema. ErrNotFound; a table another tenant shares allows only "setLabel".
    virtual domain::EntitySchema Alter(const Context& ctx, std::string_view extensionId,
                                       std::string_view entity,
                                       const std::vector<domain::EntityChange>& changes, int64_t at) = 0;
    // The tenant's records of the entity.
    virtual int64_t Count(const Context& ctx, std::string_view extensionId, std::string_view entity) = 0;
    virtual int64_t CountWhere(const Context& ctx, std::string_view extensionId, std::string_view entity,
                               const std::vector<domain::EntityFilter>& filters) = 0;
    // Creates the entity (and the entity database on first use). The
    // schema's own rule book error passes unchanged; ErrConflict when the
    // tenant already has the entity.
    virtual void Create(const Context& ctx, std::string_view extensionId, const domain::EntitySchema& schema,
                        int64_t at) = 0;
    // False, without error, for a missing record. ErrRevisionMismatch, with
    // nothing deleted, when the expected revision differs; ErrNotFound for a
    // missing entity.
    virtual bool Delete(const Context& ctx, std::string_view extensionId, std::string_view entity,
                        std::string_view recordId, std::optional<int64_t> expectedRev) = 0;
    // The tenant's records and schema; the table too when no other tenant has it. ErrNotFound.
    virtual void Drop(const Context& ctx, std::string_view extensionId, std::string_view entity) = 0;
    // Drops every entity of the tenant and returns how many; the entity
    // database goes when no tenant holds an entity any more (after the commit
    // inside WithTx). 0 for an extension without an entity database.
    virtual int64_t DropAll(const Context& ctx, std::string_view extensionId) = 0;
    // ErrNotFound.
    virtual domain::EntityRecord Get(const Context& ctx, std::string_view extensionId,
                                     std::string_view entity, std::string_view recordId) = 0;
    // Stores a new record at revision 1 and returns it as stored. Unknown
    // fields and values not in canonical form are plain errors.
    virtual domain::EntityRecord Insert(const Context& ctx, std::string_view extensionId,
                                        std::string_view entity,
                                        const std::map<std::string, base::json::Value>& values,
                                        int64_t at) = 0;
    // The records matching the query, in its order, after its cursor, at most
    // its limit; the query's own rule book error passes unchanged.
    virtual std::vector<domain::EntityRecord> List(const Context& ctx, std::string_view extensionId,
                                                   std::string_view entity,
                                                   const domain::EntityQuery& query) = 0;
    // ErrNotFound, also without an entity database.
    virtual domain::EntitySchema Schema(const Context& ctx, std::string_view extensionId,
                                        std::string_view entity) = 0;
    // By name; empty without an entity database.
    virtual std::vector<domain::EntitySchema> Schemas(const Context& ctx, std::string_view extensionId) = 0;
    // Changes only the given fields under the next revision and returns the
    // record as stored. ErrNotFound; ErrRevisionMismatch, with nothing changed,
    // when the expected revision differs.
    virtual domain::EntityRecord Update(const Context& ctx, std::string_view extensionId,
                                        std::string_view entity, std::string_view recordId,
                                        const std::map<std::string, base::json::Value>& values,
                                        std::optional<int64_t> expectedRev, int64_t at) = 0;
};

// The extension store. Its four repository accessors take no context and
// never fail.
class ExtensionData {
public:
    // Runs inside one transaction of the extension store; receives that store.
    using TxFunc = std::function<void(ExtensionData&)>;

    virtual ~ExtensionData() = default;

    // Writes one file holding a consistent copy of the extension database and
    // every entity database that can be read; returns those left out (the
    // unusual entries among them). The file alone is the whole backup: it
    // is left in rollback-journal mode, with no journal beside it.
    virtual std::vector<SkippedEntityDatabase> Backup(const Context& ctx, std::string_view path) = 0;
    // What Backup would take now, at most.
    virtual BackupNeeds BackupSize(const Context& ctx) = 0;
    // Closes and deletes the extension's entity database; returns whether it
    // was open or its file existed.
    virtual bool DropEntityDatabase(const Context& ctx, std::string_view extensionId) = 0;
    virtual std::unique_ptr<ExtensionEntityRepo> Entities() = 0;
    // The extension's entity database as kept in a backup opened as an
    // extension store. ErrNotFound.
    virtual std::string EntityBackupData(const Context& ctx, std::string_view extensionId) = 0;
    // The entity databases a backup holds, by extension id.
    virtual std::vector<EntityDatabaseInfo> EntityBackups(const Context& ctx) = 0;
    // The live entity databases, by extension id: regular files of their own only.
    virtual std::vector<EntityDatabaseInfo> EntityDatabases(const Context& ctx) = 0;
    // The entries of the entity-database folder that are not regular files
    // of their own, by file name.
    virtual std::vector<UnusualEntityEntry> UnusualEntityEntries(const Context& ctx) = 0;
    virtual std::unique_ptr<ExtensionIndexRepo> Index() = 0;
    virtual std::unique_ptr<ExtensionPackageRepo> Packages() = 0;
    // Replaces the extension's entity database with a copy, validated and
    // migrated first. Refused for a store held in memory, inside WithTx, and
    // while that database is in use.
    virtual void RestoreEntityDatabase(const Context& ctx, std::string_view extensionId,
                                       std::string_view bytes) = 0;
    virtual std::unique_ptr<ExtensionStorageRepo> Storage() = 0;
    // Checks a copy of an entity database as the extension's without
    // installing it and returns the tenant's schemas in it, by name. A copy
    // whose entities or tables are another extension's, or whose tables are
    // not exactly what their schemas make, is refused.
    // ErrNewerEntityDatabase for a copy of a newer program; any other fault
    // throws ErrInvalidEntityDatabase wrapped with its cause.
    virtual std::vector<domain::EntitySchema> ValidateEntityDatabase(const Context& ctx,
                                                                     std::string_view extensionId,
                                                                     std::string_view bytes) = 0;
    // Runs `fn` in one transaction of the extension database; entity databases
    // join when first touched. Nested calls join. An exception rolls back every
    // database and passes on; otherwise the entity databases commit in
    // extension id order, then the extension database (atomic per file, not
    // across files).
    virtual void WithTx(const Context& ctx, const TxFunc& fn) = 0;
    // Outside a transaction the same as WithTx. Inside one, runs `fn` under a
    // savepoint of the extension database: an exception undoes what `fn`
    // wrote there (storage keys, index, packages) and passes on, while the
    // transaction goes on. Entity databases are not covered.
    virtual void WithSavepoint(const Context& ctx, const TxFunc& fn) = 0;
};

// The package of an installed extension and its SHA-256 as the registry keeps it.
struct StoredPackage {
    std::string Bytes;
    std::string Sha256;
};

// Finds the stored package of an installed extension: the registry gives the
// hash, the extension store the bytes. Registry errors pass unchanged (an
// extension not installed is ErrNotFound); a failure reading the package is
// wrapped and stays testable (a missing one is still ErrNotFound). The bytes
// are not checked against the hash: callers that run them hash them.
StoredPackage InstalledPackage(const Context& ctx, Store& store, std::string_view extensionId);

}  // namespace qv::store
