/*
 * Checks the three source calls against one table: each row names a call, its payload and the
 * manager's error, and states the answer, the log record and the call the manager must have seen.
 * The tests steer the manager through sources_, whose refusal makes it fail and whose calls list
 * keeps what it was asked. The rows rest on the fixture, where grants and manifest disagree on
 * purpose, so that each permission check can fail by itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/extensions/action_host_test_util.hpp"

namespace qv::service {
namespace {

using testing::Granted;
using testing::Pending;

// Begins with a comma because it continues a JSON object already begun. It declares "precios" and
// "pendiente" and maps both to a function, but leaves out "otra".
const std::string kSources =
    R"(,"permissions":{"hosts":["stream.example.com","lento.example.com"],)"
    R"("sources":["precios","pendiente"]},)"
    R"("events":{"listen":{"source":{"precios":"onPrecio","pendiente":"onPrecio"}}})";

class SourcesTest : public testing::OutboundTest {
protected:
    void SetUp() override {
        OutboundTest::SetUp();
        // "precios" with stream.example.com is the one pair that may be opened. "otra" is granted
        // but not in the manifest, while "pendiente" and lento.example.com are in the manifest but
        // still pending.
        Install("acme",
                {Granted("source", "precios"), Granted("source", "otra"), Pending("source", "pendiente"),
                 Granted("host", "stream.example.com"), Pending("host", "lento.example.com")},
                kSources);
    }
};

TEST_F(SourcesTest, RequestsManagerAnswersAndRecords) {
    // The common start of the refusals; a row adds the kind and the name, such as "source otra" or
    // "host lento.example.com", and so shows which check stopped the call.
    const std::string denied = R"({"ok":false,"code":"permission-denied","message":"La extensión no tiene )"
                               R"(concedido el permiso )";
    struct Case {
        std::string title;
        std::string name;
        std::string body;
        // The code decides what is expected: "too-many-sources" must be answered and not logged,
        // while "store-error" must be logged and thrown.
        std::optional<extension::SourceError> refusal;  // of the manager
        std::string want;                               // "" when the call must fail
        std::string logged;                             // the one record, or "" for none
        // For an open, the last number follows the headers passed on: 1 in the row that sends X-A
        // and 0 in the rows that send none.
        std::string managerCall;                        // "" for none
    };
    const std::vector<Case> cases = {
        {"open",
         "sources.open",
         R"({"source":"precios","url":"https://stream.example.com/s?token=x","headers":{"X-A":"1"}})",
         {},
         R"({"ok":true})",
         R"(sources.open|1||{"source":"precios","host":"stream.example.com"})",
         "open acme precios https://stream.example.com/s?token=x 1"},
        {"not declared",
         "sources.open",
         R"({"source":"otra","url":"https://stream.example.com/"})",
         {},
         denied + R"(source otra."})",
         "",
         ""},
        {"pending source",
         "sources.close",
         R"({"source":"pendiente"})",
         {},
         denied + R"(source pendiente."})",
         "",
         ""},
        {"pending host",
         "sources.open",
         R"({"source":"precios","url":"https://lento.example.com/"})",
         {},
         denied + R"(host lento.example.com."})",
         "",
         ""},
        {"URL refused",
         "sources.open",
         R"({"source":"precios","url":"http://stream.example.com/"})",
         {},
         R"({"ok":false,"code":"unsupported-scheme","message":"Solo se permiten URL https."})",
         "",
         ""},
        {"too many sources", "sources.open", R"({"source":"precios","url":"https://stream.example.com/"})",
         extension::SourceError("too-many-sources", "Hay demasiadas fuentes de eventos abiertas."),
         R"({"ok":false,"code":"too-many-sources","message":"Hay demasiadas fuentes de eventos abiertas."})",
         "", "open acme precios https://stream.example.com/ 0"},
        {"store error on open", "sources.open", R"({"source":"precios","url":"https://stream.example.com/"})",
         extension::SourceError("store-error", "No se pudo guardar la fuente de eventos."), "",
         R"(sources.open|0|store-error|{"source":"precios","host":"stream.example.com"})",
         "open acme precios https://stream.example.com/ 0"},
        {"close of one never opened",
         "sources.close",
         R"({"source":"precios"})",
         {},
         R"({"ok":true})",
         R"(sources.close|1||{"source":"precios","host":""})",
         "close acme precios"},
        {"close with a url",
         "sources.close",
         R"({"source":"precios","url":"https://stream.example.com/"})",
         {},
         R"({"ok":false,"code":"invalid-request","message":"El campo «url» no existe."})",
         "",
         ""},
        {"status",
         "sources.status",
         R"({"source":"precios"})",
         {},
         R"({"ok":true,"state":"closed","lastEventId":"","lastMessageAt":0,"lastError":""})",
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Exec("DELETE FROM extension_action_log");
        // Calls, like the log, are compared as a whole list, so what the preceding row left has to
        // be cleared.
        sources_->calls.clear();
        // Set in every row, also to empty, so that an error doesn't carry over into the next one.
        sources_->refusal = c.refusal;
        auto host = s_->Actions->HostForCall("acme");
        // An empty want stands for an exception: the manager's error must leave Call with its own
        // type and not as a JSON answer.
        if (c.want.empty()) {
            EXPECT_THROW(host->Call(ctx_, c.name, c.body), extension::SourceError);
        } else {
            EXPECT_EQ(host->Call(ctx_, c.name, c.body), c.want);
        }
        // Checked after the throwing row too, which proves that the failure was recorded before
        // the exception left.
        EXPECT_EQ(Log(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
        // An empty list for a refused row shows that the check stopped it before the manager was
        // asked. The status row is empty as well, since the list doesn't keep status queries.
        EXPECT_EQ(sources_->calls, c.managerCall.empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{c.managerCall});
    }
}

}  // namespace
}  // namespace qv::service
