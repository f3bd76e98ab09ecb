/*
 * Pins the JSON the front end receives for installed extensions, pages, slot views, menus and
 * checkout commands, and the decoding of a checkout run. The cases concentrate on the three ways
 * an empty value can appear: as null, as an empty list or object, or with its key left out. Which
 * one applies depends on the field's type and on OmitEmpty, so changing either alters the expected
 * text. Each test builds its own records and shares nothing with the others.
 */
#include "domain/extension_views.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain/extension_runtime.hpp"
#include "domain/test_util.hpp"

namespace qv::domain {
namespace {

namespace json = base::json;

TEST(ExtensionViewRecords, InstalledExtensionLiftedWithDelivery) {
    ExtensionView view;
    view.Extension.Id = "acme";
    view.Extension.Name = "Acme";
    view.Extension.Version = "1.2.0";
    view.Pending = 2;
    // The expected text is built from the extension's own JSON, so this test does not have to
    // change when Extension gains a field.
    const std::string lifted = json::Marshal(view.Extension);
    // The next line cuts the last character blindly, so the test stops here if it is not the
    // closing brace.
    ASSERT_EQ(lifted.back(), '}');
    const std::string head = lifted.substr(0, lifted.size() - 1);
    // A missing delivery is written as null, but the empty Problem leaves no key. Both new keys
    // follow the extension's keys at the same level.
    EXPECT_EQ(json::Marshal(view), head + R"(,"delivery":null,"pending":2})");
    view.Delivery = testing::SuspendedDelivery();
    EXPECT_EQ(json::Marshal(view),
              head + R"(,"delivery":)" + json::Marshal(testing::SuspendedDelivery()) + R"(,"pending":2})");
}

TEST(ExtensionViewRecords, PagesSlotsAndOpenAnswers) {
    EXPECT_EQ(json::Marshal(ExtensionAdminView{"acme", "Acme", 0, "Pedidos", "", true, "pages/pedidos"}),
              R"({"extensionId":"acme","extensionName":"Acme","index":0,"menu":"Pedidos","icon":"",)"
              R"("resident":true,"view":"pages/pedidos"})");

    // Settings holds an empty list here, which is written as [], unlike the absent list of the
    // provider below, which is written as null.
    ExtensionSlotView widget{"acme",    "Acme",
                             1,         "dashboard",
                             "ventas",  "Ventas",
                             "chart",   "md",
                             "Del día", std::vector<std::string>{"md"},
                             "md",      std::vector<WidgetSetting>{},
                             "",        ""};
    EXPECT_EQ(
        json::Marshal(widget),
        R"({"extensionId":"acme","extensionName":"Acme","index":1,"slot":"dashboard","slotId":"ventas",)"
        R"("title":"Ventas","icon":"chart","height":"md","description":"Del día","sizes":["md"],)"
        R"("defaultSize":"md","settings":[],"columnLabel":"","columnFn":""})");
    // Sizes and Settings are absent because they belong to dashboard widgets; the two column
    // fields are filled instead.
    ExtensionSlotView provider{"acme", "Acme",       2,  "provider",   "saldo", "Saldo",    "", "",
                               "",     std::nullopt, "", std::nullopt, "Saldo", "saldo_col"};
    EXPECT_EQ(json::Marshal(provider),
              R"({"extensionId":"acme","extensionName":"Acme","index":2,"slot":"provider","slotId":"saldo",)"
              R"("title":"Saldo","icon":"","height":"","description":"","sizes":null,"defaultSize":"",)"
              R"("settings":null,"columnLabel":"Saldo","columnFn":"saldo_col"})");

    ExtensionViewOpen open;
    open.Description = "Pedidos";
    open.Actions = {ExtensionHeaderAction{"nuevo", "Nuevo", "plus", "secondary", false, true}};
    open.Url = "/_ext/tok/pages/pedidos/index.html";
    open.ExpiresAt = 900000;
    open.Extension = ExtensionRef{"acme", "Acme", "1.2.0"};
    open.Title = "Pedidos";
    // Left without its closing brace so that both cases below can finish it, one with the widget
    // and one without. Fns, Events, Installed and Params were never set and still appear, as [] or
    // {}.
    const std::string common =
        R"({"description":"Pedidos","actions":[{"id":"nuevo","label":"Nuevo","icon":"plus",)"
        R"("appearance":"secondary","disabled":false,"hidden":true}],"url":"/_ext/tok/pages/pedidos/index.html",)"
        R"("fns":[],"expiresAt":900000,"extension":{"id":"acme","name":"Acme","version":"1.2.0"},)"
        R"("title":"Pedidos","events":[],"installed":{},"params":{})";
    // The widget key is left out altogether when absent, not written as null.
    EXPECT_EQ(json::Marshal(open), common + "}");
    open.Widget = ExtensionWidgetOpen{"w-1", "lg", {{"periodo", json::Value("hoy")}}};
    EXPECT_EQ(json::Marshal(open),
              common + R"(,"widget":{"instance":"w-1","size":"lg","settings":{"periodo":"hoy"}}})");
}

TEST(ExtensionViewRecords, MenusAndCheckout) {
    // Index 0 must survive OmitEmpty: the optional counts as empty only when it holds no value, so
    // the first view of an extension keeps its index. The entry's empty children are dropped.
    ExtensionMenuNode entry{"entry", "acme/0", "Pedidos", "", 500, "acme", int64_t{0}, {}};
    // The menu has no extension id and no index, so neither key is written.
    ExtensionMenuNode menu{"menu", "ventas", "Ventas", "cart", 10, "", std::nullopt, {entry}};
    // Extension beta asked for the label "Mis ventas", but the menu above keeps "Ventas".
    ExtensionMenu resolved{{menu}, {ExtensionMenuWarning{"ventas", "beta", "label", "Mis ventas", "Ventas"}}};
    EXPECT_EQ(json::Marshal(resolved),
              R"({"items":[{"kind":"menu","id":"ventas","label":"Ventas","icon":"cart","weight":10,)"
              R"("children":[{"kind":"entry","id":"acme/0","label":"Pedidos","icon":"","weight":500,)"
              R"("extensionId":"acme","index":0}]}],)"
              R"("warnings":[{"menu":"ventas","extensionId":"beta","attr":"label","requested":"Mis ventas",)"
              R"("kept":"Ventas"}]})");
    EXPECT_EQ(json::Marshal(ExtensionMenu{}), R"({"items":[],"warnings":[]})");

    // A function command has no size or display, yet both keys are written as empty strings.
    EXPECT_EQ(
        json::Marshal(
            ExtensionCheckoutCommand{"acme", "Acme", 0, "cupon", "Cupón", "tag", "F4", "fn", "", "", false}),
        R"({"extensionId":"acme","extensionName":"Acme","index":0,"id":"cupon","label":"Cupón","icon":"tag",)"
        R"("shortcut":"F4","kind":"fn","size":"","display":"","resident":false})");
    // Read and modify get different values so that swapping the two would fail the test.
    ExtensionCheckoutOpen open{"/_ext/tok/cupon/index.html",
                               {"aplicar"},
                               {"sale.changed"},
                               900000,
                               ExtensionRef{"acme", "Acme", "1.2.0"},
                               "Cupón",
                               "md",
                               ExtensionSalePermissions{true, false},
                               {{"base", "2.0.0"}}};
    EXPECT_EQ(
        json::Marshal(open),
        R"({"url":"/_ext/tok/cupon/index.html","fns":["aplicar"],"events":["sale.changed"],)"
        R"("expiresAt":900000,"extension":{"id":"acme","name":"Acme","version":"1.2.0"},"title":"Cupón",)"
        R"("size":"md","sale":{"read":true,"modify":false},"installed":{"base":"2.0.0"}})");

    // The spaces around the colons are deliberate: the raw value is stored compacted, not as it
    // was sent. Sale is absent from the input, so it stays empty and is not written back.
    ExtensionCheckoutRun run = json::Decode<ExtensionCheckoutRun>(R"({"data": {"codigo" : "A1"}})");
    EXPECT_EQ(run.Data.text, R"({"codigo":"A1"})");
    EXPECT_EQ(json::Marshal(run), R"({"data":{"codigo":"A1"}})");
    EXPECT_EQ(json::Marshal(ExtensionCheckoutRun{}), "{}");
}

}  // namespace
}  // namespace qv::domain
