/*
 * Exercises the stable read, the preflight, the requirement order and the watcher on real files,
 * with short texts in place of packages. The fixture's callbacks record validations, loads and log
 * lines, and the tests compare those records after each step. Time in the preflight is a variable
 * moved by the sleep callback, and most watcher tests call Pass by hand, so the number of passes
 * is exact. Modification times are set explicitly because the watcher decides by them whether to
 * read a file again.
 */
#include "platform/dev_watch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "domain/errors.hpp"
#include "extension/package.hpp"
#include "platform/test_util.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PlatformTest;

// Packages are texts "id version [requires...]"; "roto" does not validate.
DevPackage parse(std::string_view bytes) {
    // A domain error, so that its bare message is what the log lines and preflight failures show.
    if (bytes.starts_with("roto")) throw domain::BadRequest("invalid-package", "el paquete está roto");
    std::vector<std::string> words;
    std::string word;
    for (char c : bytes) {
        if (c == ' ') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no space after it and is added here. "c 1.0.0 a b" gives id c, version
    // 1.0.0 and Requires a, b; "tarde" gives id tarde with the default version. An empty text
    // still yields one empty word, so at(0) holds.
    words.push_back(word);
    DevPackage p{words.at(0), words.size() > 1 ? words[1] : "1.0.0", hashOf(bytes), {}};
    for (size_t i = 2; i < words.size(); ++i) p.Requires.push_back(words[i]);
    return p;
}

// Keeps what the watcher's callbacks saw. The callbacks capture the fixture, so a watcher made by
// Watcher must not outlive it.
class DevWatchTest : public PlatformTest {
protected:
    // Writes a package; every write gets a time of its own, as a save does.
    std::string Write(const std::string& name, const std::string& content) {
        fs::path p = dir_ / name;
        base::WriteFileAtomic(p, content);
        // The growing offset keeps two quick writes from sharing a time. Without it, replacing "a"
        // with "c", both one byte long, could leave the signature equal and the watcher would not
        // read the file.
        fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(++stamp_));
        return p.string();
    }

    devWatcher Watcher(std::vector<devFile> files) {
        return devWatcher(
            std::move(files),
            [this](std::string_view bytes) {
                // Counts validations only; the load callback parses too but leaves this number
                // alone.
                ++validations_;
                return parse(bytes);
            },
            [this](std::string_view bytes) {
                DevPackage p = parse(bytes);
                // This version passes validation and fails at the load, which gives the tests a
                // refusal of the second kind. It is thrown before anything is recorded.
                if (p.Version == "9.9.9") throw domain::BadRequest("update-refused", "no se actualiza");
                loads_.emplace_back(bytes);
                // An id not seen before reads as an empty hash here, so its first load counts as a
                // change.
                bool changed = installed_[p.Id] != p.Sha256;
                installed_[p.Id] = p.Sha256;
                return DevLoaded{p.Id, p.Version, changed};
            },
            [this](std::string_view line) { lines_.emplace_back(line); });
    }

    // The lines logged since the last call.
    std::vector<std::string> Lines() { return std::exchange(lines_, {}); }

    int stamp_ = 0;
    int validations_ = 0;
    std::vector<std::string> loads_;
    // Id to the hash of the package loaded last. A test may fill it beforehand to act as an
    // earlier installation.
    std::map<std::string, std::string> installed_;
    std::vector<std::string> lines_;
};

TEST_F(DevWatchTest, AFileIsReadOnlyWhenItHoldsStill) {
    const std::string p = Write("a.telkext", "a 1.0.0");
    EXPECT_EQ(readStable(p), "a 1.0.0");
    // The first change alters size and time, the second the time alone; either must be enough to
    // reject the read.
    for (const auto& change :
         {std::function<void()>([&] { base::WriteFileAtomic(p, "a 1.0.0 más"); }),
          std::function<void()>([&] { fs::last_write_time(p, fs::last_write_time(p) + 1s); })}) {
        try {
            readStable(p, change);
            ADD_FAILURE() << "read a file that changed";
        } catch (const base::Error& e) {
            EXPECT_TRUE(e.SameAs(errStillWriting)) << e.Text();
        }
    }
    // A missing file is reported as itself and not as errStillWriting, which would hide the reason
    // from the preflight.
    EXPECT_THROW(readStable((dir_ / "no").string()), fs::filesystem_error);
}

