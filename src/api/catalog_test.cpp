// The product and presentation routes on the real server over a real
// database: pictures with their validators and caps, the products screen's
// query, scanning, and who may use what.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/catalog_test_util.hpp"
#include "receipt/image.hpp"
#include "receipt/image_test_util.hpp"
#include "service/presentations.hpp"

namespace qv::api {
namespace {

using namespace testing;

// Adds two helpers to the shared fixture: one creates a presentation, the other reduces a products
// page to its names so that tests can compare content and order at once.
class Catalog : public CatalogTest {
protected:
    // A presentation of `productId` with that bar code; returns its id.
    std::string Presentation(const std::string& productId, const std::string& barcode) {
        // The new id is not taken from the reply but read back from the service as the product's
        // first presentation, so use this helper on a product that has none yet.
        auto reply = Ask(http::verb::post, "/api/presentations",
                         R"({"productId":")" + productId +
                             R"(","name":"Caja","factorMilli":12000,"priceCents":16000,"barcode":")" +
                             barcode + R"("})");
        // This does not stop the helper; if creation failed, at(0) on the next statement throws on
        // the empty list.
        EXPECT_EQ(reply.result_int(), 202) << reply.body();
        return s_->Presentations->List(productId).at(0).Id;
    }

    // Names of the items of a products page.
    std::vector<std::string> PageNames(const std::string& query) {
        // The query is appended as it stands, so callers bring their own question mark and
        // escapes.
        auto reply = Ask(http::verb::get, "/api/catalog/products" + query);
        EXPECT_EQ(reply.result_int(), 200) << query << ": " << reply.body();
        std::vector<std::string> names;
        // The parsed page needs a name: looping straight over a temporary would leave the items
        // dangling.
        auto page = Body(reply);
        for (const auto& item : page.Find("items")->AsArray()) {
            names.emplace_back(item.Find("name")->AsString());
        }
        return names;
    }
};

