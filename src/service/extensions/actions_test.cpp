/*
 * Drives the calls an installed extension makes on its host and checks three results: the exact
 * JSON answer, the rows left in extension_action_log and the stock of a product. The fixtures
 * write extensions straight into the store, then get a host from s_->Actions for an event, a
 * session, a caller or a bare call, and the kind of host decides whose authority a call carries.
 * Routing cases cover admission, from the name lookup down to the caller's role. The requirement
 * rules are called directly on the store. The write tests share one product and follow its stock
 * through keyed, repeated and racing calls, so their steps depend on the order they run in.
 */
#include "service/extensions/actions.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/log.hpp"
#include "base/test_thread.hpp"
#include "extension/host_calls.hpp"
#include "service/cash.hpp"
#include "service/catalog_test_util.hpp"
#include "service/customers.hpp"
#include "service/exports.hpp"
#include "service/extensions/action_host.hpp"
#include "service/history.hpp"
#include "service/providers.hpp"
#include "service/requirements.hpp"
#include "service/stock.hpp"

namespace qv::service {
namespace {

using Perm = domain::ExtensionPermission;

// Splices `extra` in raw just before the closing brace, so it has to start with a comma and be
// valid JSON members: `,"requires":[]` works, `"requires":[]` does not. The id doubles as the name
// and is not escaped.
std::string Manifest(const std::string& id, const std::string& extra = "") {
    return R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":"1.0.0")" + extra + "}";
}

// Base for the tests below. It builds the services with a predictable identity function, so
// expected answers can be written out as literals on any machine.
class ActionHostTest : public testing::CatalogTest {
protected:
    // The parent's SetUp has to come first, because Build works on what it prepares. The identity
    // function makes identity.get answer "id-of-acme" for acme without reading a machine file.
    void SetUp() override {
        CatalogTest::SetUp();
        Build({WithExtensionIdentity([](std::string_view id) { return "id-of-" + std::string(id); })});
    }

    // Creates the record directly in the store, with none of the install checks, so a test can
    // hold states such as a disabled extension, unmet requirements or a manifest that does not
    // parse. An empty `manifest` means the minimal one for the id. In the permission flags, true,
    // false is a granted action and false, true a pending one.
    void Install(const std::string& id, const std::string& version, bool enabled, std::vector<Perm> perms,
                 const std::string& manifest = "") {
        store::ExtensionRecord ext;
        ext.Id = id;
        ext.Name = id;
        ext.Version = version;
        ext.Sdk = 1;
        ext.Manifest = manifest.empty() ? Manifest(id) : manifest;
        ext.PackageSha256 = base::SHA256Hex(id + version + ext.Manifest);
        ext.Enabled = enabled;
        ext.Permissions = std::move(perms);
        store_->Extensions()->Create(ctx_, ext);
    }

    // The action log as "action|ok|code|event|key|summary", oldest first.
    std::vector<std::string> Log() const {
        // Records written at the same instant keep their insertion order through rowid. COALESCE
        // turns the NULL key of an unkeyed call into an empty field.
        return Rows(
            "SELECT action, ok, code, event_id, COALESCE(idem_key, ''), summary FROM extension_action_log "
            "ORDER BY at, rowid");
    }

    // Only the id is filled in. It is what shows up in the event_id column and inside the keys
    // derived for a delivery, such as "event:ev-1:2".
    static domain::StoredEvent Event(const std::string& id) {
        domain::StoredEvent e;
        e.Id = id;
        return e;
    }
};

// ---- routing and authorization -------------------------------------------------------

enum class RoutingCaller { Event, Admin, Cashier, System };
// What a case changes after the extensions are installed.
enum class RoutingSetup { Nothing, SwitchOff, SwitchTableGone };

// One row of the routing table: who calls what, with which body, and what must come back and be
// recorded. `setup` comes last with a default, so rows that change nothing can leave it out.
struct RoutingCase {
    std::string title;
    std::string ext;
    RoutingCaller who;
    std::string name;
    std::string body;
    std::string want;    // the answer, or "" when the call must fail
    std::string logged;  // "action|ok|code" of the one record, or "" for none
    RoutingSetup setup = RoutingSetup::Nothing;
};

// Both refusal texts have to stay above kRoutingCases: objects at namespace scope are initialised
// in the order they are defined, and the table copies these strings while it is being built. This
// one mentions a permission for background reads; the exports text offers no such way in.
const std::string kCostsNoCaller =
    R"({"ok":false,"code":"caller-required","message":"La lectura de costos por proveedor lleva costos del )"
    R"(negocio y solo la atiende una persona cuyo rol tenga asignada la extensión, desde una vista de la )"
    R"(extensión, o un evento o gancho con el permiso de leerla en segundo plano; esta llamada no viene de )"
    R"(una vista (la hizo un evento o un gancho) y la extensión no tiene ese permiso."})";
const std::string kExportsNoCaller =
    R"({"ok":false,"code":"caller-required","message":"Los reportes y las exportaciones llevan costos del )"
    R"(negocio y solo los atiende una persona cuyo rol tenga asignada la extensión, desde una vista de la )"
    R"(extensión; esta llamada no viene de una vista (la hizo un evento o un gancho)."})";

