/*
 * Checks which references NormalizeEntityId accepts and what it stores for them, then the public
 * reference and JSON of a core and an extension entity.
 */
#include "domain/entities.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::domain {
namespace {

TEST(NormalizeEntityId, Table) {
    // These are the longest owner and name that pass; the table adds one byte to each to show 65
    // and 33 refused.
    const std::string owner64(64, 'a');
    const std::string name32(32, 'n');
    struct Case {
        std::string ref;
        std::string want;  // empty: refused
    };
    // "core.core.product" fails because the split at the first full stop leaves "core.product" as
    // the name. "a-b.product" passes: a core name is free to use under an extension owner.
    const Case cases[] = {
        {"product", "product"},
        {"customer", "customer"},
        {"provider", "provider"},
        {"core.product", "product"},
        {"core.customer", "customer"},
        {"core.provider", "provider"},
        {"core.sale", ""},
        {"core.", ""},
        {"core.core.product", ""},
        {"Product", ""},
        {" product", ""},
        {"product ", ""},
        {"", ""},
        {".", ""},
        {"sale", ""},
        {"mi-ext.lote_2", "mi-ext.lote_2"},
        {"mi-ext.lote_2.x", ""},
        {"-mi-ext.lote", ""},
        {"mi-ext-.lote", ""},
        {"Mi-ext.lote", ""},
        {"mi_ext.lote", ""},
        {"mi-ext.Lote", ""},
        {"mi-ext.lo-te", ""},
        {".lote", ""},
        {"mi-ext.", ""},
        {owner64 + ".x", owner64 + ".x"},
        {owner64 + "a.x", ""},
        {"ext." + name32, "ext." + name32},
        {"ext." + name32 + "n", ""},
        {"ext.2lote", "ext.2lote"},
        {"ext._lote", "ext._lote"},
        {"9.x", "9.x"},
        {"a-b.product", "a-b.product"},
        {"ext.l\xc3\xb3te", ""},
    };
    for (const Case& c : cases) {
        auto [id, ok] = NormalizeEntityId(c.ref);
        // An empty want stands for a refusal, so it also gives the expected flag.
        EXPECT_EQ(ok, !c.want.empty()) << c.ref;
        EXPECT_EQ(id, c.want) << c.ref;
    }
}

TEST(Entity, RefAndJSON) {
    Entity core{"provider", "core", "provider", "Proveedores", true, 0};
    Entity ext{"mi-ext.lote", "mi-ext", "lote", "Lotes <ext>", false, 1700000000000};
    EXPECT_EQ(core.Ref(), "core.provider");
    EXPECT_EQ(ext.Ref(), "mi-ext.lote");
    EXPECT_EQ(
        base::json::Marshal(core),
        R"({"id":"provider","owner":"core","name":"provider","label":"Proveedores","active":true,"createdAt":0})");
    EXPECT_EQ(
        base::json::Marshal(ext),
        R"({"id":"mi-ext.lote","owner":"mi-ext","name":"lote","label":"Lotes \u003cext\u003e","active":false,)"
        R"("createdAt":1700000000000})");
}

}  // namespace
}  // namespace qv::domain
