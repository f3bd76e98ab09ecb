/*
 * Runs option checks, folder preparation, seeding and removal against real files below the test's
 * own folder, with a made-up user's folders as the ones to avoid. Folders supplies those paths and
 * Refusal turns a thrown devRefusal into text, so the order of checks can be read from the message
 * that comes out. Administrator creation, pauses and log lines go through functions the tests pass
 * in, which record calls and can fail on demand. The exit on refusal is observed in a child
 * process.
 */
#include "platform/dev_mode.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "domain/errors.hpp"
#include "platform/test_util.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::PlatformTest;

class DevModeTest : public PlatformTest {
protected:
    // The folders of a made-up user, all below the test's folder.
    devUserFolders Folders() const {
        // These are only paths; nothing is created, so tests that need a folder to exist make it
        // themselves. The default data folder lies inside the home folder, which decides which of
        // the two a refusal names.
        return {(dir_ / "home/.quorvane").string(), (dir_ / "datos").string(), (dir_ / "home").string()};
    }

    // The refusal's text, or "" when there is none.
    std::string Refusal(const devConfig& cfg) const {
        try {
            // An accepted config is not free of effects: its folder has been created and marked by
            // the time "" is returned.
            decideDevMode(cfg, Folders());
        } catch (const devRefusal& e) {
            return e.Text();
        }
        return "";
    }

    // Keeps only the nine permission bits, so the result compares directly with 0700 or 0600. If
    // stat fails, the test is marked failed and the zeroed struct gives 0.
    static int Mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return static_cast<int>(st.st_mode & 0777);
    }
};