// The rows show where recording begins. Calls stopped by the name lookup, the switch, the
// extension's state, its requirements or a missing permission leave no record. Once the permission
// is granted, a refusal for the caller, the role or the body is recorded with ok 0. So
// "sales.list" without permission logs nothing, while "cash.sessions.list" with a bad body logs
// "cash.sessions.list|0|invalid-request".
const std::vector<RoutingCase> kRoutingCases = {
    {"unknown name", "acme", RoutingCaller::Admin, "products.delete", "{}",
     R"({"ok":false,"code":"unknown-action","message":"La acción «products.delete» no existe."})", ""},
    {"names compare with case", "acme", RoutingCaller::Admin, "Settings.get", "{}",
     R"({"ok":false,"code":"unknown-action","message":"La acción «Settings.get» no existe."})", ""},
    {"granted read", "acme", RoutingCaller::Admin, "settings.get", " null ",
     R"({"name":"Mi Tienda","timezone":"America/Mexico_City"})", "settings.get|1|"},
    {"read refusal is recorded", "acme", RoutingCaller::Admin, "settings.get", "[]",
     R"({"ok":false,"code":"invalid-request","message":"El cuerpo debe ser un objeto JSON."})",
     "settings.get|0|invalid-request"},
    {"switch off", "acme", RoutingCaller::Admin, "settings.get", "{}",
     R"({"ok":false,"code":"extension-disabled","message":"El interruptor de emergencia de las extensiones )"
     R"(está apagado."})",
     "", RoutingSetup::SwitchOff},
    {"not installed", "nadie", RoutingCaller::Admin, "settings.get", "{}",
     R"({"ok":false,"code":"extension-disabled","message":"La extensión ya no está instalada."})", ""},
    {"disabled", "apagada", RoutingCaller::Admin, "settings.get", "{}",
     R"({"ok":false,"code":"extension-disabled","message":"La extensión está desactivada."})", ""},
    {"requirements unmet, in manifest order", "dep", RoutingCaller::Admin, "settings.get", "{}",
     R"({"ok":false,"code":"requirement-unavailable","message":"La extensión está suspendida: necesita )"
     R"(«beta», «alfa» activa y en la versión pedida."})",
     ""},
    {"pending permission", "acme", RoutingCaller::Admin, "stock.moves.list", "{}",
     R"({"ok":false,"code":"permission-denied","message":"La extensión no tiene concedido el permiso )"
     R"(stock.moves.list."})",
     ""},
    {"no permission", "acme", RoutingCaller::Admin, "sales.list", "{}",
     R"({"ok":false,"code":"permission-denied","message":"La extensión no tiene concedido el permiso )"
     R"(sales.list."})",
     ""},
    {"cost read from an event without background", "acme", RoutingCaller::Event, "products.costs.list", "{}",
     kCostsNoCaller, "products.costs.list|0|caller-required"},
    {"system user is no caller", "acme", RoutingCaller::System, "products.costs.list", "{}", kCostsNoCaller,
     "products.costs.list|0|caller-required"},
    {"exports never in the background", "acme", RoutingCaller::Event, "exports.export", "{}",
     kExportsNoCaller, "exports.export|0|caller-required"},
    {"role without the extension", "acme", RoutingCaller::Cashier, "products.costs.list", "{}",
     R"({"ok":false,"code":"insufficient-role","message":"Esta acción necesita que la extensión esté )"
     R"(asignada al rol de quien usa la vista."})",
     "products.costs.list|0|insufficient-role"},
    {"sources without a manager", "acme", RoutingCaller::Admin, "sources.open", "{}",
     R"({"ok":false,"code":"not-implemented","message":"Las fuentes de eventos todavía no están )"
     R"(implementadas en esta versión del software."})",
     ""},
    {"identity ignores the switch and the body", "apagada", RoutingCaller::Event, "identity.get",
     "no es JSON", R"({"ok":true,"id":"id-of-apagada"})", "", RoutingSetup::SwitchOff},
    {"an undeclared entity call is refused", "acme", RoutingCaller::Admin, "records.get", "{}",
     R"({"ok":false,"code":"entities-not-declared","message":"El manifest de la extensión no declara entidades."})",
     ""},
    {"storage without its permission", "acme", RoutingCaller::Admin, "storage.get", "{}",
     R"({"ok":false,"code":"permission-denied","message":"La extensión no tiene concedido el permiso storage."})",
     ""},
    {"a refused read is recorded", "acme", RoutingCaller::Admin, "cash.sessions.list", "{}",
     R"({"ok":false,"code":"invalid-request","message":"Manda from y to."})",
     "cash.sessions.list|0|invalid-request"},
    {"switch unreadable ends the invocation", "acme", RoutingCaller::Admin, "settings.get", "{}", "", "",
     RoutingSetup::SwitchTableGone},
};

// Adds the parameter interface to the shared fixture, so the parameterised test keeps Install,
// Event and the store helpers.
class RoutingAndAuthorization : public ActionHostTest, public ::testing::WithParamInterface<RoutingCase> {};

