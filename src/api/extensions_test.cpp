/*
 * Sends requests to the extension routes and checks the status and text of the replies, with the
 * service working behind them. Packages are built in memory, wrapped in a multipart form and sent
 * by Upload, while queries and JSON bodies go through Send. The fixture points the temporary
 * folder at one of its own before the server starts, then signs in the user whose token the
 * requests carry. Some tests prepare state through the service or the database directly, and cases
 * of one table share a server, so earlier cases can change what later ones see.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/test_util.hpp"
#include "base/crypto.hpp"
#include "base/test_dir.hpp"
#include "base/test_env.hpp"
#include "extension/test_util.hpp"
#include "service/entities.hpp"

namespace qv::api {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// One part of a form. `file` defaults to false, so {"id", "other"} is a text field and only a
// third value of true makes a file.
struct FormPart {
    std::string name;
    std::string value;
    bool file = false;
};

// Form writes it into the body and Upload names it in the header; the two must agree. It must not
// occur in a part's bytes after a line break and two dashes, or the part would be cut there.
const std::string kBoundary = "qvBoundary7";

// Writes the multipart body by hand, so that a test can leave parts out or repeat them. No parts
// at all would give just the closing line.
std::string Form(const std::vector<FormPart>& parts) {
    std::string out;
    for (const FormPart& p : parts) {
        out += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        // The file name is what makes the part a file: without it the package would count as a
        // text field and be reported as missing.
        if (p.file) out += "; filename=\"ext.zip\"";
        // The blank line ends the part's headers. The line break after the value belongs to the
        // next boundary, so the package bytes arrive unchanged and their hash still matches.
        out += "\r\n\r\n" + p.value + "\r\n";
    }
    return out + "--" + kBoundary + "--\r\n";
}

// A package of extension `id`; `body` adds keys to its manifest.
std::string Package(const std::string& id, const std::string& version, const std::string& body = "") {
    // `body` is pasted in raw after a comma, so it has to be JSON members without outer braces,
    // such as "requires":[...]. When it is empty the comma is left out too, which keeps the
    // manifest valid.
    std::string manifest = R"({"sdk":1,"id":")" + id + R"(","name":"Ext","version":")" + version + "\"" +
                           (body.empty() ? "" : "," + body) + "}";
    return extension::testing::Zip(
        {{.name = "manifest.json", .data = manifest},
         {.name = "plugin.wasm", .data = extension::testing::ModuleExporting({})}});
}

class ExtensionsAPI : public ApiTest {
protected:
    void SetUp() override {
        // Uploads spill into the temporary folder: one of the test's own,
        // where it sees that none stays, set before the server starts.
        temp_ = base::testing::FreshTestCaseDir();
        env_.Set("TMPDIR", temp_.string());
        ApiTest::SetUp();
        // The super administrator role passes the section guard and also the administrator guard
        // on changing an extension's roles, so the replies tested come from the handlers and not
        // from the guards.
        admin_ = MakeUser("jefa", std::string(domain::SuperAdminRoleId));
        token_ = SignIn(admin_);
    }

    // Goes to the service directly, so a test can set up extensions without depending on the
    // upload route. The approval carries the hash of these same bytes and an empty list of grants.
    void Install(const std::string& bytes) {
        s_->Extensions->Install(bytes, {base::SHA256Hex(bytes), {}, true}, &admin_);
    }

    Reply Upload(http::verb method, const std::string& target, const std::string& body) {
        Headers headers = Bearer(token_);
        // The boundary in this header is how the server finds the parts; with another one, a
        // well-built form would not parse.
        headers.push_back({"Content-Type", "multipart/form-data; boundary=" + kBoundary});
        return Call(method, target, body, headers);
    }

    // For anything that is not a form, including GET and DELETE requests with an empty body and
    // the case that sends JSON where a form is expected.
    Reply Send(http::verb method, const std::string& target, const std::string& body) {
        Headers headers = Bearer(token_);
        headers.push_back({"Content-Type", "application/json"});
        return Call(method, target, body, headers);
    }

    // The upload files left in the temporary folder.
    size_t uploadsLeft() const {
        // Counts by name prefix and only directly in the folder, so other files there do not
        // disturb the result.
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(temp_)) {
            if (entry.path().filename().string().starts_with("qv-upload-")) ++n;
        }
        return n;
    }

    domain::User admin_;
    std::string token_;
    fs::path temp_;
    // A member rather than a local of SetUp, so that the guard lives through the whole test.
    base::testing::EnvGuard env_;
};

// The table is ordered. Until the "install" case, previews of acme 1.0.0 answer 200; after it the
// same upload answers 409, so moving that case changes what its neighbours must expect.
TEST_F(ExtensionsAPI, UploadsAreRefusedAsTheirShapeSays) {
    // One package serves all the cases, so its hash is known beforehand: the approval needs it,
    // and a successful preview must show it.
    const std::string pkg = Package("acme", "1.0.0");
    const std::string approval =
        R"({"sha256":")" + base::SHA256Hex(pkg) + R"(","granted":[],"enabled":true})";
    struct Case {
        std::string name;
        http::verb method;
        std::string target;
        std::string body;
        int status;
        std::string want;  // part of the reply
    };
    const std::vector<Case> cases = {
        {"no package", http::verb::post, "/api/extensions/preview", Form({{"approval", "{}"}}), 400,
         "Falta el archivo del paquete en el campo «package»."},
        {"two packages", http::verb::post, "/api/extensions/preview",
         Form({{"package", pkg, true}, {"package", pkg, true}}), 400,
         "Falta el archivo del paquete en el campo «package»."},
        {"not a form", http::verb::post, "/api/extensions/preview", "{}", 400,
         "Sube el paquete como multipart/form-data con el campo «package»."},
        {"no approval", http::verb::post, "/api/extensions", Form({{"package", pkg, true}}), 400,
         "Falta el campo «approval»."},
        {"approval with an unknown key", http::verb::post, "/api/extensions",
         Form({{"package", pkg, true}, {"approval", R"({"sha256":"","x":1})"}}), 400,
         "El campo «approval» no es válido."},
        {"no sha256", http::verb::put, "/api/extensions/acme", Form({{"package", pkg, true}}), 400,
         "Falta el campo «sha256»."},
        {"another extension's package", http::verb::put, "/api/extensions/other",
         Form({{"package", pkg, true}, {"sha256", "x"}}), 409,
         "El paquete es de la extensión «acme», no de «other»."},
        {"preview", http::verb::post, "/api/extensions/preview", Form({{"package", pkg, true}}), 200,
         base::SHA256Hex(pkg)},
        {"preview of another extension's package as an update", http::verb::post, "/api/extensions/preview",
         Form({{"package", pkg, true}, {"id", "other"}}), 409,
         "El paquete es de la extensión «acme», no de «other»."},
        {"preview as an update of its own extension", http::verb::post, "/api/extensions/preview",
         Form({{"package", pkg, true}, {"id", "acme"}}), 200, base::SHA256Hex(pkg)},
        {"install", http::verb::post, "/api/extensions",
         Form({{"package", pkg, true}, {"approval", approval}}), 201, R"("id":"acme")"},
        // Installed at that version, the package's extension would refuse it as not newer: being
        // another extension's package is what the update of "other" says first.
        {"installed, not newer", http::verb::post, "/api/extensions/preview", Form({{"package", pkg, true}}),
         409, "La versión 1.0.0 no es mayor que la instalada (1.0.0)"},
        {"installed, another extension's package", http::verb::post, "/api/extensions/preview",
         Form({{"package", pkg, true}, {"id", "other"}}), 409,
         "El paquete es de la extensión «acme», no de «other»."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body "{}" marks the one case to be sent as JSON; every other case is a form and
        // needs the multipart header.
        Reply reply = c.body == "{}" ? Send(c.method, c.target, c.body) : Upload(c.method, c.target, c.body);
        EXPECT_EQ(reply.result_int(), c.status);
        // Only part of the reply is compared, so a case can name a message, a hash or a key
        // without spelling out the rest.
        EXPECT_NE(reply.body().find(c.want), std::string::npos) << reply.body();
    }
}

TEST_F(ExtensionsAPI, AnUploadOverTheLimitIs413AndLeavesNoTemporaryFile) {
    // Past the 8 MiB kept in memory the file goes to disk before the limit is met.
    std::string big(18u << 20, 'x');
    // 18 MiB is above the 17 MiB allowed for the whole body, so the parser stops it and the
    // package reader never sees it.
    Reply reply = Upload(http::verb::post, "/api/extensions/preview", Form({{"package", big, true}}));
    EXPECT_EQ(reply.result_int(), 413);
    EXPECT_NE(reply.body().find("package-too-large"), std::string::npos);
    // The refusal leaves by an exception, so this checks the cleanup on that path; the same check
    // below covers a form that was parsed in full.
    EXPECT_EQ(uploadsLeft(), 0u);
    // A file one byte over the largest package fits the body and reaches the package reader.
    std::string over((16u << 20) + 1, 'x');
    reply = Upload(http::verb::post, "/api/extensions/preview", Form({{"package", over, true}}));
    // The body stays under 17 MiB and the handler reads up to 16 MiB plus one byte, hence the
    // whole file. The refusal is therefore 400 from the package reader and not 413 from the form.
    EXPECT_EQ(reply.result_int(), 400);
    EXPECT_NE(reply.body().find("invalid-package"), std::string::npos) << reply.body();
    EXPECT_EQ(uploadsLeft(), 0u);
}

// No extension is installed here, which shows how far a request got: a bad query on acme answers
// 400, while a valid one reaches the service and answers 404.
TEST_F(ExtensionsAPI, QueriesAndBodiesAreCheckedBeforeTheService) {
    struct Case {
        http::verb method;
        std::string target;
        std::string body;
        int status;
        std::string want;
    };
    const std::vector<Case> cases = {
        {http::verb::delete_, "/api/extensions/acme?keepData=yes", "", 400,
         "«keepData» debe ser true o false."},
        {http::verb::delete_, "/api/extensions/acme?keepData=1&fields=Delete", "", 400,
         "«fields» debe ser keep o delete."},
        {http::verb::delete_, "/api/extensions/acme?keepData=1&fields=delete", "", 404,
         "extension-not-found"},
        {http::verb::get, "/api/extensions/acme/log?limit=-1", "", 400,
         "«limit» debe ser un número entero positivo."},
        {http::verb::get, "/api/extensions/acme/actions?limit=x", "", 400, "«limit»"},
        {http::verb::get, "/api/extensions/acme/log?limit=0&kind=audit", "", 200, "[]"},
        {http::verb::put, "/api/extensions/acme/enabled", "{}", 400, "Falta el campo «enabled»."},
        {http::verb::put, "/api/extensions/acme/enabled", R"({"enabled":null})", 400,
         "Falta el campo «enabled»."},
        {http::verb::put, "/api/extensions/acme/enabled", R"({"enabled":false,"x":1})", 400,
         "El cuerpo no es válido."},
        {http::verb::put, "/api/extensions/acme/permissions", R"({"kind":"","granted":true})", 400,
         "Faltan «kind» o «granted»."},
        {http::verb::put, "/api/extensions/acme/roles", "{}", 400, "missing-data"},
        {http::verb::delete_, "/api/extension-storage/orphans/Not_An_Id", "", 404, "extension-not-found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body);
        // Also used for the requests without a body, whose JSON header makes no difference to what
        // is checked.
        Reply reply = Send(c.method, c.target, c.body);
        EXPECT_EQ(reply.result_int(), c.status);
        EXPECT_NE(reply.body().find(c.want), std::string::npos) << reply.body();
    }
}

// The route splits the fields an extension's manifest declares into those still defined and those
// whose definition is gone. The cases cover no fields, one entity, several, and an entity of
// another extension.
TEST_F(ExtensionsAPI, DeclaredFieldsAnswerForEveryManifest) {
    // Fields on another extension's entity need that extension and its entity.
    Install(Package("base", "1.0.0"));
    // Makes the entity that manifests and stored definitions call "base.pedido"; the "ventas" case
    // declares fields on it and requires "base".
    s_->Entities->Register("base", "pedido", "Pedidos");

    // Labelled with its key, so that no two extensions' labels clash on an entity.
    auto field = [](const std::string& key) {
        // A manifest names a field without its prefix: for "prod.color" the dot is at 4, so the
        // name is "color", while the label keeps the full key. A key without a dot would pass
        // through whole.
        return R"({"name":")" + key.substr(key.find('.') + 1) + R"(","label":")" + key +
               R"(","type":"text"})";
    };
    auto stored = [](const std::string& entity, const std::string& key) {
        // What the reply shows for a field that is still defined. No record is created in this
        // test, so usedBy is 0.
        return R"({"entity":")" + entity + R"(","key":")" + key + R"(","label":")" + key +
               R"(","type":"text","multiple":false,"usedBy":0})";
    };
    auto missing = [](const std::string& entity, const std::string& key) {
        // A missing field shows only its entity, key and label, with no type or use count.
        return R"({"entity":")" + entity + R"(","key":")" + key + R"(","label":")" + key + R"("})";
    };
    struct Case {
        std::string id;
        std::string manifest;       // added to the manifest
        std::string droppedEntity;  // a stored definition deleted afterwards
        std::string droppedKey;
        std::string want;
    };
    // The expected lists are ordered by entity and not as the manifest has them: "procli" declares
    // product first, yet customer comes first in its reply.
    const std::vector<Case> cases = {
        {"nada", "", "", "", R"({"fields":[],"missing":[]})"},
        {"prod", R"("fields":{"product":[)" + field("prod.color") + "," + field("prod.talla") + "]}",
         "product", "prod.talla",
         R"({"fields":[)" + stored("product", "prod.color") + R"(],"missing":[)" +
             missing("product", "prod.talla") + "]}"},
        {"procli",
         R"("fields":{"product":[)" + field("procli.color") + R"(],"customer":[)" + field("procli.color") +
             "]}",
         "", "",
         R"({"fields":[)" + stored("customer", "procli.color") + "," + stored("product", "procli.color") +
             R"(],"missing":[]})"},
        {"todas",
         R"("fields":{"provider":[)" + field("todas.color") + R"(],"product":[)" + field("todas.color") +
             R"(],"customer":[)" + field("todas.talla") + "]}",
         "provider", "todas.color",
         R"({"fields":[)" + stored("customer", "todas.talla") + "," + stored("product", "todas.color") +
             R"(],"missing":[)" + missing("provider", "todas.color") + "]}"},
        {"ventas",
         R"("requires":[{"id":"base","min":"1.0.0"}],"fields":{"base.pedido":[)" + field("ventas.color") +
             "," + field("ventas.talla") + R"(],"product":[)" + field("ventas.color") + "]}",
         "base.pedido", "ventas.talla",
         R"({"fields":[)" + stored("base.pedido", "ventas.color") + "," + stored("product", "ventas.color") +
             R"(],"missing":[)" + missing("base.pedido", "ventas.talla") + "]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Earlier extensions stay installed, so by the last case several have fields on product.
        // Each reply must still list only the fields of the extension asked about.
        Install(Package(c.id, "1.0.0", c.manifest));
        if (!c.droppedKey.empty()) {
            // Removes the stored definition behind the service's back, while the manifest goes on
            // declaring the field; that difference is what the reply must report as missing.
            Exec("DELETE FROM custom_field_defs WHERE entity = ? AND key = ?",
                 {c.droppedEntity, c.droppedKey});
        }
        Reply reply = Call(http::verb::get, "/api/extensions/" + c.id + "/fields", "", Bearer(token_));
        EXPECT_EQ(reply.result_int(), 200);
        // Compares the whole body, so the order of keys and entries and the closing line break all
        // count.
        EXPECT_EQ(reply.body(), c.want + "\n");
    }
}

}  // namespace
}  // namespace qv::api
