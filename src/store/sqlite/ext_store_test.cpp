/*
 * Exercises the extension store on SQLite files in a temporary folder: packages, index, key-value
 * storage, transactions, writers' turns and backups. The fixture opens the main store, takes the
 * extension store from it, and each test works through the repositories that store hands out.
 * Results are read back through the same repositories or through a raw connection to the file,
 * which sees only committed rows. Within a test, later steps usually build on the rows earlier
 * ones left, so their order matters.
 */
#include "store/sqlite/ext_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/sync.hpp"
#include "base/test_thread.hpp"
#include "store/errors.hpp"
#include "store/sqlite/backups.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;

std::string hashOf(std::string_view bytes) {
    return base::SHA256Hex(std::string(bytes));
}

class ExtensionStore : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store_ = OpenFile(Path("telk.db"), "");
        ext_ = store_->ExtensionData();
    }
    // ext_ shares the open files of store_, so it is let go before the store closes. store_ is
    // null when SetUp failed to open it.
    void TearDown() override {
        ext_.reset();
        if (store_) store_->Close();
        TempDirTest::TearDown();
    }
    // The keys in the order List gives them; the defaults ask for the first 100 keys of an
    // extension.
    std::vector<std::string> keys(std::string_view id, std::string_view prefix = "",
                                  std::string_view after = "", int64_t limit = 100) {
        std::vector<std::string> out;
        for (const auto& item : ext_->Storage()->List(ctx_, id, prefix, after, limit))
            out.push_back(item.Key);
        return out;
    }
    // The whole index as "id=version" strings in List's order, so one comparison covers content
    // and order.
    std::vector<std::string> index() {
        std::vector<std::string> out;
        for (const auto& e : ext_->Index()->List(ctx_)) out.push_back(e.ExtensionId + "=" + e.Version);
        return out;
    }

    const Context ctx_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<store::ExtensionData> ext_;
};

