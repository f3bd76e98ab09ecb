/*
 * Tests InstalledPackage and flags::Load against an in-memory Store, with no database behind it. A
 * test fills the public maps of a FakeStore and passes the store to the function under test, which
 * asks it for repositories; these are small fakes that read the same maps by reference. A package
 * read goes from the extension id to the hash in its record, and from that hash to the stored
 * bytes. Store members outside these paths throw, so reaching for something unexpected also fails
 * the test.
 */
#include "store/repos.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"

namespace qv::store {
namespace {

// Being noreturn lets overrides with a return type end here without a return statement. The
// std::logic_error is not caught by the tests' handlers for base::Error, so a stray call surfaces
// as a test failure instead of passing for a store error.
[[noreturn]] void unused() {
    throw std::logic_error("not used by this test");
}

class FakeExtensionRepo final : public ExtensionRepo {
public:
    // Keeps a reference, not a copy: the map must outlive the repository, and entries added after
    // construction are still found.
    explicit FakeExtensionRepo(const std::map<std::string, domain::Extension>& extensions)
        : extensions_(extensions) {}

    domain::Extension Get(const Context&, std::string_view id) override {
        // The map compares std::string keys only, so the view has to be copied into a string for
        // the lookup.
        auto it = extensions_.find(std::string(id));
        // Thrown bare, with no text added, so that a test can tell whether the caller passed it on
        // as it was.
        if (it == extensions_.end()) throw base::Error(ErrNotFound);
        return it->second;
    }

    void AddPermission(const Context&, std::string_view, const domain::ExtensionPermission&) override {
        unused();
    }
    void Create(const Context&, const ExtensionRecord&) override { unused(); }
    void Delete(const Context&, std::string_view) override { unused(); }
    std::vector<domain::Extension> List(const Context&) override { unused(); }
    void RemovePermission(const Context&, std::string_view, std::string_view, std::string_view) override {
        unused();
    }
    void SetEnabled(const Context&, std::string_view, bool, int64_t) override { unused(); }
    void SetPermission(const Context&, std::string_view, std::string_view, std::string_view, bool) override {
        unused();
    }
    void SetReviewPending(const Context&, std::string_view, bool) override { unused(); }
    void Update(const Context&, std::string_view, const ExtensionUpdate&) override { unused(); }

private:
    const std::map<std::string, domain::Extension>& extensions_;
};

class FakePackageRepo final : public ExtensionPackageRepo {
public:
    FakePackageRepo(const std::map<std::string, std::string>& packages, std::exception_ptr failure)
        // The failure is kept to be thrown later.
        // NOLINTNEXTLINE(bugprone-throw-keyword-missing)
        : packages_(packages), failure_(std::move(failure)) {}

    std::string Get(const Context&, std::string_view sha256) override {
        // Checked before the lookup, so a configured failure wins even when the map lacks the
        // hash; in the other order an empty map would report not found instead. Rethrowing leaves
        // the pointer set, so repeated reads fail alike.
        if (failure_) std::rethrow_exception(failure_);
        auto it = packages_.find(std::string(sha256));
        // The %w keeps ErrNotFound as the cause while the suffix changes the text to "store: not
        // found: sin fila". A caller that compares by identity alone would not recognise it.
        if (it == packages_.end()) throw base::Errorf("%w: sin fila", ErrNotFound);
        return it->second;
    }

    bool Delete(const Context&, std::string_view) override { unused(); }
    bool Has(const Context&, std::string_view) override { unused(); }
    std::vector<PackageInfo> List(const Context&) override { unused(); }
    void Put(const Context&, std::string_view, std::string_view, int64_t) override { unused(); }

private:
    const std::map<std::string, std::string>& packages_;
    std::exception_ptr failure_;
};

class FakeExtensionData final : public ExtensionData {
public:
    FakeExtensionData(const std::map<std::string, std::string>& packages, std::exception_ptr failure)
        // The failure is kept to be thrown later.
        // NOLINTNEXTLINE(bugprone-throw-keyword-missing)
        : packages_(packages), failure_(std::move(failure)) {}

    std::unique_ptr<ExtensionPackageRepo> Packages() override {
        // The new repository refers to the store's map directly and holds its own copy of the
        // exception pointer, so it stays usable after this object is gone.
        return std::make_unique<FakePackageRepo>(packages_, failure_);
    }