// Each row runs against the same three extensions and picks one by id. For "role without the
// extension", the cashier calls products.costs.list on acme: acme holds the permission, so the
// call gets as far as the role check, answers insufficient-role and leaves one record.
TEST_P(RoutingAndAuthorization, AnswersAndRecords) {
    const RoutingCase& c = GetParam();
    const domain::User cashier = AddUser("caja", "Caja", {"checkout"});
    // stock.moves.list is pending and sales.list is absent, and both must give the same
    // permission-denied answer. sources.open is absent too, yet its row expects not-implemented,
    // so that answer does not depend on a permission.
    Install("acme", "1.0.0", true,
            {{"action", "cash.sessions.list", true, false},
             {"action", "exports.export", true, false},
             {"action", "products.costs.list", true, false},
             {"action", "settings.get", true, false},
             {"action", "stock.moves.list", false, true}});
    // The permission is granted here, so the refusal can only come from the extension being
    // disabled.
    Install("apagada", "1.0.0", false, {{"action", "settings.get", true, false}});
    // Neither requirement is installed. They are declared as beta, then alfa, against alphabetical
    // order, so the message proves that manifest order is kept.
    Install("dep", "1.0.0", true, {{"action", "settings.get", true, false}},
            Manifest("dep", R"(,"requires":[{"id":"beta","min":"1.0.0"},{"id":"alfa","min":"1.0.0"}])"));
    // The switch changes only after the installs, so the extensions are otherwise ready to be
    // called and the switch alone explains the refusal.
    if (c.setup == RoutingSetup::SwitchOff) SetSwitch(false);
    // With its table dropped, the switch cannot be read. The call then has to throw instead of
    // returning a JSON refusal, which is why that row has an empty `want`.
    if (c.setup == RoutingSetup::SwitchTableGone) Exec("DROP TABLE extension_switch");
    // A user of kind "system" is passed in through a session host. The expected answer is the one
    // an event gets, so having a user and a session is not enough to count as a person.
    domain::User system;
    system.Id = "sys";
    system.Kind = "system";
    // The host is given the addresses of `cashier` and `system`. Both are declared before it, so
    // they are destroyed after it and stay valid for as long as it exists.
    std::unique_ptr<extension::Host> host;
    switch (c.who) {
        case RoutingCaller::Event:
            host = s_->Actions->HostFor(c.ext, Event("ev-1"));
            break;
        case RoutingCaller::Admin:
            host = s_->Actions->HostForSession(c.ext, &user_, "sesion");
            break;
        case RoutingCaller::Cashier:
            host = s_->Actions->HostForCaller(c.ext, &cashier);
            break;
        case RoutingCaller::System:
            host = s_->Actions->HostForSession(c.ext, &system, "sesion");
            break;
    }
    if (c.want.empty()) {
        EXPECT_ANY_THROW(host->Call(ctx_, c.name, c.body));
    } else {
        // The whole answer is compared, so field order, wording and accents are part of what is
        // checked.
        EXPECT_EQ(host->Call(ctx_, c.name, c.body), c.want);
    }
    if (c.setup == RoutingSetup::SwitchTableGone) return;  // the table is gone
    const std::vector<std::string> logged =
        Rows("SELECT action || '|' || ok || '|' || code FROM extension_action_log");
    // The vector has either no element or exactly one, so an unexpected extra record fails the
    // case just as a missing one does.
    EXPECT_EQ(logged, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
}

// Turns each row into a test of its own, named by CaseName, so one failing row does not hide the
// others.
INSTANTIATE_TEST_SUITE_P(Cases, RoutingAndAuthorization, ::testing::ValuesIn(kRoutingCases),
                         testing::CaseName<RoutingCase>);

// Every row of the host-call table reaches its family's admission (here: the
// extension is not installed); only a name outside the table is unknown.
TEST_F(ActionHostTest, EveryHostCallIsRoutedAndAnUnknownNameIsRefused) {
    EXPECT_NO_THROW(actionHost::checkHandlers());
    const std::string notInstalled =
        R"({"ok":false,"code":"extension-disabled","message":"La extensión ya no está instalada."})";
    // Walks the real table, so a newly added call is covered without editing this test. The group
    // of a call decides which shape of refusal to expect.
    for (const extension::HostCallInfo& call : extension::HostCallTable) {
        SCOPED_TRACE(std::string(call.Name));
        const std::string answer = s_->Actions->HostForCall("fantasma")->Call(ctx_, call.Name, "{}");
        switch (call.Group) {
            case extension::CallGroup::Outbound:
                // Identity is answered even for an extension that is not installed; the other
                // outbound calls are refused.
                if (call.Name == "identity.get") {
                    EXPECT_EQ(answer, R"({"ok":true,"id":"id-of-fantasma"})");
                    break;
                }
                EXPECT_EQ(answer, notInstalled);
                break;
            // These calls answer not-implemented before the missing extension is noticed, so only
            // the code is looked for.
            case extension::CallGroup::Sources:
                EXPECT_NE(answer.find(R"("code":"not-implemented")"), std::string::npos) << answer;
                break;
            // Refusals in this group carry an extra "from":"host" field in front of the usual
            // ones.
            case extension::CallGroup::Call:
                EXPECT_EQ(answer, R"({"from":"host","ok":false,"code":"extension-disabled","message":"La )"
                                  R"(extensión ya no está instalada."})");
                break;
            default:
                EXPECT_EQ(answer, notInstalled);
        }
    }
    // "stock.moves" is the beginning of the known name "stock.moves.list", so this shows that a
    // name has to match in full.
    EXPECT_EQ(s_->Actions->HostForCall("fantasma")->Call(ctx_, "stock.moves", "{}"),
              R"({"ok":false,"code":"unknown-action","message":"La acción «stock.moves» no existe."})");
    // None of the calls above was admitted, and calls refused that early leave nothing in the
    // action log.
    EXPECT_TRUE(Log().empty());
}