TEST_F(DevWatchTest, AFileLargerThanAPackageIsReadOnlyToOneBytePastTheLimit) {
    const std::string big = Write("grande.telkext", "P");
    const auto time = fs::last_write_time(big);
    // Extends the file to 64 MiB without writing that much data; the added part reads as zeros.
    fs::resize_file(big, uint64_t{64} << 20);
    fs::last_write_time(big, time);
    const std::string bytes = readStable(big);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(extension::DefaultMaxPackageBytes) + 1);
    EXPECT_EQ(bytes[0], 'P');
    try {
        // Shows that the one extra byte is enough: the cut-off content is still refused for its
        // size, not for being damaged.
        extension::ParsePackage(bytes);
        ADD_FAILURE() << "read as a package";
    } catch (const extension::ValidationError& e) {
        EXPECT_EQ(
            e.Issues(),
            (std::vector<extension::Issue>{{"package-too-large", "", "el paquete pesa más de 16 MiB"}}));
    }
}

TEST_F(DevWatchTest, ThePreflightAwaitsEachPackageAndNamesTheOneThatFails) {
    // The clock moves only when sleep is called, so the waits below are exact and take no real
    // time.
    auto now = std::chrono::steady_clock::time_point{};
    std::vector<std::chrono::milliseconds> sleeps;
    const std::string late = (dir_ / "tarde.telkext").string();
    devWaiting waiting{
        .wait = 30s,
        .poll = 500ms,
        .now = [&] { return now; },
        .sleep =
            [&](std::chrono::milliseconds d) {
                sleeps.push_back(d);
                now += d;
                // The late file appears once the clock reaches 10 s, which is after 20 sleeps of
                // 500 ms. The next read finds it, hence the 20 sleeps expected below.
                if (now >= std::chrono::steady_clock::time_point{} + 10s && !fs::exists(late)) {
                    Write("tarde.telkext", "tarde");
                }
            }};
    const std::string a = Write("a.telkext", "a 1.0.0");
    auto files = preflightDev({a, late}, parse, waiting);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].id, "tarde");
    EXPECT_EQ(files[1].sum, hashOf("tarde"));
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(20, 500ms));

    auto failure = [&](const std::vector<std::string>& paths) -> std::string {
        // Each run starts from zero again, so the deadline is measured the same way in all of
        // them.
        now = {};
        try {
            preflightDev(paths, parse, waiting);
        } catch (const base::Error& e) {
            return e.Text();
        }
        return "";
    };
    const std::string missing = (dir_ / "nunca.telkext").string();
    sleeps.clear();
    EXPECT_EQ(failure({a, missing}), "extensión 2 de 2 (" + missing + "): no existe después de esperar 30s");
    // Reads at 0, 0.5 and so on up to 30 s are not past the deadline. The one at 30.5 s is, and 61
    // sleeps have gone before it.
    EXPECT_EQ(sleeps.size(), 61u);
    const std::string broken = Write("roto.telkext", "roto");
    EXPECT_EQ(failure({broken, a}), "extensión 1 de 2 (" + broken + "): el paquete está roto");
    // Another version under the same id still clashes, since the preflight compares ids alone.
    const std::string twin = Write("b.telkext", "a 2.0.0");
    EXPECT_EQ(failure({a, twin}), "extensión 2 de 2 (" + twin + "): el id «a» ya lo declara el paquete " + a);
}

TEST_F(DevWatchTest, PackagesComeAfterTheOnesTheyRequire) {
    std::vector<devFile> files = {
        {.path = "c", .id = "c"}, {.path = "b", .id = "b"}, {.path = "a", .id = "a"}};
    // The input is in reverse order, and "fuera" is an id none of the files has: it must neither
    // fail the ordering nor appear in the result.
    auto ordered = orderDevFiles(files, {{"c", {"b", "fuera"}}, {"b", {"a"}}});
    std::vector<std::string> ids;
    for (const auto& f : ordered) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
    try {
        // b takes no part in the cycle, yet no partial order is returned.
        orderDevFiles(files, {{"a", {"c"}}, {"c", {"a"}}});
        ADD_FAILURE() << "ordered a cycle";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.Text(), "ciclo de requisitos en \"c\"");
    }
}