TEST_F(DevModeTest, EachBadCombinationIsRefusedInOrderBeforeAnythingIsMade) {
    const std::string tmp = (dir_ / "tmp").string();
    const std::string pkg = (dir_ / "a.telkext").string();
    struct Case {
        devConfig cfg;
        std::string message;
    };
    // Each config lists packages, data folder and administrator. Some break two rules to show
    // which is checked first: with no data folder and "ana" as administrator, the missing folder
    // is reported. In the repeated package case the blank entry is skipped and only letter case
    // differs. For home/dev the default data folder and "datos" do not overlap, so the message
    // names home.
    const std::vector<Case> cases = {
        {{{}, tmp, ""}, "-dev-data-dir solo se usa junto con -dev-extension."},
        {{{}, tmp, "ana:x"}, "-dev-data-dir solo se usa junto con -dev-extension."},
        {{{}, "", "ana:x"}, "-dev-admin solo se usa junto con -dev-extension y -dev-data-dir."},
        {{{pkg}, "", "ana"},
         "-dev-extension exige -dev-data-dir <directorio temporal> (el modo de desarrollo "
         "nunca usa la carpeta de datos del usuario)."},
        {{{pkg}, tmp, "ana"}, "-dev-admin debe ser usuario:contraseña, con las dos partes"},
        {{{pkg}, tmp, ":x"}, "-dev-admin debe ser usuario:contraseña, con las dos partes"},
        {{{pkg}, tmp, "ana:"}, "-dev-admin debe ser usuario:contraseña, con las dos partes"},
        {{{pkg, " ", (dir_ / "A.TELKEXT").string()}, tmp, ""},
         "el paquete " + (dir_ / "A.TELKEXT").string() + " está repetido en la lista de -dev-extension"},
        {{{pkg}, "/", ""}, "/ es una raíz: indica un directorio temporal propio"},
        {{{pkg}, (dir_ / "home/dev").string(), ""},
         (dir_ / "home/dev").string() + " coincide con una carpeta del usuario (" + (dir_ / "home").string() +
             ") o la contiene: usa un directorio temporal aparte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Refusal(c.cfg), c.message);
    }
    // Several refused configs named tmp as a usable folder, so its absence shows that the checks
    // ran before anything was created.
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(fs::exists(dir_ / "home/dev"));
    // No options at all means developer mode is off, which is not a refusal.
    EXPECT_EQ(decideDevMode({}, Folders()), std::nullopt);
}

TEST_F(DevModeTest, EveryUserFolderIsKeptApartWhetherInsideEqualOrAround) {
    const std::string pkg = (dir_ / "a.telkext").string();
    const auto f = Folders();
    for (const std::string& folder : {f.userDataDir, f.dataDirEnv, f.home}) {
        // Three positions for each user folder: the folder itself, one below it, and its parent.
        // The parent matters because removing it would take the user's folder along.
        for (const fs::path& dir :
             {fs::path(folder), fs::path(folder) / "dev", fs::path(folder).parent_path()}) {
            SCOPED_TRACE(dir.string());
            // The added slash covers input with a trailing separator. Only the middle of the
            // message is compared, since the folder named is the first that overlaps: for home
            // itself that is home/.quorvane, which lies inside it.
            EXPECT_NE(
                Refusal({{pkg}, dir.string() + "/", ""}).find(" coincide con una carpeta del usuario ("),
                std::string::npos);
        }
    }
}

// A link is judged by where it leads. Compared as written, a link to the
// user's empty data folder would pass, and the temporary shop and its known
// administrator password would be written into that folder and stay there.
TEST_F(DevModeTest, ALinkToAUserFolderIsRefused) {
    const auto f = Folders();
    fs::create_directories(f.dataDirEnv);
    fs::create_directories(f.home);
    // This link leads exactly to a user folder, while the next one leads to home and is used with
    // a further "dev" below it.
    fs::create_directory_symlink(f.dataDirEnv, dir_ / "enlace");
    fs::create_directory_symlink(dir_ / "home", dir_ / "casa");
    // casa/dev does not exist, so only its first part can be resolved; it becomes home/dev, which
    // lies inside home.
    for (const fs::path& dir : {dir_ / "enlace", dir_ / "casa" / "dev"}) {
        SCOPED_TRACE(dir.string());
        EXPECT_NE(Refusal({{"a.telkext"}, dir.string(), ""}).find(" coincide con una carpeta del usuario ("),
                  std::string::npos);
    }
    // Had the link been followed before the check, the marker would now be in the user's folder.
    EXPECT_TRUE(fs::is_empty(f.dataDirEnv));
    EXPECT_FALSE(fs::exists(dir_ / "home" / "dev"));

    // A user folder reached through a link is the same folder.
    fs::create_directory_symlink(dir_ / "home", dir_ / "inicio");
    auto folders = f;
    folders.home = (dir_ / "inicio").string();
    // The link is now on the user's side: home/dev and inicio share nothing as written, and only
    // resolving inicio to home reveals the overlap.
    EXPECT_THROW(decideDevMode({{"a.telkext"}, (dir_ / "home/dev").string(), ""}, folders), devRefusal);
}

TEST_F(DevModeTest, TheDirectoryIsCreatedPrivateAndMarkedReusedOnlyWhenMarked) {
    // None of the three levels below the test folder exists yet, so the parents have to be created
    // as well.
    const fs::path fresh = dir_ / "tmp/nueva/dev";
    // The empty package entry is dropped, and the second colon stays in the password.
    auto mode = decideDevMode({{"a.telkext", "", "b.telkext"}, fresh.string(), "ana:pa:ss"}, Folders());
    ASSERT_TRUE(mode);
    // The folder is given as where the path leads, links resolved.
    EXPECT_EQ(mode->dataDir, fs::canonical(fresh).string());
    EXPECT_EQ(mode->extensions,
              (std::vector<std::string>{fs::absolute("a.telkext").lexically_normal().string(),
                                        fs::absolute("b.telkext").lexically_normal().string()}));
    ASSERT_TRUE(mode->admin);
    EXPECT_EQ(mode->admin->userName, "ana");
    EXPECT_EQ(mode->admin->password, "pa:ss");
    EXPECT_EQ(Mode(fresh), 0700);
    // The parent is owner-only too, because every folder created on the way gets the same mode.
    EXPECT_EQ(Mode(dir_ / "tmp/nueva"), 0700);
    const fs::path marker = fresh / ".telkext-dev";
    EXPECT_EQ(Mode(marker), 0600);
    EXPECT_EQ(base::ReadFile(marker), std::string(kDevMarkerText));
    // The 80 bytes include the final newline.
    EXPECT_EQ(kDevMarkerText.size(), 80u);

    // Left behind by an earlier run: reused.
    base::WriteFileAtomic(fresh / "main.db", "x");
    // The folder is no longer empty, but its marker is there, so it is accepted with main.db
    // inside.
    EXPECT_EQ(prepareDevDataDir(fresh.string(), {}), fs::canonical(fresh).string());

    // An empty folder is taken and marked; one with something else in it is not touched.
    fs::create_directories(dir_ / "vacia");
    prepareDevDataDir((dir_ / "vacia").string(), {});
    EXPECT_TRUE(fs::exists(dir_ / "vacia/.telkext-dev"));
    fs::create_directories(dir_ / "ocupada");
    base::WriteFileAtomic(dir_ / "ocupada/tienda.db", "x");
    try {
        prepareDevDataDir((dir_ / "ocupada").string(), {});
        ADD_FAILURE() << "accepted";
    } catch (const devRefusal& e) {
        EXPECT_EQ(e.Text(),
                  (dir_ / "ocupada").string() +
                      " no está vacío y no es un directorio del modo de desarrollo: no se usa ni se borra");
    }
    // A marker left here would make the folder pass as a developer-mode one next time, and so open
    // it to removal.
    EXPECT_FALSE(fs::exists(dir_ / "ocupada/.telkext-dev"));
}

TEST_F(DevModeTest, TheEnvironmentWinsAndListsPackagesAsPathDoes) {
    env_.Set("QUORVANE_DEV_EXTENSION", std::nullopt);
    env_.Set("QUORVANE_DEV_DATA_DIR", std::nullopt);
    // Set but empty counts as not set, so the -dev-admin flag still applies below.
    env_.Set("QUORVANE_DEV_ADMIN", "");
    // Mixes one and two dashes, and values given both separately and after "=". The repeated
    // package flag collects its values in order.
    const std::vector<std::string> args = {
        "run",           "-dev-extension", "a.telkext",  "--dev-extension=b.telkext",
        "-dev-data-dir", "/tmp/x",         "-dev-admin", "ana:1"};
    std::ostringstream errors;
    devConfig cfg = loadDevConfig(args, errors);
    EXPECT_EQ(cfg.Extensions, (std::vector<std::string>{"a.telkext", "b.telkext"}));
    EXPECT_EQ(cfg.DataDir, "/tmp/x");
    EXPECT_EQ(cfg.Admin, "ana:1");

    // Split at ":", this gives "c.telkext", an empty item, "d;e.telkext" and nothing after the
    // last colon. Empty items are dropped, and ";" is an ordinary character with this separator.
    // The packages from the flags are replaced, not extended.
    env_.Set("QUORVANE_DEV_EXTENSION", "c.telkext::d;e.telkext:");
    env_.Set("QUORVANE_DEV_DATA_DIR", "/tmp/y");
    env_.Set("QUORVANE_DEV_ADMIN", "bea:2");
    cfg = loadDevConfig(args, errors);
    EXPECT_EQ(cfg.Extensions, (std::vector<std::string>{"c.telkext", "d;e.telkext"}));
    EXPECT_EQ(cfg.DataDir, "/tmp/y");
    EXPECT_EQ(cfg.Admin, "bea:2");
    // Both loads share the stream, so neither may have reported a problem.
    EXPECT_EQ(errors.str(), "");
}

TEST_F(DevModeTest, TheAdministratorIsSeededOnlyInAMarkedDirectory) {
    const std::string marked = prepareDevDataDir((dir_ / "dev").string(), {});
    std::vector<std::string> lines;
    auto log = [&](std::string_view line) { lines.emplace_back(line); };
    std::vector<domain::FirstAdmin> made;
    // Acts as a switch for create below: while its Code is empty the call succeeds and is
    // recorded, otherwise it is thrown.
    domain::Error refusal;
    auto create = [&](const domain::FirstAdmin& a) {
        if (!refusal.Code.empty()) throw refusal;
        made.push_back(a);
        return domain::Session{};
    };

    // Without an administrator the call returns before creating or logging anything, so just one
    // entry is expected after the next call.
    seedDevAdmin(create, std::nullopt, marked, log);
    seedDevAdmin(create, devAdmin{"ana", "secreta"}, marked, log);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].UserName, "ana");
    EXPECT_EQ(made[0].FullName, "ana");
    EXPECT_EQ(made[0].Password, "secreta");
    EXPECT_TRUE(made[0].Answers.empty());

    // This code alone is tolerated: the call returns normally and leaves a log line.
    refusal = domain::NewError(409, "setup-done", "La configuración inicial ya se realizó.");
    seedDevAdmin(create, devAdmin{"ana", "secreta"}, marked, log);
    refusal = domain::BadRequest("reserved-user-name", "Ese nombre de usuario está reservado.");
    try {
        // Any other code must surface as an error that carries the original message along with the
        // user name.
        seedDevAdmin(create, devAdmin{"system", "secreta"}, marked, log);
        ADD_FAILURE() << "accepted";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.Text(),
                  "no se pudo sembrar el administrador de desarrollo «system»: Ese nombre de usuario está "
                  "reservado.");
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"[dev] administrador de desarrollo «ana» creado",
                                               "[dev] ya había un administrador: no se siembra «ana»"}));
    // Log lines may name the user but must not contain the password.
    for (const auto& line : lines) EXPECT_EQ(line.find("secreta"), std::string::npos);

    // create would succeed again from here on, so only the marker check can stop the calls below.
    refusal = {};
    fs::create_directories(dir_ / "otra");
    // One path is empty and the other is an existing folder without a marker; both are refused
    // before create is reached.
    for (const std::string& dir : {std::string(), (dir_ / "otra").string()}) {
        try {
            seedDevAdmin(create, devAdmin{"bea", "x"}, dir, log);
            ADD_FAILURE() << "accepted";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.Text(), "no se siembra el administrador: \"" + dir +
                                    "\" no es un directorio del modo de desarrollo");
        }
    }
    EXPECT_EQ(made.size(), 1u);
}