// A request up to its call's limit is read (at the limit, `{}` and white
// space answer as `{}` does); one byte more is refused unread, before the
// extension is even looked up.
TEST_F(ActionHostTest, EveryHostCallReadsItsRequestUpToItsLimitAndRefusesOneByteMore) {
    const std::unique_ptr<extension::Host> host = s_->Actions->HostForCall("fantasma");
    for (const extension::HostCallInfo& call : extension::HostCallTable) {
        SCOPED_TRACE(std::string(call.Name));
        std::string request = "{}";
        // Pads the empty object with spaces up to the limit exactly. With a limit of 16384 that is
        // 2 bytes of JSON and 16382 spaces. The limit has to be at least 2, or resize would cut
        // the object itself.
        request.resize(call.MaxRequest, ' ');
        // Comparing with the answer to a bare "{}" avoids listing an expected answer for each
        // call: the padding must make no difference.
        EXPECT_EQ(host->Call(ctx_, call.Name, request), host->Call(ctx_, call.Name, "{}"));
        request.push_back(' ');
        EXPECT_NE(host->Call(ctx_, call.Name, request).find(R"("code":"request-too-large")"),
                  std::string::npos);
    }
    // Here the body is nothing but spaces, 16384 + 1 of them. The size is taken from the raw
    // bytes, so blanks count even though they carry no content.
    EXPECT_EQ(host->Call(ctx_, "products.list", std::string(16385, ' ')),
              R"({"ok":false,"code":"request-too-large","message":"La solicitud de products.list pesa 16385 )"
              R"(bytes; el máximo es 16384."})");
    EXPECT_TRUE(Log().empty());
}

// The catalogue's reads do their store work under the call's context, so a
// call whose time is up stops reading instead of holding its slot.
TEST_F(ActionHostTest, CatalogueReadsStopWithTheirCallsContext) {
    domain::ActionSaleFilter sales;
    sales.To = 1000;
    // Pairs a title with a closure that takes the context as an argument, so the same read can run
    // once with a live context and once with an ended one.
    const std::vector<std::pair<std::string, std::function<void(const Context&)>>> reads = {
        {"providers", [&](const Context& c) { s_->Providers->ActionList(c); }},
        {"products", [&](const Context& c) { s_->Products->ActionList(c, {}); }},
        {"product costs", [&](const Context& c) { s_->Products->ActionCosts(c, {}, false); }},
        {"sales", [&](const Context& c) { s_->History->ActionList(c, sales); }},
        {"sale costs", [&](const Context& c) { s_->History->ActionCostsList(c, sales); }},
        {"returns",
         [&](const Context& c) {
             s_->History->ActionReturnsList(c, {0, 1000, 0, 0});
         }},
        {"stock moves", [&](const Context& c) { s_->Stock->ActionList(c, {}); }},
        {"stock move costs", [&](const Context& c) { s_->Stock->ActionCostsList(c, {}); }},
        {"stock layers", [&](const Context& c) { s_->Stock->ActionLayersList(c, {}); }},
        {"customers", [&](const Context& c) { s_->Customers->ActionList(c, {}); }},
        {"cash sessions", [&](const Context& c) { s_->Cash->ActionSessionsList(c, 0, 1000, "", 100); }},
        {"export",
         [&](const Context& c) { s_->Exports->Export(c, "sales", "csv", "2024-03-01", "2024-03-31"); }},
    };
    // `ended` is derived from ctx_ and cancelled before any read begins. ctx_ itself stays usable
    // for the comparison run.
    auto [ended, cancel] = base::WithCancel(ctx_);
    cancel();
    for (const auto& [what, read] : reads) {
        SCOPED_TRACE(what);
        // The run with a live context comes first to show that the arguments are accepted. Without
        // it, a read failing for some other reason could pass for one that was stopped.
        EXPECT_EQ(ErrorOf([&] { read(ctx_); }), "");
        // The read after << runs only when the check fails, to print the error that was actually
        // raised.
        EXPECT_TRUE(ErrorOf([&] { read(ended); }).starts_with("internal-error 500"))
            << ErrorOf([&] { read(ended); });
    }
}

