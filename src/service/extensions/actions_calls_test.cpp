/*
 * Exercises extension.call, the action with which one extension runs an exported function of
 * another. The fixture installs extensions a and b, which import from each other, and puts a
 * lambda in place of the function runner, so that each test decides what the nested function
 * answers, throws or calls in turn. A call passes the checks of import, permission, input and
 * target before it reaches that lambda, and the lambda's answer is checked on its way back. The
 * tests compare the returned JSON, the inputs the runner received and the rows of the action log,
 * which are cleared between steps where a test needs only the latest ones.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/extensions/action_host.hpp"
#include "service/extensions/action_host_test_util.hpp"

namespace qv::service {
namespace {

using testing::Granted;
using testing::Pending;

// Starts with a comma because it is spliced into a manifest after other fields. f requires n and
// gives modo a default, so a call that sends only n shows the default being filled in; g declares
// no input or output at all.
const std::string kExports =
    R"(,"exports":[{"name":"f","fn":"runF","version":"1.3.0","input":[{"name":"n","label":"N","type":"integer",)"
    R"("required":true},{"name":"modo","label":"M","type":"text","default":"rápido"}],)"
    R"("output":[{"name":"total","label":"T","type":"integer"}]},)"
    R"({"name":"g","fn":"runG","version":"1.0.0"}])";

// Takes the inside of the JSON list as it stands, without escaping, and leads with a comma like
// kExports so that the fragments can be joined in a row.
std::string Imports(const std::string& names) {
    return R"(,"imports":[)" + names + "]";
}

// Two extensions that can call each other are the least that cycles and nested calls need. A third
// one, c, is imported by a but left uninstalled, so that a test can meet a missing target first
// and install it afterwards.
class CallTest : public testing::OutboundTest {
protected:
    void SetUp() override {
        OutboundTest::SetUp();
        // The three imports of a stand for three states: b.f is granted and its minimum 1.2.0 is
        // met by the exported 1.3.0, b.g is declared but its permission is pending, and c.f is
        // granted while c does not exist.
        Install("a", {Granted("action", "b.f"), Pending("action", "b.g"), Granted("action", "c.f")},
                Imports(R"({"name":"b.f","min":"1.2.0"},{"name":"b.g"},{"name":"c.f","min":"1.0.0"})") +
                    kExports + R"(,"optional":[{"id":"b"},{"id":"c"}])");
        // b may call back into a.f, without a minimum version, and declares the internal event
        // hecho, which the test of depths emits from inside a nested run.
        Install("b", {Granted("action", "a.f")},
                Imports(R"({"name":"a.f"})") + kExports +
                    R"(,"optional":[{"id":"a"}],"events":{"emit":{"internal":["hecho"]}})");
        answer_ = R"({"ok":true,"output":{"total":7}})";
        // answer_ is read when the function runs, not when the lambda is made, so a test can
        // change the answer between calls without replacing the runner.
        invoker_->run = [this](std::string_view, std::string_view, std::string_view, extension::Host&) {
            return answer_;
        };
    }

    // Takes a new host for each call, and lets exceptions through to the test: refusals come back
    // as JSON text, while a failed nested run is thrown as a domain::Error.
    std::string Call(const std::string& body, const std::string& ext = "a") {
        return s_->Actions->HostForCall(ext)->Call(ctx_, "extension.call", body);
    }

    std::string answer_;
};

// The first three cases stop at the import or its permission and leave no log row. The last three
// have a declared and granted import, fail on the input, and are logged.
TEST_F(CallTest, RefusalsBeforeAndAfterTheImportCheck) {
    struct Case {
        std::string title;
        std::string body;
        std::string want;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"core is no import", R"({"target":"core.sales","input":{}})",
         R"({"from":"host","ok":false,"code":"import-not-declared","message":"El destino no es un import de )"
         R"(extensión declarado."})",
         false},
        {"not declared", R"({"target":"b.h","input":{}})",
         R"({"from":"host","ok":false,"code":"import-not-declared","message":"La extensión no declara ese )"
         R"(import."})",
         false},
        {"permission pending", R"({"target":"b.g","input":{}})",
         R"({"from":"host","ok":false,"code":"import-not-approved","message":"El permiso del import no está )"
         R"(concedido o está pendiente."})",
         false},
        {"input a list", R"({"target":"b.f","input":[1]})",
         R"({"from":"host","ok":false,"code":"invalid-input","message":"La entrada debe ser un objeto JSON."})",
         true},
        {"input null", R"({"target":"b.f","input":null})",
         R"({"from":"host","ok":false,"code":"invalid-input","message":"La entrada debe ser un objeto JSON."})",
         true},
        {"a required field missing", R"({"target":"b.f","input":{}})", "invalid-input", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The count below must be of this case alone.
        Exec("DELETE FROM extension_action_log");
        const std::string got = Call(c.body);
        // A want that begins with a brace is the whole answer, compared byte for byte; otherwise
        // it is only a code that must appear somewhere in it.
        if (c.want.starts_with("{")) {
            EXPECT_EQ(got, c.want);
        } else {
            EXPECT_NE(got.find(c.want), std::string::npos) << got;
        }
        EXPECT_EQ(Log().size(), c.logged ? 1u : 0u);
    }
    // No refusal may reach the function, the logged ones included.
    EXPECT_TRUE(invoker_->inputs.empty());
}

TEST_F(CallTest, ASuccessfulCallHandsTheNormalisedInputAndOutput) {
    EXPECT_EQ(Call(R"({"target":"b.f","input":{"n":3}})"), R"({"ok":true,"output":{"total":7}})");
    ASSERT_EQ(invoker_->inputs.size(), 1u);
    // The caller sent only n; modo was filled in from the export's default before the function saw
    // the input.
    EXPECT_EQ(invoker_->inputs[0], R"({"v":1,"type":"call","name":"f","caller":{"extensionId":"a"},)"
                                   R"("input":{"modo":"rápido","n":3}})");
    // The parts of a row are the action, 1 or 0 for success, the error code and the summary. The
    // summary names the target but carries none of the input.
    EXPECT_EQ(Log(), std::vector<std::string>{R"(extension.call|1||{"target":"b.f"})"});
}

// An answer has three possible ends here: a malformed one makes the call throw, a well-formed
// refusal is handed back marked as coming from the extension, and an output that breaks the
// export's declaration is handed back with invalid-output.
TEST_F(CallTest, TheTargetsAnswersAreCheckedBeforeTheyAreHandedBack) {
    struct Case {
        std::string title;
        std::string answer;
        std::string want;  // "" when the call fails with export-bad-response
    };
    const std::vector<Case> cases = {
        {"its own refusal", R"({"ok":false,"code":"sin-saldo","message":"No hay saldo."})",
         R"({"from":"extension","ok":false,"code":"sin-saldo","message":"No hay saldo."})"},
        {"a message of 500 characters",
         R"({"ok":false,"code":"x","message":")" + std::string(size_t{500} * 2, '\0') + "\"}", "500"},
        {"a message of 501 characters",
         R"({"ok":false,"code":"x","message":")" + std::string(size_t{501} * 2, '\0') + "\"}", ""},
        {"no code", R"({"ok":false})", ""},
        {"a code in capitals", R"({"ok":false,"code":"Sin","message":"m"})", ""},
        {"a code with underscores", R"({"ok":false,"code":"sin_saldo","message":"m"})", ""},
        {"a code of 65 bytes", R"({"ok":false,"code":")" + std::string(65, 'a') + R"(","message":"m"})", ""},
        {"output and code", R"({"ok":false,"code":"x","message":"m","output":{}})", ""},
        {"an extra key", R"({"ok":true,"output":{},"extra":1})", ""},
        {"no output", R"({"ok":true})", ""},
        {"no ok", R"({"output":{}})", ""},
        {"an output field undeclared", R"({"ok":true,"output":{"otro":1}})", "invalid-output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Exec("DELETE FROM extension_action_log");
        answer_ = c.answer;
        // Characters of two bytes each.
        for (size_t i = answer_.find('\0'); i != std::string::npos; i = answer_.find('\0', i)) {
            // Two zero bytes give way to one ñ, so the length in bytes stays the same. The first
            // long message becomes 500 characters in 1000 bytes and is accepted, the next has 501
            // and is refused: the limit counts characters, not bytes.
            answer_.replace(i, 2, "ñ");
        }
        if (c.want.empty()) {
            try {
                Call(R"({"target":"b.f","input":{"n":1}})");
                ADD_FAILURE() << "the call did not fail";
            } catch (const domain::Error& e) {
                EXPECT_EQ(e.Code, "export-bad-response");
                EXPECT_EQ(e.Status, 502);
            }
            EXPECT_EQ(Log(),
                      std::vector<std::string>{R"(extension.call|0|export-bad-response|{"target":"b.f"})"});
        } else if (c.want == "500") {
            EXPECT_NE(Call(R"({"target":"b.f","input":{"n":1}})").find(R"("from":"extension")"),
                      std::string::npos);
        } else {
            EXPECT_NE(Call(R"({"target":"b.f","input":{"n":1}})").find(c.want), std::string::npos);
        }
    }
}

TEST_F(CallTest, TargetStateVersionsAndFailuresOfTheNestedRun) {
    // A failed run is written to the target's log and ends the caller's invocation.
    invoker_->run = [](std::string_view, std::string_view, std::string_view,
                       extension::Host&) -> std::string {
        // The kind timeout reaches the caller as export-timeout, and the blanks around the stderr
        // text are trimmed before it is logged, leaving "traza".
        throw InvokeError("timeout", "tiempo agotado", "  traza \n");
    };
    try {
        Call(R"({"target":"b.f","input":{"n":1}})");
        ADD_FAILURE() << "the call did not fail";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Code, "export-timeout");
    }
    EXPECT_EQ(
        Rows("SELECT extension_id, kind, what, detail FROM extension_log WHERE kind = 'error'"),
        std::vector<std::string>{"b|error|function-failed|Función runF invocada desde extension.call de a: "
                                 "tiempo agotado. stderr: traza"});
    EXPECT_EQ(Log(), std::vector<std::string>{R"(extension.call|0|export-timeout|{"target":"b.f"})"});

    // From here on the function would succeed, so each refusal below comes from the host's own
    // checks of the target.
    invoker_->run = [](std::string_view, std::string_view, std::string_view, extension::Host&) {
        return std::string(R"({"ok":true,"output":{}})");
    };
    // Drops the row of the timeout, so that the last comparison sees just the three refusals that
    // follow.
    Exec("DELETE FROM extension_action_log");
    EXPECT_EQ(
        Call(R"({"target":"c.f","input":{}})"),
        R"({"from":"host","ok":false,"code":"target-not-found","message":"La extensión de destino no está )"
        R"(instalada."})");
    // The import asks for at least 1.0.0 and 2.0.0 is still refused, so the minimum is more than a
    // lower bound: a higher major version does not satisfy it.
    Install("c", {}, R"(,"exports":[{"name":"f","fn":"runF","version":"2.0.0"}])");
    EXPECT_EQ(
        Call(R"({"target":"c.f","input":{}})"),
        R"({"from":"host","ok":false,"code":"version-incompatible","message":"La versión de la función )"
        R"(exportada no es compatible con el import."})");
    // b.f was callable at the start of this test, so the disabled flag is the one thing that can
    // turn the call away now.
    Exec("UPDATE extensions SET enabled = 0 WHERE id = 'b'");
    EXPECT_EQ(
        Call(R"({"target":"b.f","input":{"n":1}})"),
        R"({"from":"host","ok":false,"code":"target-unavailable","message":"La extensión está desactivada."})");
    // Unlike an undeclared or pending import, a target that is missing, incompatible or disabled
    // does leave a row.
    EXPECT_EQ(Log(), (std::vector<std::string>{R"(extension.call|0|target-not-found|{"target":"c.f"})",
                                               R"(extension.call|0|version-incompatible|{"target":"c.f"})",
                                               R"(extension.call|0|target-unavailable|{"target":"b.f"})"}));
}

TEST_F(CallTest, ACallThatRanOutOfTimeIsRecordedAfterItsContextEnded) {
    // A person's view call: the nested run uses up the call's time, so the
    // call's context has ended when the record is written.
    auto [callCtx, cancel] = base::WithCancel(ctx_);
    invoker_->run = [&](std::string_view, std::string_view, std::string_view,
                        extension::Host&) -> std::string {
        // The context has to end before the throw, so that the host handles the error and writes
        // its row with a context that is already cancelled.
        cancel();
        throw InvokeError("timeout", "tiempo agotado", "");
    };
    // Declared ahead of the host, which is given its address, so it outlives the host.
    domain::User person;
    person.Id = "u1";
    person.UserName = "ana";
    person.Kind = std::string(domain::UserKindAdmin);
    auto host = s_->Actions->HostForSession("a", &person, "sesion");
    try {
        host->Call(callCtx, "extension.call", R"({"target":"b.f","input":{"n":1}})");
        ADD_FAILURE() << "the call did not fail";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Code, "export-timeout");
    }
    EXPECT_EQ(Log(), std::vector<std::string>{R"(extension.call|0|export-timeout|{"target":"b.f"})"});
}

TEST_F(CallTest, ChainsStopAtFourFramesAndRefuseCycles) {
    // f of b calls f of a, which may run, and which calls f of b again, which may not.
    std::vector<std::string> inner;
    // Serves both levels of the chain: run as b it calls a.f, and run as a it calls b.f. It
    // answers ok whatever its own call returned, so a refusal deep in the chain does not fail the
    // calls above it.
    invoker_->run = [&](std::string_view ext, std::string_view, std::string_view, extension::Host& host) {
        const std::string target = ext == "b" ? "a.f" : "b.f";
        inner.push_back(
            host.Call(ctx_, "extension.call", R"({"target":")" + target + R"(","input":{"n":1}})"));
        return std::string(R"({"ok":true,"output":{}})");
    };
    EXPECT_EQ(Call(R"({"target":"b.f","input":{"n":1}})"), R"({"ok":true,"output":{}})");
    // An entry is added only once its call has returned, so the deepest comes first: the refused
    // second b.f, then the a.f that tried it. a started the chain without running its f, which is
    // why a.f is no cycle.
    EXPECT_EQ(inner,
              (std::vector<std::string>{
                  R"({"from":"host","ok":false,"code":"call-cycle","message":"La función ya está en la )"
                  R"(cadena de llamadas."})",
                  R"({"ok":true,"output":{}})"}));

    // The chain already holds four made-up functions and b.f is none of them, so depth is the only
    // ground for the refusal.
    auto deep =
        s_->Actions->HostForNested("a", {{"x", "1"}, {"y", "2"}, {"z", "3"}, {"w", "4"}}, nullptr, "", 0);
    EXPECT_EQ(deep->Call(ctx_, "extension.call", R"({"target":"b.f","input":{"n":1}})"),
              R"({"from":"host","ok":false,"code":"call-depth-exceeded","message":"La llamada supera la )"
              R"(profundidad máxima de cuatro funciones."})");
}

TEST_F(CallTest, NoCallsFromALifecycleHook) {
    std::string answer;
    s_->Actions->RunLifecycle(ctx_, "a", "install",
                              [&](extension::Host& host) {
                                  answer = host.Call(ctx_, "extension.call",
                                                     R"({"target":"b.f","input":{"n":1}})");
                              },
                              {});
    EXPECT_EQ(
        answer,
        R"({"from":"host","ok":false,"code":"call-in-lifecycle","message":"No se permiten llamadas entre )"
        R"(extensiones durante el ciclo de vida."})");
    // The call is turned away before anything is recorded, as with an undeclared import.
    EXPECT_TRUE(Log().empty());
}

// Without the caller's depth a handler of a depth-4 event could restart the
// chain through another extension's export, and two extensions could feed
// each other events forever.
TEST_F(CallTest, ANestedHostCarriesTheDepthOfItsCallersHost) {
    std::string emitted;
    // The event is emitted by b, from the host it was given for the nested run, so the result
    // shows which depth that host carries.
    invoker_->run = [&](std::string_view, std::string_view, std::string_view, extension::Host& host) {
        emitted = host.Call(ctx_, "events.emit", R"({"name":"hecho","level":"internal"})");
        return std::string(R"({"ok":true,"output":{}})");
    };
    domain::StoredEvent event;
    event.Id = "ev";
    // With the handled event at depth 4, an event emitted from the nested run would go one deeper
    // and is refused, so the outbox stays empty.
    event.Depth = 4;
    s_->Actions->HostFor("a", event)->Call(ctx_, "extension.call", R"({"target":"b.f","input":{"n":1}})");
    EXPECT_NE(emitted.find("depth-exceeded"), std::string::npos) << emitted;
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox"), 0);

    // The same path below the limit: an event of depth 2 leads to one of depth 3. The nested call
    // itself adds nothing to the depth, and the stored type is prefixed with the emitter b, not
    // the caller a.
    event.Depth = 2;
    s_->Actions->HostFor("a", event)->Call(ctx_, "extension.call", R"({"target":"b.f","input":{"n":1}})");
    EXPECT_EQ(Rows("SELECT type, depth FROM event_outbox"), std::vector<std::string>{"b.hecho|3"});
}

}  // namespace
}  // namespace qv::service
