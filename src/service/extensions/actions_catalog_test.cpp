/*
 * Sends JSON bodies to the extension host of a seeded shop and compares the answers, and after
 * writes also the rows, log entries and events left in the database. SetUp builds the shop, keeps
 * its ids in ids_ under short names and stores an extension, acme, that may call the actions under
 * test. Tables of cases go through Run, which puts the ids into the texts, makes the call and
 * compares. The cases of a table share one database and run in order, so a write is seen by the
 * cases after it. Three further tests cover the log budget, the daily event quota and two threads
 * creating the same product.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/test_thread.hpp"
#include "service/checkout_test_util.hpp"
#include "service/extensions/actions.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {
namespace {

using testing::Qty;

// One call and what must come back: the whole answer when `want` starts
// with "=", else texts the answer must hold, separated by "|". Names in
// braces stand for the scene's ids.
struct Case {
    // Goes into SCOPED_TRACE, so a failed comparison names its case.
    std::string title;
    std::string action;
    // JSON text in which {nail} and the like are replaced before the call. An empty text or null
    // can stand for a request without keys where the action allows it.
    std::string body;
    std::string want;
};

// A shop with simple products (one archived, one sold by weight), a stocked
// and a virtual kit, lots, sales with a partial return, a customer with a
// ledger, and custom fields of every type.
class CatalogActionsTest : public testing::CheckoutTest {
protected:
    // The order matters: the base fixture comes first because it provides the services, the user
    // and the store, and products come before the kits, sales and returns that refer to them.
    void SetUp() override {
        CheckoutTest::SetUp();
        // Both modules are switched on before the scene uses them: the purchase below carries a
        // lot code, and two kits are created.
        SetModule("lots", true);
        SetModule("kits", true);
        domain::NewProduct n = NewProduct("Clavo");
        n.ExternalId = "clavo-1";
        // Quantities are in thousandths, so this is 10 pieces, at a cost of 400 cents each.
        n.StockMilli = 10000;
        n.CostCents = 400;
        ids_["nail"] = Product(n);
        ids_["rice"] = Stocked("Arroz", "kg", 2500, 5000, 2000);
        ids_["old"] = Product("Viejo", "piece", 0);
        // Archived after creation, so that the plain product listing leaves it out and
        // includeArchived brings it back.
        s_->Products->SetArchived(&user_, ids_["old"], true);
        // A box takes 2000 thousandths, two nails. Being a stocked kit it can appear in
        // "products.list", but just when kinds asks for it.
        ids_["box"] = s_->Kits->Create(&user_, KitInput("Caja", {{ids_["nail"], 2000}}, "stocked")).Id;
        ids_["combo"] =
            s_->Kits->Create(&user_, KitInput("Combo", {{ids_["nail"], 1000}, {ids_["rice"], 500}})).Id;
        // Bought before the sales so that it enters their cost: 5000 at 2000 cents and 1000 at
        // 2100 average (5000*2000 + 1000*2100) / 6000 = 2016.67, which the sale cost case expects
        // as 2017.
        Move(ids_["rice"], "purchase", 1000, 2100, "L-7", 1'800'000'000'000);
        // A presentation of the nail holding five of them. It is listed inside the nail's own row,
        // as factorMilli 5000.
        ids_["pack"] = Presentation(ids_["nail"], "Bolsa", 5000, 4500);

        // The order of the two sales fixes their folios, 1 and 2, which the cases write out as
        // numbers.
        const domain::Sale first = Sell(user_, Request({Qty(ids_["nail"], 3000), Qty(ids_["rice"], 1500)}));
        const domain::Sale second = Sell(user_, Request({Qty(ids_["combo"], 1000)}));
        ids_["sale1"] = first.Id;
        ids_["sale2"] = second.Id;
        // The nail was first in the request, so Items[0] is its line; the cost and return cases
        // count on that.
        ids_["line1"] = first.Items[0].Id;
        // One of the three nails sold comes back. The sale costs then show 3000 drawn with
        // returnedMilli 1000.
        s_->Checkout->ReturnSale(&user_, first.Id, {{{first.Items[0].Id, 1000, 0}}, "", ""});

        // The 5000 becomes the first ledger entry, of kind "adjust"; the payment on the next line
        // follows as -2000.
        ids_["ana"] = Customer("Ana", 5000);
        s_->Customers->Pay(&user_, ids_["ana"], {2000, "", "abono"});
        ids_["beto"] = Customer("Beto");

        // The cases address these fields by keys in lower case, such as color for "Color". The
        // listing case expects color to open the answer and usos to close it, so new product
        // fields belong in between or change that case.
        Field("product", "Color", "text");
        Field("product", "Peso", "number");
        Field("product", "Caduca", "date");
        Field("product", "Fragil", "boolean");
        // The order of the options counts: a record without a stored value reads as the first one,
        // "ch".
        Field("product", "Tamano", "two_options", {{"ch", "Chico"}, {"gr", "Grande"}});
        Field("product", "Marca", "list", {{"1", "Acme"}, {"2", "Otra"}});
        // The last argument makes it a list with several values, which the listing shows as
        // "multiple":true. Marca, without it, takes one.
        Field("product", "Usos", "list", {{"1", "Casa"}, {"2", "Obra"}}, true);

        std::vector<Perm> perms;
        // Holds the actions that the tests of this fixture call. A case for another action needs
        // its name added here.
        for (const char* a : {"customers.get",
                              "customers.ledger.list",
                              "customers.list",
                              "fields.get",
                              "fields.list",
                              "fields.query",
                              "fields.set",
                              "prices.update",
                              "products.costs.list",
                              "products.list",
                              "products.upsert",
                              "providers.list",
                              "sales.costs.list",
                              "sales.get",
                              "sales.list",
                              "sales.returns.list",
                              "stock.adjust",
                              "stock.layers.list",
                              "stock.moves.costs.list",
                              "stock.moves.list"}) {
            perms.push_back({"action", a, true, false});
        }
        store::ExtensionRecord ext;
        ext.Id = "acme";
        ext.Name = "acme";
        ext.Version = "1.0.0";
        ext.Sdk = 1;
        // Repeats the id, name, version and sdk set on the record above, so a change to one has to
        // be made in both.
        ext.Manifest = R"({"sdk":1,"id":"acme","name":"acme","version":"1.0.0"})";
        // Taken from the manifest text when the test runs, so it follows a change to that text by
        // itself.
        ext.PackageSha256 = base::SHA256Hex(ext.Manifest);
        ext.Enabled = true;
        ext.Permissions = perms;
        // Written straight to the store, without going through an installation.
        store_->Extensions()->Create(ctx_, ext);
    }

    using Perm = domain::ExtensionPermission;

    // Builds a host for each call, as the same user and in the same session "s", so nothing passes
    // between calls through the host object. What they share is in the services and the database.
    std::string Call(const std::string& action, const std::string& body) {
        return s_->Actions->HostForSession("acme", &user_, "s")->Call(ctx_, action, Sub(body));
    }

    // Replaces each {name} that ids_ knows and leaves other braces alone. JSON objects are not
    // touched, because there a quote, a closing brace or a space follows the opening brace, not
    // one of the bare names.
    std::string Sub(std::string text) const {
        for (const auto& [name, id] : ids_) {
            const std::string key = "{" + name + "}";
            // The search goes on from the start of the text just inserted. It ends because an id
            // does not contain its own name in braces.
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
                text.replace(at, key.size(), id);
            }
        }
        return text;
    }

    // Uses EXPECT, so a case that fails does not stop the ones after it. In a table with writes,
    // one early failure can therefore bring on later ones.
    void Run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.title);
            const std::string answer = Call(c.action, c.body);
            // The expected text gets the same replacement as the body, so both sides speak of the
            // same ids.
            const std::string want = Sub(c.want);
            // An exact comparison covers the order of the JSON keys as well as their values.
            if (want.starts_with("=")) {
                EXPECT_EQ(answer, want.substr(1));
                continue;
            }
            // Cuts the text at the bars: for "x|y" the first turn takes x and moves from to 2, the
            // second finds no further bar, takes y and stops. A bar can't be part of an expected
            // text here.
            size_t from = 0;
            while (from <= want.size()) {
                const size_t bar = want.find('|', from);
                const std::string part =
                    want.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
                // Each part is looked for from the start of the answer, so the parts may appear in
                // another order than written. A case that has to prove an order needs the exact
                // form.
                EXPECT_NE(answer.find(part), std::string::npos) << "missing " << part << " in " << answer;
                if (bar == std::string::npos) break;
                from = bar + 1;
            }
        }
    }

    // Starts with "=", so Run compares the whole answer. The message is inserted without escaping,
    // so a quote or backslash in it would have to come already escaped.
    static std::string Refused(const std::string& code, const std::string& message) {
        return R"(={"ok":false,"code":")" + code + R"(","message":")" + message + R"("})";
    }

    // The values of `key` across the answer's `data`, joined by ",".
    static std::string Column(const std::string& answer, const std::string& key) {
        // Needs an answer with a data array whose rows all have the key, as both finds are
        // dereferenced at once. A refusal, which has no data, can't be read with it.
        const base::json::Value v = base::json::Parse(answer);
        std::string out;
        for (const base::json::Value& row : v.Find("data")->AsArray()) {
            if (!out.empty()) out += ",";
            // Marshal keeps the quotes of a string, so one row with id a gives "a" with its
            // quotes; comparisons have to add them.
            out += base::json::Marshal(*row.Find(key));
        }
        return out;
    }

    // Short name to id, filled by SetUp. A test may use a name both in braces inside a text and as
    // a key in code.
    std::map<std::string, std::string> ids_;
};

TEST_F(CatalogActionsTest, ProductReads) {
    // These are all reads, so their order does not matter. Several pairs differ in one detail: ids
    // sent as [] beside an empty externalId is a plain listing, whereas kinds as [] is refused and
    // productIds as [] gives no rows. The case with the virtual kit asks for both kits by id and
    // looks for the stocked one in the answer.
    Run({
        {"every simple product, archived left out, presentations attached", "products.list", "",
         R"("name":"Clavo"|"name":"Arroz"|"presentations":[{"id":"{pack}","name":"Bolsa","factorMilli":5000,)"
         R"("forPurchase":false}]|"next":null)"},
        {"with the archived one", "products.list", R"({"includeArchived":true,"externalId":"","ids":[]})",
         R"("name":"Viejo","description":"Viejo de prueba")"},
        {"stocked kits only", "products.list", R"({"kinds":["stocked"]})",
         R"("kind":"stocked","externalId":"")"},
        {"a virtual kit never comes", "products.list",
         R"({"ids":["{combo}","{box}"],"kinds":["simple","stocked"]})", R"("productId":"{box}")"},
        {"by external id with another sku", "products.list", R"({"externalId":"clavo-1","sku":"x"})",
         R"(={"data":[],"next":null})"},
        {"by sku", "products.list", R"({"sku":"SKU-Clavo"})", R"("externalId":"clavo-1")"},
        {"null kinds", "products.list", R"({"kinds":null})",
         Refused("invalid-request", "kinds admite simple y stocked.")},
        {"empty kinds", "products.list", R"({"kinds":[]})",
         Refused("invalid-request", "kinds admite simple y stocked.")},
        {"ids with sku", "products.list", R"({"ids":["a"],"sku":"b"})",
         Refused("invalid-request", "ids no se combina con externalId ni sku.")},
        {"unknown key", "products.list", R"({"limite":1})",
         Refused("invalid-request", "El campo «limite» no existe.")},
        {"costs of one provider's links", "products.costs.list", R"({"productIds":["{nail}"]})",
         R"({"data":[{"productId":"{nail}","providerId":")" + provider_ +
             R"(","costCents":400,"productCostCents":)"},
        {"costs with an empty id list", "products.costs.list", R"({"productIds":[]})",
         R"(={"data":[],"next":null})"},
        {"costs with a negative limit", "products.costs.list", R"({"limit":-1})",
         Refused("invalid-request", "limit debe ser un entero no negativo.")},
        {"costs of an unknown provider", "products.costs.list", R"({"providerId":"nadie"})",
         Refused("invalid-provider", "El proveedor no existe.")},
        {"providers", "providers.list", "null",
         R"([{"id":")" + provider_ + R"(","name":"Proveedor","creditDays":0,)"},
        {"providers take no keys", "providers.list", R"({"a":1})",
         Refused("invalid-request", "El campo «a» no existe.")},
    });

    // A page that ends exactly at the last product has no next page.
    const std::string one = Call("products.list", R"({"limit":1})");
    // With a limit of 1 the page has one row, and next is the id of that row, to be sent back as
    // after.
    const std::string first = std::string(base::json::Parse(one).Find("next")->AsString());
    EXPECT_EQ(Column(one, "productId"), "\"" + first + "\"");
    const std::string two = Call("products.list", R"({"limit":1,"after":")" + first + R"("})");
    // The plain listing holds two products, nail and rice, as the third is archived and the kits
    // are left out. The second page of one is therefore full and also the last.
    EXPECT_EQ(base::json::Parse(two).Find("next")->IsNull(), true) << two;
    // Which of the two comes first is left open; what counts is that the second page does not
    // repeat the first.
    EXPECT_NE(Column(two, "productId"), Column(one, "productId"));
}

TEST_F(CatalogActionsTest, SalesReads) {
    // 366 days of 86,400,000 milliseconds. Starting from 0, a range of exactly this length is
    // still accepted.
    const std::string full = std::to_string(31'622'400'000);
    // The amounts follow from the scene. The nail line sold 3 pieces at 400 cents, so costCents is
    // 1200. The kit line has no draws of its own; they hang from its components, with rice at the
    // averaged 2017. In the page by period, next is the folio of the last sale, 1, not an id.
    Run({
        {"by ids, once each, unknown skipped, by folio", "sales.list",
         R"({"ids":["{sale2}","{sale1}","{sale2}","01890000-0000-7000-8000-000000000000"]})",
         R"("folio":1,|"folio":2,|"next":null|"status":"completed","voidedAt":null)"},
        {"ids with Limit in capitals", "sales.list", R"({"ids":["{sale1}"],"Limit":1})",
         Refused("invalid-request", "ids no se combina con folio, from, to, after ni limit.")},
        {"null ids", "sales.list", R"({"ids":null})",
         Refused("invalid-request", "ids debe ser un arreglo no vacío de UUID canónicos en minúsculas.")},
        {"upper-case id", "sales.list", R"({"ids":["0189ABCD-0000-7000-8000-000000000000"]})",
         Refused("invalid-request", "El campo ids debe contener UUID canónicos en minúsculas.")},
        {"folio with limit", "sales.list", R"({"folio":1,"limit":2})",
         Refused("invalid-request", "folio no se combina con from, to, after ni limit.")},
        {"folio zero", "sales.list", R"({"folio":0})",
         Refused("invalid-request", "El folio debe ser mayor que cero.")},
        {"no selection", "sales.list", "{}", Refused("invalid-request", "Manda un folio, ids, o from y to.")},
        {"a missing folio", "sales.list", R"({"folio":9})", R"(={"data":[],"next":null})"},
        {"exactly 366 days", "sales.list", R"({"from":0,"to":)" + full + "}", R"({"data":[],"next":null})"},
        {"one millisecond more", "sales.list", R"({"from":0,"to":)" + full + "1}",
         Refused("invalid-request", "El rango admite hasta 366 días.")},
        {"range page", "sales.list", R"({"from":1699999999999,"to":1700000000001,"limit":1})",
         R"("folio":1,|"next":1})"},
        {"get without id", "sales.get", "{}", Refused("invalid-request", "Falta saleId.")},
        {"get missing", "sales.get", R"({"saleId":"x"})", Refused("sale-not-found", "La venta no existe.")},
        {"get", "sales.get", R"({"saleId":"{sale1}"})", R"("externalId":"clavo-1","name":"Clavo")"},
        {"costs: the line's draws and what came back", "sales.costs.list", R"({"folio":1})",
         R"({"saleItemId":"{line1}","productId":"{nail}","quantityMilli":3000,"unitCostCents":400,)"
         R"("costCents":1200,"draws":[{"providerId":")" +
             provider_ + R"(","quantityMilli":3000,"returnedMilli":1000}]})"},
        {"costs: kit components take their own moves", "sales.costs.list", R"({"folio":2})",
         R"("draws":[],"components":[{"productId":"{rice}","quantityMilli":500,"unitCostCents":2017,"draws":[{)"
         R"("providerId":null,"quantityMilli":500,"returnedMilli":0}]},{"productId":"{nail}","quantityMilli":1000,)"},
        {"returns", "sales.returns.list", R"({"from":1699999999999,"to":1700000000001})",
         R"("saleId":"{sale1}","saleFolio":1,|"items":[{"saleItemId":"{line1}","productId":"{nail}",)"
         R"("quantityMilli":1000,|"next":null)"},
        {"returns without to", "sales.returns.list", R"({"from":0})",
         Refused("invalid-request", "Manda from y to.")},
        {"returns with null after", "sales.returns.list", R"({"from":0,"to":5,"after":null})",
         Refused("invalid-request", "Los campos de esta lectura no admiten null.")},
        {"returns with a negative limit", "sales.returns.list", R"({"from":0,"to":5,"limit":-1})",
         Refused("invalid-request", "El campo limit no puede ser negativo.")},
    });
}

TEST_F(CatalogActionsTest, StockReads) {
    // The two move readings treat the same input differently: "stock.moves.list" takes a null
    // productId and a limit of -5, while "stock.moves.costs.list" refuses both. For the nail, the
    // sale moves are -3000 from the first sale and -1000 from the combo, whose components leave
    // the stock when the kit is sold. A kind given twice is accepted.
    Run({
        {"moves of simple products, oldest first", "stock.moves.list", R"({"productId":null})",
         R"("kind":"initial"|"source":{"type":"user"}|"next":null)"},
        {"an upper-case product id", "stock.moves.list",
         R"({"productId":"0189ABCD-0000-7000-8000-000000000000"})",
         Refused("invalid-request", "El campo productId debe ser un UUID canónico en minúsculas.")},
        {"negative limit reads as the default", "stock.moves.list", R"({"limit":-5})", R"("next":null)"},
        {"costs: null refused", "stock.moves.costs.list", R"({"productId":null})",
         Refused("invalid-request", "Los campos de esta lectura no admiten null.")},
        {"costs: from alone", "stock.moves.costs.list", R"({"from":1})",
         Refused("invalid-request", "Manda from y to juntos.")},
        {"costs: product id with ids", "stock.moves.costs.list", R"({"productId":"","productIds":[]})",
         Refused("invalid-request", "productId no se combina con productIds.")},
        {"costs: kinds by name", "stock.moves.costs.list", R"({"kinds":["SALE"]})",
         Refused("invalid-request", "El tipo de movimiento «SALE» no es válido.")},
        {"costs: bad order", "stock.moves.costs.list", R"({"order":"ASC"})",
         Refused("invalid-request", "order debe ser asc o desc.")},
        {"costs: negative limit", "stock.moves.costs.list", R"({"limit":-5})",
         Refused("invalid-request", "El campo limit no puede ser negativo.")},
        {"costs: sales of one product, newest first", "stock.moves.costs.list",
         R"({"productIds":["{nail}"],"kinds":["sale","sale"],"order":"desc"})",
         R"("kind":"sale","deltaMilli":-1000|"kind":"sale","deltaMilli":-3000|"unitCostCents":400,"userId":")"},
        {"layers with lots on", "stock.layers.list", R"({"productId":"{rice}"})",
         R"("lotCode":"L-7","expiresAt":1800000000000|"lotCode":"","expiresAt":null)"},
        {"layers: negative limit", "stock.layers.list", R"({"limit":-5})",
         Refused("invalid-request", "El campo limit no puede ser negativo.")},
    });
    // Switched off with lots already stored, so the next call shows that the module setting
    // decides what the answer holds, not the data.
    SetModule("lots", false);
    const std::string layers = Call("stock.layers.list", R"({"productId":"{rice}"})");
    // Looks for the key itself: with the module off it is gone, not present with an empty value.
    EXPECT_EQ(layers.find("lotCode"), std::string::npos) << layers;
    // Kit moves stay out of the plain list; stocked kits' would show with costs.
    EXPECT_EQ(Call("stock.moves.list", R"({"productId":"{box}"})"), R"({"data":[],"next":null})");
}

TEST_F(CatalogActionsTest, CustomerReads) {
    // Ana's two entries come from SetUp: 5000 as an adjustment without payment method and the 2000
    // paid in cash as -2000. The refusals show three levels: a body that is no object, a null
    // field, and an id in capitals.
    Run({
        {"list", "customers.list", "{}", R"("name":"Ana","phone":"5512345678"|"name":"Beto"|"next":null)"},
        {"one", "customers.list", R"({"customerId":"{beto}"})", R"("name":"Beto"|"next":null)"},
        {"get without id", "customers.get", "", Refused("invalid-request", "Falta customerId.")},
        {"get missing", "customers.get", R"({"customerId":"x"})",
         Refused("customer-not-found", "El cliente no existe.")},
        {"ledger of one customer", "customers.ledger.list", R"({"customerId":"{ana}"})",
         R"("kind":"adjust","amountCents":5000,"saleId":null,"cashSessionId":null,"paymentMethod":null)"
         R"(|"kind":"payment","amountCents":-2000,|"paymentMethod":"cash")"},
        {"ledger body null", "customers.ledger.list", "null",
         Refused("invalid-request", "El cuerpo debe ser un objeto JSON.")},
        {"ledger limit null", "customers.ledger.list", R"({"limit":null})",
         Refused("invalid-request", "Los campos de esta lectura no admiten null.")},
        {"ledger customer in capitals", "customers.ledger.list",
         R"({"customerId":"0189ABCD-0000-7000-8000-000000000000"})",
         Refused("invalid-request", "El campo customerId debe ser un UUID canónico en minúsculas.")},
    });
    // Ana alone has two ledger entries, so a page of one can't be the last.
    const std::string page = Call("customers.ledger.list", R"({"limit":1})");
    EXPECT_FALSE(base::json::Parse(page).Find("next")->IsNull()) << page;
}

TEST_F(CatalogActionsTest, FieldValues) {
    // The order is part of the test. The first "fields.get" needs a nail without values; the
    // refused writes and the one that changes nothing come next, then one write stores values of
    // six fields, and the queries rely on it and on the later write for rice. The weights are 10.5
    // and 9.5: compared as text, "9.5" would also be greater than "10", so a result of the nail
    // alone shows a numeric comparison.
    Run({
        {"fields in order with options", "fields.list", R"({"entity":"product"})",
         R"([{"key":"color","label":"Color","type":"text"},|{"key":"usos","label":"Usos","type":"list",)"
         R"("multiple":true,"options":[{"value":"1","label":"Casa"},{"value":"2","label":"Obra"}]}])"},
        {"unknown entity", "fields.list", R"({"entity":"nada"})",
         Refused("unknown-entity", "La entidad de los campos personalizados no existe.")},
        {"nothing stored: boolean false, first option, the rest left out", "fields.get",
         R"({"entity":"product","id":"{nail}"})", R"(={"values":{"fragil":false,"tamano":"ch"}})"},
        {"a number as a JSON number", "fields.set",
         R"({"entity":"product","id":"{nail}","values":{"peso":5}})",
         R"(={"ok":false,"code":"invalid-field-value","message":"«Peso» debe ser un texto.","field":"peso"})"},
        {"unknown keys: the first in byte order", "fields.set",
         R"({"entity":"product","id":"{nail}","values":{"zz":1,"aa":1}})",
         R"(={"ok":false,"code":"unknown-field","message":"El campo «aa» no existe.","field":"aa"})"},
        {"false over nothing changes nothing", "fields.set",
         R"({"entity":"product","id":"{nail}","values":{"fragil":false}})",
         R"(={"changed":false,"values":{"fragil":false}})"},
        {"every type", "fields.set",
         R"({"entity":"product","externalId":"clavo-1","values":{"color":" rojo ","peso":"10.5","fragil":true,)"
         R"("usos":["2","1"],"tamano":"gr","caduca":"2024-04-30"}})",
         R"(={"changed":true,"values":{"caduca":"2024-04-30","color":"rojo","fragil":true,"peso":"10.5",)"
         R"("tamano":"gr","usos":["1","2"]}})"},
        {"keys chosen", "fields.get",
         R"({"entity":"product","externalId":" clavo-1 ","keys":["usos","marca"]})",
         R"(={"values":{"usos":["1","2"]}})"},
        {"empty keys", "fields.get", R"({"entity":"product","id":"{nail}","keys":[]})",
         Refused("invalid-request", "keys lleva de 1 a 20 claves.")},
        {"repeated keys", "fields.get", R"({"entity":"product","id":"{nail}","keys":["a","a"]})",
         Refused("invalid-request", "keys no admite claves repetidas.")},
        {"external id of a customer", "fields.get", R"({"entity":"customer","externalId":"x"})",
         Refused("invalid-request", "externalId solo vale con la entidad product.")},
        {"both id and external id", "fields.get", R"({"entity":"product","id":"a","externalId":"x"})",
         Refused("invalid-request", "Manda exactamente uno de id y externalId.")},
        {"missing customer", "fields.get", R"({"entity":"customer","id":"x"})",
         Refused("customer-not-found", "El cliente no existe.")},
        {"rice", "fields.set",
         R"({"entity":"product","id":"{rice}","values":{"peso":"9.5","color":"Roble"}})",
         R"("changed":true)"},
        {"numbers compare as numbers", "fields.query",
         R"({"entity":"product","where":[{"key":"peso","op":"gt","value":"10"}]})",
         R"(={"ids":["{nail}"],"next":null,"ok":true})"},
        {"prefix trimmed, without case", "fields.query",
         R"({"entity":"product","where":[{"key":"color","op":"prefix","value":" RO "}]})",
         R"("{nail}"|"{rice}")"},
        {"blank prefix", "fields.query",
         R"({"entity":"product","where":[{"key":"color","op":"prefix","value":"  "}]})",
         R"(={"ok":false,"code":"invalid-field-value","message":"«Color» prefix requiere texto de 1 a 256 )"
         R"(caracteres.","field":"color"})"},
        {"contains a value that is no option", "fields.query",
         R"({"entity":"product","where":[{"key":"usos","op":"contains","value":"3"}]})",
         R"(={"ok":false,"code":"invalid-field-value","message":"«Usos» no es una de sus opciones.","field":"usos"})"},
        {"eq on a multiple list", "fields.query",
         R"({"entity":"product","where":[{"key":"usos","op":"eq","value":"1"}]})",
         R"(={"ok":false,"code":"invalid-query","message":"El operador «eq» no se admite para este campo.","field":"usos"})"},
        {"negative limit", "fields.query",
         R"({"entity":"product","where":[{"key":"fragil","op":"eq","value":true}],"limit":-1})",
         Refused("invalid-query", "limit o after inválido.")},
        {"no condition", "fields.query", R"({"entity":"product","where":[]})",
         Refused("invalid-query", "where lleva de 1 a 4 condiciones.")},
        {"true matches the stored value", "fields.query",
         R"({"entity":"product","where":[{"key":"fragil","op":"eq","value":true}]})",
         R"(={"ids":["{nail}"],"next":null,"ok":true})"},
        {"ne with the empty value: records holding one", "fields.query",
         R"({"entity":"product","where":[{"key":"color","op":"ne","value":""}]})",
         R"("{nail}"|"{rice}"|"next":null)"},
    });
    // An empty canonical value also selects the records without a value, as
    // fields.get reads them.
    auto ids = [&](const std::string& where) {
        // Takes the conditions as a JSON array in text and returns the ids in the order of the
        // answer. No limit is sent, so the scene has to fit in one page.
        std::vector<std::string> out;
        const base::json::Value answer =
            base::json::Parse(Call("fields.query", R"({"entity":"product","where":)" + where + "}"));
        for (const base::json::Value& id : answer.Find("ids")->AsArray()) out.emplace_back(id.AsString());
        return out;
    };
    // Everything but the nail, whose fragil was set to true above. Sorted by id, because the
    // vectors are compared element by element and the query answers in that order.
    std::vector<std::string> others =
        Rows("SELECT id FROM products WHERE id <> ? ORDER BY id", {ids_["nail"]});
    // None of these records stores a fragil, yet they match, since a boolean without a value reads
    // as false.
    EXPECT_EQ(ids(R"([{"key":"fragil","op":"eq","value":false}])"), others);
    // Just the nail stores a tamano, "gr". The others read as the first option, "ch", so the two
    // values together select the whole table.
    EXPECT_EQ(ids(R"([{"key":"tamano","op":"in","value":["ch","gr"]}])"),
              Rows("SELECT id FROM products ORDER BY id"));
    // Nail and rice hold a color, so the condition on the empty value drops both; the rest have
    // neither a color nor a true fragil.
    EXPECT_EQ(
        ids(R"([{"key":"color","op":"eq","value":""},{"key":"fragil","op":"eq","value":false}])"),
        Rows("SELECT id FROM products WHERE id NOT IN (?, ?) ORDER BY id", {ids_["nail"], ids_["rice"]}));
    // A missing number does not count as less than 10: of all the records without a weight none
    // appears. Rice matches with 9.5 and with its tamano read as "ch".
    EXPECT_EQ(ids(R"([{"key":"peso","op":"lt","value":"10"},{"key":"tamano","op":"eq","value":"ch"}])"),
              std::vector<std::string>{ids_["rice"]});
    // Pages of one continue after the last id.
    const std::string page =
        Call("fields.query",
             R"({"entity":"product","where":[{"key":"fragil","op":"eq","value":false}],"limit":1})");
    // The page holds the first id of the sorted list, and next repeats it as the point to continue
    // after.
    EXPECT_NE(page.find(R"("next":")" + others[0] + "\""), std::string::npos) << page;
}

TEST_F(CatalogActionsTest, ProductWrites) {
    // Gives the stocked kit an external id directly in the table, so that the upsert for caja-1
    // finds a kit and has to refuse it.
    Exec("UPDATE products SET external_id = 'caja-1' WHERE id = ?", {ids_["box"]});
    const std::string create =
        R"({"externalId":"tornillo","name":"Tornillo","description":"De acero","sku":"T-1","priceCents":300,)"
        R"("providerId":")" +
        provider_ + R"(","costCents":120,"stockMilli":2000,"idempotencyKey":"k1"})";
    // The same product without stockMilli and under a new key. An existing product refuses any
    // stockMilli, even an equal one, and the new key keeps the call from being a repeat of k1.
    std::string again = create;
    const std::string keyed = R"("stockMilli":2000,"idempotencyKey":"k1")";
    // The find has to succeed: without a match, replace would throw std::out_of_range. The
    // searched text must follow any change to the body above.
    again.replace(again.find(keyed), keyed.size(), R"("idempotencyKey":"k2")");
    // The cases build on each other: tornillo is created first, then repeated, described and
    // repriced from 300 to 350. The quantity cases differ by unit: 1500 is one and a half, refused
    // for a product sold by piece and taken for one in kilograms.
    Run({
        {"a new product with its initial stock", "products.upsert", create,
         R"({"created":true,"changed":true,"product":{"archived":false,|"kind":"simple","externalId":"tornillo",)"
         R"("name":"Tornillo","description":"De acero","sku":"T-1","priceCents":300,"unit":"piece",)"
         R"("stockMilli":2000,)"},
        {"the same again changes nothing", "products.upsert", again, R"({"created":false,"changed":false,)"},
        {"stock of an existing product, even equal", "products.upsert",
         R"({"externalId":"tornillo","stockMilli":2000,"idempotencyKey":"k3"})",
         Refused("stock-not-editable", "La existencia solo cambia con un ajuste de existencias.")},
        {"a kit", "products.upsert", R"({"externalId":"caja-1","name":"x"})",
         Refused("kit-unsupported", "Edita el kit desde el catálogo de kits.")},
        {"half a piece", "products.upsert",
         R"({"externalId":"media","name":"M","description":"d","sku":"M","priceCents":1,"providerId":")" +
             provider_ + R"(","costCents":1,"stockMilli":1500,"idempotencyKey":"k4"})",
         Refused("invalid-quantity", "Un producto por pieza solo admite cantidades enteras.")},
        {"without cost", "products.upsert",
         R"({"externalId":"sin","name":"M","description":"d","sku":"S","priceCents":1,"providerId":")" +
             provider_ + R"("})",
         Refused("missing-cost", "Falta el costo.")},
        {"a cost too large", "products.upsert",
         R"({"externalId":"sin","name":"M","description":"d","sku":"S","priceCents":1,"providerId":")" +
             provider_ + R"(","costCents":10000000001})",
         Refused("invalid-cost", "El costo no puede ser negativo.")},
        {"kilograms take fractions", "products.upsert",
         R"({"externalId":"harina","name":"H","description":"d","sku":"H","priceCents":1,"unit":"kg","providerId":")" +
             provider_ + R"(","costCents":1,"stockMilli":1500,"idempotencyKey":"k5"})",
         R"("created":true,|"stockMilli":1500,)"},
        {"only the description", "products.upsert",
         R"({"externalId":"tornillo","description":"De latón","costCents":7})",
         R"({"created":false,"changed":true,)"},
        {"price without a price", "prices.update", R"({"externalId":"tornillo"})",
         Refused("missing-price", "Falta un precio.")},
        {"price of zero", "prices.update", R"({"externalId":"tornillo","priceCents":0})",
         Refused("missing-price", "Falta un precio.")},
        {"the same price", "prices.update", R"({"externalId":"tornillo","priceCents":300})",
         R"({"changed":false,"previousPriceCents":300,)"},
        {"a new price", "prices.update", R"({"externalId":"tornillo","priceCents":350})",
         R"({"changed":true,"previousPriceCents":300,|"priceCents":350,)"},
        {"price of a missing product", "prices.update", R"({"externalId":"nada","priceCents":350})",
         Refused("product-not-found", "El producto no existe.")},
    });
    // One summary for each upsert that succeeded, in order: tornillo created, the repeat with
    // nothing to tell, harina created, and the new description. That last one names the field but
    // has null for both texts. The costCents of 7 sent with it is not among the changes.
    EXPECT_EQ(Rows("SELECT summary FROM extension_action_log WHERE action = 'products.upsert' AND ok = 1 "
                   "ORDER BY at, rowid"),
              (std::vector<std::string>{R"({"created":true})", "{}", R"({"created":true})",
                                        R"({"changes":[{"field":"description","from":null,"to":null}]})"}));
    // A single movement, the initial one, with 2000 at 120 cents: neither the repeat nor the later
    // costCents added another.
    EXPECT_EQ(Rows("SELECT m.kind || ' ' || m.delta_milli || ' ' || m.unit_cost_cents FROM stock_movements m "
                   "JOIN products p "
                   "ON p.id = m.product_id WHERE p.external_id = 'tornillo'"),
              std::vector<std::string>{"initial 2000 120"});
    // One event for tornillo and one for harina; the refused creations and the repeat left none.
    EXPECT_EQ(Int(R"(SELECT COUNT(*) FROM event_outbox WHERE type = 'core.product.created' AND
                     (data LIKE '%"tornillo"%' OR data LIKE '%"harina"%'))"),
              2);
    // One event for the description and one for the price of 350. Sending the price of 300 again
    // changed nothing and so raised no event.
    EXPECT_EQ(Int(R"(SELECT COUNT(*) FROM event_outbox WHERE type = 'core.product.updated' AND
                     data LIKE '%"externalId":"tornillo"%')"),
              2);
    EXPECT_EQ(Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// An extension writing without keys in a loop, with values that take turns
// so that no record repeats the one before: its records are whole until the
// day's budget of such records is spent, then only counted, one row a day
// per action and outcome. A keyed write still finds the room of its own.
TEST_F(CatalogActionsTest, PlainWritesPastTheDaysBudgetAreOnlyCounted) {
    // In bytes, and small enough for the first flood to spend it.
    constexpr int64_t kBudget = 4096;
    // Rebuilds the services with this budget; the products and the extension from SetUp are still
    // used afterwards.
    Build({WithActionLogBudget(kBudget)});
    const auto rows = [&] { return Int("SELECT COUNT(*) FROM extension_action_log"); };
    // Adds up the calls column instead of counting rows, as one row may stand for many calls.
    // COALESCE turns the NULL that SUM gives over no rows into 0.
    const auto calls = [&](const std::string& action) {
        return Int("SELECT COALESCE(SUM(calls), 0) FROM extension_action_log WHERE action = ?", {action});
    };
    // Each turn makes two calls, one per action. An ASSERT inside a lambda leaves just the lambda,
    // so after a failure the test goes on to its other checks.
    const auto flood = [&](int times) {
        for (int i = 0; i < times; ++i) {
            // Alternates between 500 and 600: i = 0 gives 500, i = 1 gives 600. The price also
            // goes into the description, so both calls find something to change in each turn.
            const std::string price = std::to_string(500 + i % 2 * 100);
            ASSERT_NE(Call("prices.update", R"({"externalId":"clavo-1","priceCents":)" + price + "}")
                          .find(R"("changed":true)"),
                      std::string::npos)
                << i;
            ASSERT_NE(
                Call("products.upsert", R"({"externalId":"clavo-1","description":"Clavo )" + price + R"("})")
                    .find(R"("changed":true)"),
                std::string::npos)
                << i;
        }
    };
    flood(200);
    const int64_t full = rows();
    // 400 calls were made, so fewer than 50 rows means that most of them were counted in a shared
    // row.
    EXPECT_LT(full, 50);
    EXPECT_EQ(calls("prices.update"), 200);
    EXPECT_EQ(calls("products.upsert"), 200);
    // Tolerates 512 bytes above the budget, 4608 in all, instead of asking for an exact stop.
    EXPECT_LE(store_->ExtensionLog()->ActionBytesSince(ctx_, "acme", 0).Other, kBudget + 512);
    // Both floods have an even number of turns, so the first ends on 600 and this one starts on
    // 500, again with a change.
    flood(100);
    // 200 more calls and not one more row: they are added to the rows that already count, as the
    // sums below show.
    EXPECT_EQ(rows(), full);
    EXPECT_EQ(calls("prices.update"), 300);
    EXPECT_EQ(calls("products.upsert"), 300);
    // The counted calls: one row of each action, without event or summary.
    EXPECT_EQ(Rows("SELECT action FROM extension_action_log WHERE summary = '' ORDER BY action"),
              (std::vector<std::string>{"prices.update", "products.upsert"}));

    // Made with the budget for writes without keys already spent, and at a price that the floods
    // did not use.
    const std::string keyed =
        Call("prices.update", R"({"externalId":"clavo-1","priceCents":777,"idempotencyKey":"k1"})");
    EXPECT_NE(keyed.find(R"("changed":true)"), std::string::npos) << keyed;
    // The keyed call has a row of its own, found by its key, and was not merely counted.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_action_log WHERE idem_key = 'k1'"), 1);
}

// The events an extension's writes store count toward the bytes of events
// it may store in a day: past them a write is refused and changes nothing.
TEST_F(CatalogActionsTest, AWriteWhoseEventsPassTheExtensionsDailyEventBytesIsRefused) {
    using namespace std::chrono_literals;
    // Stored under the extension's own id, so that its bytes count toward the quota of acme.
    store::EventRecord filler{"acme.relleno", "", clock_->Now(), "acme", 0};
    // 32 events that leave 96 bytes of the day's 32 MiB.
    filler.Data = "\"" + std::string((1 << 20) - store::StoredEventBytes(filler) - 5, 'x') + "\"";
    // The text is sized while Data is still empty: 1 MiB less the bytes of the bare event less 5,
    // plus two quotes, makes each event 3 bytes short of 1 MiB. 32 of them leave 32 * 3 = 96.
    for (int i = 0; i < 32; ++i)
        store_->WithTx(ctx_, [&](store::Store& tx) { tx.Events()->Emit(ctx_, filler); });
    // Price and event count are noted before the refused write, to compare with afterwards.
    const int64_t price = Get(ids_["nail"]).PriceCents;
    const int64_t events = Int("SELECT COUNT(*) FROM event_outbox");
    // One cent more is a real change, so the write would have to store an event, and that does not
    // fit in the 96 bytes left.
    const std::string refused =
        Call("prices.update", R"({"externalId":"clavo-1","priceCents":)" + std::to_string(price + 1) + "}");
    // rfind with position 0 tests for a beginning: the answer must open with this refusal.
    EXPECT_EQ(refused.rfind(R"({"ok":false,"code":"events-quota-exceeded")", 0), 0u) << refused;
    EXPECT_NE(refused.find("con los de esta escritura pasaría de 32 MiB"), std::string::npos) << refused;
    // The quota is met in the middle of a write, so both the price and the events have to be as
    // they were; checking one alone would miss half a write.
    EXPECT_EQ(Get(ids_["nail"]).PriceCents, price);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox"), events);
    // More than a whole day, so the filler events no longer count and the same request is
    // accepted.
    clock_->Advance(25h);
    EXPECT_NE(
        Call("prices.update", R"({"externalId":"clavo-1","priceCents":)" + std::to_string(price + 1) + "}")
            .find(R"("changed":true)"),
        std::string::npos);
}

TEST_F(CatalogActionsTest, TwoCreationsOfOneExternalIdMakeOneProduct) {
    // Carries no idempotency key, so the external id is all that ties the two calls together.
    const std::string body =
        R"({"externalId":"doble","name":"Doble","description":"d","sku":"D","priceCents":5,)"
        R"("providerId":")" +
        provider_ + R"(","costCents":1})";
    // Sized beforehand, so that each thread writes to an element of its own and the vector never
    // grows while they run.
    std::vector<std::string> answers(2);
    std::barrier start(2);
    // Captures by reference, which holds because both threads are joined before the test leaves
    // the scope.
    auto run = [&](int i) {
        auto host = s_->Actions->HostForSession("acme", &user_, "s");
        // Each thread has its host ready before it waits here, so the two calls start as close
        // together as possible.
        start.arrive_and_wait();
        answers[i] = host->Call(ctx_, "products.upsert", body);
    };
    base::testing::TestThread a(run, 0);
    base::testing::TestThread b(run, 1);
    // Both joins come before the answers are read, as the threads write them without a lock.
    a.join();
    b.join();
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products WHERE external_id = 'doble'"), 1);
    // Adds two booleans, so the sum is the number of answers that claim the creation. It must be
    // 1: 0 would lose the product and 2 would report it twice.
    const int created = (answers[0].find(R"("created":true)") != std::string::npos) +
                        (answers[1].find(R"("created":true)") != std::string::npos);
    EXPECT_EQ(created, 1) << answers[0] << "\n" << answers[1];
    // The call that comes second must not fail either: it finds the product and answers as an
    // upsert of an existing one.
    EXPECT_EQ(answers[0].find(R"("ok":false)"), std::string::npos) << answers[0];
    EXPECT_EQ(answers[1].find(R"("ok":false)"), std::string::npos) << answers[1];
}

}  // namespace
}  // namespace qv::service