TEST_F(ActionHostTest, IdentityIsAnHMACOfTheIdKeyedByTheMachineId) {
    const std::filesystem::path file = dir_ / "machine-id";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // it is read below. The newline is deliberate: the expected value uses the key "abc" without
    // it, so it must be stripped.
    std::ofstream(file) << "abc\n";
    const std::string id = ExtensionMachineIDFrom(file, "acme");
    // printf 'quorvane/ext/acme' | openssl dgst -sha256 -hmac abc
    EXPECT_EQ(id, "cb6106fce64bf62ada98527f393b052213e3d7187e4332ab3d833cacfe46f793");
    // The extension id is part of the signed text, so two extensions on one machine get different
    // identifiers.
    EXPECT_NE(ExtensionMachineIDFrom(file, "otra"), id);
    // A missing file has to throw, so that no identifier is derived without a machine id.
    EXPECT_ANY_THROW(ExtensionMachineIDFrom(dir_ / "nada", "acme"));

    // Builds the services again with an identity function that throws. The failure has to reach
    // the extension as a JSON answer and not as an exception. The message "sin archivo" does not
    // appear in that answer.
    Build({WithExtensionIdentity([](std::string_view) -> std::string { throw base::Error("sin archivo"); })});
    EXPECT_EQ(
        s_->Actions->HostForCall("acme")->Call(ctx_, "identity.get", ""),
        R"({"ok":false,"code":"identity-unavailable","message":"No se pudo obtener el identificador de la )"
        R"(máquina."})");
    EXPECT_TRUE(Log().empty());
}

// ---- requirements between extensions -----------------------------------------------

TEST_F(ActionHostTest, RequirementRulesReadTheRegistry) {
    // The versions sit close to the limits used below: 1.9.9 is inside the range from 1.0.0 to
    // before 2.0.0, and 1.1.9 is just under the minimum of 1.2.0.
    Install("base", "1.9.9", true, {});
    Install("vieja", "1.1.9", true, {});
    Install("off", "2.0.0", false, {});
    Install("rota", "1.0.0", true, {}, R"({"sdk":"no"})");
    Install("a-dep", "1.0.0", true, {},
            Manifest("a-dep", R"(,"requires":[{"id":"base","min":"1.0.0","max":"2.0.0"}])"));
    Install("b-dep", "1.0.0", false, {}, Manifest("b-dep", R"(,"requires":[{"id":"base","min":"2.5.0"}])"));
    Install("c-opt", "1.0.0", true, {},
            Manifest("c-opt", R"(,"requires":[{"id":"vieja","min":"1.2.0"}],"optional":[{"id":"base"},)"
                              R"({"id":"off"},{"id":"nadie"}])"));

    const domain::Extension copt = store_->Extensions()->Get(ctx_, "c-opt");
    // vieja is installed and enabled, but 1.1.9 is below 1.2.0, so it counts as unmet. The
    // optional entries off and nadie are unavailable too and are not listed, because they do not
    // hold the extension back.
    EXPECT_EQ(unmetRequirements(ctx_, *store_, copt), std::vector<std::string>{"vieja"});
    // Only base qualifies. off is disabled, nadie is not installed and vieja is too old, so none
    // of them is reported as available.
    EXPECT_EQ(installedFor(ctx_, *store_, copt), (std::map<std::string, std::string>{{"base", "1.9.9"}}));
    // The last argument limits the result to enabled dependents, which drops b-dep in the next
    // check. c-opt names base only as optional, so it is in neither list.
    EXPECT_EQ(dependentsOf(ctx_, *store_, "base", false), (std::vector<std::string>{"a-dep", "b-dep"}));
    EXPECT_EQ(dependentsOf(ctx_, *store_, "base", true), (std::vector<std::string>{"a-dep"}));

    // The upper bound is exclusive and 3.0.0 lies beyond 2.0.0, so a-dep blocks the update. b-dep
    // asks for 2.5.0 or later, is satisfied by 3.0.0 and is not named.
    EXPECT_EQ(testing::ErrorOf([&] { checkDependentsRanges(ctx_, *store_, "base", "3.0.0"); }),
              "required-range 409 No se puede actualizar «base» a 3.0.0: a-dep (pide de 1.0.0 a antes de "
              "2.0.0).");
    // "x" is not a version, so it fits no range and both dependents are named, including b-dep,
    // which is disabled.
    EXPECT_EQ(testing::ErrorOf([&] { checkDependentsRanges(ctx_, *store_, "base", "x"); }),
              "required-range 409 No se puede actualizar «base» a x: a-dep (pide de 1.0.0 a antes de 2.0.0), "
              "b-dep (pide desde 2.5.0).");

    // Installable with the required extension disabled, not with it missing or too old.
    const extension::Manifest wants = extension::ParseManifest(
        Manifest("nueva", R"(,"requires":[{"id":"off","min":"1.0.0"},{"id":"vieja","min":"1.2.0"}])"));
    // Caught by hand because the list in Details has to be checked as well as the message.
    // ADD_FAILURE covers the path where nothing is thrown. off is accepted while disabled since
    // 2.0.0 meets its minimum; vieja at 1.1.9 is the only one reported.
    try {
        checkInstallable(ctx_, *store_, wants);
        ADD_FAILURE() << "installable";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Code + " " + e.Message,
                  "missing-requirement Esta extensión necesita primero «vieja» (instalada y en la versión "
                  "pedida).");
        EXPECT_EQ(base::json::Marshal(e.Details.at("requirements")), R"(["vieja"])");
    }

    // An unreadable stored manifest declares nothing and says so once per check.
    base::LogCapture logs;
    // An empty result means that nothing holds the extension back. The capture starts just above,
    // after the earlier checks, so that only the line from this one is counted.
    EXPECT_FALSE(requirementGate(ctx_, *store_, store_->Extensions()->Get(ctx_, "rota")).has_value());
    const std::vector<std::string> lines = logs.Messages();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix. The parser's own reason follows the colon and is
    // left open.
    EXPECT_EQ(lines[0].rfind("service: el manifest guardado de \"rota\" no se puede leer: ", 0), 0u)
        << lines[0];
}