// The cases share one store and run in order: the first stores the package, and the later ones
// must neither change it nor add another.
TEST_F(ExtensionStore, PackagePut) {
    const std::string good = hashOf("pkg");
    struct Case {
        std::string hash;
        std::string bytes;
        std::string error;
    };
    const std::string bad = "sqlite: el hash del paquete no es un SHA-256 en hexadecimal minúscula: ";
    std::string upper = good;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The malformed hashes each break one rule: upper-case letters, 63 digits, 65 digits, and 64
    // characters ending in a "g", which is not a hexadecimal digit. The empty package comes with a
    // valid hash, so only its bytes can be at fault.
    const Case cases[] = {
        {good, "pkg", ""},
        {good, "otro", ""},  // already stored: the first bytes stay
        {good, "", "sqlite: el paquete de la extensión está vacío"},
        {upper, "pkg", bad + "\"" + upper + "\""},
        {good.substr(1), "pkg", bad + "\"" + good.substr(1) + "\""},
        {good + "0", "pkg", bad + "\"" + good + "0\""},
        {std::string(63, 'a') + "g", "pkg", bad + "\"" + std::string(63, 'a') + "g\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { ext_->Packages()->Put(ctx_, c.hash, c.bytes, 5); }), c.error) << c.hash;
    }
    // The table compares messages; this checks that callers can also match the error by its
    // sentinel.
    EXPECT_TRUE(base::Is(Caught([&] { ext_->Packages()->Put(ctx_, good, "", 5); }), ErrEmptyPackage));
    EXPECT_EQ(ext_->Packages()->Get(ctx_, good), "pkg");
    // Eight calls to Put, repeated and refused ones included, leave a single row.
    EXPECT_EQ(Scalar(*RawConn(Path("extensions.db"), true), "SELECT COUNT(*) FROM extension_packages"), 1);
}

// Puts three packages out of order and expects them by time, then by hash, with another tenant's
// package in the same file kept out of every answer.
TEST_F(ExtensionStore, PackageReadsAndDeletes) {
    auto packages = ext_->Packages();
    const std::string a = hashOf("a"), b = hashOf("b"), c = hashOf("c");
    packages->Put(ctx_, c, "ccc", 20);
    packages->Put(ctx_, b, "bb", 10);
    packages->Put(ctx_, a, "a", 20);
    store_->ForTenant("other")->ExtensionData()->Packages()->Put(ctx_, hashOf("x"), "x", 1);

    std::vector<std::string> listed;
    // Each entry reads as the first four hash digits, size and time: the two bytes put at time 10
    // give "/2/10".
    for (const auto& p : packages->List(ctx_))
        listed.push_back(p.Sha256.substr(0, 4) + "/" + std::to_string(p.Size) + "/" +
                         std::to_string(p.CreatedAt));
    std::vector<std::string> want = {b.substr(0, 4) + "/2/10"};
    // Equal times go by hash.
    if (a < c) {
        want.push_back(a.substr(0, 4) + "/1/20");
        want.push_back(c.substr(0, 4) + "/3/20");
    } else {
        want.push_back(c.substr(0, 4) + "/3/20");
        want.push_back(a.substr(0, 4) + "/1/20");
    }
    EXPECT_EQ(listed, want);

    EXPECT_TRUE(packages->Has(ctx_, a));
    EXPECT_FALSE(packages->Has(ctx_, hashOf("x")));  // another tenant's
    // A package of another tenant gives the same ErrNotFound as one that does not exist.
    EXPECT_TRUE(base::Is(Caught([&] { packages->Get(ctx_, hashOf("x")); }), ErrNotFound));
    EXPECT_TRUE(packages->Delete(ctx_, a));
    // The result tells whether a row was removed, so deleting again is false and not an error.
    EXPECT_FALSE(packages->Delete(ctx_, a));
    EXPECT_FALSE(packages->Has(ctx_, a));
}

TEST_F(ExtensionStore, PuttingAStoredPackageAgainMakesItYoungAgainWithItsBytesKept) {
    auto packages = ext_->Packages();
    const std::string a = hashOf("a");
    packages->Put(ctx_, a, "old", 10);
    packages->Put(ctx_, a, "other bytes", 50);
    packages->Put(ctx_, a, "older", 30);  // never moved back
    auto listed = packages->List(ctx_);
    ASSERT_EQ(listed.size(), 1u);
    // The puts came at 10, 50 and 30, and the latest time wins whatever the order of the calls.
    EXPECT_EQ(listed[0].CreatedAt, 50);
    // Three is the length of "old"; the size must not follow the eleven bytes of the second put.
    EXPECT_EQ(listed[0].Size, 3);
    EXPECT_EQ(packages->Get(ctx_, a), "old");
}

TEST_F(ExtensionStore, IndexOperations) {
    auto idx = ext_->Index();
    const std::string h = hashOf("p");
    // One change to the index, the whole listing expected after it, and the error expected from
    // it, where an empty string means success.
    struct Step {
        std::string name;
        std::function<void()> run;
        std::vector<std::string> want;
        std::string error;
    };
    // Each step starts from the index the one before left, so moving or removing one changes what
    // the later ones must expect.
    const std::vector<Step> steps = {
        {"upsert",
         [&] {
             idx->Upsert(ctx_, {"b", h, "1.0.0", 1});
         },
         {"b=1.0.0"},
         ""},
        {"upsert replaces",
         [&] {
             idx->Upsert(ctx_, {"b", h, "2.0.0", 2});
         },
         {"b=2.0.0"},
         ""},
        {"upsert another",
         [&] {
             idx->Upsert(ctx_, {"a", h, "1.0.0", 2});
         },
         {"a=1.0.0", "b=2.0.0"},
         ""},
        {"delete absent", [&] { idx->Delete(ctx_, "zz"); }, {"a=1.0.0", "b=2.0.0"}, ""},
        {"delete", [&] { idx->Delete(ctx_, "a"); }, {"b=2.0.0"}, ""},
        {"replace, later wins",
         [&] {
             // "b" goes because Replace swaps the whole index, and "c", given with versions 1 and
             // 3, ends as 3.
             idx->Replace(ctx_, {{"c", h, "1", 1}, {"a", h, "1", 1}, {"c", h, "3", 1}});
         },
         {"a=1", "c=3"},
         ""},
        {"replace failing keeps all",
         [&] {
             // "d" is valid and comes before the failing "e", so the unchanged listing shows that
             // the removal of the old rows and the insertion of "d" were both undone.
             idx->Replace(ctx_, {{"d", h, "1", 1}, {"e", h, "", 1}});
         },
         {"a=1", "c=3"},
         "CHECK constraint failed: version <> ''"},
        {"replace empty", [&] { idx->Replace(ctx_, {}); }, {}, ""},
    };
    for (const Step& s : steps) {
        // The error is checked first because ErrorOf runs the step; the listing below then reads
        // its outcome.
        EXPECT_EQ(ErrorOf(s.run), s.error) << s.name;
        EXPECT_EQ(index(), s.want) << s.name;
    }
}

TEST_F(ExtensionStore, StoragePutGetDelete) {
    auto st = ext_->Storage();
    // A new key starts at revision 1 and each overwrite adds one.
    EXPECT_EQ(st->Put(ctx_, "e", "k", "v1", 1), 1);
    EXPECT_EQ(st->Put(ctx_, "e", "k", "v2", 2), 2);
    StorageItem item = st->Get(ctx_, "e", "k");
    EXPECT_EQ(item.Key, "k");
    EXPECT_EQ(item.Value, "v2");
    EXPECT_EQ(item.Rev, 2);
    EXPECT_TRUE(st->Delete(ctx_, "e", "k"));
    EXPECT_FALSE(st->Delete(ctx_, "e", "k"));
    EXPECT_TRUE(base::Is(Caught([&] { st->Get(ctx_, "e", "k"); }), ErrNotFound));
    // Deleting a key forgets its revision, so the same key starts again at 1 rather than going on
    // to 3.
    EXPECT_EQ(st->Put(ctx_, "e", "k", "v3", 3), 1);

    // Column rules fail with the database's own error, not a storage error.
    struct Bad {
        std::string id;
        std::string key;
    };
    // An empty key, a key one character past the limit, and an empty extension id.
    for (const Bad& b : {Bad{"e", ""}, Bad{"e", std::string(257, 'k')}, Bad{"", "k"}}) {
        auto err = Caught([&] { st->Put(ctx_, b.id, b.key, "v", 1); });
        // Stops the test here when nothing was thrown, before the error is examined.
        ASSERT_NE(err, nullptr);
        EXPECT_NE(base::As<SqliteError>(err), nullptr);
        EXPECT_FALSE(base::Is(err, ErrConflict));
    }
    // 256 is the longest key allowed; the 257 above is the first one refused.
    EXPECT_EQ(st->Put(ctx_, "e", std::string(256, 'k'), "v", 1), 1);
    // The key's length is counted in characters.
    std::string accented;
    // "é" takes two bytes in UTF-8, so this key is 256 characters but 512 bytes and would be
    // refused if bytes were counted.
    for (int i = 0; i < 256; ++i) accented += "é";
    EXPECT_EQ(st->Put(ctx_, "e", accented, "v", 1), 1);
}

// Checks that a listing goes by byte order, keeps to its prefix, starts strictly after the given
// key and stops at the limit.
TEST_F(ExtensionStore, StorageListing) {
    auto st = ext_->Storage();
    // 0xFF is the highest byte value, so these keys sit at the very end of the prefix "a". They
    // would be lost if the range ended at "a" followed by 0xFF.
    const std::string ff = "a\xFF";
    // "cfg0" is the nearest neighbour of the "cfg/" range, since "0" is the byte right after "/".
    // "\xFF\xFF" tests a prefix that has no greater byte to end its range at.
    for (const std::string& key : std::vector<std::string>{"a", "ab", "b", "cfg/a", "cfg/b", "cfg/c", "cfg0",
                                                           "cfg/", ff, ff + "x", "\xFF\xFF"}) {
        st->Put(ctx_, "e", key, "v", 1);
    }
    // This key and the next tenant's would both match the prefix "cfg/", so they show up in the
    // cases below if the extension or the tenant is ignored.
    st->Put(ctx_, "other", "cfg/z", "v", 1);
    store_->ForTenant("t2")->ExtensionData()->Storage()->Put(ctx_, "e", "cfg/y", "v", 1);

    struct Case {
        std::string prefix;
        std::string after;
        int64_t limit;
        std::vector<std::string> want;
    };
    // A limit of -1 must list nothing, although SQLite's own LIMIT takes a negative number as no
    // limit. The key "cfg/" belongs to its own prefix, while "after" leaves out the key it names:
    // after "cfg/b" only "cfg/c" remains.
    const Case cases[] = {
        {"", "", 100, {"a", "ab", ff, ff + "x", "b", "cfg/", "cfg/a", "cfg/b", "cfg/c", "cfg0", "\xFF\xFF"}},
        {"", "", 0, {}},
        {"", "", -1, {}},
        {"cfg/", "cfg/b", 100, {"cfg/c"}},
        {"cfg/", "", 2, {"cfg/", "cfg/a"}},
        {"a", "", 100, {"a", "ab", ff, ff + "x"}},
        {ff, "", 100, {ff, ff + "x"}},
        {"\xFF", "", 100, {"\xFF\xFF"}},
        {"zz", "", 100, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys("e", c.prefix, c.after, c.limit), c.want) << c.prefix << " after " << c.after;
    }

    // Pages of two, each after the last key of the one before, visit every key once.
    std::vector<std::string> all;
    std::string after;
    // The eleven keys come as five pages of two and one of one; the seventh call is empty and ends
    // the loop.
    for (;;) {
        auto page = keys("e", "", after, 2);
        if (page.empty()) break;
        all.insert(all.end(), page.begin(), page.end());
        after = page.back();
    }
    EXPECT_EQ(all, cases[0].want);
}

// Follows usage and ownership through Replace, a failed Replace and DeleteAll. Usage adds the
// key's length in characters to the value's length in bytes.
TEST_F(ExtensionStore, StorageUsageReplaceAndOwners) {
    auto st = ext_->Storage();
    EXPECT_EQ(st->Usage(ctx_, "e").Keys, 0);
    EXPECT_EQ(st->Usage(ctx_, "e").Bytes, 0);
    st->Put(ctx_, "e", "old", "x", 1);
    st->Put(ctx_, "e", "é", "123", 1);  // one character, three bytes

    // For a key given twice the first item wins, unlike in the index, where the last does. A
    // revision of 0 is stored as 1, and the keys put before are gone.
    st->Replace(ctx_, "e", {{"k1", "aa", 7}, {"k2", "b", 0}, {"k1", "second", 9}}, 50);
    std::vector<std::string> rows;
    for (const auto& i : st->List(ctx_, "e", "", "", 10))
        rows.push_back(i.Key + "=" + i.Value + "@" + std::to_string(i.Rev));
    EXPECT_EQ(rows, (std::vector<std::string>{"k1=aa@7", "k2=b@1"}));
    EXPECT_EQ(st->Usage(ctx_, "e").Keys, 2);
    // "k1" with "aa" gives 2 + 2 and "k2" with "b" gives 2 + 1, seven in all.
    EXPECT_EQ(st->Usage(ctx_, "e").Bytes, 2 + 2 + 2 + 1);

    // A failing item leaves the storage as it was.
    EXPECT_THROW(st->Replace(ctx_, "e", {{"k9", "x", 1}, {"", "y", 1}}, 60), SqliteError);
    // "k9" was valid and came before the empty key, yet it is not kept, and the old keys are back.
    EXPECT_EQ(keys("e"), (std::vector<std::string>{"k1", "k2"}));

    st->Put(ctx_, "a", "é", "123", 1);
    st->Put(ctx_, "gone", "k", "v", 1);
    // Returns how many keys went; a second call finds none and returns 0.
    EXPECT_EQ(st->DeleteAll(ctx_, "gone"), 1);
    EXPECT_EQ(st->DeleteAll(ctx_, "gone"), 0);
    std::vector<std::string> owners;
    for (const auto& o : st->Owners(ctx_))
        owners.push_back(o.ExtensionId + ":" + std::to_string(o.Keys) + ":" + std::to_string(o.Bytes));
    // "a" counts 1 for the key "é", though it takes two bytes, and 3 for "123". "gone" is no
    // longer an owner, as it has no keys left.
    EXPECT_EQ(owners, (std::vector<std::string>{"a:1:4", "e:2:7"}));
}

// First, four threads overwrite one key at once; then a reader lists while a writer keeps
// replacing the same three keys.
TEST_F(ExtensionStore, ConcurrentWritersGetDistinctRevisionsAndReadersSeeWholeReplacements) {
    constexpr int kThreads = 4, kEach = 25;
    std::mutex mu;
    std::set<int64_t> revs;
    std::vector<base::testing::TestThread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto st = ext_->Storage();
            for (int i = 0; i < kEach; ++i) {
                int64_t rev = st->Put(ctx_, "e", "k", "v" + std::to_string(t), 1);
                // Guards only the set; the Put stays outside the lock so that the threads really
                // compete in the store.
                std::lock_guard lock(mu);
                // insert reports false for a revision already seen, which would mean that two
                // writers had read the same old value.
                EXPECT_TRUE(revs.insert(rev).second) << rev;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(revs.size(), static_cast<size_t>(kThreads * kEach));
    // 4 threads of 25 writes each end at revision 100, so no write was lost.
    EXPECT_EQ(ext_->Storage()->Get(ctx_, "e", "k").Rev, kThreads * kEach);

    // Replacements of three keys each; a reader counts either none or three.
    std::atomic<bool> done = false;
    base::testing::TestThread writer([&] {
        auto st = ext_->Storage();
        for (int i = 0; i < 30; ++i) {
            std::string v = std::to_string(i);
            st->Replace(ctx_, "r", {{"a", v, 1}, {"b", v, 1}, {"c", v, 1}}, i);
        }
        done = true;
    });
    auto st = ext_->Storage();
    while (!done) {
        // Empty is possible only until the first replacement commits; afterwards every listing
        // must hold all three keys.
        auto items = st->List(ctx_, "r", "", "", 10);
        ASSERT_TRUE(items.empty() || items.size() == 3u) << items.size();
        if (!items.empty()) {
            // Every replacement writes one value to its three keys, so a difference would mean
            // rows from two replacements in one listing.
            EXPECT_EQ(items[0].Value, items[2].Value);
        }
    }
    writer.join();
}

TEST_F(ExtensionStore, TransactionsJoinRollBackAndStayOutOfTheMainOne) {
    // Nested calls join; a failure undoes the whole.
    EXPECT_THROW(ext_->WithTx(ctx_,
                              [&](store::ExtensionData& tx) {
                                  // "a" is written by the outer call and "b" by the nested one, so
                                  // an empty store afterwards shows that both were undone
                                  // together.
                                  tx.Storage()->Put(ctx_, "e", "a", "1", 1);
                                  tx.WithTx(ctx_, [&](store::ExtensionData& inner) {
                                      inner.Storage()->Put(ctx_, "e", "b", "1", 1);
                                  });
                                  // The transaction sees its own uncommitted writes, including
                                  // those of the nested call that has already returned.
                                  EXPECT_EQ(tx.Storage()->List(ctx_, "e", "", "", 10).size(), 2u);
                                  throw Boom{};
                              }),
                 Boom);
    EXPECT_EQ(keys("e"), std::vector<std::string>{});

    ext_->WithTx(ctx_, [&](store::ExtensionData& tx) {
        tx.WithTx(ctx_, [&](store::ExtensionData& inner) { inner.Storage()->Put(ctx_, "e", "b", "1", 1); });
        // Nothing is committed before the outermost call returns.
        EXPECT_EQ(Scalar(*RawConn(Path("extensions.db"), true), "SELECT COUNT(*) FROM extension_storage"), 0);
    });
    EXPECT_EQ(keys("e"), std::vector<std::string>{"b"});

    // Inside a main-database transaction the extension store is the plain one:
    // what it writes stays when the main transaction rolls back.
    EXPECT_THROW(store_->WithTx(ctx_,
                                [&](store::Store& tx) {
                                    auto ext = tx.ExtensionData();
                                    // The concrete type is needed to read the tx flag, which the
                                    // ExtensionData interface does not show.
                                    auto* plain = dynamic_cast<extStore*>(ext.get());
                                    ASSERT_NE(plain, nullptr);
                                    EXPECT_FALSE(plain->tx);
                                    ext->Storage()->Put(ctx_, "e", "c", "1", 1);
                                    throw Boom{};
                                }),
                 Boom);
    EXPECT_EQ(keys("e"), (std::vector<std::string>{"b", "c"}));

    // A cancelled caller's transaction rolls back.
    auto [cancelled, cancel] = base::WithCancel(ctx_);
    EXPECT_ANY_THROW(ext_->WithTx(cancelled, [&](store::ExtensionData& tx) {
        // The callback writes, cancels and returns normally, so the exception has to come from
        // WithTx itself as it finishes, not from the callback.
        tx.Storage()->Put(ctx_, "e", "d", "1", 1);
        cancel();
    }));
    EXPECT_EQ(keys("e"), (std::vector<std::string>{"b", "c"}));
}

TEST_F(ExtensionStore, WritersWaitTheirTurnAndATransactionOfEntityTablesAloneHoldsNone) {
    // No busy wait at all: only the turn among the store's writers can make a write wait.
    ext_.reset();
    store_->Close();
    OpenOptions options;
    options.busyTimeout = std::chrono::milliseconds(0);
    store_ = OpenFile(Path("telk.db"), "", nullptr, options);
    ext_ = store_->ExtensionData();
    // The entity is created before the threads start, so the hook below only has to insert a row.
    ext_->Entities()->Create(
        ctx_, "a",
        domain::EntitySchema{"note", "Nota", {domain::EntityField{"t", "T", "text", false, {}}}, {}}, 1);
    // Bounds every wait at 60 seconds, so that broken turn-taking shows as a failed wait rather
    // than a test that never ends.
    auto [bounded, cancel] = base::WithTimeout(ctx_, std::chrono::seconds(60));
    std::exception_ptr failed;
    // Keeps an exception thrown in a thread for the check after the joins. fn is captured by copy
    // because the returned closure outlives this call, while failed is shared by reference.
    auto guarded = [&](const std::function<void()>& fn) {
        return [&failed, fn] {
            try {
                fn();
            } catch (...) {
                failed = std::current_exception();
            }
        };
    };

    // A transaction that only changes entity tables (a lifecycle hook that
    // only registers its entities) lets the store's other writes through.
    base::Event touched;
    base::Event written;
    base::testing::TestThread hook(guarded([&] {
        ext_->WithTx(ctx_, [&](store::ExtensionData& tx) {
            // Touches only the entity database of "a", so the lazy transaction on extensions.db is
            // never begun.
            tx.Entities()->Insert(ctx_, "a", "note", {}, 1);
            touched.Set();
            EXPECT_TRUE(written.Wait(bounded));
        });
    }));
    ASSERT_TRUE(touched.Wait(bounded));
    // Has to finish while the hook's transaction is still open, since the hook waits for the event
    // set next. If the hook held the write lock, each would wait for the other.
    ext_->Storage()->Put(ctx_, "b", "k", "1", 1);
    written.Set();
    hook.join();

    // One that writes to the store holds it to its end; a write meanwhile
    // waits its turn instead of failing busy.
    base::Event holding;
    base::Event calling;
    std::atomic<bool> ending = false;
    // Writes first and only then signals, so it already holds the store's turn when the other
    // thread starts.
    base::testing::TestThread slow(guarded([&] {
        ext_->WithTx(ctx_, [&](store::ExtensionData& tx) {
            tx.Storage()->Put(ctx_, "a", "k", "1", 1);
            holding.Set();
            EXPECT_TRUE(calling.Wait(bounded));
            tx.Storage()->Put(ctx_, "a", "k2", "1", 1);
            // Set inside the callback, before the commit: a write that got in earlier would find
            // it still false.
            ending = true;
        });
    }));
    ASSERT_TRUE(holding.Wait(bounded));
    base::testing::TestThread other(guarded([&] {
        // Signals just before its Put, which lets the slow transaction go on to its second write.
        calling.Set();
        // Revision 2, because the same key was put once while the hook ran.
        EXPECT_EQ(ext_->Storage()->Put(ctx_, "b", "k", "2", 2), 2);
        EXPECT_TRUE(ending);
    }));
    slow.join();
    other.join();
    // The streamed message is evaluated only when the check fails, so a null exception is never
    // rethrown.
    EXPECT_EQ(failed, nullptr) << ErrorOf([&] { std::rethrow_exception(failed); });
    EXPECT_EQ(keys("a"), (std::vector<std::string>{"k", "k2"}));
    cancel();
}

// Reads the copy through raw connections, then tries a target that already has content.
TEST_F(ExtensionStore, BackupWritesACompactedCopyOnlyToAnEmptyPlace) {
    ext_->Packages()->Put(ctx_, hashOf("pkg"), "pkg", 1);
    ext_->Storage()->Put(ctx_, "e", "k", "v", 1);
    const std::string copy = Path("ext-backup.db");
    ext_->Backup(ctx_, copy);
    EXPECT_EQ(Text(*RawConn(copy, true), "PRAGMA integrity_check"), "ok");
    // Rows joins the columns with "|", and 3 is the size of "pkg".
    EXPECT_EQ(Rows(*RawConn(copy, true), "SELECT sha256, size FROM extension_packages"),
              std::vector<std::string>{hashOf("pkg") + "|3"});
    EXPECT_EQ(BackupScopeOf(copy), "extensions");

    std::ofstream(Path("taken.db")) << "keep";
    EXPECT_ANY_THROW(ext_->Backup(ctx_, Path("taken.db")));
    // The refused backup must leave the existing file's content as it was.
    EXPECT_EQ(base::ReadFile(Path("taken.db")), "keep");
}

// Takes one real backup and derives from it the files to refuse: newer, with a trigger, with a
// view. It then opens an older file and the untouched backup.
TEST_F(ExtensionStore, OpeningABackup) {
    ext_->Storage()->Put(ctx_, "e", "k", "v", 1);
    ext_->Backup(ctx_, Path("ext.db"));
    store_->Backup(ctx_, Path("data.db"));
    // Pins the newest version, on which the 4, the upTo of 2 and the list of versions below
    // depend. A new migration means changing them together.
    EXPECT_EQ(latestExtVersion(), 3);

    // A data backup, or any other file, is not an extension backup.
    std::ofstream(Path("other.db")) << "";
    // Has a version table like a real store, so the refusal has to come from the scope check.
    ExecFile(Path("other.db"), "CREATE TABLE goose_db_version (version_id INTEGER, is_applied INTEGER)");
    for (const std::string name : {"data.db", "other.db"}) {
        EXPECT_EQ(ErrorOf([&] { OpenExtensionBackup(Path(name)); }),
                  "sqlite: el archivo no es un respaldo del almacén de extensiones")
            << name;
    }

    // A newer build's backup.
    fs::copy_file(Path("ext.db"), Path("newer.db"));
    // One past the newest version, 3, and so the smallest that must be refused.
    ExecFile(Path("newer.db"), "INSERT INTO goose_db_version (version_id, is_applied) VALUES (4, 1)");
    // Wraps the error once more, as a caller might, to check that the sentinel is still found
    // through the wrapping.
    auto err = Caught([&] {
        try {
            OpenExtensionBackup(Path("newer.db"));
        } catch (...) {
            throw base::Errorf("restaurar: %w", std::current_exception());
        }
    });
    EXPECT_TRUE(base::Is(err, ErrExtensionBackupTooNew));

    // A file with a trigger or a view is refused before anything runs on it.
    for (const std::string sql :
         {"CREATE TRIGGER t AFTER INSERT ON extension_index BEGIN DELETE FROM extension_storage; END",
          "CREATE VIEW v AS SELECT 1"}) {
        // The loop runs twice and copy_file refuses a target that exists.
        fs::remove(Path("crafted.db"));
        fs::copy_file(Path("ext.db"), Path("crafted.db"));
        ExecFile(Path("crafted.db"), sql);
        // Taken after the trigger or view is added, so an equal hash later shows that the refused
        // opening wrote nothing to the file.
        const std::string before = FileSHA(Path("crafted.db"));
        EXPECT_EQ(ErrorOf([&] { OpenExtensionBackup(Path("crafted.db")); }),
                  "sqlite: el respaldo de extensiones contiene disparadores o vistas");
        EXPECT_EQ(FileSHA(Path("crafted.db")), before);
    }

    // An older backup is accepted and brought to the newest schema.
    {
        auto pool = Pool::Open(Path("old.db"));
        // Stops at version 2, which leaves exactly one migration for the opening to apply.
        migrateExt(ctx_, *pool, {.upTo = 2});
        // The tenant has to be 'local', the one OpenExtensionBackup opens the store for; under
        // another name the row would not be found.
        pool->Exec(ctx_, "INSERT INTO extension_storage VALUES ('local', 'e', 'old', X'00', 3, 1)");
        pool->Close();
    }
    auto opened = OpenExtensionBackup(Path("old.db"));
    EXPECT_EQ(opened.Data->Storage()->Get(ctx_, "e", "old").Rev, 3);
    // The store has no entity databases object, so these calls must answer with nothing instead of
    // failing.
    EXPECT_TRUE(opened.Data->EntityDatabases(ctx_).empty());
    EXPECT_TRUE(opened.Data->EntityBackups(ctx_).empty());
    EXPECT_FALSE(opened.Data->DropEntityDatabase(ctx_, "e"));
    opened.Close();
    // Read from the file after closing: version 3 now stands beside the earlier ones, so the
    // migration was written to the file itself.
    EXPECT_EQ(VersionRows(Path("old.db")), (std::vector<int64_t>{0, 1, 2, 3}));

    // This file is already at the newest version, so opening it must simply keep its data
    // readable.
    auto current = OpenExtensionBackup(Path("ext.db"));
    EXPECT_EQ(current.Data->Storage()->Get(ctx_, "e", "k").Value, "v");
    current.Close();
}

}  // namespace
}  // namespace qv::store::sqlite