    std::vector<SkippedEntityDatabase> Backup(const Context&, std::string_view) override { unused(); }
    BackupNeeds BackupSize(const Context&) override { unused(); }
    bool DropEntityDatabase(const Context&, std::string_view) override { unused(); }
    std::unique_ptr<ExtensionEntityRepo> Entities() override { unused(); }
    std::string EntityBackupData(const Context&, std::string_view) override { unused(); }
    std::vector<EntityDatabaseInfo> EntityBackups(const Context&) override { unused(); }
    std::vector<EntityDatabaseInfo> EntityDatabases(const Context&) override { unused(); }
    std::vector<UnusualEntityEntry> UnusualEntityEntries(const Context&) override { unused(); }
    std::unique_ptr<ExtensionIndexRepo> Index() override { unused(); }
    void RestoreEntityDatabase(const Context&, std::string_view, std::string_view) override { unused(); }
    std::unique_ptr<ExtensionStorageRepo> Storage() override { unused(); }
    std::vector<domain::EntitySchema> ValidateEntityDatabase(const Context&, std::string_view,
                                                             std::string_view) override {
        unused();
    }
    void WithTx(const Context&, const TxFunc&) override { unused(); }
    void WithSavepoint(const Context&, const TxFunc&) override { unused(); }

private:
    const std::map<std::string, std::string>& packages_;
    std::exception_ptr failure_;
};

class FakeFlagRepo final : public FlagRepo {
public:
    explicit FakeFlagRepo(const flags::Values& stored) : stored_(stored) {}

    // Returns a copy, so changes made to the result leave the store's values as they were.
    flags::Values List(const Context&) override { return stored_; }
    void Set(const Context&, std::string_view, bool, std::string_view, int64_t) override { unused(); }

private:
    const flags::Values& stored_;
};

// A store holding only what these tests read: registered extensions, stored
// packages (or the failure reading any of them) and flag values.
class FakeStore final : public Store {
public:
    std::map<std::string, domain::Extension> extensions;
    // Keyed by package hash, the value an extension record holds in PackageSha256.
    std::map<std::string, std::string> packages;
    // Null by default, which sends reads to the map; when set, package reads throw it.
    // ExtensionData() copies it, so set it before that call.
    std::exception_ptr packageFailure;
    flags::Values flagValues;

    std::unique_ptr<ExtensionRepo> Extensions() override {
        return std::make_unique<FakeExtensionRepo>(extensions);
    }
    // The method shares its return type's name and hides it inside the class, so the type is
    // qualified with its namespace.
    std::unique_ptr<store::ExtensionData> ExtensionData() override {
        return std::make_unique<FakeExtensionData>(packages, packageFailure);
    }
    std::unique_ptr<FlagRepo> Flags() override { return std::make_unique<FakeFlagRepo>(flagValues); }