// ---- the write path ------------------------------------------------------------------

class ActionWriteTest : public ActionHostTest {
protected:
    // Starts from one product with a stock of 4000, the figure the later totals build on.
    // prices.update is left pending, so an upsert that carries a price is refused although
    // products.upsert is granted.
    void SetUp() override {
        ActionHostTest::SetUp();
        domain::NewProduct p = NewProduct("Clavo");
        p.StockMilli = 4000;
        p.ExternalId = "clavo-1";
        nail_ = Product(p);
        Install("acme", "1.0.0", true,
                {{"action", "prices.update", false, true},
                 {"action", "products.archive", true, false},
                 {"action", "products.upsert", true, false},
                 {"action", "stock.adjust", true, false},
                 {"action", "stock.receive", true, false}});
    }

    // Fetches the product again each time, so the value reflects what the last call stored.
    int64_t Stock() { return Get(nail_).StockMilli; }

    std::string nail_;
};

// One long sequence in which each step starts from the stock and the records left by the one
// before. Moving, adding or removing a step changes the totals and keys expected after it.
TEST_F(ActionWriteTest, KeyedWritesApplyOnceAndRefusalsChangeNothing) {
    // Keeps the product and the reason fixed, so two bodies differ only in `rest`. That matters
    // for the steps that compare a repeated request with an altered one under the same key.
    auto adjust = [](const std::string& rest) {
        return R"({"externalId":"clavo-1","reason":"Inventario",)" + rest + "}";
    };
    auto view = [&] { return s_->Actions->HostForSession("acme", &user_, "s"); };
    // This host is shared by all the event steps because a delivery numbers its calls. The refused
    // call with key "a b" is number 1, so the delta without a key that follows gets
    // "event:ev-1:2".
    const std::unique_ptr<extension::Host> delivery = s_->Actions->HostFor("acme", Event("ev-1"));

    // `stock` is the total expected after the step, also when the step is refused.
    struct Step {
        std::string title;
        extension::Host* host;  // null: a fresh view host
        std::string name;
        std::string body;
        std::string want;  // code of the refusal, or "ok"
        int64_t stock;
        std::string logged;  // "action|ok|code|event|key" of the new record, "" for none
    };
    // Stock goes 4000, 5000 with k1, 7000 by the count, then 8000 and 9000 by the event. The
    // event's own "k1" is stored as "event:ev-1:k1", so it does not collide with the k1 of the
    // view and applies again. A delta needs a key because repeating it would add twice; setting
    // 7000 twice still gives 7000.
    const std::vector<Step> steps = {
        {"a delta without key outside events", nullptr, "stock.adjust", adjust(R"("deltaMilli":1000)"),
         "idempotency-required", 4000, "stock.adjust|0|idempotency-required||"},
        {"keyed delta", nullptr, "stock.adjust", adjust(R"("deltaMilli":1000,"idempotencyKey":"k1")"), "ok",
         5000, "stock.adjust|1|||k1"},
        {"same key, same request", nullptr, "stock.adjust",
         adjust(R"("deltaMilli":1000,"idempotencyKey":"k1")"), "ok", 5000, ""},
        {"same key, other request", nullptr, "stock.adjust",
         adjust(R"("deltaMilli":2000,"idempotencyKey":"k1")"), "idempotency-conflict", 5000,
         "stock.adjust|0|idempotency-conflict||"},
        {"key with a slash", nullptr, "stock.adjust", adjust(R"("deltaMilli":1,"idempotencyKey":"a/b")"),
         "invalid-request", 5000, "stock.adjust|0|invalid-request||"},
        {"key of 65 characters: the same refusal again counts into its record", nullptr, "stock.adjust",
         adjust(R"("deltaMilli":1,"idempotencyKey":")" + std::string(65, 'k') + "\""), "invalid-request",
         5000, ""},
        {"a count needs no key", nullptr, "stock.adjust", adjust(R"("setMilli":7000)"), "ok", 7000,
         "stock.adjust|1|||"},
        {"refused by the module", nullptr, "stock.adjust",
         R"({"externalId":"tuerca","deltaMilli":1,"reason":"x","idempotencyKey":"k2"})", "product-not-found",
         7000, "stock.adjust|0|product-not-found||"},
        {"event: a refused call still counts", delivery.get(), "stock.adjust",
         adjust(R"("deltaMilli":1,"idempotencyKey":"a b")"), "invalid-request", 7000,
         "stock.adjust|0|invalid-request|ev-1|"},
        {"event: delta without key", delivery.get(), "stock.adjust", adjust(R"("deltaMilli":1000)"), "ok",
         8000, "stock.adjust|1||ev-1|event:ev-1:2"},
        {"event: own key is prefixed", delivery.get(), "stock.adjust",
         adjust(R"("deltaMilli":1000,"idempotencyKey":"k1")"), "ok", 9000,
         "stock.adjust|1||ev-1|event:ev-1:k1"},
        {"archive without archived", delivery.get(), "products.archive", R"({"externalId":"clavo-1"})", "ok",
         9000, "products.archive|1||ev-1|"},
        {"archive of a missing product", nullptr, "products.archive", R"({"externalId":"tuerca"})",
         "product-not-found", 9000, "products.archive|0|product-not-found||"},
        {"blank external id refused at parse", nullptr, "products.archive", R"({"externalId":" clavo-1"})",
         "invalid-external-id", 9000, "products.archive|0|invalid-external-id||"},
        {"receive without a person", delivery.get(), "stock.receive", R"({"idempotencyKey":"r1"})",
         "caller-required", 9000, "stock.receive|0|caller-required|ev-1|"},
        {"receive without key", nullptr, "stock.receive", R"({"providerId":"p"})", "idempotency-required",
         9000, "stock.receive|0|idempotency-required||"},
        {"price without its permission", nullptr, "products.upsert",
         R"({"externalId":"clavo-1","priceCents":5,"idempotencyKey":"u1"})", "permission-denied", 9000, ""},
        {"stock on a new product without the stock permission", nullptr, "products.upsert",
         R"({"externalId":"nuevo","stockMilli":5,"idempotencyKey":"u2"})", "missing-name", 9000,
         "products.upsert|0|missing-name||"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.title);
        const int64_t before = Int("SELECT COUNT(*) FROM extension_action_log");
        std::unique_ptr<extension::Host> fresh;
        extension::Host* host = step.host;
        // `fresh` owns the new host and is declared outside this branch, so the plain pointer
        // stays valid for the call below.
        if (host == nullptr) host = (fresh = view()).get();
        const std::string answer = host->Call(ctx_, step.name, step.body);
        // Successful answers differ from action to action, so success is recognised by the absence
        // of "ok":false.
        if (step.want == "ok") {
            EXPECT_EQ(answer.find(R"("ok":false)"), std::string::npos) << answer;
        } else {
            EXPECT_NE(answer.find(R"("code":")" + step.want + "\""), std::string::npos) << answer;
        }
        EXPECT_EQ(Stock(), step.stock);
        // Skips the records that existed before the step and returns the rest. SQLite accepts
        // OFFSET only after a LIMIT, and -1 means no limit. COALESCE is required here, since
        // joining with a NULL key would make the whole row NULL.
        const std::vector<std::string> added = Rows(
            "SELECT action || '|' || ok || '|' || code || '|' || event_id || '|' || COALESCE(idem_key, '') "
            "FROM extension_action_log ORDER BY at, rowid LIMIT -1 OFFSET ?",
            {before});
        EXPECT_EQ(added,
                  step.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{step.logged});
    }
    // The key with a slash and the key of 65 characters were refused alike, so they share one
    // record whose count is 2. The event's refused key is left out by the empty event_id.
    EXPECT_EQ(Int("SELECT calls FROM extension_action_log WHERE code = 'invalid-request' AND event_id = ''"),
              2);

    // The stored request hash and response, and the replay byte for byte.
    const std::vector<std::string> k1 =
        Rows("SELECT req_hash, response FROM extension_action_log WHERE idem_key = 'k1'");
    // Stops the test here if the record is missing, since k1[0] is read next.
    ASSERT_EQ(k1.size(), 1u);
    // printf '%s\n%s' stock.adjust '{"externalId":"clavo-1","deltaMilli":1000,"setMilli":null,
    //   "reason":"Inventario","idempotencyKey":null}' | sha256sum
    EXPECT_EQ(k1[0].substr(0, 64), "40f2340364e48b6fb453ee26422575a61f47ce95c123baf702bbf8c5552fd741");
    EXPECT_EQ(view()->Call(ctx_, "stock.adjust", adjust(R"("deltaMilli":1000,"idempotencyKey":"k1")")),
              k1[0].substr(65));
    // The stock is 9000 by now, yet the stored response still says 5000: a replay repeats the
    // first answer and is not computed again.
    EXPECT_NE(k1[0].find(R"("stockAfterMilli":5000)"), std::string::npos);

    // A redelivered event repeats its keyed writes under the same keys; the
    // unkeyed archive runs again and finds nothing to change.
    const std::unique_ptr<extension::Host> again = s_->Actions->HostFor("acme", Event("ev-1"));
    // The refused call is repeated first to keep the numbering in step. Without it, the next delta
    // would be call 1, get the unused key "event:ev-1:1" and raise the stock to 10000.
    again->Call(ctx_, "stock.adjust", adjust(R"("deltaMilli":1,"idempotencyKey":"a b")"));
    const std::string replay = again->Call(ctx_, "stock.adjust", adjust(R"("deltaMilli":1000)"));
    // 8000 is the total from the first delivery and not the present 9000, which shows that the
    // stored response was returned.
    EXPECT_NE(replay.find(R"("stockAfterMilli":8000)"), std::string::npos) << replay;
    EXPECT_EQ(again->Call(ctx_, "products.archive", R"({"externalId":"clavo-1"})"),
              R"({"productId":")" + nail_ + R"(","externalId":"clavo-1","archived":true,"changed":false})");
    EXPECT_EQ(Stock(), 9000);

    // Each stock write left one move made by the system user for "acme".
    EXPECT_EQ(Rows("SELECT DISTINCT m.extension_id || '|' || u.kind FROM stock_movements m "
                   "JOIN users u ON u.id = m.user_id WHERE m.extension_id <> ''"),
              std::vector<std::string>{"acme|system"});
}

