/*
 * Checks the host call contract from both ends: the constant tables with the lookups over them,
 * and the two places where a manifest's declarations decide what a module gets.
 * Manifest::HostCalls turns the declarations into the list of calls to register, while
 * checkImports judges a module's imports against the same declarations. The import rules are
 * mostly compared through Judge, which flattens the issues into strings so that order, code and
 * wording are checked at once. The tests share no state: each builds the manifests it needs.
 */
#include "extension/host_calls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::extension {
namespace {

// The sizes are pinned, so adding or dropping a row means changing this test too. The 29 actions
// and the 22 calls of the other groups (5 storage, 3 sources, 10 entities, 2 outbound, 1 emit, 1
// call) make up the 51.
TEST(HostCalls, CatalogueSizes) {
    EXPECT_EQ(KernelFunctions.size(), 22u);
    EXPECT_EQ(HostCallTable.size(), 51u);
    EXPECT_EQ(std::count_if(HostCallTable.begin(), HostCallTable.end(),
                            [](const HostCallInfo& c) { return c.Group == CallGroup::Action; }),
              29);
    // ASSERT, because the next line dereferences the pointer: a failed lookup has to end the test
    // here.
    ASSERT_NE(FindKernelFunction("store_u8"), nullptr);
    EXPECT_EQ(FindKernelFunction("store_u8")->Signature, "i64,i32->");
    EXPECT_EQ(FindKernelFunction("http_request"), nullptr);
}

// The flags hang together: a row that breaks these would be authorized or
// recorded in a way nothing else expects.
TEST(HostCalls, TableRowsAreUniqueAndTheirFlagsAgree) {
    std::set<std::string_view> names;
    for (const HostCallInfo& c : HostCallTable) {
        // Names the row in a failure message; the expectations in the loop would not tell which
        // row broke them.
        SCOPED_TRACE(std::string(c.Name));
        EXPECT_TRUE(names.insert(c.Name).second) << "repeated";
        // Compares addresses, not contents: the lookup has to return the table's own row.
        EXPECT_EQ(FindHostCall(c.Name), &c);
        EXPECT_TRUE(c.Write || !(c.Keyed || c.AsPerson)) << "keyed and as-the-person rows are writes";
        // The rule runs one way only: the two exports rows are sensitive and guarded, yet not
        // background.
        if (c.Background) {
            EXPECT_TRUE(c.Sensitive);
            EXPECT_FALSE(c.Write);
            EXPECT_NE(c.Guard, CallerGuard::None) << "a background grant stands in for a guarded caller";
        }
        // Keyed and AsPerson need no mention here: once Write is false, the check above already
        // forces both to be false.
        if (c.Group != CallGroup::Action) {
            EXPECT_FALSE(c.Write || c.Sensitive || c.Background || c.Guard != CallerGuard::None);
        }
    }
    // "stock.moves" is only the front part of "stock.moves.list", so a lookup that matched
    // prefixes would fail here.
    EXPECT_EQ(FindHostCall("stock.moves"), nullptr);
    EXPECT_TRUE(IsBackgroundRead("customers.ledger.list"));
    EXPECT_FALSE(IsBackgroundRead("exports.table"));
    EXPECT_FALSE(IsAction("storage.get"));
}

// The registration order is actions, sources, storage, outbound, emit, entities, then
// extension.call, which is neither the order of CallGroup nor that of HostCallTable.
TEST(HostCalls, RegisteredInGroupOrder) {
    Manifest m;
    m.Permissions.Storage = true;
    // One declared host is enough for both outbound calls, http.fetch and identity.get.
    m.Permissions.Hosts = {"api.example.com"};
    EXPECT_EQ(m.HostCalls(),
              (std::vector<std::string>{"storage.get", "storage.set", "storage.delete", "storage.list",
                                        "storage.batch", "http.fetch", "identity.get"}));
    // products.list comes first in the table, yet all[0] below is sales.list: actions keep the
    // manifest's order.
    m.Permissions.Actions = {"sales.list", "products.list"};
    m.Permissions.Sources = {"feed"};
    m.Events.Emit.UI = {"refresh"};
    m.Entities.resize(1);
    m.Imports = {{"billing.pay", "1.0.0"}};
    const std::vector<std::string> all = m.HostCalls();
    // The terms follow the registration order and add up to 24. Their running sums give the
    // indexes below: sources start at 2, storage at 2 + 3 = 5, emit at 5 + 5 + 2 = 12 and entities
    // at 13. ASSERT, because those indexes would run past the end of a shorter list.
    ASSERT_EQ(all.size(), 2u + 3 + 5 + 2 + 1 + 10 + 1);
    EXPECT_EQ(all[0], "sales.list");
    EXPECT_EQ(all[2], "sources.open");
    EXPECT_EQ(all[5], "storage.get");
    EXPECT_EQ(all[12], "events.emit");
    EXPECT_EQ(all[13], "entity.structure");
    EXPECT_EQ(all.back(), "extension.call");
}

TEST(HostCalls, ImportNamesMapBackOnlyThroughTheCatalogue) {
    EXPECT_EQ(HostCallOfFunction("stock_moves_costs_list"), "stock.moves.costs.list");
    EXPECT_EQ(HostCallOfFunction("records_count"), "records.count");
    EXPECT_EQ(HostCallOfFunction("identity_get"), "identity.get");
    EXPECT_EQ(HostCallOfFunction("storage_batch"), "storage.batch");
    // A dotted name is not an import name: the table's side is read as "records_count", so the dot
    // does not match.
    EXPECT_FALSE(HostCallOfFunction("records.count"));
    EXPECT_FALSE(HostCallOfFunction("stock_moves"));
    EXPECT_FALSE(HostCallOfFunction("alloc"));
    EXPECT_EQ(ActionOfHostFunction("sales_list"), "sales.list");
    // The call exists, but in the storage group, so the lookup limited to actions gives nothing.
    EXPECT_FALSE(ActionOfHostFunction("storage_get"));
    EXPECT_EQ(StorageCallOfHostFunction("storage_get"), "storage.get");
    EXPECT_EQ(SourcesCallOfHostFunction("sources_status"), "sources.status");
    EXPECT_EQ(EntityCallOfHostFunction("entity_unregister"), "entity.unregister");
    EXPECT_EQ(ImportNameOf("products.costs.list"), "products_costs_list");
}

// Runs the import rules on a fresh issue list and returns each issue as "code | message", in the
// order reported. The path is checked here, so the callers need not repeat it.
std::vector<std::string> Judge(const Manifest& m, const std::vector<Import>& imports, bool start = false) {
    IssueList issues;
    checkImports(m, imports, start, issues);
    std::vector<std::string> out;
    for (const Issue& i : issues.Items()) {
        EXPECT_EQ(i.Path, "plugin.wasm");
        out.push_back(i.Code + " | " + i.Message);
    }
    return out;
}

TEST(HostCalls, ImportRules) {
    Manifest none;
    // Entries 3 to 10 are host calls that need a declaration, and the granted case below picks
    // them by position: an entry inserted before or among them shifts that range.
    const std::vector<Import> imports = {
        {"extism:host/env", "alloc", ImportKind::Function},
        {"extism:host/env", "http_request", ImportKind::Function},
        {"extism:host/env", "fetch", ImportKind::Function},
        {"extism:host/user", "products_list", ImportKind::Function},
        {"extism:host/user", "storage_get", ImportKind::Function},
        {"extism:host/user", "identity_get", ImportKind::Function},
        {"extism:host/user", "http_fetch", ImportKind::Function},
        {"extism:host/user", "extension_call", ImportKind::Function},
        {"extism:host/user", "events_emit", ImportKind::Function},
        {"extism:host/user", "records_get", ImportKind::Function},
        {"extism:host/user", "sources_open", ImportKind::Function},
        {"extism:host/user", "alloc", ImportKind::Function},
        {"wasi_snapshot_preview1", "fd_write", ImportKind::Function},
        {"wasi_snapshot_preview1", "memory", ImportKind::Memory},
        {"env", "f\x01", ImportKind::Function},
        {"env", "t", static_cast<ImportKind>(7)},
    };
    // The start section and sixteen imports give fifteen issues, since only the kernel's alloc and
    // WASI's fd_write pass. The control byte in "f\x01" is shown as "?". The kind is judged before
    // the namespace: "env.t" is reported for its type 7, although "env" is not allowed either.
    EXPECT_EQ(
        Judge(none, imports, true),
        (std::vector<std::string>{
            "start-section-not-allowed | plugin.wasm tiene una función de inicio (sección start); el módulo "
            "no "
            "puede ejecutar código antes de que se llame a una de sus funciones",
            "http-import-not-supported | el módulo importa «extism:host/env.http_request»: las solicitudes "
            "HTTP "
            "de Extism no están disponibles",
            "import-not-allowed | el módulo importa «extism:host/env.fetch», que no es una función permitida",
            "import-without-permission | el módulo importa «extism:host/user.products_list» y el manifest no "
            "declara la acción «products.list» en permissions.actions",
            "import-without-permission | el módulo importa «extism:host/user.storage_get» y el manifest no "
            "declara permissions.storage",
            "import-without-permission | el módulo importa «extism:host/user.identity_get» y el manifest no "
            "declara ningún host en permissions.hosts",
            "import-without-permission | el módulo importa «extism:host/user.http_fetch» y el manifest no "
            "declara ningún host en permissions.hosts",
            "import-without-permission | el módulo importa «extism:host/user.extension_call» y el manifest "
            "no "
            "declara ningún import de otra extensión",
            "import-without-permission | el módulo importa «extism:host/user.events_emit» y el manifest no "
            "declara ningún evento en events.emit",
            "import-without-permission | el módulo importa «extism:host/user.records_get» y el manifest no "
            "declara ninguna entidad en entities",
            "import-without-permission | el módulo importa «extism:host/user.sources_open» y el manifest no "
            "declara ninguna fuente en permissions.sources",
            "import-not-allowed | el módulo importa «extism:host/user.alloc», que no es una función del "
            "software",
            "import-kind-not-allowed | el módulo importa una memoria («wasi_snapshot_preview1.memory»); solo "
            "se "
            "permiten imports de funciones",
            "import-module-not-allowed | el módulo importa «env.f?»: el namespace «env» no está permitido",
            "import-kind-not-allowed | el módulo importa algo de tipo 7 («env.t»); solo se permiten imports "
            "de "
            "funciones",
        }));

    Manifest all;
    all.Permissions.Actions = {"products.list"};
    all.Permissions.Storage = true;
    all.Permissions.Hosts = {"api.example.com"};
    all.Permissions.Sources = {"feed"};
    all.Imports = {{"billing.pay", "1.0.0"}};
    // An internal event alone opens events.emit, just as a UI event alone does in the registration
    // test.
    all.Events.Emit.Internal = {"done"};
    all.Entities.resize(1);
    // The end is exclusive, so this takes the eight entries 3 to 10, which touch every call group.
    std::vector<Import> granted(imports.begin() + 3, imports.begin() + 11);
    EXPECT_EQ(Judge(all, granted), std::vector<std::string>{});

    // Sixty bad imports fill the list to fifty, counting what it held before.
    IssueList issues;
    for (int i = 0; i < 10; ++i) issues.Add("x", "", "");
    // Ten issues are already there, so only 40 of the 60 are added; the imports are identical, so
    // repeats are not merged.
    checkImports(none, std::vector<Import>(60, Import{"env", "f", ImportKind::Function}), false, issues);
    EXPECT_EQ(issues.Size(), 50u);
}

}  // namespace
}  // namespace qv::extension