    std::unique_ptr<BackupRepo> Backups() override { unused(); }
    std::unique_ptr<CashRepo> Cash() override { unused(); }
    void Close() override { unused(); }
    std::unique_ptr<CustomFieldRepo> CustomFields() override { unused(); }
    std::unique_ptr<CustomerRepo> Customers() override { unused(); }
    std::unique_ptr<DashboardRepo> Dashboards() override { unused(); }
    std::unique_ptr<EntityRepo> Entities() override { unused(); }
    std::unique_ptr<EventRepo> Events() override { unused(); }
    std::unique_ptr<ExtensionDeliveryRepo> ExtensionDeliveries() override { unused(); }
    std::unique_ptr<ExtensionLogRepo> ExtensionLog() override { unused(); }
    std::unique_ptr<ExtensionSourceRepo> ExtensionSources() override { unused(); }
    std::unique_ptr<ExtensionSwitchRepo> ExtensionSwitch() override { unused(); }
    std::unique_ptr<KitRepo> Kits() override { unused(); }
    std::unique_ptr<PresentationImageRepo> PresentationImages() override { unused(); }
    std::unique_ptr<PresentationRepo> Presentations() override { unused(); }
    std::unique_ptr<ProductImageRepo> ProductImages() override { unused(); }
    std::unique_ptr<ProductProviderRepo> ProductProviders() override { unused(); }
    std::unique_ptr<ProductRepo> Products() override { unused(); }
    std::unique_ptr<ProviderRepo> Providers() override { unused(); }
    std::unique_ptr<ReportRepo> Reports() override { unused(); }
    std::unique_ptr<RoleRepo> Roles() override { unused(); }
    std::unique_ptr<SaleReturnRepo> SaleReturns() override { unused(); }
    std::unique_ptr<SaleRepo> Sales() override { unused(); }
    std::unique_ptr<SessionRepo> Sessions() override { unused(); }
    std::unique_ptr<SettingsRepo> Settings() override { unused(); }
    std::unique_ptr<ShortcutRepo> Shortcuts() override { unused(); }
    std::unique_ptr<StockRepo> Stock() override { unused(); }
    std::unique_ptr<StoreLogoRepo> StoreLogos() override { unused(); }
    std::unique_ptr<TourRepo> Tours() override { unused(); }
    std::unique_ptr<UserRepo> Users() override { unused(); }
    // Throws without running the callback, so the functions under test have to do their reads
    // outside a transaction.
    void ReadTx(const Context&, const TxFunc&) override { unused(); }
    void WithTx(const Context&, const TxFunc&) override { unused(); }
};

// Sixty-four hex digits, the length of a SHA-256. The error texts expected below quote just the
// first twelve, 0123456789ab.
constexpr std::string_view kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Registers one extension that points at kHash but stores no package for it, so a test that needs
// the bytes must add them itself. The store can be returned by value because no repository refers
// to its maps yet.
FakeStore storeWithExtension() {
    FakeStore store;
    domain::Extension ext;
    ext.Id = "caja-extra";
    ext.PackageSha256 = std::string(kHash);
    store.extensions[ext.Id] = ext;
    return store;
}

TEST(InstalledPackage, ReturnsStoredBytesWithTheRegistryHash) {
    FakeStore store = storeWithExtension();
    // The bytes are handed out as stored: checking them against the hash is
    // the loader's job.
    store.packages[std::string(kHash)] = "not really a package";

    StoredPackage got = InstalledPackage(Context(), store, "caja-extra");

    EXPECT_EQ(got.Bytes, "not really a package");
    // The repository returns bytes alone, and these do not hash to kHash, so the expected value
    // has to come from the extension record.
    EXPECT_EQ(got.Sha256, kHash);
}

TEST(InstalledPackage, ExtensionNotInstalledIsNotFoundUnwrapped) {
    FakeStore store = storeWithExtension();
    try {
        InstalledPackage(Context(), store, "otra");
        FAIL() << "no error";
    } catch (const base::Error& err) {
        // The registry's error must arrive as the sentinel itself, with no extension id or other
        // context around it.
        EXPECT_TRUE(err.SameAs(ErrNotFound));
        EXPECT_STREQ(err.what(), "store: not found");
    }
}

TEST(InstalledPackage, MissingPackageIsWrappedAndStillNotFound) {
    FakeStore store = storeWithExtension();
    try {
        InstalledPackage(Context(), store, "caja-extra");
        FAIL() << "no error";
    } catch (const base::Error& err) {
        // Context was added around the error, so it is no longer the sentinel itself, yet Is still
        // finds ErrNotFound in the chain. Code that handles a missing package must therefore test
        // with Is, not SameAs.
        EXPECT_FALSE(err.SameAs(ErrNotFound));
        EXPECT_TRUE(base::Is(err, ErrNotFound));
        // Reads from the outside in: the quoted extension id, the shortened hash, then the
        // repository's own message, which is the sentinel's text followed by "sin fila".
        EXPECT_STREQ(err.what(),
                     "paquete de la extensión \"caja-extra\" (0123456789ab): store: not found: sin fila");
    }
}

TEST(InstalledPackage, OtherPackageFailuresKeepTheirCause) {
    FakeStore store = storeWithExtension();
    // Static storage makes the sentinel outlast the exception built from it.
    static constexpr base::Sentinel busy{"database is locked"};
    // Captures the error without throwing it here. No package is added, and none is needed,
    // because the failure is raised before the lookup.
    store.packageFailure = std::make_exception_ptr(base::Error(busy));
    try {
        InstalledPackage(Context(), store, "caja-extra");
        FAIL() << "no error";
    } catch (const base::Error& err) {
        EXPECT_TRUE(base::Is(err, busy));
        // A locked database must not be mistaken for an absent package, although both messages
        // carry the same prefix.
        EXPECT_FALSE(base::Is(err, ErrNotFound));
        EXPECT_STREQ(err.what(), "paquete de la extensión \"caja-extra\" (0123456789ab): database is locked");
    }
}

TEST(FlagRepo, FeedsFlagLoadThroughTheStore) {
    FakeStore store;
    // Both flags are stored as on, while "lots", which "block-expired-lots" requires, is left out.
    store.flagValues = {{"kits", true}, {"block-expired-lots", true}};

    flags::Values effective = flags::Load(Context(), store);

    EXPECT_TRUE(effective.at("kits"));
    // Nothing was stored for "lots", so off is the value Load itself supplies.
    EXPECT_FALSE(effective.at("lots"));
    // Required "lots" is off, so the stored "on" does not take effect.
    EXPECT_FALSE(effective.at("block-expired-lots"));
}

}  // namespace
}  // namespace qv::store