TEST_F(DevModeTest, RemovalNeedsTheMarkerAndRetriesALockedDirectory) {
    std::vector<std::string> lines;
    std::vector<std::chrono::milliseconds> pauses;
    int tries = 0;
    // remove is left empty so that the real removal runs at first. sleep only records its
    // argument, which spares the test 3 seconds of waiting.
    devRemoval how{.remove = {},
                   .sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); },
                   .log = [&](std::string_view line) { lines.emplace_back(line); }};

    // The marker is gone: nothing is removed and nothing said.
    fs::create_directories(dir_ / "sin");
    base::WriteFileAtomic(dir_ / "sin/main.db", "x");
    // The missing marker is reported through the returned error, not by throwing.
    EXPECT_NE(removeDevDir((dir_ / "sin").string(), 20, std::chrono::milliseconds(150), how), nullptr);
    EXPECT_TRUE(fs::exists(dir_ / "sin/main.db"));
    EXPECT_TRUE(lines.empty());

    // Links inside lead out of the folder; only the links go.
    const std::string dev = prepareDevDataDir((dir_ / "dev").string(), {});
    base::WriteFileAtomic(dir_ / "fuera.txt", "x");
    fs::create_symlink(dir_ / "fuera.txt", fs::path(dev) / "enlace");
    // Leads to the folder kept from the step above, whose main.db must survive the removal.
    fs::create_directory_symlink(dir_ / "sin", fs::path(dev) / "carpeta");
    // Succeeds on the first attempt, so no pause is recorded and the exact count further down
    // still holds.
    EXPECT_EQ(removeDevDir(dev, 20, std::chrono::milliseconds(150), how), nullptr);
    EXPECT_FALSE(fs::exists(dev));
    EXPECT_TRUE(fs::exists(dir_ / "fuera.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "sin/main.db"));
    EXPECT_EQ(lines, std::vector<std::string>{"[dev] se borró el directorio temporal de datos " + dev});

    lines.clear();
    const std::string locked = prepareDevDataDir((dir_ / "bloqueada").string(), {});
    // Fails on every attempt, as a folder held open by another process might.
    how.remove = [&](const fs::path&) {
        ++tries;
        throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy));
    };
    EXPECT_NE(removeDevDir(locked, 20, std::chrono::milliseconds(150), how), nullptr);
    EXPECT_EQ(tries, 20);
    // One pause per failed attempt, the last included.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(20, std::chrono::milliseconds(150)));
    // The 20 failures lead to a single log line, written after the final attempt.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[dev] no se pudo borrar " + locked + ": ")) << lines[0];
}