// Runs the same life cycle for both picture families: upload, download, revalidate, refuse,
// replace and delete. Each round ends with the picture gone, which the checks after the loop rely
// on.
TEST_F(Catalog, PicturesOfProductsAndPresentationsAreCappedValidatedAndCachedByVersion) {
    const std::string product = Product("Jabón", 1500, 0);
    const std::string presentation = Presentation(product, "7501000000017");
    // Two sizes for the thumbnail rule: 40 pixels wide is small enough to stay as it is, while 900
    // has to be reduced.
    const std::string png = receipt::EncodePNG(receipt::testing::Solid(40, 20, {200, 10, 10, 255}));
    const std::string bigger = receipt::EncodePNG(receipt::testing::Solid(900, 600, {10, 200, 10, 255}));
    const std::string cashier = cashierToken_;

    for (const std::string& path :
         {"/api/product-images/" + product, "/api/presentation-images/" + presentation}) {
        SCOPED_TRACE(path);
        // The body is the file itself, whatever type it declares.
        auto up = Call(http::verb::post, path, png,
                       {{"Authorization", "Bearer " + adminToken_}, {"Content-Type", "text/plain"}});
        // Stops the test on failure, since the version read next is needed for every validator
        // below.
        ASSERT_EQ(up.result_int(), 200) << up.body();
        int64_t version = *Body(up).Find("imageVersion")->AsNumber().Int64();

        // Any signed-in user downloads; the thumbnail unless "full" is asked.
        auto thumb = Ask(http::verb::get, path + "?v=" + std::to_string(version), "", cashier);
        ASSERT_EQ(thumb.result_int(), 200);
        // The quotes belong to the value: version 7 gives "7-thumb", quotes included.
        const std::string tag = "\"" + std::to_string(version) + "-thumb\"";
        EXPECT_EQ(thumb[http::field::etag], tag);
        // The year-long life depends on the version in the address: a new picture has another
        // version and so another address. It is private because the download needs a token.
        EXPECT_EQ(thumb[http::field::cache_control], "private, max-age=31536000, immutable");
        // The upload was a PNG, so the thumbnail is encoded anew and not a copy of the file.
        EXPECT_EQ(thumb[http::field::content_type], "image/jpeg");
        EXPECT_EQ(receipt::DecodeImage(thumb.body()).Width, 40);
        auto full = Ask(http::verb::get, path + "?size=full", "", cashier);
        // The size is part of the validator, so a stored thumbnail can never be confirmed as the
        // full picture.
        EXPECT_EQ(full[http::field::etag], "\"" + std::to_string(version) + "-full\"");

        // Only the exact validator answers 304, with both headers and no bytes.
        auto same =
            Call(http::verb::get, path, "", {{"Authorization", "Bearer " + cashier}, {"If-None-Match", tag}});
        EXPECT_EQ(same.result_int(), 304);
        EXPECT_EQ(same.body(), "");
        EXPECT_EQ(same[http::field::etag], tag);
        EXPECT_EQ(same[http::field::cache_control], "private, max-age=31536000, immutable");
        // The header is compared as a whole: the weak form, a list that contains the right tag,
        // and the star each get the picture again with a 200.
        for (const std::string& other : {"W/" + tag, tag + ", \"1-full\"", std::string("*")}) {
            auto reply = Call(http::verb::get, path, "",
                              {{"Authorization", "Bearer " + cashier}, {"If-None-Match", other}});
            EXPECT_EQ(reply.result_int(), 200) << other;
        }

        // A size other than thumb or full is refused before any header is set.
        auto badSize = Ask(http::verb::get, path + "?size=huge", "", cashier);
        EXPECT_EQ(ErrorLine(badSize), "400 invalid-image-size El tamaño de imagen no es válido.");
        // Had the headers been set before the size was checked, a client could keep this error for
        // a year.
        EXPECT_EQ(badSize[http::field::etag], "");
        EXPECT_EQ(badSize[http::field::cache_control], "");

        // Exactly 10 MiB reaches the format check; one byte more is too big.
        // NOLINTNEXTLINE(bugprone-string-constructor): a body exactly at the image limit
        EXPECT_EQ(ErrorLine(Ask(http::verb::post, path, std::string(10'485'760, 'x'))),
                  "415 unsupported-image Usa una imagen JPG, PNG o WebP.");
        // NOLINTNEXTLINE(bugprone-string-constructor): one byte past the image limit
        EXPECT_EQ(ErrorLine(Ask(http::verb::post, path, std::string(10'485'761, 'x'))),
                  "413 image-too-big La imagen pesa más de 10 MB.");
        // The cashier downloaded this picture above; changing it takes the warehouse section.
        EXPECT_EQ(ErrorLine(Ask(http::verb::post, path, png, cashier)),
                  "403 section-required Necesitas la sección Almacén.");

        // A new picture has a new validator: the old one no longer matches.
        auto again = Ask(http::verb::post, path, bigger);
        ASSERT_EQ(again.result_int(), 200);
        // The version must change on replacement, or clients would go on showing the old picture
        // from their cache.
        EXPECT_NE(*Body(again).Find("imageVersion")->AsNumber().Int64(), version);
        auto fresh =
            Call(http::verb::get, path, "", {{"Authorization", "Bearer " + cashier}, {"If-None-Match", tag}});
        // Sends the validator of the first picture; a 304 here would leave the client with the
        // replaced one.
        EXPECT_EQ(fresh.result_int(), 200);
        // The 900 pixel picture comes down to a width of 160, while the 40 pixel one above was not
        // enlarged.
        EXPECT_EQ(receipt::DecodeImage(fresh.body()).Width, 160);

        auto removed = Ask(http::verb::delete_, path);
        EXPECT_EQ(removed.result_int(), 204);
        EXPECT_EQ(removed.body(), "");
        EXPECT_EQ(Ask(http::verb::get, path).result_int(), 404);
    }
    // Checked outside the loop because the two families word the error differently.
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/product-images/" + product)),
              "404 no-image El producto no tiene imagen.");
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/presentation-images/" + presentation)),
              "404 no-image La presentación no tiene imagen.");
    // A valid picture for an unknown presentation is refused as not found, so nothing is stored
    // without an owner.
    EXPECT_EQ(ErrorLine(Ask(http::verb::post, "/api/presentation-images/nada", png)),
              "404 presentation-not-found La presentación no existe.");
}

