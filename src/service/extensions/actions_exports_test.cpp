/*
 * Tests exports at two levels: first the store of waiting files alone, then the export actions and
 * the download through the service and its database. Time moves only when a test moves it, and the
 * clock and the timers are advanced separately, so expiry by clock can be told from the timed
 * sweep. Refusals are compared as whole texts: ErrorOf gives a thrown error as code, status and
 * message, while Refusal builds the JSON an action call answers with. Changing the wording of a
 * message therefore breaks these tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/timers.hpp"
#include "service/catalog_test_util.hpp"
#include "service/export_files.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/extension_install_test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

// One text for an unknown, used, expired or dropped token and for the wrong person or session, so
// the answer does not tell which it was.
const std::string kGone =
    "export-not-found 404 La descarga no existe, ya se usó o venció. Pide la exportación otra vez.";

// ---- the store of waiting files ------------------------------------------------------

class ExportFilesTest : public ::testing::Test {
protected:
    // The clock and the timers must be declared before files_, whose initializer uses them.
    base::FakeClock clock_{1'700'000'000'000};
    base::ManualTimers timers_;
    // Held by pointer so that a test can destroy the store while the timers live on.
    std::unique_ptr<exportFiles> files_ = std::make_unique<exportFiles>(clock_, timers_);

    // The defaults make a one-byte file, which lets the tests read the byte total of Pending() as
    // a file count too.
    std::string Put(const std::string& user, const std::string& session = "s1", std::string content = "x",
                    const std::string& ext = "acme") {
        return files_->Put(ext, user, session, "f.csv", "text/csv", std::move(content));
    }
};

TEST_F(ExportFilesTest, ATokenWorksOnceForItsUserAndSession) {
    const std::string token = Put("u1", "s1", "datos");
    ASSERT_EQ(token.size(), 43u);
    // Only characters that need no escaping in a URL path, since the token becomes the last part
    // of the link.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(Put("u1"), token);

    // These failed attempts must not use up the file: the correct take below still has to find it.
    EXPECT_EQ(ErrorOf([&] { files_->Take(token, "u2", "s1"); }), kGone);
    EXPECT_EQ(ErrorOf([&] { files_->Take(token, "u1", "s2"); }), kGone);
    EXPECT_EQ(ErrorOf([&] { files_->Take("nada", "u1", "s1"); }), kGone);
    const exportFile f = files_->Take(token, "u1", "s1");
    EXPECT_EQ(f.content, "datos");
    EXPECT_EQ(f.extensionID, "acme");
    EXPECT_EQ(ErrorOf([&] { files_->Take(token, "u1", "s1"); }), kGone);
    // The file and the byte left belong to the second Put above; Pending() gives the number of
    // files, then their total bytes.
    EXPECT_EQ(files_->Pending(), (std::pair<int64_t, int64_t>{1, 1}));
}

TEST_F(ExportFilesTest, FourWaitingPerPersonAndAMinuteOfLife) {
    std::vector<std::string> tokens;
    // Each file goes under a different session, and the fifth request comes from another extension
    // too, so the refusal shows that the limit is counted per person across both.
    for (int i = 0; i < 4; ++i) tokens.push_back(Put("u1", "s" + std::to_string(i)));
    EXPECT_EQ(
        ErrorOf([&] { Put("u1", "s9", "x", "otra"); }),
        "too-many-exports 429 Ya hay 4 exportaciones esperando a descargarse. Descárgalas o espera a que "
        "venzan (un minuto) antes de pedir otra.");
    Put("u2");  // another person's do not count
    // Taking a file frees its place at once, so the next Put brings u1 back to four without a
    // refusal.
    files_->Take(tokens[0], "u1", "s0");
    Put("u1");

    // At 59,999 ms the link still works; one millisecond later, at exactly 60,000, it does not.
    clock_.Advance(std::chrono::milliseconds(59'999));
    files_->Take(tokens[1], "u1", "s1");
    clock_.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ErrorOf([&] { files_->Take(tokens[2], "u1", "s2"); }), kGone);
    // Everything left was stored at time zero, so it all expires together. The timers were never
    // advanced here, so expiry does not depend on the sweep having run.
    EXPECT_EQ(files_->Pending(), (std::pair<int64_t, int64_t>{0, 0}));
    Put("u1");
}

TEST_F(ExportFilesTest, SweepTimersOutliveTheStoreHarmlessly) {
    Put("u1");
    EXPECT_EQ(timers_.Pending(), 1u);
    // Both are moved past the minute: the clock makes the file expire and the timers let the sweep
    // run.
    clock_.Advance(std::chrono::seconds(61));
    timers_.Advance(std::chrono::seconds(61));
    // Once the store is empty the sweep does not schedule itself again.
    EXPECT_EQ(timers_.Pending(), 0u);
    Put("u1");
    // The last advance runs whatever timer the second Put left behind. Nothing is asserted: the
    // test passes if no callback touches the destroyed store.
    files_.reset();
    timers_.Advance(std::chrono::seconds(61));
}

TEST_F(ExportFilesTest, TotalBytesBoundAndDrops) {
    // Four people with one file each stay below the limit per person, so only the total can
    // refuse. Four files of 26,214,400 bytes make 104,857,600, exactly MaxPendingExportBytes, and
    // even one more byte is too much.
    for (int i = 0; i < 4; ++i) Put("u" + std::to_string(i), "s", std::string(MaxExportBytes, 'x'));
    EXPECT_EQ(files_->Pending().second, MaxPendingExportBytes);
    EXPECT_EQ(ErrorOf([&] { Put("u9", "s", "y"); }),
              "exports-busy 429 Se está generando otra exportación o hay demasiadas esperando a descargarse. "
              "Intenta de nuevo en unos segundos.");
    // The four files belong to different people but share session "s", so a single drop empties
    // the store.
    files_->DropSession("s");
    EXPECT_EQ(files_->Pending(), (std::pair<int64_t, int64_t>{0, 0}));

    Put("u1", "s1", "a", "acme");
    const std::string kept = Put("u1", "s1", "b", "otra");
    // Both files have the same person and session; only the extension tells them apart, and the
    // one from "otra" must survive.
    files_->DropExtension("acme");
    EXPECT_EQ(files_->Pending(), (std::pair<int64_t, int64_t>{1, 1}));
    EXPECT_EQ(files_->Take(kept, "u1", "s1").content, "b");
}

TEST_F(ExportFilesTest, OneGenerationAtATime) {
    exportFiles::slot first = files_->Acquire();
    EXPECT_TRUE(first);
    // A taken slot gives back an empty one immediately; Acquire does not block.
    EXPECT_FALSE(files_->Acquire());
    // Assigning an empty slot over the held one releases it.
    first = exportFiles::slot();
    EXPECT_TRUE(files_->Acquire());
}

// ---- the actions and the download ------------------------------------------------------

class ExportActionsTest : public testing::CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        // The service gets the test's own timers, so no sweep runs unless a test advances them.
        Build({WithTimers(&timers_)});
        testing::InstallExtension(ctx_, *store_, "acme",
                                  testing::GrantedActions({"exports.export", "exports.table"}));
        cashier_ = AddUser("beto", "Beto", {"checkout"});
        // TakeExport requires the role to have the extension, so without this the cashier's
        // downloads would be refused.
        store_->Roles()->SetExtensions(ctx_, "cashier", {"acme"});
    }

    std::string Call(const domain::User& who, const std::string& session, std::string_view name,
                     std::string_view body) {
        // The host gets a pointer to `who` but is used up within this expression, while the
        // reference is still valid.
        return s_->Actions->HostForSession("acme", &who, session)->Call(ctx_, name, body);
    }

    // The link's token of an accepted export.
    static std::string TokenOf(const std::string& answer) {
        const base::json::Value v = base::json::Parse(answer);
        const std::string url = v.Find("url") != nullptr ? std::string(v.Find("url")->AsString()) : "";
        // A refusal has no url and so fails here, with the whole answer printed to show why.
        EXPECT_TRUE(url.starts_with("/api/extension-exports/")) << answer;
        return url.substr(std::string_view("/api/extension-exports/").size());
    }

    static std::string Refusal(std::string_view code, std::string_view message) {
        return R"({"ok":false,"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
               R"("})";
    }

    base::ManualTimers timers_;
    domain::User cashier_;
};

// The first label starts with "=" to exercise the escaping of formulas, and the money cell is in
// hundredths: 1999 comes out as 19.99.
constexpr std::string_view kTable =
    R"({"format":"csv","fileName":"lista","columns":[{"label":"=Nombre","kind":"text"},)"
    R"({"label":"Precio","kind":"money"}],"rows":[["Café",1999]]})";

TEST_F(ExportActionsTest, TableExportIsTakenOnceByItsPersonAndSession) {
    const std::string answer = Call(user_, "sesion-1", "exports.table", kTable);
    const std::string token = TokenOf(answer);
    EXPECT_EQ(token.size(), 43u);
    // The UTF-8 mark comes first, and the apostrophe keeps a spreadsheet from reading "=Nombre" as
    // a formula. The size counts bytes, not characters: 3 for the mark, 17 for the header line and
    // 13 for the row, where "é" takes two, make 33.
    const std::string content = "\xEF\xBB\xBF'=Nombre,Precio\r\nCafé,19.99\r\n";
    EXPECT_EQ(answer, R"({"url":"/api/extension-exports/)" + token +
                          R"(","fileName":"lista.csv","mime":"text/csv; charset=utf-8","size":)" +
                          std::to_string(content.size()) + "}");
    // The log keeps the counts and the size, not the cells.
    EXPECT_EQ(Rows("SELECT summary FROM extension_action_log WHERE action = 'exports.table'"),
              std::vector<std::string>{R"({"fileName":"lista","format":"csv","columns":2,"rows":1,"size":)" +
                                       std::to_string(content.size()) + "}"});

    // Neither the wrong person nor the wrong session uses up the file, so its owner can still take
    // it afterwards.
    EXPECT_EQ(ErrorOf([&] { s_->Actions->TakeExport(ctx_, token, cashier_, "sesion-1"); }), kGone);
    EXPECT_EQ(ErrorOf([&] { s_->Actions->TakeExport(ctx_, token, user_, "sesion-2"); }), kGone);
    const ExportDownload got = s_->Actions->TakeExport(ctx_, token, user_, "sesion-1");
    EXPECT_EQ(got.Name, "lista.csv");
    EXPECT_EQ(got.Mime, "text/csv; charset=utf-8");
    EXPECT_EQ(got.Content, content);
    EXPECT_EQ(ErrorOf([&] { s_->Actions->TakeExport(ctx_, token, user_, "sesion-1"); }), kGone);

    // A minute later the link is gone.
    const std::string late = TokenOf(Call(user_, "sesion-1", "exports.table", kTable));
    // Exactly 60,000 ms is already too late, the same edge as in the store's own test.
    clock_->Set(clock_->Now() + 60'000);
    EXPECT_EQ(ErrorOf([&] { s_->Actions->TakeExport(ctx_, late, user_, "sesion-1"); }), kGone);
}

TEST_F(ExportActionsTest, DownloadChecksTheExtensionAndTheRoleAndSignOutDrops) {
    // Four files are as many as one person may have waiting, so later exports in this test rely on
    // earlier ones having been dropped or taken.
    const std::string a = TokenOf(Call(cashier_, "s1", "exports.table", kTable));
    const std::string b = TokenOf(Call(cashier_, "s1", "exports.table", kTable));
    const std::string c = TokenOf(Call(cashier_, "s2", "exports.table", kTable));
    const std::string d = TokenOf(Call(cashier_, "s2", "exports.table", kTable));

    s_->Actions->DropExportsOfSession("s1");
    EXPECT_EQ(ErrorOf([&] { s_->Actions->TakeExport(ctx_, a, cashier_, "s1"); }), kGone);
    EXPECT_EQ(s_->Actions->TakeExport(ctx_, c, cashier_, "s2").Name, "lista.csv");

    // The assignment is checked at download time, not only at export time. The file is already out
    // of the store by then, so giving the extension back does not bring the link back.
    store_->Roles()->SetExtensions(ctx_, "cashier", {});
    EXPECT_EQ(ErrorOf([&] { s_->Actions->TakeExport(ctx_, d, cashier_, "s2"); }),
              "extension-not-assigned 403 Tu rol no tiene asignada esta extensión.");
    store_->Roles()->SetExtensions(ctx_, "cashier", {"acme"});
    EXPECT_EQ(ErrorOf([&] { s_->Actions->TakeExport(ctx_, d, cashier_, "s2"); }), kGone)
        << "taken all the same";

    const std::string e = TokenOf(Call(cashier_, "s2", "exports.table", kTable));
    // A disabled extension is answered as a missing file, not with a reason of its own. That
    // attempt takes the file, so enabling the extension again does not help.
    store_->Extensions()->SetEnabled(ctx_, "acme", false, clock_->Now());
    EXPECT_EQ(ErrorOf([&] { s_->Actions->TakeExport(ctx_, e, cashier_, "s2"); }), kGone);
    store_->Extensions()->SetEnabled(ctx_, "acme", true, clock_->Now());
    EXPECT_EQ(ErrorOf([&] { s_->Actions->TakeExport(ctx_, e, cashier_, "s2"); }), kGone);

    const std::string f = TokenOf(Call(cashier_, "s2", "exports.table", kTable));
    s_->Actions->DropExportsOfExtension("acme");
    EXPECT_EQ(ErrorOf([&] { s_->Actions->TakeExport(ctx_, f, cashier_, "s2"); }), kGone);
    (void)b;
}

TEST_F(ExportActionsTest, RefusalsComeBeforeGenerationAndGiveTheSlotBack) {
    const std::string callerRequired = Refusal("caller-required",
                                               "La exportación se entrega a la sesión de quien la pide, y "
                                               "esta llamada no trae una (la hizo un evento, un "
                                               "gancho o una vista sin sesión).");
    // HostForCaller carries a person but no session, and both actions need the two together.
    EXPECT_EQ(s_->Actions->HostForCaller("acme", &user_)->Call(ctx_, "exports.table", kTable),
              callerRequired);
    EXPECT_EQ(s_->Actions->HostForCaller("acme", &user_)
                  ->Call(ctx_, "exports.export",
                         R"({"name":"sales","format":"csv","from":"2024-01-01","to":"2024-01-31"})"),
              callerRequired);

    struct Case {
        std::string body;
        std::string want;  // the answer, or "" when a link comes back
    };
    // Each refused request is wrong in one respect only. 2023 has 365 days, so two days of 2024
    // make 367. A reversed period gives no day count, passes the length check and is refused by
    // the export itself. The last case covers all 366 days of 2024 and must be accepted.
    const std::vector<Case> exportCases = {
        {R"({"name":"customers","format":"csv","from":"2024-01-01","to":"2024-01-02"})",
         Refusal("export-not-found",
                 "Esa exportación no existe o todavía no está disponible para extensiones.")},
        {R"({"name":"sales","format":"pdf","from":"2024-01-01","to":"2024-01-02"})",
         Refusal("invalid-request", "format debe ser «csv» o «xlsx».")},
        {R"({"name":"sales","format":"csv","from":"2023-01-01","to":"2024-01-02"})",
         Refusal("period-too-long",
                 "El periodo abarca 367 días y el máximo es 366. Acótalo (por ejemplo, un año a la vez).")},
        {R"({"name":"sales","format":"csv","from":"2024-02-01","to":"2024-01-31"})",
         Refusal("invalid-date", "La fecha solicitada no es válida.")},
        {R"({"name":"stock-moves","format":"xlsx","from":"2024-01-01","to":"2024-12-31"})", ""},
    };
    for (const Case& c : exportCases) {
        SCOPED_TRACE(c.body);
        const std::string got = Call(user_, "s1", "exports.export", c.body);
        if (c.want.empty()) {
            EXPECT_EQ(TokenOf(got).size(), 43u);
        } else {
            EXPECT_EQ(got, c.want);
        }
    }
    const std::vector<std::string> summaries =
        Rows("SELECT summary FROM extension_action_log WHERE action = 'exports.export' AND ok = 1");
    // Of all the requests above only the last succeeded, so there is one row; its size is left out
    // of the comparison.
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_TRUE(summaries[0].starts_with(
        R"({"name":"stock-moves","format":"xlsx","from":"2024-01-01","to":"2024-12-31","size":)"))
        << summaries[0];

    // An empty body is refused before decoding, whereas the next one holds a valid table followed
    // by a second object.
    EXPECT_EQ(Call(user_, "s1", "exports.table", ""), Refusal("invalid-request", "El cuerpo no es válido."));
    EXPECT_EQ(Call(user_, "s1", "exports.table", std::string(kTable) + " {}"),
              Refusal("invalid-request", "El cuerpo tiene datos de más después del objeto."));
    // A refusal during generation leaves the slot free for the next request.
    EXPECT_EQ(
        Call(user_, "s1", "exports.table",
             R"({"format":"csv","fileName":"x","columns":[{"label":"a","kind":"money"}],"rows":[[0.5]]})"),
        Refusal("invalid-cell", "La celda no tiene un valor válido para el tipo de columna."));
    // The bad cell was found after the slot had been taken; if it were still held, this call would
    // be answered as busy.
    EXPECT_EQ(TokenOf(Call(user_, "s1", "exports.table", kTable)).size(), 43u);
}

TEST_F(ExportActionsTest, SizeLimitIsInclusive) {
    // 3 bytes of mark and "a\r\n", 6550 rows of 2000 two-byte characters, and a last row.
    std::string accented;
    for (int i = 0; i < 2000; ++i) accented += "é";
    // Each full row takes 4,000 bytes and a line end, 4,002; 6,550 of them make 26,213,100, and
    // the mark and header add 6. A last row of 1,292 letters and its line end add 1,294, which
    // gives exactly 26,214,400.
    auto table = [&](size_t last) {
        std::string body =
            R"({"format":"csv","fileName":"grande","columns":[{"label":"a","kind":"text"}],"rows":[)";
        for (int i = 0; i < 6550; ++i) body += "[\"" + accented + "\"],";
        body += "[\"" + std::string(last, 'z') + "\"]]}";
        return body;
    };
    const std::string answer = Call(user_, "s1", "exports.table", table(1292));
    EXPECT_NE(answer.find(R"("size":26214400})"), std::string::npos) << answer.substr(0, 200);
    // One letter more makes 26,214,401 bytes, which the message still rounds to 25.0 MiB. The size
    // is checked before the store is asked, so the large file still waiting from the first call
    // plays no part.
    EXPECT_EQ(
        Call(user_, "s1", "exports.table", table(1293)),
        Refusal("export-too-large",
                "La exportación pesa 25.0 MiB y el máximo es 25 MiB. Acota el periodo (por ejemplo, un mes o "
                "un año a la vez)."));
}

}  // namespace
}  // namespace qv::service