TEST_F(ActionWriteTest, ReceivingRunsAsThePersonUnderTheCallersHash) {
    // One line of 2000 on top of the initial 4000 gives the 6000 expected below.
    const std::string body = R"({"providerId":")" + provider_ + R"(","refId":"f-1","lines":[{"productId":")" +
                             nail_ + R"(","quantityMilli":2000,"unitCostCents":400}],"idempotencyKey":"r1"})";
    const std::string first =
        s_->Actions->HostForSession("acme", &user_, "s")->Call(ctx_, "stock.receive", body);
    EXPECT_EQ(first.find(R"("ok":false)"), std::string::npos) << first;
    EXPECT_EQ(Stock(), 6000);
    // The summary keeps the provider, the reference and the number of lines, but neither
    // quantities nor costs.
    EXPECT_EQ(Rows("SELECT summary FROM extension_action_log WHERE idem_key = 'r1'"),
              std::vector<std::string>{R"({"stockReceive":{"providerId":")" + provider_ +
                                       R"(","refId":"f-1","lines":1}})"});
    // In contrast to stock.adjust, a receipt is entered under the person using the view.
    EXPECT_EQ(Rows("SELECT DISTINCT user_id FROM stock_movements WHERE extension_id = 'acme'"),
              std::vector<std::string>{user_.Id});

    // Another person with the same key and request is a different request.
    domain::User other = AddUser("otro", "Otro", {"products"});
    // The body is identical, so only the caller can make the difference. The second person gets a
    // conflict instead of a replay of the first person's answer, and no stock is added.
    const std::string second =
        s_->Actions->HostForSession("acme", &other, "s")->Call(ctx_, "stock.receive", body);
    EXPECT_NE(second.find(R"("code":"idempotency-conflict")"), std::string::npos) << second;
    EXPECT_EQ(Stock(), 6000);
}

