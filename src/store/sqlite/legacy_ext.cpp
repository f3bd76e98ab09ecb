// Moving the extension data that older main databases kept in tables of
// their own (extension_packages, extension_storage) into the extension
// database. The main migrations drop those tables afterwards, so data leaves
// the main database only once the copy is proven complete.

#include <map>
#include <tuple>
#include <utility>

#include "base/clock.hpp"
#include "base/crypto.hpp"
#include "base/format.hpp"
#include "store/sqlite/extdb/db.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

namespace {

constexpr std::string_view kRegistryNames = "SELECT id, name FROM extensions";

constexpr std::string_view kOldPackages =
    R"(SELECT p.tenant_id, p.extension_id, e.package_sha256, p.data, e.updated_at, e.name
FROM extension_packages AS p
JOIN extensions AS e ON e.tenant_id = p.tenant_id AND e.id = p.extension_id
ORDER BY p.tenant_id, p.extension_id)";

constexpr std::string_view kOldStorageOwners = R"(SELECT tenant_id, extension_id, CAST(COUNT(*) AS INTEGER)
FROM extension_storage
GROUP BY tenant_id, extension_id
ORDER BY tenant_id, extension_id)";

constexpr std::string_view kOldStorageRows = R"(SELECT key, value, rev, updated_at
FROM extension_storage
WHERE tenant_id = ? AND extension_id = ?
ORDER BY key)";

// Carries an error raised while handling a row out of the loop over the
// rows, so it is not mistaken for a failure to read them.
struct RowFailure {
    std::exception_ptr err;
};

template <class F>
void whileReading(F&& handle) {
    try {
        handle();
    } catch (...) {
        throw RowFailure{std::current_exception()};
    }
}

struct Owner {
    std::string tenant;
    std::string id;
    int64_t keys = 0;
};

// The copy in progress inside the extension database's transaction: the
// report's records by extension id, and what was copied, to be read back
// once committed.
class legacyCopy {
public:
    legacyCopy(const Context& ctx, Pool& mainDB, extdb::Queries& q)
        : ctx_(ctx), mainDB_(mainDB), q_(q), names_(readNames()), now_(base::RealClock().Now()) {}

    void CopyPackages();
    void CopyStorage();
    // Throws unless every package and every key copied is in the committed
    // extension database.
    void CheckCommitted(Pool& extDB) const;
    std::vector<domain::LegacyExtensionImport> Report();

private:
    std::map<std::string, std::string> readNames();
    domain::LegacyExtensionImport& record(const std::string& id, const std::string& fallback);
    void copyPackage(const std::string& tenant, const std::string& id, const std::string& hash, Bytes data,
                     int64_t updatedAt, const std::string& joinedName);
    void copyKeys(const Owner& owner);

    const Context& ctx_;
    Pool& mainDB_;
    extdb::Queries& q_;
    const std::map<std::string, std::string> names_;
    const int64_t now_;
    std::map<std::string, domain::LegacyExtensionImport> records_;
    std::vector<std::pair<std::string, std::string>> copiedPackages_;  // tenant, hash
    std::vector<Owner> copiedOwners_;
};

std::map<std::string, std::string> legacyCopy::readNames() {
    std::map<std::string, std::string> names;
    try {
        mainDB_.Query(ctx_, kRegistryNames, {}, [&](const Row& row) { names[row.Text(0)] = row.Text(1); });
    } catch (const std::exception&) {
        // Names only label the report; an extension without one is named by its id.
    }
    return names;
}

domain::LegacyExtensionImport& legacyCopy::record(const std::string& id, const std::string& fallback) {
    auto it = records_.find(id);
    if (it != records_.end()) return it->second;
    std::string name;
    if (auto named = names_.find(id); named != names_.end()) name = named->second;
    if (name.empty()) name = fallback;
    if (name.empty()) name = id;
    domain::LegacyExtensionImport fresh;
    fresh.Id = id;
    fresh.Name = name;
    return records_.emplace(id, std::move(fresh)).first->second;
}

void legacyCopy::CopyPackages() {
    try {
        mainDB_.Query(ctx_, kOldPackages, {}, [&](const Row& row) {
            std::string tenant = row.Text(0);
            std::string id = row.Text(1);
            std::string hash = row.Text(2);
            Bytes data = row.Blob(3);
            int64_t updatedAt = row.Int64(4);
            std::string joinedName = row.Text(5);
            whileReading([&] { copyPackage(tenant, id, hash, std::move(data), updatedAt, joinedName); });
        });
    } catch (const RowFailure& failure) {
        std::rethrow_exception(failure.err);
    } catch (...) {
        throw base::Errorf("sqlite: leer los paquetes anteriores: %w", std::current_exception());
    }
}

