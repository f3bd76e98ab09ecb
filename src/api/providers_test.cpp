// The provider, custom field and entity routes on the real server over a
// real database: answers, and the section each entity's fields need.

#include <gtest/gtest.h>

#include <string>

#include "api/catalog_test_util.hpp"

namespace qv::api {
namespace {

using namespace testing;

// Adds nothing to the shared fixture, which already holds one provider; the counts below include
// it.
class Providers : public CatalogTest {};

// Calls without a token use the fixture's own session, which may manage providers. The second user
// has only the products section, which separates reading from writing.
TEST_F(Providers, ProvidersAreKeptForTheirSectionAndListedForTheProductScreens) {
    const std::string products = SignIn(MakeUser("almacen", MakeRole("Almacén", {"products"})));
    auto created = Ask(http::verb::post, "/api/providers",
                       R"({"name":"Harinas","phone":"5511112222","rfc":"ABC010203XY9"})");
    EXPECT_EQ(created.result_int(), 202);
    EXPECT_EQ(created.body(), "");
    // Name and phone differ from the first provider's, so only the RFC can cause the conflict.
    EXPECT_EQ(ErrorLine(Ask(http::verb::post, "/api/providers",
                            R"({"name":"Otra","phone":"5511112223","rfc":"ABC010203XY9"})")),
              "409 duplicate-rfc Ya existe un proveedor con ese RFC.");
    // Truncated JSON is refused while binding, before the service sees anything.
    EXPECT_EQ(ErrorLine(Ask(http::verb::post, "/api/providers", "{")), "400 missing-data Datos requeridos.");

    // The fixture's provider and "Harinas" make two, which also shows that the two refused
    // requests stored nothing.
    auto list = Body(Ask(http::verb::get, "/api/providers", "", products)).AsArray();
    ASSERT_EQ(list.size(), 2u);
    std::string id;
    // Creation returned no body, so the id is looked up by name, without relying on the order of
    // the list.
    for (const auto& p : list) {
        if (p.Find("name")->AsString() == "Harinas") id = p.Find("id")->AsString();
    }
    // The same session that has just read the list is refused the write.
    EXPECT_EQ(ErrorLine(Ask(http::verb::put, "/api/providers",
                            R"({"id":")" + id + R"(","name":"X","phone":"5511112222"})", products)),
              "403 section-required Necesitas la sección Proveedores.");
    // The same change passes for the fixture's session, and leaving out the RFC is accepted.
    EXPECT_EQ(Ask(http::verb::put, "/api/providers",
                  R"({"id":")" + id + R"(","name":"Harinas del Valle","phone":"5511112222"})")
                  .result_int(),
              202);
    // The fixture's provider supplies a product: it stays.
    Product("Pan", 1500, 0);
    EXPECT_EQ(Body(Ask(http::verb::delete_, "/api/providers/" + provider_)).Find("code")->AsString(),
              "provider-in-use");
    EXPECT_EQ(Ask(http::verb::delete_, "/api/providers/" + id).result_int(), 202);
    // Only the fixture's provider is left: the refused delete kept it and the accepted one removed
    // the other.
    EXPECT_EQ(Body(Ask(http::verb::get, "/api/providers")).AsArray().size(), 1u);
}

// Each user has a single section, so each answer can be put down to that section alone.
TEST_F(Providers, AnEntitysFieldsNeedTheSectionOfItsScreen) {
    const std::string customers = SignIn(MakeUser("cobranza", MakeRole("Cobranza", {"customers"})));
    const std::string extensions = SignIn(MakeUser("ext", MakeRole("Extensiones", {"extensions"})));

    // The field is created under "core.customer" and read below under "customer", so the test also
    // shows that both names reach the same fields.
    auto created = Ask(http::verb::post, "/api/fields/core.customer",
                       R"({"label":"Cumpleaños","type":"date"})", customers);
    ASSERT_EQ(created.result_int(), 201) << created.body();
    auto field = Body(created);
    EXPECT_EQ(field.Find("label")->AsString(), "Cumpleaños");
    const std::string id(field.Find("id")->AsString());
    EXPECT_EQ(Body(Ask(http::verb::get, "/api/fields/customer", "", customers)).AsArray().size(), 1u);
    // Covers a short and a full name of one entity and a second entity; the streamed name tells
    // which one failed.
    for (std::string entity : {"product", "core.product", "provider"}) {
        EXPECT_EQ(Body(Ask(http::verb::get, "/api/fields/" + entity, "", customers)).Find("code")->AsString(),
                  "section-required")
            << entity;
    }
    // Checks the message too: the section it names is that of the product screen.
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/fields/product", "", customers)),
              "403 section-required Necesitas la sección Almacén.");
    // An id that is not valid asks for "extensions"; the module then refuses it.
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/fields/xyz", "", customers)),
              "403 section-required Necesitas la sección Extensiones.");
    // With the extensions section the request gets past the guard, so the refusal now comes from
    // the fields module.
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/fields/xyz", "", extensions)),
              "400 unknown-entity La entidad de los campos personalizados no existe.");

    // The rewrite takes an array and nothing else.
    EXPECT_EQ(ErrorLine(Ask(http::verb::put, "/api/fields/customer", R"({"id":")" + id + R"("})", customers)),
              "400 missing-data Datos requeridos.");
    // Sends only the id and the new label; the type is left out and the update is still accepted.
    EXPECT_EQ(Ask(http::verb::put, "/api/fields/customer", R"([{"id":")" + id + R"(","label":"Nacimiento"}])",
                  customers)
                  .result_int(),
              202);
    // The update answered without a body, so its effect is read back.
    EXPECT_EQ(Body(Ask(http::verb::get, "/api/fields/customer", "", customers))
                  .AsArray()
                  .at(0)
                  .Find("label")
                  ->AsString(),
              "Nacimiento");
    EXPECT_EQ(Ask(http::verb::delete_, "/api/fields/customer/" + id, "", customers).result_int(), 202);
    // Deleting twice is not silent: the second call reports that the field is gone.
    EXPECT_EQ(ErrorLine(Ask(http::verb::delete_, "/api/fields/customer/" + id, "", customers)),
              "404 field-not-found El campo personalizado no existe.");
    // Compares the raw body, because an empty list must be written as an array and not as null.
    EXPECT_EQ(Ask(http::verb::get, "/api/fields/customer", "", customers).body(), "[]\n");

    // This route asks for the extensions section, hence the second user.
    auto entities = Body(Ask(http::verb::get, "/api/entities", "", extensions)).AsArray();
    EXPECT_EQ(entities.size(), 3u);
}

}  // namespace
}  // namespace qv::api
