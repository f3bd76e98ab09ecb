/*
 * Checks the order in which openBackend starts the backend's parts and in which Close, or the undo
 * of a failed start, stops them. The fixture hands in parts that append a note as they start and
 * stop, and each test compares the drained notes with an exact list. The store is a real database
 * file in the test's folder and the services are built on it, so the tests can also look at the
 * setup status and at the journal left on disk.
 */
#include "platform/backend.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "platform/dev_mode.hpp"
#include "platform/test_util.hpp"
#include "service/services.hpp"
#include "service/setup.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::PlatformTest;

// Parts that note when they start and stop; any step can be made to fail.
class BackendTest : public PlatformTest {
protected:
    // Holds a reference to the fixture, so a backend using it must be gone before the test object
    // is.
    class Runtime final : public ExtensionRuntime {
    public:
        explicit Runtime(BackendTest& t) : t_(t) {}
        std::vector<service::Option> Options() override { return {}; }
        void PreflightDev(service::Services&) override { t_.Note("extensiones: revisión"); }
        void Start(const Context&, service::Services&) override { t_.Note("extensiones: arranque"); }
        void Stop() override { t_.Note("extensiones: alto"); }
        std::function<void()> Pause(const Context&) override {
            return [] {};
        }

    private:
        BackendTest& t_;
    };

    // The steps capture the fixture and read failAt when they run, not when they are wired. A step
    // told to fail throws before its note, so the notes list only what really started.
    BackendParts Wiring() {
        BackendParts p;
        p.openStore = [this] {
            if (failAt == "store") throw base::Error("no abre");
            Note("almacén");
            return NewStoreHolder((dir_ / "telk.db").string());
        };
        p.startHelp = [this] {
            Note("videos");
            // The null service is enough here: openBackend only wraps it in an option, and what
            // the tests follow is the stop function.
            return Started<api::Help>{nullptr, [this] { Note("videos: alto"); }};
        };
        p.startUpdates = [this](std::string_view kind) {
            Note("actualizaciones " + std::string(kind));
            return Started<api::Updates>{nullptr, [this] { Note("actualizaciones: alto"); }};
        };
        p.newExtensions = [this](store::Store&) -> std::unique_ptr<ExtensionRuntime> {
            if (failAt == "extensions") throw base::Error("extensiones: sin intérprete");
            Note("extensiones");
            return std::make_unique<Runtime>(*this);
        };
        p.openPrinting = [this] {
            if (failAt == "printing") throw base::Error("printing: cargar impresoras: JSON roto");
            Note("impresoras");
            return OpenPrinting();
        };
        p.startBackups = [this](const Context&, StoreHolder&, service::Services&, ExtensionRuntime&) {
            Note("respaldos");
            return Started<api::Backups>{nullptr, [this] { Note("respaldos: alto"); }};
        };
        // Left empty, this step would be replaced by StartEventsMaintenance in openBackend.
        p.startMaintenance = [this](const Context&, service::Services&) {
            Note("mantenimiento");
            return std::function<void()>([this] { Note("mantenimiento: alto"); });
        };
        return p;
    }

    void Note(std::string what) {
        std::lock_guard lock(mu_);
        notes_.push_back(std::move(what));
    }
    // Empties the list as it returns it, so the next call shows only the steps noted since this
    // one.
    std::vector<std::string> Notes() {
        std::lock_guard lock(mu_);
        return std::exchange(notes_, {});
    }

    std::string failAt;

private:
    std::mutex mu_;
    std::vector<std::string> notes_;
};