void legacyCopy::copyPackage(const std::string& tenant, const std::string& id, const std::string& hash,
                             Bytes data, int64_t updatedAt, const std::string& joinedName) {
    if (base::SHA256Hex(data) != hash) {
        throw base::Errorf(
            "sqlite: el paquete guardado de la extensión %q no coincide con su hash: no se copia nada", id);
    }
    int64_t createdAt = updatedAt > 0 ? updatedAt : now_;
    int64_t present = 0;
    try {
        present = q_.CountExtensionPackage(ctx_, {tenant, hash});
    } catch (...) {
        throw base::Errorf("sqlite: comprobar el paquete de %q: %w", id, std::current_exception());
    }
    // A copy already there is kept with its own time.
    if (present == 0) {
        record(id, joinedName).PackageImported = true;
        try {
            auto size = static_cast<int64_t>(data.size());
            q_.InsertExtensionPackage(ctx_, {tenant, hash, size, std::move(data), createdAt});
        } catch (...) {
            throw base::Errorf("sqlite: copiar el paquete de %q: %w", id, std::current_exception());
        }
    }
    copiedPackages_.emplace_back(tenant, hash);
}

void legacyCopy::CopyStorage() {
    std::vector<Owner> owners;
    try {
        mainDB_.Query(ctx_, kOldStorageOwners, {}, [&](const Row& row) {
            Owner owner;
            row.Scan(owner.tenant, owner.id, owner.keys);
            owners.push_back(std::move(owner));
        });
    } catch (...) {
        throw base::Errorf("sqlite: leer el almacén anterior: %w", std::current_exception());
    }
    for (const Owner& owner : owners) {
        extdb::ExtensionStorageUsageRow usage;
        try {
            usage = q_.ExtensionStorageUsage(ctx_, {owner.tenant, owner.id});
        } catch (...) {
            throw base::Errorf("sqlite: medir el almacén de %q: %w", owner.id, std::current_exception());
        }
        if (usage.Keys > 0) {
            // What the extension database already holds wins.
            record(owner.id, owner.id).KeysDiscarded = owner.keys;
            continue;
        }
        copyKeys(owner);
        copiedOwners_.push_back(owner);
        record(owner.id, owner.id).KeysImported = owner.keys;
    }
}

void legacyCopy::copyKeys(const Owner& owner) {
    try {
        mainDB_.Query(ctx_, kOldStorageRows, {owner.tenant, owner.id}, [&](const Row& row) {
            extdb::InsertExtensionStorageRowParams params{owner.tenant, owner.id,     row.Text(0),
                                                          row.Blob(1),  row.Int64(2), row.Int64(3)};
            whileReading([&] {
                try {
                    q_.InsertExtensionStorageRow(ctx_, params);
                } catch (...) {
                    throw base::Errorf("sqlite: copiar el almacén de %q: %w", owner.id,
                                       std::current_exception());
                }
            });
        });
    } catch (const RowFailure& failure) {
        std::rethrow_exception(failure.err);
    } catch (...) {
        throw base::Errorf("sqlite: leer el almacén de %q: %w", owner.id, std::current_exception());
    }
}

void legacyCopy::CheckCommitted(Pool& extDB) const {
    extdb::Queries committed(extDB.shared_from_this());
    for (const auto& [tenant, hash] : copiedPackages_) {
        int64_t present = 0;
        try {
            present = committed.CountExtensionPackage(ctx_, {tenant, hash});
        } catch (const std::exception&) {
            present = 0;  // an unreadable copy counts as missing
        }
        if (present < 1) {
            throw base::Errorf(
                "sqlite: el paquete %.12s no quedó en el almacén de extensiones: no se continúa", hash);
        }
    }
    for (const Owner& owner : copiedOwners_) {
        int64_t keys = 0;
        try {
            keys = committed.ExtensionStorageUsage(ctx_, {owner.tenant, owner.id}).Keys;
        } catch (const std::exception&) {
            keys = 0;  // an unreadable copy counts as missing
        }
        if (keys < owner.keys) {
            throw base::Errorf(
                "sqlite: el almacén de %q no quedó completo en el almacén de extensiones: no se continúa",
                owner.id);
        }
    }
}

std::vector<domain::LegacyExtensionImport> legacyCopy::Report() {
    std::vector<domain::LegacyExtensionImport> out;
    out.reserve(records_.size());
    for (auto& [id, rec] : records_) out.push_back(std::move(rec));
    return out;
}

}  // namespace

std::vector<domain::LegacyExtensionImport> moveLegacyExtensionData(const Context& ctx, Pool& mainDB,
                                                                   Pool& extDB) {
    bool oldPackages = hasTable(ctx, mainDB, "extension_packages");
    bool oldStorage = hasTable(ctx, mainDB, "extension_storage");
    if (!oldPackages && !oldStorage) return {};

    std::shared_ptr<Tx> tx;
    try {
        tx = extDB.Begin(ctx);
    } catch (...) {
        throw base::Errorf("sqlite: copiar los datos de extensiones: %w", std::current_exception());
    }
    // Every way out before the commit rolls the transaction back (its
    // destructor does), so a failure copies nothing at all.
    extdb::Queries q(tx);
    legacyCopy copy(ctx, mainDB, q);
    if (oldPackages) copy.CopyPackages();
    if (oldStorage) copy.CopyStorage();
    try {
        tx->Commit();
    } catch (...) {
        throw base::Errorf("sqlite: confirmar la copia de los datos de extensiones: %w",
                           std::current_exception());
    }
    // The copy is read back from the committed file before anything may
    // drop the old tables.
    copy.CheckCommitted(extDB);
    return copy.Report();
}

}  // namespace qv::store::sqlite
