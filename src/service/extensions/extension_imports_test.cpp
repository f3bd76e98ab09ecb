/*
 * Checks the version rule on its own with a table of pairs, then the two registry checks against
 * the store of the service fixture. The registry tests write extensions as JSON manifests through
 * Register and parse the manifest under test from text of the same shape. Each table row then
 * states the error or the list of broken imports it expects, empty when the check should pass.
 */
#include "service/extensions/extension_imports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/manifest.hpp"
#include "service/test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

TEST(ExportCompatible, SameMajorAndNotBelowTheMinimum) {
    struct Case {
        std::string version;
        std::string minimum;
        bool want;
    };
    // The rows cover equal, higher and lower versions, another major, a prerelease below its
    // release, build metadata that does not count, empty text standing for 1.0.0 on either side or
    // both, and text that does not parse on either side.
    const std::vector<Case> cases = {
        {"1.2.0", "1.2.0", true},
        {"1.9.0", "1.2.0", true},
        {"1.1.9", "1.2.0", false},
        {"2.0.0", "1.2.0", false},
        {"1.2.0-beta", "1.2.0", false},
        {"1.2.0+build", "1.2.0", true},
        {"", "1.0.0", true},
        {"1.0.0", "", true},
        {"", "", true},
        {"1.x", "1.0.0", false},
        {"1.0.0", "nope", false},
        {"0.3.0", "0.2.0", true},
    };
    for (const Case& c : cases) {
        domain::ExportSpec e{.Name = "f", .Fn = "f", .Version = c.version};
        EXPECT_EQ(exportCompatible(&e, c.minimum), c.want) << c.version << " >= " << c.minimum;
    }
    // A null export is refused even for the lowest default minimum, so callers can pass on a
    // failed lookup unchecked.
    EXPECT_FALSE(exportCompatible(nullptr, "1.0.0"));
}

class ImportsTest : public testing::ServiceTest {
protected:
    // Stores an extension whose manifest holds body as extra members. The enabled flag lets the
    // tests show that a disabled extension is still checked, both as exporter and as importer.
    void Register(const std::string& id, const std::string& body, bool enabled = true) {
        store::ExtensionRecord ext;
        ext.Id = id;
        ext.Name = id;
        ext.Version = "1.0.0";
        ext.Sdk = 1;
        ext.Manifest = manifestText(id, body);
        ext.PackageSha256 = std::string(64, 'a');
        ext.Enabled = enabled;
        store_->Extensions()->Create(ctx_, ext);
    }

    // The body is a run of JSON members without the outer braces. The comma is added only when
    // there is one, so an empty body still gives valid JSON.
    static std::string manifestText(const std::string& id, const std::string& body) {
        return R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":"1.0.0")" +
               (body.empty() ? "" : "," + body) + "}";
    }

    static extension::Manifest Manifest(const std::string& id, const std::string& body) {
        return extension::ParseManifest(manifestText(id, body));
    }
};