TEST_F(BackendTest, OpensInOrderAndClosesTheStoreLast) {
    auto backend = openBackend(Context{}, Wiring());
    EXPECT_EQ(Notes(), (std::vector<std::string>{"almacén", "videos", "actualizaciones server", "extensiones",
                                                 "extensiones: revisión", "impresoras",
                                                 "extensiones: arranque", "respaldos", "mantenimiento"}));
    // Printing, backups, help, updates and version: each adds its option even when its service is
    // null.
    EXPECT_EQ(backend->Options().size(), 5u);
    EXPECT_TRUE(backend->Services().Setup->Status().NeedsSetup);
    EXPECT_TRUE(backend->Printing().List().empty());

    backend->Close();
    EXPECT_EQ(Notes(),
              (std::vector<std::string>{"mantenimiento: alto", "respaldos: alto", "extensiones: alto",
                                        "actualizaciones: alto", "videos: alto"}));
    // The services outlive Close but their store does not, so a query now throws.
    EXPECT_THROW(backend->Services().Setup->Status(), std::exception);
    EXPECT_FALSE(fs::exists(dir_ / "telk.db-wal"));
    // Close returns at once when closed_ is set, so no part is stopped twice.
    backend->Close();
    EXPECT_TRUE(Notes().empty());
}

TEST_F(BackendTest, AFailedStepUndoesWhatWasOpenedAndIsReported) {
    struct Case {
        std::string failAt;
        std::string error;
        std::vector<std::string> notes;
    };
    // A store that fails leaves nothing to undo. Failed extensions leave no runtime, so only
    // updates and videos stop. When printing fails, the runtime exists but was never started, and
    // it is stopped all the same.
    const std::vector<Case> cases = {
        {"store", "no abre", {}},
        {"extensions",
         "extensiones: sin intérprete",
         {"almacén", "videos", "actualizaciones server", "actualizaciones: alto", "videos: alto"}},
        {"printing",
         "printing: cargar impresoras: JSON roto",
         {"almacén", "videos", "actualizaciones server", "extensiones", "extensiones: revisión",
          "extensiones: alto", "actualizaciones: alto", "videos: alto"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAt);
        failAt = c.failAt;
        try {
            openBackend(Context{}, Wiring());
            ADD_FAILURE() << "opened";
        } catch (const base::Error& e) {
            // The step's own error must come out, not one raised while undoing.
            EXPECT_EQ(e.Text(), c.error);
        }
        EXPECT_EQ(Notes(), c.notes);
        // The store, when it was opened, is closed again: its journal is merged away.
        EXPECT_FALSE(fs::exists(dir_ / "telk.db-wal"));
    }
}

TEST_F(BackendTest, TheDeveloperAdministratorIsSeededAfterThePreflightOrTheStartIsUndone) {
    // Developer mode is global to the process; the destructor clears it however the test ends, so
    // later tests don't inherit it.
    struct restore {
        ~restore() { setDevModeForTesting(std::nullopt); }
    } restoreDevMode;
    fs::create_directories(dir_ / "ajena");
    // The folder exists but was not prepared for developer mode, so seeding refuses it. That
    // happens after the preflight and before the printers, hence no "impresoras" in the notes
    // below.
    setDevModeForTesting(devMode{{"a.telkext"}, (dir_ / "ajena").string(), devAdmin{"ana", "clave-larga-1"}});
    try {
        openBackend(Context{}, Wiring());
        ADD_FAILURE() << "opened";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.Text(), "no se siembra el administrador: \"" + (dir_ / "ajena").string() +
                                "\" no es un directorio del modo de desarrollo");
    }
    EXPECT_EQ(Notes(), (std::vector<std::string>{"almacén", "videos", "actualizaciones server", "extensiones",
                                                 "extensiones: revisión", "extensiones: alto",
                                                 "actualizaciones: alto", "videos: alto"}));

    setDevModeForTesting(devMode{
        {"a.telkext"}, prepareDevDataDir((dir_ / "dev").string(), {}), devAdmin{"ana", "clave-larga-1"}});
    auto backend = openBackend(Context{}, Wiring());
    EXPECT_FALSE(backend->Services().Setup->Status().NeedsSetup);
    // The assignment below opens the new backend before destroying the old one, and both use the
    // same database file, so this one is closed first.
    backend->Close();
    // A second start finds the administrator there and goes on.
    backend = openBackend(Context{}, Wiring());
    backend->Close();
}

}  // namespace
}  // namespace qv::platform