TEST_F(ActionWriteTest, TwoThreadsWithOneKeyApplyOnce) {
    // Runs two adjustments at about the same time and returns their answers in argument order,
    // whichever finished first.
    auto race = [&](const std::string& a, const std::string& b) {
        // Sized in advance so that each thread writes only its own element and the vector is not
        // reallocated while they run.
        std::vector<std::string> answers(2);
        std::barrier start(2);
        auto run = [&](int i, const std::string& body) {
            auto host = s_->Actions->HostForSession("acme", &user_, "s");
            // Each thread makes its host before waiting here, so that both calls start as close
            // together as possible.
            start.arrive_and_wait();
            answers[i] = host->Call(ctx_, "stock.adjust", body);
        };
        base::testing::TestThread t1(run, 0, a);
        base::testing::TestThread t2(run, 1, b);
        // Both joins have to come before the return, because the threads use `answers` and `start`
        // by reference.
        t1.join();
        t2.join();
        return answers;
    };
    const std::string same =
        R"({"externalId":"clavo-1","deltaMilli":1000,"reason":"x","idempotencyKey":"t1"})";
    const std::vector<std::string> both = race(same, same);
    // Whichever thread loses gets the stored answer of the winner, so the texts match. The stock
    // rises once, from 4000 to 5000.
    EXPECT_EQ(both[0], both[1]);
    EXPECT_EQ(Stock(), 5000);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_action_log WHERE idem_key = 't1'"), 1);

    // The same key with different amounts: one request applies and the other must be refused as a
    // conflict. Which one wins is not fixed.
    const std::vector<std::string> differ =
        race(R"({"externalId":"clavo-1","deltaMilli":1000,"reason":"x","idempotencyKey":"t2"})",
             R"({"externalId":"clavo-1","deltaMilli":2000,"reason":"x","idempotencyKey":"t2"})");
    // Adds two booleans, so the sum is the number of refused answers: 0 would mean both were
    // accepted and 2 that neither was.
    const int conflicts = (differ[0].find("idempotency-conflict") != std::string::npos) +
                          (differ[1].find("idempotency-conflict") != std::string::npos);
    EXPECT_EQ(conflicts, 1) << differ[0] << "\n" << differ[1];
    // Starting from 5000, the winner leaves either 6000 or 7000. 8000 would mean that both were
    // applied.
    EXPECT_TRUE(Stock() == 6000 || Stock() == 7000) << Stock();
    // Only the applied write holds the key; a conflict is recorded with an empty key, as in the
    // sequence of steps above.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_action_log WHERE idem_key = 't2'"), 1);
}

}  // namespace
}  // namespace qv::service
