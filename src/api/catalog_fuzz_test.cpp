// Random and mutated requests against every route of the catalogue and
// inventory families (products, pictures, presentations, scanning, stock,
// lots, kits, providers, custom fields, entities): the answer is never a 5xx.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/catalog_test_util.hpp"
#include "api/fuzz_test_util.hpp"
#include "receipt/image.hpp"
#include "receipt/image_test_util.hpp"
#include "service/lots.hpp"
#include "service/presentations.hpp"

namespace qv::api {
namespace {

using namespace testing;

// Adds nothing to CatalogTest; the name groups the run.
class CatalogFuzz : public CatalogTest {};

// Works in three stages: build a scene with real ids, write one seed request per route, then check
// that no route of these families lacks a seed before the fuzzing starts. Without the scene most
// requests would stop at a not-found answer and never exercise the modules.
TEST_F(CatalogFuzz, NoRequestGetsA5xx) {
    // The scene the seeds name, with kits and lots on so requests reach the
    // modules: a product with a lot, a picture and a presentation, a kit, a
    // custom field.
    SetFlag("lots", true);
    SetFlag("kits", true);
    const std::string product = Product("Jabón", 1000, 50'000);
    // The lot code in this adjustment is what creates the lot read back on the next statement.
    Ask(http::verb::post, "/api/stock/moves",
        R"({"productId":")" + product +
            R"(","kind":"adjust","deltaMilli":1000,"reason":"r","lotCode":"L1","expiresAt":1800000000000})");
    // The reply above is not checked, but at(0) throws if no lot was made, so a broken scene stops
    // the test here instead of fuzzing with an empty id.
    const std::string lot = s_->Lots->ProductLots(product).at(0).Id;
    // A small picture that decodes properly. It fills the scene and is also the body of the upload
    // seeds, so mutations start from a valid file.
    const std::string png = receipt::EncodePNG(receipt::testing::Solid(8, 8, {1, 2, 3, 255}));
    Ask(http::verb::post, "/api/product-images/" + product, png);
    Ask(http::verb::post, "/api/presentations",
        R"({"productId":")" + product +
            R"(","name":"Caja","factorMilli":6000,"priceCents":500,"barcode":"750123"})");
    // The id is read from the service, and this is the product's single presentation, so the first
    // one is the right one.
    const std::string presentation = s_->Presentations->List(product).at(0).Id;
    Ask(http::verb::post, "/api/presentation-images/" + presentation, png);
    // This kit is the stocked kind; the seed body further down uses the virtual kind, so both
    // modes are covered.
    const std::string kit(
        Body(Ask(http::verb::post, "/api/kits",
                 R"({"mode":"stocked","name":"Kit","description":"k","sku":"K1","priceCents":900,)"
                 R"("idProvider":")" +
                     provider_ + R"(","components":[{"componentId":")" + product +
                     R"(","quantityMilli":1000}]})"))
            .Find("id")
            ->AsString());
    // The id goes into the product body and the field routes, so custom values refer to a field
    // that exists.
    const std::string field(
        Body(Ask(http::verb::post, "/api/fields/product", R"({"label":"Color","type":"text"})"))
            .Find("id")
            ->AsString());

    // Starts with its opening brace on purpose: the PUT seed drops that character with substr(1)
    // and puts an opening with the id in front, so one text serves both creating and updating.
    // Provider and field are real ids here, not placeholders.
    const std::string productBody =
        R"({"name":"Arroz","description":"d","sku":"A1","priceCents":1000,"unit":"kg","stockMilli":1500,)"
        R"("costCents":500,"minStockMilli":0,"targetStockMilli":0,"idProvider":")" +
        provider_ + R"(","providerIds":[],"providerCosts":[{"providerId":")" + provider_ +
        R"(","costCents":400}],"externalId":"e-1","fields":[{"fieldId":")" + field +
        R"(","value":"rojo"}],"initialLotCode":"L2","initialExpiresAt":1800000000000})";
    // Keeps the :product placeholder inside the JSON text, to be filled from the ids table like
    // the ones in the paths. POST and PUT share this body.
    const std::string kitBody =
        R"({"mode":"virtual","name":"Kit","description":"k","sku":"K2","priceCents":900,)"
        R"("idProvider":")" +
        provider_ + R"(","components":[{"componentId":":product","quantityMilli":2000}]})";
    // A seed is a method, a path and a body. Words with a leading colon, in the path or the body,
    // stand for the scene's ids listed below. A new route in these families needs a seed here, or
    // the coverage check fails.
    const std::vector<Seed> seeds = {
        {http::verb::get, "/api/product-images/:product", ""},
        {http::verb::post, "/api/product-images/:product", png},
        {http::verb::delete_, "/api/product-images/:product", ""},
        {http::verb::get, "/api/catalog/products", ""},
        {http::verb::post, "/api/products/:product/archive", R"({"archived":false})"},
        {http::verb::post, "/api/products", productBody},
        {http::verb::get, "/api/products", ""},
        {http::verb::get, "/api/products/:product", ""},
        {http::verb::put, "/api/products", R"({"id":":product",)" + productBody.substr(1)},
        {http::verb::delete_, "/api/products/:product", ""},
        {http::verb::get, "/api/restock", ""},
        {http::verb::get, "/api/presentation-images/:presentation", ""},
        {http::verb::post, "/api/presentation-images/:presentation", png},
        {http::verb::delete_, "/api/presentation-images/:presentation", ""},
        {http::verb::get, "/api/presentations?productId=:product", ""},
        {http::verb::post, "/api/presentations",
         R"({"productId":":product","name":"Six","factorMilli":6000,"priceCents":500,"barcode":"75099","forPurchase":true})"},
        {http::verb::put, "/api/presentations",
         R"({"id":":presentation","productId":":product","name":"Six","factorMilli":6000,"priceCents":500,"barcode":"","forPurchase":false,"imageVersion":1})"},
        {http::verb::delete_, "/api/presentations/:presentation", ""},
        {http::verb::get, "/api/scan/:product", ""},
        {http::verb::post, "/api/stock/moves",
         R"({"productId":":product","kind":"count","deltaMilli":1,"countedMilli":2000,"reason":"r","providerId":"","lotCode":"L3","expiresAt":1800000000000})"},
        {http::verb::get, "/api/stock/moves?productId=:product&from=2020-01-01&to=2030-01-01", ""},
        {http::verb::get, "/api/lots/:lot/ledger", ""},
        {http::verb::get, "/api/products/:product/lots", ""},
        {http::verb::get, "/api/lots/expiring?days=30", ""},
        {http::verb::get, "/api/kits?archived=1", ""},
        {http::verb::get, "/api/kits/:kit", ""},
        {http::verb::post, "/api/kits/:kit/assemble", R"({"quantity":1})"},
        {http::verb::post, "/api/kits/:kit/disassemble", R"({"quantity":1})"},
        {http::verb::post, "/api/kits", kitBody},
        {http::verb::put, "/api/kits/:kit", kitBody},
        {http::verb::post, "/api/providers",
         R"({"name":"P","phone":"5512345678","email":"a@b.mx","rfc":"ABC010203XY9","legalName":"L","note":"n","creditDays":30,"fields":[]})"},
        {http::verb::get, "/api/providers", ""},
        {http::verb::put, "/api/providers",
         R"({"id":":provider","name":"P","phone":"5512345678","creditDays":400})"},
        {http::verb::delete_, "/api/providers/:provider", ""},
        {http::verb::get, "/api/providers/:provider/history", ""},
        {http::verb::get, "/api/fields/:entity", ""},
        {http::verb::post, "/api/fields/:entity",
         R"({"label":"Talla","type":"list","multiple":true,"options":[{"value":"","label":"S"},{"value":"2","label":"M"}]})"},
        {http::verb::put, "/api/fields/:entity", R"([{"id":":field","label":"Tono","options":[]}])"},
        {http::verb::delete_, "/api/fields/:entity/:field", ""},
        {http::verb::get, "/api/entities", ""},
    };
    // Each row gives the placeholder, the value it stands for, and the parameter name the route
    // declares. The last one turns a seed back into its route: /api/kits/:kit counts as
    // /api/kits/:id. The entity row differs, since its value is the word product and its parameter
    // keeps its own name.
    const std::vector<SceneId> ids = {
        {":presentation", presentation, ":id"},
        {":product", product, ":id"},
        {":provider", provider_, ":id"},
        {":entity", "product", ":entity"},
        {":field", field, ":id"},
        {":kit", kit, ":id"},
        {":lot", lot, ":id"},
    };

    // Every route of these families, the search by text included (its
    // parameter is the search).
    std::set<std::string> covered = SeedRoutes(seeds, ids);
    // The seeds write :product in these two paths, which the table turns into :id, while the
    // routes call the parameter :query and :code. They are added by hand because the names would
    // not match.
    covered.insert("GET /api/products/:query");
    covered.insert("GET /api/scan/:code");
    // The list comes from the running server, not from a copy kept here, so a route added later
    // without a seed is noticed.
    for (const auto& route : api_->Routes()) {
        const std::string& p = route.path;
        // The prefixes are cut short on purpose: /api/product takes in both products and
        // product-images, and /api/presentation does the same for presentations and their
        // pictures. Restock and entities are compared whole.
        bool mine = p.starts_with("/api/product") || p.starts_with("/api/catalog") || p == "/api/restock" ||
                    p.starts_with("/api/presentation") || p.starts_with("/api/scan") ||
                    p.starts_with("/api/stock") || p.starts_with("/api/lots") || p.starts_with("/api/kits") ||
                    p.starts_with("/api/providers") || p.starts_with("/api/fields") || p == "/api/entities";
        // Routes of other families are outside this test and need no seed in it.
        if (!mine) continue;
        // A failed expectation does not stop the loop, so one run names every route that lacks a
        // seed.
        EXPECT_TRUE(covered.count(route.method + " " + route.path)) << route.method << " " << route.path;
    }

    // Two tokens take part, so requests come both from a user who may use the warehouse routes and
    // from one who is refused on some of them.
    FuzzRoutes(Port(), seeds, ids, {adminToken_, cashierToken_}, 20261214);
}

}  // namespace
}  // namespace qv::api