// Four products under two providers, one of them archived, are enough to tell every filter's
// result from the others.
TEST_F(Catalog, TheProductsPageReadsItsQueryStrictly) {
    const std::string other = AddProvider("Lácteos Sur");
    Product("Arroz", 1500, 0);
    Product("Bolillo", 1500, 0);
    // Written out in full because this product belongs to the second provider, unlike the ones
    // made with the helper.
    ASSERT_EQ(
        Ask(http::verb::post, "/api/products",
            R"({"name":"Crema","description":"250 ml","sku":"CRE-1","priceCents":2100,"costCents":1500,)"
            R"("idProvider":")" +
                other + R"("})")
            .result_int(),
        202);
    const std::string archived = Product("Dulce", 1500, 0);
    ASSERT_EQ(
        Ask(http::verb::post, "/api/products/" + archived + "/archive", R"({"archived":true})").result_int(),
        200);

    // The archived product stays out unless asked for: three of the four come back.
    EXPECT_EQ(PageNames(""), (std::vector<std::string>{"Arroz", "Bolillo", "Crema"}));
    // Only "1" brings the archived ones.
    EXPECT_EQ(PageNames("?archived=true").size(), 3u);
    // The three active products plus the archived one.
    EXPECT_EQ(PageNames("?archived=1").size(), 4u);
    // Every providerId counts.
    EXPECT_EQ(PageNames("?providerId=" + other), (std::vector<std::string>{"Crema"}));
    // One product of the second provider and two of the first make 3. Reading just the first
    // providerId would give 1, and just the last would give 2.
    EXPECT_EQ(PageNames("?providerId=" + other + "&providerId=" + provider_).size(), 3u);
    // The search ignores case: bol finds Bolillo.
    EXPECT_EQ(PageNames("?query=bol"), (std::vector<std::string>{"Bolillo"}));
    // %2B is an escaped plus sign, so the limit arrives as +2 and is accepted. Offset 1 skips
    // Arroz and leaves the next two.
    EXPECT_EQ(PageNames("?limit=%2B2&offset=1"), (std::vector<std::string>{"Bolillo", "Crema"}));
    // The total counts every match, not the items on the page: 3 with a limit of 1.
    EXPECT_EQ(Body(Ask(http::verb::get, "/api/catalog/products?limit=1")).Find("total")->AsNumber().Int64(),
              3);

    // Covers text, an empty value, a name without a value, a fraction, a leading space, an
    // exponent, a number too large for 64 bits, and negatives. None falls back to a default; all
    // get the same refusal.
    for (std::string bad : {"limit=abc", "limit=", "limit", "limit=1.5", "offset=%201", "offset=1e2",
                            "limit=99999999999999999999", "limit=-1", "offset=-3"}) {
        EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/catalog/products?" + bad)),
                  "400 invalid-page La paginación no es válida.")
            << bad;
    }
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/catalog/products?order=price")),
              "400 invalid-order El orden no es válido.");
}

// Follows one product from creation to deletion, checking at each step what the warehouse and the
// counter see of it.
TEST_F(Catalog, ProductChangesAnswerAsTheFrontEndExpectsAndTheCounterSearchesWithoutCosts) {
    const std::string cashier = cashierToken_;
    auto created =
        Ask(http::verb::post, "/api/products",
            R"({"name":"Leche","description":"1 l","sku":"LEC-1","priceCents":2600,"costCents":2000,)"
            R"("stockMilli":5000,"idProvider":")" +
                provider_ + R"("})");
    EXPECT_EQ(created.result_int(), 202);
    // Creation answers with no body and so gives no id; the test takes it from the search below.
    EXPECT_EQ(created.body(), "");
    EXPECT_EQ(ErrorLine(Ask(http::verb::post, "/api/products", R"({"name":)")),
              "400 missing-data Datos requeridos.");
    EXPECT_EQ(ErrorLine(Ask(http::verb::put, "/api/products", R"({"priceCents":"caro"})")),
              "400 missing-data Datos requeridos.");
    // No product has the id x, yet the answer is 400 and not 404, so the body is read before the
    // product is looked up.
    EXPECT_EQ(ErrorLine(Ask(http::verb::post, "/api/products/x/archive", "[")),
              "400 missing-data Datos requeridos.");

    // The sale screen's search, open to the cashier, never shows costs.
    auto found = Body(Ask(http::verb::get, "/api/products/lec", "", cashier)).AsArray();
    // Must stop the test when it fails, because the next lines index the first result.
    ASSERT_EQ(found.size(), 1u);
    const std::string id(found[0].Find("id")->AsString());
    // The key is missing altogether, not present with null or zero, so the counter cannot even
    // tell that a cost exists.
    EXPECT_EQ(found[0].Find("costCents"), nullptr);
    EXPECT_EQ(Ask(http::verb::get, "/api/products/zzz", "", cashier).body(), "[]\n");
    // The same product in the warehouse's list does carry its cost, so the search leaves it out by
    // choice of the route.
    EXPECT_NE(Body(Ask(http::verb::get, "/api/products")).AsArray().at(0).Find("costCents"), nullptr);

    // Changes the name and the price, and leaves the cost and the stock out of the body; the
    // update is accepted without them.
    auto updated = Ask(http::verb::put, "/api/products",
                       R"({"id":")" + id +
                           R"(","name":"Leche entera","description":"1 l","sku":"LEC-1",)"
                           R"("priceCents":2700,"idProvider":")" +
                           provider_ + R"("})");
    EXPECT_EQ(updated.result_int(), 202) << updated.body();
    // Archiving answers with the product itself, which also confirms that the update above was
    // kept.
    auto archived = Body(Ask(http::verb::post, "/api/products/" + id + "/archive", R"({"archived":true})"));
    EXPECT_EQ(archived.Find("name")->AsString(), "Leche entera");
    EXPECT_NE(archived.Find("archivedAt"), nullptr);
    // The same search found the product before, so archiving alone removes it from the counter.
    EXPECT_EQ(Ask(http::verb::get, "/api/products/lec", "", cashier).body(), "[]\n");

    EXPECT_EQ(Ask(http::verb::get, "/api/restock").result_int(), 200);
    // An archived product can still be deleted; it need not be restored first.
    auto deleted = Ask(http::verb::delete_, "/api/products/" + id);
    EXPECT_EQ(deleted.result_int(), 202) << deleted.body();
    EXPECT_EQ(Ask(http::verb::get, "/api/products").body(), "[]\n");
}