TEST_F(DevModeTest, ARefusalEndsTheProcessWithCode2AndOneLine) {
    // Variables take precedence over flags, so any left set could change which refusal appears.
    env_.Set("QUORVANE_DEV_EXTENSION", std::nullopt);
    env_.Set("QUORVANE_DEV_DATA_DIR", std::nullopt);
    env_.Set("QUORVANE_DEV_ADMIN", std::nullopt);
    // A copy: SetProgramArgs replaces what ProgramArgs refers to.
    const auto previous = ProgramArgs();  // NOLINT(performance-unnecessary-copy-initialization)
    SetProgramArgs({"-dev-data-dir", (dir_ / "tmp").string()});
    // InitDevMode ends the process, so it runs in a child whose exit code and standard error are
    // checked. The anchors at both ends of the pattern allow no output besides that one line.
    EXPECT_EXIT(InitDevMode(), ::testing::ExitedWithCode(2),
                "^Modo de desarrollo de extensiones: -dev-data-dir solo se usa junto con -dev-extension.\n$");
    // The arguments were replaced in this process as well, so they are put back for later tests.
    SetProgramArgs(previous);
    // The child works on the same disk, so a folder it had made would be visible here.
    EXPECT_FALSE(fs::exists(dir_ / "tmp"));
}

}  // namespace
}  // namespace qv::platform
