// The repositories over extensions.db: package files, the index of installed
// packages, and each extension's key-value storage. Each holds a copy of the
// store it came from, so one taken inside WithTx works in that transaction.

#include <optional>
#include <set>
#include <utility>

#include "base/format.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/ext_store.hpp"

namespace qv::store::sqlite {

namespace {

// Accepts exactly 64 characters, each 0-9 or a-f. An uppercase digit is refused, so one digest
// cannot be stored under two spellings. Only the form is checked; the hash is not compared with
// the package bytes.
bool lowerHexSHA256(std::string_view hash) {
    if (hash.size() != 64) return false;
    for (char c : hash) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The least text above every text that begins with `prefix`, byte-wise;
// empty when there is none (an empty prefix, or one of 0xFF bytes only).
std::string prefixUpperBound(std::string_view prefix) {
    // Trailing 0xFF bytes cannot be raised, so they are dropped and the byte before them is raised
    // instead: "ab" gives "ac", and "a" followed by 0xFF gives "b". The casts to unsigned char
    // matter because plain char may be signed, and 0xFF would then compare as -1.
    std::string bound(prefix);
    while (!bound.empty() && static_cast<unsigned char>(bound.back()) == 0xFF) bound.pop_back();
    if (bound.empty()) return bound;
    // The loop has left a last byte of at most 0xFE, so adding one cannot wrap to zero.
    bound.back() = static_cast<char>(static_cast<unsigned char>(bound.back()) + 1);
    return bound;
}

// Runs a write on `s`: inside its transaction when it has one, else in a
// transaction of its own, so that the write waits for its turn among the
// store's writers (a lifecycle hook's transaction may hold the write lock
// for longer than SQLite's busy timeout) instead of failing busy.
template <class F>
auto writing(const extStore& s, const Context& ctx, F&& fn) -> decltype(fn(s)) {
    // Joins the transaction already open, so this write is kept or undone together with the
    // caller's other work.
    if (s.tx) return fn(s);
    extStore store = s;
    // The callback given to WithTx returns nothing, so the result of fn is carried out through
    // this optional. That is why fn must return a value: optional<void> does not compile, and
    // writers with nothing to report return true.
    std::optional<decltype(fn(s))> out;
    // fn receives the transaction's store, not the one the repository holds. Callbacks must
    // therefore use their own parameter `s`; going through `s_` would bypass the transaction
    // opened here.
    store.WithTx(ctx, [&](store::ExtensionData& tx) { out.emplace(fn(static_cast<extStore&>(tx))); });
    return std::move(*out);
}

class extPackageRepo final : public ExtensionPackageRepo {
public:
    explicit extPackageRepo(extStore s) : s_(std::move(s)) {}

    bool Delete(const Context& ctx, std::string_view sha256) override {
        // The query yields a number of rows, so the result is true only when something was
        // deleted. A hash that is not stored gives false.
        return writing(s_, ctx, [&](const extStore& s) {
                   return withMapErr([&] {
                       return s.q.DeleteExtensionPackage(ctx, {s.tenant, std::string(sha256)});
                   });
               }) > 0;
    }

    std::string Get(const Context& ctx, std::string_view sha256) override {
        return withMapErr([&] { return s_.q.GetExtensionPackage(ctx, {s_.tenant, std::string(sha256)}); });
    }

    bool Has(const Context& ctx, std::string_view sha256) override {
        // Asks for a count instead of fetching the package, so a presence check does not have to
        // load its bytes.
        return withMapErr([&] {
                   return s_.q.CountExtensionPackage(ctx, {s_.tenant, std::string(sha256)});
               }) > 0;
    }

    std::vector<PackageInfo> List(const Context& ctx) override {
        auto rows = withMapErr([&] { return s_.q.ListExtensionPackages(ctx, s_.tenant); });
        std::vector<PackageInfo> out;
        out.reserve(rows.size());
        for (auto& row : rows) out.push_back({std::move(row.Sha256), row.Size, row.CreatedAt});
        return out;
    }

    void Put(const Context& ctx, std::string_view sha256, std::string_view bytes, int64_t at) override {
        // Both checks run before writing(), so a refused package never opens a transaction or
        // waits for a turn to write.
        if (bytes.empty()) throw base::Error(ErrEmptyPackage);
        if (!lowerHexSHA256(sha256)) {
            throw base::Errorf("sqlite: el hash del paquete no es un SHA-256 en hexadecimal minúscula: %q",
                               sha256);
        }
        writing(s_, ctx, [&](const extStore& s) {
            withMapErr([&] {
                // The size is taken from the bytes themselves, not from the caller, so the two
                // columns agree at insertion.
                s.q.InsertExtensionPackage(ctx, {s.tenant, std::string(sha256),
                                                 static_cast<int64_t>(bytes.size()), Bytes(bytes), at});
            });
            // Nothing to report; writing() needs some value to carry out.
            return true;
        });
    }

private:
    extStore s_;
};

class extIndexRepo final : public ExtensionIndexRepo {
public:
    explicit extIndexRepo(extStore s) : s_(std::move(s)) {}

    void Delete(const Context& ctx, std::string_view extensionId) override {
        // The count that writing() returns is dropped, so callers are not told whether the entry
        // existed.
        writing(s_, ctx, [&](const extStore& s) {
            return withMapErr([&] {
                return s.q.DeleteExtensionIndexEntry(ctx, {s.tenant, std::string(extensionId)});
            });
        });
    }

    std::vector<IndexEntry> List(const Context& ctx) override {
        auto rows = withMapErr([&] { return s_.q.ListExtensionIndex(ctx, s_.tenant); });
        std::vector<IndexEntry> out;
        out.reserve(rows.size());
        for (auto& row : rows) {
            out.push_back({std::move(row.ExtensionID), std::move(row.PackageSha256), std::move(row.Version),
                           row.UpdatedAt});
        }
        return out;
    }

    void Replace(const Context& ctx, const std::vector<IndexEntry>& entries) override {
        // Clearing and refilling share one transaction, so other connections do not see a
        // half-filled index. An empty list simply leaves the tenant with no entries.
        s_.WithTx(ctx, [&](store::ExtensionData& tx) {
            auto& s = static_cast<extStore&>(tx);
            withMapErr([&] { s.q.DeleteExtensionIndex(ctx, s.tenant); });
            // Taken from the transaction's store, so each Upsert below finds `tx` set and runs
            // directly. Calling this object's own Upsert would go through `s_` instead.
            auto index = s.Index();
            for (const IndexEntry& entry : entries) index->Upsert(ctx, entry);
        });
    }

    void Upsert(const Context& ctx, const IndexEntry& entry) override {
        writing(s_, ctx, [&](const extStore& s) {
            withMapErr([&] {
                s.q.UpsertExtensionIndex(
                    ctx, {s.tenant, entry.ExtensionId, entry.PackageSha256, entry.Version, entry.UpdatedAt});
            });
            return true;
        });
    }

private:
    extStore s_;
};

class extStorageRepo final : public ExtensionStorageRepo {
public:
    explicit extStorageRepo(extStore s) : s_(std::move(s)) {}

    bool Delete(const Context& ctx, std::string_view extensionId, std::string_view key) override {
        return writing(s_, ctx, [&](const extStore& s) {
                   return withMapErr([&] {
                       return s.q.DeleteExtensionStorage(
                           ctx, {s.tenant, std::string(extensionId), std::string(key)});
                   });
               }) > 0;
    }

    int64_t DeleteAll(const Context& ctx, std::string_view extensionId) override {
        return writing(s_, ctx, [&](const extStore& s) {
            return withMapErr([&] {
                return s.q.DeleteAllExtensionStorage(ctx, {s.tenant, std::string(extensionId)});
            });
        });
    }

    StorageItem Get(const Context& ctx, std::string_view extensionId, std::string_view key) override {
        auto row = withMapErr([&] {
            return s_.q.GetExtensionStorage(ctx, {s_.tenant, std::string(extensionId), std::string(key)});
        });
        // The row carries no key, so the one asked for is copied into the result.
        return {std::string(key), std::move(row.Value), row.Rev};
    }

    std::vector<StorageItem> List(const Context& ctx, std::string_view extensionId, std::string_view prefix,
                                  std::string_view afterKey, int64_t limit) override {
        std::vector<StorageItem> out;
        // Must come before the query: SQLite reads a negative LIMIT as no limit at all, which
        // would return everything.
        if (limit <= 0) return out;
        auto rows = withMapErr([&] {
            // The prefix travels with its upper bound so the query can work on a key range. For
            // "cfg/" the bound is "cfg0", since '0' is the byte after '/'. An empty bound means
            // there is no upper end.
            return s_.q.ListExtensionStorage(ctx, {s_.tenant, std::string(extensionId), std::string(prefix),
                                                   std::string(afterKey), prefixUpperBound(prefix), limit});
        });
        out.reserve(rows.size());
        for (auto& row : rows) {
            // Guarantees the prefix whatever the range let through. A skipped row is not replaced
            // by another, so the result may hold fewer than `limit` items. The test must precede
            // the move of row.Key below.
            if (!row.Key.starts_with(prefix)) continue;
            out.push_back({std::move(row.Key), std::move(row.Value), row.Rev});
        }
        return out;
    }

    std::vector<StorageOwner> Owners(const Context& ctx) override {
        auto rows = withMapErr([&] { return s_.q.ListExtensionStorageOwners(ctx, s_.tenant); });
        std::vector<StorageOwner> out;
        out.reserve(rows.size());
        for (auto& row : rows) out.push_back({std::move(row.ExtensionID), row.Keys, row.Bytes});
        return out;
    }

    int64_t Put(const Context& ctx, std::string_view extensionId, std::string_view key,
                std::string_view value, int64_t at) override {
        // The caller supplies no revision; the number returned is the one the upsert query yields.
        return writing(s_, ctx, [&](const extStore& s) {
            return withMapErr([&] {
                return s.q.UpsertExtensionStorage(
                    ctx, {s.tenant, std::string(extensionId), std::string(key), Bytes(value), at});
            });
        });
    }

    void Replace(const Context& ctx, std::string_view extensionId, const std::vector<StorageItem>& items,
                 int64_t at) override {
        // The old rows go first, in the same transaction as the inserts, so keys absent from
        // `items` disappear and an empty list clears the extension's storage.
        s_.WithTx(ctx, [&](store::ExtensionData& tx) {
            auto& s = static_cast<extStore&>(tx);
            withMapErr([&] {
                s.q.DeleteAllExtensionStorage(ctx, {s.tenant, std::string(extensionId)});
                // Holds views into the keys of `items`, which outlives the set, so no key is
                // copied.
                std::set<std::string_view> seen;
                for (const StorageItem& item : items) {
                    if (!seen.insert(item.Key).second) continue;  // the first of a repeated key stays
                    // A positive revision is kept and any other becomes 1: 7 stays 7, while 0 and
                    // -3 are stored as 1. Every row gets the same `at`, whatever time the item had
                    // before.
                    s.q.InsertExtensionStorageRow(ctx, {s.tenant, std::string(extensionId), item.Key,
                                                        Bytes(item.Value), item.Rev > 0 ? item.Rev : 1, at});
                }
            });
        });
    }

    StorageUsage Usage(const Context& ctx, std::string_view extensionId) override {
        auto row = withMapErr([&] {
            return s_.q.ExtensionStorageUsage(ctx, {s_.tenant, std::string(extensionId)});
        });
        return {row.Keys, row.Bytes};
    }

private:
    extStore s_;
};

}  // namespace

// The repository gets a copy of the store as it is now. One made before WithTx does not pick up
// the transaction later, so code inside a callback must ask the store it was handed for its
// repositories.
std::unique_ptr<ExtensionPackageRepo> extStore::Packages() {
    return std::make_unique<extPackageRepo>(*this);
}

std::unique_ptr<ExtensionIndexRepo> extStore::Index() {
    return std::make_unique<extIndexRepo>(*this);
}

std::unique_ptr<ExtensionStorageRepo> extStore::Storage() {
    return std::make_unique<extStorageRepo>(*this);
}

}  // namespace qv::store::sqlite