TEST_F(ImportsTest, TheFirstUnsatisfiedImportOfAnInstalledExporterIsRefused) {
    // The exporter is registered disabled, and "absent" is never registered, so the cases can tell
    // not installed from switched off.
    Register("billing", R"("exports":[{"name":"pay","fn":"pay","version":"2.0.0"}])", false);
    const std::string imports = R"("optional":[{"id":"billing"},{"id":"absent"}],"imports":[)";
    struct Case {
        std::string name;
        std::string list;
        std::string want;
    };
    // In the third case the import of "absent" is passed over and the second one refused, since
    // 2.0.0 is above 1.5.0 but has another major. In the last case both imports fail, the second
    // because 2.0.0 does not serve 1.0.0, yet the message names only the first. That pins the
    // manifest order, and the missing minimum appears as 1.0.0.
    const std::vector<Case> cases = {
        {"exporter not installed", R"({"name":"absent.run"})", ""},
        {"compatible, exporter disabled", R"({"name":"billing.pay","min":"2.0.0"})", ""},
        {"other major", R"({"name":"absent.run"},{"name":"billing.pay","min":"1.5.0"})",
         "import-unavailable 409 La extensión «billing» exporta la versión 2.0.0 para «billing.pay» (mínimo "
         "1.5.0, misma versión mayor)."},
        {"no such export", R"({"name":"billing.refund"},{"name":"billing.pay","min":"1.0.0"})",
         "import-unavailable 409 La extensión «billing» no exporta la función para «billing.refund» (mínimo "
         "1.0.0, misma versión mayor)."},
    };
    for (const Case& c : cases) {
        extension::Manifest m = Manifest("shop", imports + c.list + "]");
        EXPECT_EQ(ErrorOf([&] { checkImports(ctx_, *store_, m); }), c.want) << c.name;
    }
    // The text compared above does not include the details, so one refusal is caught directly to
    // see that the full import name travels with the error.
    try {
        checkImports(ctx_, *store_, Manifest("shop", imports + R"({"name":"billing.refund"}])"));
        FAIL();
    } catch (const domain::Error& e) {
        EXPECT_EQ(base::json::Marshal(e.Details.at("import")), R"("billing.refund")");
    }
}

TEST_F(ImportsTest, AnUpdateThatBreaksImportersListsEveryOneSorted) {
    // Registered before alpha, so the expected order of names comes from sorting and not from the
    // order of creation. Billing itself is not registered, as the check gets its new manifest as
    // an argument.
    Register(
        "zeta",
        R"("requires":[{"id":"billing","min":"1.0.0"}],"imports":[{"name":"billing.pay","min":"1.2.0"}])",
        false);
    Register("alpha", R"("requires":[{"id":"billing","min":"1.0.0"}],"imports":[{"name":"billing.pay"},)"
                      R"({"name":"billing.refund","min":"1.0.0"}])");
    struct Case {
        std::string name;
        std::string exports;
        std::vector<std::string> broken;
    };
    // Alpha needs pay and refund from 1.0.0, zeta needs pay from 1.2.0. So pay at 1.4.0 suits
    // both, 2.0.0 breaks both, and 1.1.0 breaks only zeta. A refund without a version counts as
    // 1.0.0 and satisfies alpha.
    const std::vector<Case> cases = {
        {"still compatible", R"([{"name":"pay","fn":"p","version":"1.4.0"},{"name":"refund","fn":"r"}])", {}},
        {"new major",
         R"([{"name":"pay","fn":"p","version":"2.0.0"},{"name":"refund","fn":"r"}])",
         {"billing.pay (usada por alpha)", "billing.pay (usada por zeta)"}},
        {"export dropped, importer disabled",
         R"([{"name":"pay","fn":"p","version":"1.2.0"}])",
         {"billing.refund (usada por alpha)"}},
        {"still below a minimum",
         R"([{"name":"pay","fn":"p","version":"1.1.0"},{"name":"refund","fn":"r"}])",
         {"billing.pay (usada por zeta)"}},
    };
    for (const Case& c : cases) {
        extension::Manifest m = Manifest("billing", R"("exports":)" + c.exports);
        try {
            checkExportsInUse(ctx_, *store_, "billing", m);
            // Reached only when nothing was thrown, so a refusal that fails to come is caught
            // here. An unwanted refusal fails below, where its list is compared with an empty one.
            EXPECT_TRUE(c.broken.empty()) << c.name;
        } catch (const domain::Error& e) {
            EXPECT_EQ(e.Code, "export-in-use") << c.name;
            base::json::Value::Array want(c.broken.begin(), c.broken.end());
            EXPECT_EQ(base::json::Marshal(e.Details.at("imports")),
                      base::json::Marshal(base::json::Value(want)))
                << c.name;
        }
    }
}

}  // namespace
}  // namespace qv::service