// Goes from an empty list to one presentation and back to empty, with the bar code and permission
// rules tested in between.
TEST_F(Catalog, PresentationsAreKeptPerProductAndScanningFindsThem) {
    const std::string product = Product("Refresco", 1500, 24'000);
    const std::string cashier = cashierToken_;
    // Three cases are kept apart: no product given is a 400, an unknown one is a 404, and a known
    // one without presentations is an empty array.
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/presentations")),
              "400 missing-product Falta el producto.");
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/presentations?productId=nada")),
              "404 product-not-found El producto no existe.");
    EXPECT_EQ(Ask(http::verb::get, "/api/presentations?productId=" + product).body(), "[]\n");

    const std::string id = Presentation(product, "7501000000024");
    // Name, factor and price all differ, so the bar code alone causes the conflict, even within
    // the same product.
    EXPECT_EQ(ErrorLine(Ask(
                  http::verb::post, "/api/presentations",
                  R"({"productId":")" + product +
                      R"(","name":"Otra","factorMilli":6000,"priceCents":8000,"barcode":"7501000000024"})")),
              "409 duplicate-barcode Ya existe otra presentación con ese código de barras.");
    EXPECT_EQ(ErrorLine(Ask(http::verb::put, "/api/presentations", "{")),
              "400 missing-data Datos requeridos.");
    // The body names another product, but the presentation does not move: the list below still
    // finds it under the original one. Its own bar code does not count as a duplicate either.
    auto updated = Ask(http::verb::put, "/api/presentations",
                       R"({"id":")" + id +
                           R"(","productId":"otro","name":"Caja grande","factorMilli":24000,)"
                           R"("priceCents":30000,"barcode":"7501000000024"})");
    EXPECT_EQ(updated.result_int(), 202) << updated.body();
    auto list = Body(Ask(http::verb::get, "/api/presentations?productId=" + product)).AsArray();
    // Still one entry, so the update changed the presentation in place and did not add a second.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Find("name")->AsString(), "Caja grande");

    // Any signed-in user scans: a bar code gives the presentation, a SKU the product alone.
    auto scanned = Body(Ask(http::verb::get, "/api/scan/7501000000024", "", cashier));
    EXPECT_EQ(scanned.Find("product")->Find("id")->AsString(), product);
    EXPECT_EQ(scanned.Find("presentation")->Find("id")->AsString(), id);
    // Scanning is open to the counter, so it hides the cost just as the search does.
    EXPECT_EQ(scanned.Find("product")->Find("costCents"), nullptr);
    auto bySku = Body(Ask(http::verb::get, "/api/scan/SKU-Refresco", "", cashier));
    // The key is absent when a SKU matches, so callers must test for it before they read a
    // presentation.
    EXPECT_EQ(bySku.Find("presentation"), nullptr);
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/scan/000", "", cashier)),
              "404 code-not-found Ningún producto tiene el código \"000\".");
    // The cashier may scan this very presentation but not list it, since listing belongs to the
    // warehouse section.
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/presentations?productId=" + product, "", cashier)),
              "403 section-required Necesitas la sección Almacén.");

    // Deleting a presentation answers 202, whereas deleting its picture answers 204.
    EXPECT_EQ(Ask(http::verb::delete_, "/api/presentations/" + id).result_int(), 202);
    EXPECT_EQ(Ask(http::verb::get, "/api/presentations?productId=" + product).body(), "[]\n");
}

}  // namespace
}  // namespace qv::api
