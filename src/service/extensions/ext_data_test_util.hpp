#pragma once

// Fixture of the tests of extension data: installed extensions over the
// service fixture's real files, hosts to call them through, lifecycle runs
// and plain SQL over the extension database and the entity databases.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "domain/entity_schema.hpp"
#include "domain/extension_registry.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/extensions.hpp"
#include "service/test_util.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::service::testing {

// Calls the host and expects an answer that is not a refusal.
inline std::string Ok(extension::Host& h, const Context& ctx, std::string_view name, std::string_view body) {
    std::string out = h.Call(ctx, name, body);
    EXPECT_EQ(out.rfind(R"({"ok":true)", 0), 0u) << name << " " << body << " -> " << out;
    return out;
}

class ExtDataTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        admin_.Id = store_->Users()->Create(ctx_, {"ana", "Ana", "x", "admin", "super-admin"});
        admin_.UserName = "ana";
        admin_.Kind = "admin";
        admin_.IsAdmin = true;
    }

    // With QV_KEEP_EXT_DATA set to a folder, copies of the main database,
    // the extension database and the entity databases stay there, under the test's name,
    // for a look with other tools.
    void TearDown() override {
        if (const char* keep = std::getenv("QV_KEEP_EXT_DATA"); keep != nullptr && store_) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            const std::filesystem::path to = std::filesystem::path(keep) / info->name();
            std::filesystem::remove_all(to);
            std::filesystem::create_directories(to / "extdata");
            FileRows(dir_ / "extensions.db", "VACUUM INTO '" + (to / "extensions.db").string() + "'");
            Rows("VACUUM INTO '" + (to / "main.db").string() + "'");
            if (std::filesystem::exists(dir_ / "extdata")) {
                for (const auto& f : std::filesystem::directory_iterator(dir_ / "extdata")) {
                    if (f.path().extension() != ".db") continue;
                    FileRows(f.path(),
                             "VACUUM INTO '" + (to / "extdata" / f.path().filename()).string() + "'");
                }
            }
        }
        ServiceTest::TearDown();
    }

    // A schema with a required text "title" and an integer "n" defaulting to 0.
    static domain::EntitySchema Schema(const std::string& name, const std::string& label = "Etiqueta") {
        domain::EntitySchema s;
        s.Name = name;
        s.Label = label;
        s.Fields = {{"title", "Título", "text", true, base::json::Value()},
                    {"n", "Número", "integer", false, base::json::Value(0)}};
        return s;
    }

    static std::string ManifestOf(const std::string& id, const std::vector<domain::EntitySchema>& entities) {
        std::string m = R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":"1.0.0")";
        if (!entities.empty())
            m += R"(,"onInstall":"on_install","entities":)" + base::json::Marshal(entities);
        return m + "}";
    }

    void Install(const std::string& id, const std::vector<domain::EntitySchema>& entities,
                 bool storage = true, bool enabled = true) {
        store::ExtensionRecord ext;
        ext.Id = id;
        ext.Name = id;
        ext.Version = "1.0.0";
        ext.Sdk = 1;
        ext.Manifest = ManifestOf(id, entities);
        ext.PackageSha256 = base::SHA256Hex(ext.Manifest);
        ext.Enabled = enabled;
        if (storage) ext.Permissions = {{"storage", "", true, false}};
        store_->Extensions()->Create(ctx_, ext);
    }

    // Replaces the stored manifest, as an update does.
    void Redeclare(const std::string& id, const std::vector<domain::EntitySchema>& entities) {
        store::ExtensionUpdate u;
        u.Name = id;
        u.Version = "2.0.0";
        u.Sdk = 1;
        u.Manifest = ManifestOf(id, entities);
        u.PackageSha256 = base::SHA256Hex(u.Manifest);
        u.UpdatedAt = 2;
        store_->Extensions()->Update(ctx_, id, u);
    }

    std::unique_ptr<extension::Host> HostOf(const std::string& id) { return s_->Actions->HostForCall(id); }

    // Runs a lifecycle; "" when it succeeds, else "code message" of its domain
    // error or the text of another.
    std::string Life(const std::string& id, const std::string& kind,
                     const ExtensionActions::LifecycleHook& hook,
                     const std::vector<domain::EntitySchema>& declared) {
        try {
            s_->Actions->RunLifecycle(ctx_, id, kind, hook, declared);
        } catch (const domain::Error& e) {
            return e.Code + " " + e.Message;
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    std::filesystem::path EntityFile(const std::string& id) const { return dir_ / "extdata" / (id + ".db"); }

    // Rows of a query on a database file of the test's folder, columns joined by "|".
    std::vector<std::string> FileRows(const std::filesystem::path& file, std::string_view sql) const {
        std::vector<std::string> out;
        auto pool = store::sqlite::Pool::Open(file.string());
        pool->Query(ctx_, sql, {}, [&](const store::sqlite::Row& row) {
            std::string line;
            for (int i = 0; i < row.Columns(); ++i) line += (i ? "|" : "") + row.Text(i);
            out.push_back(line);
        });
        pool->Close();
        return out;
    }
    std::vector<std::string> ExtRows(std::string_view sql) const {
        return FileRows(dir_ / "extensions.db", sql);
    }

    // The entity tables of an extension's entity database ("" when it has none).
    std::vector<std::string> Tables(const std::string& id) const {
        if (!std::filesystem::exists(EntityFile(id))) return {};
        return FileRows(
            EntityFile(id),
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'xe\\_%' ESCAPE '\\' "
            "ORDER BY name");
    }

    std::vector<std::string> Registry(const std::string& owner) const {
        return Rows("SELECT id, name, label, active FROM entities WHERE owner = ? ORDER BY id", {owner});
    }

    domain::User admin_;
};

}  // namespace qv::service::testing