TEST_F(DevWatchTest, ChangesAreLoadedOnceAndRefusalsLeaveTheLoadedVersion) {
    const std::string p = Write("a.telkext", "a 1.0.0");
    // Together with the sum given to the watcher, this is the state after a preflight of a package
    // installed earlier: the first pass loads it without validating and reports no change.
    installed_["a"] = hashOf("a 1.0.0");
    auto w = Watcher({{.path = p, .id = "a", .sum = hashOf("a 1.0.0")}});
    w.Pass();
    EXPECT_EQ(Lines(), std::vector<std::string>{"[dev] extensión «a» 1.0.0 ya estaba cargada (paquete " +
                                                hashOf("a 1.0.0").substr(0, 12) + ")"});
    EXPECT_EQ(validations_, 0) << "the preflight validated it already";

    // Saved again with the same content: nothing at all.
    Write("a.telkext", "a 1.0.0");
    // The new time makes the first pass read and hash the file, which ends at the loaded hash. The
    // second pass stops at the signature.
    w.Pass();
    w.Pass();
    EXPECT_EQ(validations_, 0);
    EXPECT_EQ(loads_.size(), 1u);
    EXPECT_TRUE(Lines().empty());

    // A broken change is said once; the loaded version stays.
    Write("a.telkext", "roto");
    w.Pass();
    // The refusal noted the signature, so this pass does not even read the file.
    w.Pass();
    EXPECT_EQ(Lines(), std::vector<std::string>{"[dev] no se cargó " + p + ": el paquete está roto"});
    EXPECT_EQ(installed_["a"], hashOf("a 1.0.0"));
    Write("a.telkext", "a 9.9.9");
    w.Pass();
    EXPECT_EQ(Lines(), std::vector<std::string>{"[dev] no se cargó " + p + ": no se actualiza"});

    Write("a.telkext", "a 1.1.0");
    w.Pass();
    w.Pass();
    EXPECT_EQ(Lines(), std::vector<std::string>{"[dev] extensión «a» 1.1.0 cargada (paquete " +
                                                hashOf("a 1.1.0").substr(0, 12) + ")"});
    EXPECT_EQ(installed_["a"], hashOf("a 1.1.0"));

    // Gone for a while, back with the content already loaded.
    fs::remove(p);
    // Two passes without the file give a single waiting line, because a line equal to the file's
    // last one is dropped.
    w.Pass();
    w.Pass();
    EXPECT_EQ(Lines(), std::vector<std::string>{"[dev] esperando el paquete " + p});
    const size_t loads = loads_.size();
    Write("a.telkext", "a 1.1.0");
    // The time is new, so the file is read, but its hash is the loaded one: no load and no line.
    w.Pass();
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(loads_.size(), loads);
}

TEST_F(DevWatchTest, AnIdHeldByAnotherFileWaitsUntilItIsLetGo) {
    const std::string a = Write("a.telkext", "a");
    const std::string b = Write("b.telkext", "b");
    // Without a preflight the files start with only their paths.
    auto w = Watcher({{.path = a}, {.path = b}});
    w.Pass();
    EXPECT_EQ(Lines().size(), 2u);

    // b.telkext now gives up the id "b" and asks for "a", which the other file holds.
    Write("b.telkext", "a 2.0.0");
    w.Pass();
    w.Pass();
    EXPECT_EQ(Lines(), std::vector<std::string>{"[dev] no se cargó " + b + ": el id «a» ya lo carga " + a +
                                                ". Se carga cuando ese paquete lo suelte."});
    EXPECT_EQ(installed_["a"], hashOf("a"));

    Write("a.telkext", "c");
    // One pass is enough because a.telkext comes first: it releases "a" and loads as "c", then
    // b.telkext finds the id free.
    w.Pass();
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "[dev] extensión «c» 1.0.0 cargada (paquete " + hashOf("c").substr(0, 12) + ")",
                  "[dev] extensión «a» 2.0.0 cargada (paquete " + hashOf("a 2.0.0").substr(0, 12) + ")"}));
    EXPECT_EQ(installed_["a"], hashOf("a 2.0.0"));
}

TEST_F(DevWatchTest, TheWatchPassesOnceAndEndsWithItsContext) {
    const std::string p = Write("a.telkext", "a");
    auto [ctx, cancel] = base::WithCancel(base::Background());
    // Cancelled before the watch starts, so the one line expected below can only come from the
    // first pass.
    cancel();
    watchDev(
        ctx, {{.path = p}}, parse,
        [](std::string_view b) {
            return DevLoaded{parse(b).Id, "1.0.0", true};
        },
        500ms, [&](std::string_view line) { lines_.emplace_back(line); });
    EXPECT_EQ(Lines(), std::vector<std::string>{"[dev] extensión «a» 1.0.0 cargada (paquete " +
                                                hashOf("a").substr(0, 12) + ")"});
}

}  // namespace
}  // namespace qv::platform
