#include "extension/runner/runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/allocations.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/test_dir.hpp"
#include "base/test_thread.hpp"
#include "base/test_wait.hpp"
#include "base/timers.hpp"
#include "extension/manifest.hpp"
#include "extension/runner/budget.hpp"
#include "extension/runner/engines.hpp"
#include "extension/runner/guest_test_util.hpp"
#include "extension/runner/module_cache.hpp"
#include "extension/runner/testing/wat.hpp"
#include "extension/test_util.hpp"

namespace qv::extension::runner {
namespace {

using testing::Backend;
using testing::Guest;

std::string Wasm(std::string_view body) {
    std::vector<uint8_t> bin = AssembleWat(Guest(body));
    return {bin.begin(), bin.end()};
}

extension::Package MakePackage(std::string sha, std::string wasm, std::vector<std::string> actions = {}) {
    auto m = std::make_shared<Manifest>();
    m->Id = "ext";
    m->Permissions.Actions = std::move(actions);
    extension::Package p;
    p.Sha256 = std::move(sha);
    p.Manifest = m;
    p.Wasm = std::move(wasm);
    return p;
}

class FakeSource final : public extension::Source {
public:
    extension::Package Package(const Context&, std::string_view id) override {
        std::lock_guard lock(mu);
        ++packageReads;
        auto it = packages.find(std::string(id));
        if (it == packages.end()) throw base::Error("no instalada");
        extension::Package p = it->second;
        if (onPackageRead) onPackageRead(p);
        return p;
    }
    std::string PackageHash(const Context&, std::string_view id) override {
        std::lock_guard lock(mu);
        auto it = packages.find(std::string(id));
        if (it == packages.end()) throw base::Error("no instalada");
        return it->second.Sha256;
    }

    std::mutex mu;
    std::map<std::string, extension::Package> packages;
    int packageReads = 0;
    std::function<void(extension::Package&)> onPackageRead;
};

class FakeHost final : public extension::Host {
public:
    std::string Call(const Context& ctx, std::string_view name, std::string_view request) override {
        {
            std::lock_guard lock(mu);
            calls.push_back(std::string(name) + ":" + std::string(request));
        }
        return answer(ctx, name, request);
    }
    std::mutex mu;
    std::vector<std::string> calls;
    std::function<std::string(const Context&, std::string_view, std::string_view)> answer =
        [](const Context&, std::string_view, std::string_view request) { return std::string(request); };
};

// Holds every host call of `host` inside it until Release(): the calls that
// reach it keep their slots, and their memory, meanwhile.
class HeldHostCalls {
public:
    HeldHostCalls(FakeHost& host, std::ptrdiff_t expected) : entered_(expected) {
        host.answer = [this](const Context&, std::string_view, std::string_view request) {
            entered_.count_down();
            released_.wait();
            return std::string(request);
        };
    }
    // Until `expected` calls are held.
    void WaitEntered() { entered_.wait(); }
    void Release() { release_.set_value(); }

private:
    std::latch entered_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

// Calls products_list as many times as the input's first byte says, each with
// the request "p", and returns the last response; "empty" calls it once with
// the empty block that alloc(0) gives.
constexpr std::string_view kCaller = R"(
  (import "extism:host/user" "products_list" (func $products_list (param i64) (result i64)))
  (import "extism:host/user" "products_costs_list" (func $costs (param i64) (result i64)))
  (data (i32.const 0) "p")
  (func (export "run") (result i32)
    (local $n i32) (local $r i64)
    (local.set $n (call $input_load_u8 (i64.const 0)))
    (block $done (loop $next
      (br_if $done (i32.eqz (local.get $n)))
      (local.set $r (call $products_list (call $block (i32.const 0) (i32.const 1))))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $next)))
    (call $output_set (local.get $r) (call $length (local.get $r)))
    (i32.const 0))
  (func (export "costs") (result i32)
    (drop (call $costs (call $block (i32.const 0) (i32.const 1))))
    (i32.const 0))
  (func (export "empty") (result i32)
    (local $r i64)
    (local.set $r (call $products_list (call $alloc (i64.const 0))))
    (call $output_set (local.get $r) (call $length (local.get $r)))
    (i32.const 0)))";

class RunnerTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (testing::EngineFor(GetParam()) == nullptr) GTEST_SKIP() << "V8 is not available here";
        source_.packages["ext"] =
            MakePackage("h1", Wasm(kCaller), {"products.list", "products.costs.list", "products.list"});
        Config config;
        config.Interpreter = GetParam() == Backend::Interpreter;
        runner_ = New(&source_, config);
    }

    std::variant<Result, Error> Invoke(std::string input, std::string function = "run",
                                       const Context& ctx = Context(), bool nested = false) {
        Request req{"ext", std::move(function), std::move(input), KindEvent, nested, &host_, nullptr};
        try {
            return runner_->Invoke(ctx, req);
        } catch (const Error& e) {
            return e;
        }
    }

    FakeSource source_;
    FakeHost host_;
    std::unique_ptr<Runner> runner_;
};

TEST_P(RunnerTest, HostCallsReachTheHostByTheirDottedNames) {
    auto out = Invoke(std::string(1, '\1'));
    ASSERT_TRUE(std::holds_alternative<Result>(out)) << std::get<Error>(out).what();
    EXPECT_EQ(std::get<Result>(out).Output, "p");
    auto costs = Invoke("", "costs");
    ASSERT_TRUE(std::holds_alternative<Result>(costs)) << std::get<Error>(costs).what();
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"products.list:p", "products.costs.list:p"}));
}

TEST_P(RunnerTest, TheCallAfterTheLimitEndsTheInvocation) {
    auto atLimit = Invoke(std::string(1, char(200)));
    ASSERT_TRUE(std::holds_alternative<Result>(atLimit)) << std::get<Error>(atLimit).what();
    auto over = Invoke(std::string(1, char(201)));
    ASSERT_TRUE(std::holds_alternative<Error>(over));
    EXPECT_EQ(std::get<Error>(over).Kind, ErrKind::HostLimit);
    EXPECT_EQ(std::get<Error>(over).Message, "la extensión pidió más de 200 acciones en una invocación");
    EXPECT_EQ(host_.calls.size(), 400u);
}

TEST_P(RunnerTest, HostFailuresEndTheInvocationWithKindHost) {
    struct Case {
        std::string name;
        std::function<std::string(const Context&, std::string_view, std::string_view)> answer;
        std::optional<std::string> message;  // none: success
    };
    const std::vector<Case> cases = {
        {"largest response", [](auto&&...) { return std::string(4194304, 'r'); }, std::nullopt},
        {"one byte more", [](auto&&...) { return std::string(4194305, 'r'); },
         "la respuesta de la acción products.costs.list pesa 4194305 bytes; el máximo es 4194304"},
        {"host error", [](auto&&...) -> std::string { throw base::Error("sin permiso"); },
         "falló la acción products.costs.list: sin permiso"},
        {"host fault", [](auto&&...) -> std::string { throw std::logic_error("índice roto"); },
         "falló la acción products.costs.list: pánico en el host de acciones: índice roto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.answer = c.answer;
        auto out = Invoke("", "costs");
        if (!c.message) {
            EXPECT_TRUE(std::holds_alternative<Result>(out)) << std::get<Error>(out).what();
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Error>(out));
        EXPECT_EQ(std::get<Error>(out).Kind, ErrKind::Host);
        EXPECT_EQ(std::get<Error>(out).Message, *c.message);
    }
}

TEST_P(RunnerTest, AnEmptyRequestReachesTheHostAsEmpty) {
    host_.answer = [](const Context&, std::string_view, std::string_view request) {
        return request.empty() ? std::string(R"({"ok":true})") : std::string("no vacía");
    };
    auto out = Invoke("", "empty");
    ASSERT_TRUE(std::holds_alternative<Result>(out)) << std::get<Error>(out).what();
    EXPECT_EQ(std::get<Result>(out).Output, R"({"ok":true})");
    EXPECT_EQ(host_.calls, std::vector<std::string>{"products.list:"});
}

// A host call that the end of the invocation cuts short ends it as that end
// says, whether the host then fails or answers.
TEST_P(RunnerTest, AHostCallCutShortByTheEndOfTheInvocationEndsItAsCanceled) {
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the host fails" : "the host answers");
        auto [ctx, cancel] = base::WithCancel(Context());
        host_.answer = [&cancel, fails](const Context& call, std::string_view,
                                        std::string_view) -> std::string {
            cancel();
            if (fails) std::rethrow_exception(call.Err());
            return "tarde";
        };
        auto out = Invoke(std::string(1, '\1'), "run", ctx);
        ASSERT_TRUE(std::holds_alternative<Error>(out));
        EXPECT_EQ(std::get<Error>(out).Kind, ErrKind::Canceled) << std::get<Error>(out).what();
        EXPECT_EQ(std::get<Error>(out).Message, "se canceló la invocación");
    }
}

TEST_P(RunnerTest, AFifthInvocationWaitsForASlotButANestedOneDoesNot) {
    Config config;
    config.Interpreter = GetParam() == Backend::Interpreter;
    config.Limits.MaxPerExtension = 4;
    runner_ = New(&source_, config);
    // The four running invocations hold their slots inside a host call.
    HeldHostCalls held(host_, 4);
    std::vector<std::future<std::variant<Result, Error>>> running;
    for (int i = 0; i < 4; ++i)
        running.push_back(std::async(std::launch::async, [&] { return Invoke("\1"); }));
    held.WaitEntered();

    auto [ctx, cancel] = base::WithCancel(Context());
    cancel();
    auto waiting = Invoke("\1", "run", ctx);
    // Makes no host call, so it never waits on the release.
    auto nested = Invoke(std::string(1, '\0'), "run", Context(), /*nested=*/true);
    held.Release();

    ASSERT_TRUE(std::holds_alternative<Error>(waiting));
    EXPECT_EQ(std::get<Error>(waiting).Kind, ErrKind::Canceled);
    EXPECT_EQ(std::get<Error>(waiting).Message, "esperar turno: se canceló");
    EXPECT_TRUE(std::holds_alternative<Result>(nested)) << std::get<Error>(nested).what();
    for (auto& r : running) EXPECT_TRUE(std::holds_alternative<Result>(r.get()));
}

TEST_P(RunnerTest, AHostCallRunsANestedInvocationThatCountsItsCallsApart) {
    // "ext" calls products_list 150 times; each call runs "other", which
    // makes 150 host calls of its own: neither passes its limit of 200.
    source_.packages["other"] = MakePackage("h2", Wasm(kCaller), {"products.list", "products.costs.list"});
    int depth = 0;
    host_.answer = [&](const Context& ctx, std::string_view, std::string_view r) {
        if (depth > 0) return std::string(r);
        ++depth;
        Request nested{"other", "run", std::string(1, char(150)), KindFunction, true, &host_, nullptr};
        Result out = runner_->Invoke(ctx, nested);
        --depth;
        return out.Output + "!";
    };
    auto out = Invoke(std::string(1, char(150)));
    ASSERT_TRUE(std::holds_alternative<Result>(out))
        << std::get<Error>(out).what() << " / " << base::ErrorText(std::get<Error>(out).Unwrap());
    EXPECT_EQ(std::get<Result>(out).Output, "p!");
    EXPECT_EQ(host_.calls.size(), 150u * 151u);

    // A nested invocation that fails ends the host call that ran it.
    host_.answer = [&](const Context& ctx, std::string_view, std::string_view) -> std::string {
        Request nested{"missing", "run", "", KindFunction, true, &host_, nullptr};
        return runner_->Invoke(ctx, nested).Output;
    };
    auto failed = Invoke(std::string(1, '\1'));
    ASSERT_TRUE(std::holds_alternative<Error>(failed));
    EXPECT_EQ(std::get<Error>(failed).Kind, ErrKind::Host);
    EXPECT_TRUE(
        std::get<Error>(failed).Message.starts_with("falló la acción products.list: extensión: load: "))
        << std::get<Error>(failed).Message;
}

TEST_P(RunnerTest, ANestedInvocationStoppedByItsLimitLeavesTheOuterOneRunning) {
    Config config;
    config.Interpreter = GetParam() == Backend::Interpreter;
    config.Limits.FnTimeout = std::chrono::milliseconds(20);
    runner_ = New(&source_, config);
    source_.packages["spin"] =
        MakePackage("h3", Wasm(R"((func (export "run") (result i32) (loop $l (br $l)) (i32.const 0)))"));
    std::optional<Error> nestedError;
    host_.answer = [&](const Context& ctx, std::string_view, std::string_view r) {
        Request nested{"spin", "run", "", KindFunction, true, &host_, nullptr};
        try {
            runner_->Invoke(ctx, nested);
        } catch (const Error& e) {
            nestedError = e;
        }
        return std::string(r);  // the outer call goes on
    };
    auto out = Invoke(std::string(1, '\2'));
    ASSERT_TRUE(std::holds_alternative<Result>(out)) << std::get<Error>(out).what();
    EXPECT_EQ(std::get<Result>(out).Output, "p");
    ASSERT_TRUE(nestedError);
    EXPECT_EQ(nestedError->Kind, ErrKind::Timeout);
    EXPECT_EQ(nestedError->Message, "la función pasó del tiempo máximo (20ms)");
}

TEST_P(RunnerTest, CheckJudgesImportsAndLeavesAPassingModuleCached) {
    struct Case {
        std::string name;
        std::string wat;  // a whole module
        std::vector<std::string> actions;
        std::vector<std::string> codes;
        std::string firstMessage;
    };
    const std::vector<Case> cases = {
        {"fd_write with its signature",
         R"((module (import "wasi_snapshot_preview1" "fd_write" (func (param i32 i32 i32 i32) (result i32)))))",
         {},
         {},
         ""},
        {"fd_write with a parameter less",
         R"((module (import "wasi_snapshot_preview1" "fd_write" (func (param i32 i32 i32) (result i32)))))",
         {},
         {"import-signature-mismatch"},
         "el módulo importa «wasi_snapshot_preview1.fd_write» con la firma «i32,i32,i32->i32»; la correcta "
         "es «i32,i32,i32,i32->i32»"},
        {"no such WASI function",
         R"((module (import "wasi_snapshot_preview1" "fd_mmap" (func))))",
         {},
         {"import-not-allowed"},
         "el módulo importa «wasi_snapshot_preview1.fd_mmap», que WASI no tiene"},
        {"action with the wrong signature",
         R"((module (import "extism:host/user" "products_list" (func (param i32) (result i64)))))",
         {"products.list"},
         {"import-signature-mismatch"},
         "el módulo importa «extism:host/user.products_list» con la firma «i32->i64»; la correcta es "
         "«i64->i64»"},
        {"action not declared",
         R"((module (import "extism:host/user" "products_list" (func (param i32) (result i64)))))",
         {},
         {"import-without-permission"},
         "el módulo importa «extism:host/user.products_list» y el manifest no declara la acción "
         "«products.list» en permissions.actions"},
        {"kernel alloc with the wrong signature",
         R"((module (import "extism:host/env" "alloc" (func (param i32) (result i32)))))",
         {},
         {"import-signature-mismatch"},
         "el módulo importa «extism:host/env.alloc» con la firma «i32->i32»; la correcta es «i64->i64»"},
        {"two bad imports and a memory",
         R"((module (import "extism:host/env" "http_request" (func (param i64 i64) (result i64)))
                    (import "env" "f" (func)) (import "env" "memory" (memory 1))))",
         {},
         {"http-import-not-supported", "import-module-not-allowed", "import-kind-not-allowed"},
         "el módulo importa «extism:host/env.http_request»: las solicitudes HTTP de Extism no están "
         "disponibles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bin = AssembleWat(c.wat);
        extension::Package p = MakePackage("", std::string(bin.begin(), bin.end()), c.actions);
        try {
            runner_->Check(Context(), p);
            EXPECT_TRUE(c.codes.empty());
        } catch (const ValidationError& e) {
            std::vector<std::string> codes;
            for (const Issue& i : e.Issues()) {
                codes.push_back(i.Code);
                EXPECT_EQ(i.Path, "plugin.wasm");
            }
            EXPECT_EQ(codes, c.codes);
            EXPECT_EQ(e.Issues().front().Message, c.firstMessage);
        }
    }
    // Not a module at all: one issue, nothing else examined.
    try {
        runner_->Check(Context(), MakePackage("", "no soy wasm"));
        FAIL();
    } catch (const ValidationError& e) {
        ASSERT_EQ(e.Issues().size(), 1u);
        EXPECT_EQ(e.Issues()[0].Code, "invalid-wasm");
        EXPECT_TRUE(e.Issues()[0].Message.starts_with("plugin.wasm no se puede compilar: "))
            << e.Issues()[0].Message;
    }
    extension::Package noManifest = MakePackage("", Wasm(""));
    noManifest.Manifest.reset();
    try {
        runner_->Check(Context(), noManifest);
        FAIL();
    } catch (const ValidationError&) {
        FAIL() << "an issue list instead of a plain error";
    } catch (const base::Error& e) {
        EXPECT_STREQ(e.what(), "runner: Check sin paquete o sin manifest");
    }
    // More than 50 problems are all reported.
    std::string many = "(module";
    for (int i = 0; i < 60; ++i) many += " (import \"env\" \"f" + std::to_string(i) + "\" (func))";
    std::vector<uint8_t> manyBin = AssembleWat(many + ")");
    try {
        runner_->Check(Context(), MakePackage("", std::string(manyBin.begin(), manyBin.end())));
        FAIL();
    } catch (const ValidationError& e) {
        EXPECT_EQ(e.Issues().size(), 60u);
    }
    // Functions the manifest names: no parameters, nothing or one i32.
    {
        std::vector<uint8_t> bin = AssembleWat(R"((module
          (func (export "takes") (param i32)) (func (export "wide") (result i64) (i64.const 0))
          (func (export "fine") (result i32) (i32.const 0)) (func (export "bare"))))");
        extension::Package p = MakePackage("", std::string(bin.begin(), bin.end()));
        auto m = std::make_shared<Manifest>(*p.Manifest);
        m->OnInstall = "takes";
        m->OnUpdate = "wide";
        m->OnUninstall = "fine";
        m->OnClose = "bare";
        m->Events.Listen.Internal["sale.created"] = "missing";
        p.Manifest = m;
        try {
            runner_->Check(Context(), p);
            FAIL();
        } catch (const ValidationError& e) {
            ASSERT_EQ(e.Issues().size(), 2u);
            EXPECT_EQ(e.Issues()[0],
                      (Issue{"invalid-function-shape", "onInstall",
                             "la función «takes» tiene la firma «i32->»; debe recibir cero parámetros y "
                             "devolver a lo sumo un i32"}));
            EXPECT_EQ(e.Issues()[1].Path, "onUpdate");
            EXPECT_NE(e.Issues()[1].Message.find("«->i64»"), std::string::npos);
        }
    }
    // A passing package with a hash is compiled into the cache once.
    extension::Package passing = MakePackage("h9", Wasm(kCaller), {"products.list", "products.costs.list"});
    runner_->Check(Context(), passing);
    EXPECT_EQ(runner_->Stats().Compiles, 1u);
    EXPECT_EQ(runner_->Stats().Modules, 1);
    runner_->Check(Context(), passing);
    EXPECT_EQ(runner_->Stats().Compiles, 1u);
}

// Modules new to the runner, each called for the first time by four
// invocations at once (on V8, four isolates sharing the compiled code).
TEST_P(RunnerTest, NewModulesCalledByFourInvocationsAtOnceRun) {
    for (int round = 0; round < 6; ++round) {
        const std::string id = "nuevo" + std::to_string(round);
        {
            std::lock_guard lock(source_.mu);
            source_.packages[id] = MakePackage(
                "h-" + id,
                Wasm(base::Format("(func (export \"run\") (result i32) (drop (i32.const %d)) (i32.const 0))",
                                  round)));
        }
        std::vector<std::string> errors(4);
        std::vector<base::testing::TestThread> calls;
        for (size_t i = 0; i < errors.size(); ++i) {
            calls.emplace_back([&, i] {
                try {
                    runner_->Invoke(Context(), Request{id, "run", "", KindEvent, false, &host_, nullptr});
                } catch (const Error& e) {
                    errors[i] = e.what();
                }
            });
        }
        for (base::testing::TestThread& t : calls) t.join();
        EXPECT_EQ(errors, std::vector<std::string>(4)) << id;
    }
}

// Modules an engine compiles but the runner cannot run, or that the other
// engine would refuse: one issue on plugin.wasm naming the reason, the same
// on both engines, never a failure of the check itself.
TEST_P(RunnerTest, CheckRefusesModulesTheRunnerCannotRun) {
    std::string locals = "(module (func";
    for (int i = 0; i < 50001; ++i) locals += " (local i64)";
    std::string labels = "(module (func (block (br_table";
    for (int i = 0; i < 65522; ++i) labels += " 0";
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {AssembleWat("(module (memory 1025))"),
         "la memoria inicial del módulo es de 1025 páginas; el máximo es 1024"},
        {AssembleWat("(module (memory 65536))"),
         "la memoria inicial del módulo es de 65536 páginas; el máximo es 1024"},
        {AssembleWat("(module (memory 1 2 shared))", true), "el módulo usa una memoria compartida"},
        {AssembleWat("(module (table 100000 funcref))"),
         "la tabla 0 del módulo empieza con 100000 elementos; el máximo es 65536"},
        {AssembleWat("(module (func (try (do nop) (catch_all))))", true),
         "la función 0 usa manejo de excepciones (0x06), que no se admite"},
        {AssembleWat("(module (memory 1) (func (drop (i32.atomic.load (i32.const 0)))))", true),
         "la función 0 usa instrucciones atómicas (0xFE 0x10), que no se admiten"},
        {AssembleWat(locals + "))"), "la función 0 declara más de 50000 parámetros y variables locales"},
        {AssembleWat(labels + " (i32.const 0)))))"),
         "la función 0 usa un br_table de 65521 destinos; el máximo es 65520"},
    };
    for (const auto& [wasm, reason] : cases) {
        SCOPED_TRACE(reason);
        try {
            runner_->Check(Context(), MakePackage("h-" + reason, std::string(wasm.begin(), wasm.end())));
            ADD_FAILURE() << "passed";
        } catch (const ValidationError& e) {
            EXPECT_EQ(e.Issues(), (std::vector<Issue>{{"invalid-wasm", "plugin.wasm",
                                                       "plugin.wasm no se puede compilar: " + reason}}));
        }
    }
    // A declared maximum above the bounds is capped, not refused.
    std::vector<uint8_t> capped = AssembleWat("(module (memory 1 65536) (table 1 4294967295 funcref))");
    EXPECT_NO_THROW(
        runner_->Check(Context(), MakePackage("h-capped", std::string(capped.begin(), capped.end()))));
}

// A custom section is judged by its name alone, before either engine reads
// the module: a malformed name is refused alike on both, and content that
// an engine would read and refuse never reaches it.
TEST_P(RunnerTest, CustomSectionsAreJudgedByTheirNameAlone) {
    using extension::testing::Bytes;
    using extension::testing::Leb;
    using extension::testing::Section;
    using extension::testing::WasmName;
    const std::string guest = Wasm(R"((func (export "run") (result i32) (i32.const 0)))");
    auto first = [&](const std::string& custom) { return guest.substr(0, 8) + custom + guest.substr(8); };
    const std::string at8 = "la sección personalizada en el byte 8: ";
    struct Case {
        std::string name;
        std::string wasm;
        std::string reason;  // empty: runs
    };
    const std::vector<Case> cases = {
        {"an empty section", first(Section(0, "")), at8 + "no tiene nombre"},
        {"a name longer than its section", first(Section(0, Leb(9) + "name")),
         at8 + "su nombre se sale de la sección"},
        {"a name of invalid UTF-8", first(Section(0, WasmName("n\xC0\x80"))), at8 + "su nombre no es UTF-8"},
        {"a length cut by the section's end", first(Section(0, Bytes({0x80}))),
         at8 + "termina a la mitad de un número"},
        {"a broken one after the others", guest + Section(0, Leb(3) + "ab"),
         base::Format("la sección personalizada en el byte %d: su nombre se sale de la sección",
                      guest.size())},
        {"a name section whose subsection runs past it",
         first(Section(0, WasmName("name") + Bytes({1, 0x7F, 0}))), ""},
        {"a source map whose address is no UTF-8",
         first(Section(0, WasmName("sourceMappingURL") + WasmName("\xFF"))), ""},
        {"target features with a byte past their end",
         first(Section(0, WasmName("target_features") + Leb(1) + "+" + WasmName("simd") + "?")), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source_.packages["ext"] = MakePackage("h-" + c.name, c.wasm);
        if (c.reason.empty()) {
            EXPECT_NO_THROW(runner_->Check(Context(), source_.packages["ext"]));
            auto out = Invoke("");
            EXPECT_TRUE(std::holds_alternative<Result>(out)) << std::get<Error>(out).what();
            continue;
        }
        try {
            runner_->Check(Context(), source_.packages["ext"]);
            ADD_FAILURE() << "passed";
        } catch (const ValidationError& e) {
            EXPECT_EQ(e.Issues(), (std::vector<Issue>{{"invalid-wasm", "plugin.wasm",
                                                       "plugin.wasm no se puede compilar: " + c.reason}}));
        }
    }
}

// A module of `bodies` functions of about `bodyBytes` bytes of plain code
// each (i32.const 0, drop), the first exported as "run" returning 0.
std::string CodeModule(int bodies, size_t bodyBytes) {
    using extension::testing::Leb;
    using extension::testing::Section;
    std::string body(1, '\0');                                                   // no locals
    while (body.size() < bodyBytes - 6) body += std::string("\x41\x00\x1a", 3);  // i32.const 0, drop
    body += std::string("\x41\x00\x0b", 3);
    std::string code = Leb(bodies);
    for (int i = 0; i < bodies; ++i) code += Leb(body.size()) + body;
    return extension::testing::kWasmHeader + Section(1, std::string("\x01\x60\x00\x01\x7f", 5)) +
           Section(3, Leb(bodies) + std::string(static_cast<size_t>(bodies), '\0')) +
           Section(7, std::string("\x01\x03run\x00\x00", 7)) + Section(10, code);
}

// A clock on which a deadline `due` away passes as soon as it is set: what a
// compile of that time limit meets on a machine too busy to finish it.
class DueAtOnce final : public base::TimerSource {
public:
    explicit DueAtOnce(Duration due) : due_(due) {}
    TimePoint Now() const override { return timers_.Now(); }
    uint64_t Schedule(TimePoint when, std::function<void()> fn) override {
        if (when - timers_.Now() != due_) return timers_.Schedule(when, std::move(fn));
        fn();
        return kRanAtOnce;
    }
    bool Cancel(uint64_t id) override { return id != kRanAtOnce && timers_.Cancel(id); }

private:
    static constexpr uint64_t kRanAtOnce = ~uint64_t{0};
    const Duration due_;
    base::ManualTimers timers_;
};

// A compile out of CompileTimeout says the server is busy and for how long,
// a check's as a call's; the module is never refused as invalid for it.
TEST_P(RunnerTest, ACompileOutOfItsTimeIsBusyNeverInvalid) {
    constexpr auto kLimit = std::chrono::seconds(7);
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check ? "check" : "call");
        DueAtOnce timers(kLimit);
        Config config;
        config.Interpreter = GetParam() == Backend::Interpreter;
        config.Limits.CompileTimeout = kLimit;
        config.Timers = &timers;
        const std::unique_ptr<Runner> runner = New(&source_, config);
        std::string busy;
        try {
            if (check) {
                runner->Check(Context(), source_.packages["ext"]);
            } else {
                runner->Invoke(Context(), Request{"ext", "run", "", KindFunction, false, &host_, nullptr});
            }
        } catch (const CheckBusyError& e) {
            EXPECT_TRUE(base::Is(e, extension::ErrCheckBusy));
            busy = e.Reason;
        } catch (const Error& e) {
            EXPECT_EQ(e.Kind, ErrKind::Busy);
            busy = e.Message;
        }
        EXPECT_EQ(busy, "compilar el módulo tomó más de 7s");
        EXPECT_EQ(runner->Stats().Compiles, 0u);
    }
}

// The runner with small bounds whose arithmetic the tests can follow: an
// instance of 64 pages takes a little over 4 MiB of the budget.
class RunnerLimitsTest : public RunnerTest {
protected:
    // Its waits and sweeps are on timers_, which goes first.
    void TearDown() override { runner_.reset(); }

    void Make(int64_t budget, uint32_t pages = 64) {
        Config config;
        config.Interpreter = GetParam() == Backend::Interpreter;
        config.Limits.MaxPages = pages;
        config.Limits.MaxOutputBytes = 1024;
        config.Limits.MaxStderrBytes = 1024;
        config.Limits.MemoryBudget = budget;
        // What these calls check is memory: on a loaded machine, making an
        // instance of thousands of parts may take longer than a call's usual
        // time, which runs on the real clock.
        config.Limits.FnTimeout = std::chrono::hours(1);
        config.Timers = &timers_;
        runner_ = New(&source_, config);
    }

    // What an instance counts for its calls' stacks: the interpreter's are
    // on the heap, V8's on the thread's own.
    int64_t Stacks() const {
        return GetParam() == Backend::Interpreter
                   ? static_cast<int64_t>(engine::kStackValueBytes + engine::kStackFrameBytes)
                   : 0;
    }

    std::variant<Result, Error> Call(const std::string& ext, const std::string& function,
                                     std::string input = "") {
        try {
            return runner_->Invoke(
                Context(), Request{ext, function, std::move(input), KindFunction, false, &host_, nullptr});
        } catch (const Error& e) {
            return e;
        }
    }

    base::ManualTimers timers_;
};

// Takes one-byte kernel blocks until something stops it.
constexpr std::string_view kHog = R"(
  (func (export "hog") (result i32)
    (loop $more (br_if $more (i64.ne (call $alloc (i64.const 1)) (i64.const 0))))
    (i32.const 0))
  (func (export "ok") (result i32) (i32.const 0)))";

// Hands its whole input (eight bytes or more), as one kernel block, to
// products.list ("list") or storage.set ("set").
constexpr std::string_view kAsker = R"(
  (import "extism:host/user" "products_list" (func $list (param i64) (result i64)))
  (import "extism:host/user" "storage_set" (func $set (param i64) (result i64)))
  (func $request (result i64)
    (local $n i64) (local $i i64) (local $b i64)
    (local.set $n (call $input_length))
    (local.set $b (call $alloc (local.get $n)))
    (block $done (loop $next
      (br_if $done (i64.gt_u (i64.add (local.get $i) (i64.const 8)) (local.get $n)))
      (call $store_u64 (i64.add (local.get $b) (local.get $i)) (call $input_load_u64 (local.get $i)))
      (local.set $i (i64.add (local.get $i) (i64.const 8)))
      (br $next)))
    ;; The last eight bytes, some of them copied already.
    (call $store_u64 (i64.add (local.get $b) (i64.sub (local.get $n) (i64.const 8)))
                     (call $input_load_u64 (i64.sub (local.get $n) (i64.const 8))))
    (local.get $b))
  (func (export "list") (result i32) (drop (call $list (call $request))) (i32.const 0))
  (func (export "set") (result i32) (drop (call $set (call $request))) (i32.const 0)))";

// [0,0,...,0] and white space after it: `bytes` in all, a token every two.
std::string Zeros(size_t bytes) {
    std::string json = "[0";
    while (json.size() + 3 <= bytes) json += ",0";
    json += "]";
    json.resize(bytes, ' ');
    return json;
}

// What the host holds reading a request within its call's limit counts in
// the budget while it reads; one past the limit, which the host refuses
// unread, counts nothing; a read the budget has no room for ends the call
// before the host sees the request.
TEST_P(RunnerLimitsTest, ReadingARequestCountsInTheBudgetWhileTheHostReadsIt) {
    const uint64_t run = testing::EngineFor(GetParam())->RunBytes();
    Make((int64_t{16} << 20) + static_cast<int64_t>(run));
    extension::Package asker = MakePackage("h-asker", Wasm(kAsker), {"products.list"});
    auto manifest = std::make_shared<Manifest>(*asker.Manifest);
    manifest->Permissions.Storage = true;
    asker.Manifest = manifest;
    source_.packages["asker"] = asker;
    std::vector<uint64_t> held;
    host_.answer = [&](const Context&, std::string_view, std::string_view) {
        held.push_back(runner_->Stats().MemoryUsed);
        return std::string("{}");
    };
    const uint32_t limit = FindHostCall("products.list")->MaxRequest;
    const std::string past = Zeros(limit + 1);
    const std::string at = Zeros(limit);
    for (const std::string* request : {&past, &past, &past, &at}) {
        ASSERT_TRUE(std::holds_alternative<Result>(Call("asker", "list", *request)));
    }
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(held[1], held[2]);
    // Within a byte or two: the call's own copy of its input is one byte shorter.
    EXPECT_NEAR(static_cast<double>(held[3]) - static_cast<double>(held[2]),
                static_cast<double>(RequestHoldBytes(at)), 8);

    // storage.set's 1 MiB of a token every two bytes would hold 35 MiB.
    host_.calls.clear();
    const std::string value = Zeros(FindHostCall("storage.set")->MaxRequest);
    auto out = Call("asker", "set", value);
    ASSERT_TRUE(std::holds_alternative<Error>(out));
    EXPECT_EQ(std::get<Error>(out).Kind, ErrKind::Guest);
    EXPECT_EQ(std::get<Error>(out).Message, kOutOfMemory);
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_TRUE(std::holds_alternative<Result>(Call("asker", "set", value + " ")));
    EXPECT_EQ(host_.calls.size(), 1u);
}

TEST_P(RunnerLimitsTest, KernelBlocksPastTheBudgetEndTheInvocationWithTheMemoryMessage) {
    Make(int64_t{12} << 20);
    source_.packages["hog"] = MakePackage("h-hog", Wasm(kHog));
    ASSERT_TRUE(std::holds_alternative<Result>(Call("hog", "ok")));
    const uint64_t before = runner_->Stats().MemoryUsed;
    // Each block costs its bookkeeping: a million of them would pass the
    // budget long before the kernel's 4 MiB of memory runs out.
    auto out = Call("hog", "hog");
    ASSERT_TRUE(std::holds_alternative<Error>(out));
    EXPECT_EQ(std::get<Error>(out).Kind, ErrKind::Guest);
    EXPECT_EQ(std::get<Error>(out).Message, kOutOfMemory);
    EXPECT_LE(runner_->Stats().MemoryUsed, before);
    EXPECT_TRUE(std::holds_alternative<Result>(Call("hog", "ok")));
}

// Modules of one shape each, as a hostile author may write them: the parts
// an engine makes for each function, type, table element or global.
std::string Repeat(int n, const std::function<std::string(int)>& part) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part(i);
    return out;
}
std::string ValTypes(std::string_view word, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append(" ").append(word);
    return out;
}
struct ModuleShape {
    std::string name;
    std::string body;  // beside a "run" that does nothing
};
std::vector<ModuleShape> ModuleShapes() {
    const std::string wide =
        "(type $wide (func (param" + ValTypes("i32", 1000) + ") (result" + ValTypes("i64", 1000) + ")))\n";
    return {
        {"wide types", wide + Repeat(4000, [](int) { return "(func (type $wide) unreachable)\n"; })},
        {"narrow types", Repeat(4000, [](int) { return "(func (param i32) (result i32) (local.get 0))\n"; })},
        {"many types", Repeat(4000,
                              [](int i) {
                                  return "(func (param" + ValTypes("i32", 1 + i % 40) +
                                         ValTypes("f64", i / 40) + "))\n";
                              })},
        {"many functions", Repeat(20000, [](int) { return "(func)\n"; })},
        {"large tables", "(table 60000 60000 funcref) (table 60000 60000 externref)\n"},
        {"many globals",
         Repeat(3000, [](int i) { return "(global (mut i64) (i64.const " + std::to_string(i) + "))\n"; })},
    };
}

// What the budget counts for a module and the instance it keeps is what the
// engine took for them, whatever their shape: never less than the heap grew
// by, and on the interpreter (whose memory is all heap but the mapped
// linear memories) within a small margin of it.
TEST_P(RunnerLimitsTest, TheBudgetCountsWhatEachShapeOfModuleHolds) {
    if (!base::AllocationCount::Counting()) GTEST_SKIP() << "no allocation counts in this build";
    Make(int64_t{512} << 20, 16);
    // What the first call of all makes once (the engine's own state).
    source_.packages["warm"] = MakePackage("h-warm", Wasm(kHog));
    ASSERT_TRUE(std::holds_alternative<Result>(Call("warm", "ok")));
    ASSERT_TRUE(timers_.WaitForPending(1));
    for (const ModuleShape& shape : ModuleShapes()) {
        SCOPED_TRACE(shape.name);
        source_.packages[shape.name] = MakePackage("h-" + shape.name, Wasm(shape.body + std::string(kHog)));
        // A sweep first, so that what earlier shapes left for collection
        // (V8's garbage, counted with its isolate) goes before, not during.
        timers_.Advance(std::chrono::seconds(20));
        ASSERT_TRUE(timers_.WaitForPending(1));
        const uint64_t heap = base::HeapInUse();
        const uint64_t used = runner_->Stats().MemoryUsed;
        auto out = Call(shape.name, "ok");
        ASSERT_TRUE(std::holds_alternative<Result>(out)) << std::get<Error>(out).what();
        const int64_t grew = static_cast<int64_t>(base::HeapInUse()) - static_cast<int64_t>(heap);
        const int64_t counted =
            static_cast<int64_t>(runner_->Stats().MemoryUsed) - static_cast<int64_t>(used);
        std::printf("%s, %s: heap %+.2f MiB, counted %+.2f MiB\n",
                    testing::BackendName({GetParam(), 0}).c_str(), shape.name.c_str(), grew / 1048576.0,
                    counted / 1048576.0);
        EXPECT_GE(counted, grew);
        if (GetParam() == Backend::Interpreter) {
            EXPECT_LE(counted, grew + grew / 4 + (int64_t{1} << 20));
        }
    }
}

// A call from inside another takes no slot but its instance counts: with
// room for two instances (and what the outermost runs on) the third frame of
// a chain finds none, while the same chain runs whole in a larger budget.
TEST_P(RunnerLimitsTest, NestedFramesTakeTheirInstancesFromTheBudget) {
    const int64_t two =
        (int64_t{12} << 20) + 2 * Stacks() + static_cast<int64_t>(testing::EngineFor(GetParam())->RunBytes());
    for (const int64_t budget : {two, int64_t{64} << 20}) {
        SCOPED_TRACE(budget);
        Make(budget);
        for (const char* id : {"one", "two", "three"}) {
            source_.packages[id] =
                MakePackage(std::string("h-") + id, Wasm(kCaller), {"products.list", "products.costs.list"});
            ASSERT_TRUE(std::holds_alternative<Result>(Call(id, "run", std::string(1, '\0'))));
        }
        std::vector<std::string> failures;
        int depth = 0;
        host_.answer = [&](const Context& ctx, std::string_view, std::string_view) {
            const std::string callee = depth == 0 ? "two" : depth == 1 ? "three" : "";
            if (callee.empty()) return std::string("fin");
            ++depth;
            std::string answer;
            try {
                answer = runner_
                             ->Invoke(ctx, Request{callee, "run", std::string(1, '\1'), KindFunction, true,
                                                   &host_, nullptr})
                             .Output;
            } catch (const Error& e) {
                failures.push_back(callee + ": " + e.Message);
            }
            --depth;
            return answer;
        };
        auto out = Call("one", "run", std::string(1, '\1'));
        ASSERT_TRUE(std::holds_alternative<Result>(out)) << std::get<Error>(out).what();
        if (budget == two) {
            EXPECT_EQ(failures, std::vector<std::string>{"three: " + std::string(kOutOfMemory)});
        } else {
            EXPECT_TRUE(failures.empty());
            EXPECT_EQ(std::get<Result>(out).Output, "fin");
        }
        host_.answer = [](const Context&, std::string_view, std::string_view r) { return std::string(r); };
    }
}

// Kept instances and compiled modules stay while they serve; a sweep drops
// what no invocation used since the one before it.
TEST_P(RunnerLimitsTest, WhatIsKeptForReuseGoesAfterItsIdleTime) {
    Make(int64_t{64} << 20);
    ASSERT_TRUE(std::holds_alternative<Result>(Call("ext", "run", std::string(1, '\0'))));
    const uint64_t held = runner_->Stats().MemoryUsed;
    EXPECT_GT(held, 0u);
    // Each sweep is over once the sweeper waits for the next.
    ASSERT_TRUE(timers_.WaitForPending(1));
    auto sweep = [&] {
        timers_.Advance(std::chrono::seconds(20));
        ASSERT_TRUE(timers_.WaitForPending(1));
    };
    sweep();
    ASSERT_TRUE(std::holds_alternative<Result>(Call("ext", "run", std::string(1, '\0'))));
    sweep();
    // Used since the first sweep: all of it stays.
    EXPECT_EQ(runner_->Stats().MemoryUsed, held);
    EXPECT_EQ(runner_->Stats().Modules, 1);
    sweep();
    EXPECT_EQ(runner_->Stats().MemoryUsed, 0u);
    EXPECT_EQ(runner_->Stats().Modules, 0);
    ASSERT_TRUE(std::holds_alternative<Result>(Call("ext", "run", std::string(1, '\0'))));
    EXPECT_EQ(runner_->Stats().Compiles, 2u);
}

// One extension's flood: it holds half the slots, a bounded number of its
// calls wait and the rest are refused as busy at once; another extension's
// call runs meanwhile; the waiting ones give up after MaxWait.
TEST_P(RunnerLimitsTest, OneExtensionsFloodLeavesSlotsForTheOthersAndWaitsBoundedly) {
    Make(int64_t{256} << 20);
    source_.packages["other"] =
        MakePackage("h-other", Wasm(kCaller), {"products.list", "products.costs.list"});
    HeldHostCalls held(host_, 2);
    std::vector<std::future<std::variant<Result, Error>>> flood;
    for (int i = 0; i < 6; ++i)
        flood.push_back(
            std::async(std::launch::async, [&] { return Call("ext", "run", std::string(1, '\1')); }));
    held.WaitEntered();
    ASSERT_TRUE(base::testing::Eventually([&] { return runner_->Stats().Waiting == 4; }));
    auto refused = Call("ext", "run", std::string(1, '\1'));
    ASSERT_TRUE(std::holds_alternative<Error>(refused));
    EXPECT_EQ(std::get<Error>(refused).Kind, ErrKind::Busy);
    EXPECT_EQ(std::get<Error>(refused).Message,
              "la extensión ya tiene demasiadas invocaciones esperando turno");
    EXPECT_TRUE(std::holds_alternative<Result>(Call("other", "run", std::string(1, '\0'))));

    timers_.Advance(std::chrono::seconds(15));
    ASSERT_TRUE(base::testing::Eventually([&] { return runner_->Stats().Waiting == 0; }));
    int busy = 0;
    for (size_t i = 0; i < flood.size(); ++i) {
        if (i == 0) held.Release();
        auto out = flood[i].get();
        if (std::holds_alternative<Result>(out)) continue;
        ++busy;
        EXPECT_EQ(std::get<Error>(out).Kind, ErrKind::Busy);
        EXPECT_EQ(std::get<Error>(out).Message, "la extensión esperó turno más de 15s");
    }
    EXPECT_EQ(busy, 4);
}

// A call that finds no room for its instance waits for one within MaxWait:
// it runs once the memory is given back, and is refused as busy otherwise.
TEST_P(RunnerLimitsTest, ACallWaitsForItsInstancesMemoryWithinMaxWait) {
    Make((int64_t{13} << 20) + Stacks(), 128);  // one instance of 8 MiB at a time
    source_.packages["other"] =
        MakePackage("h-other", Wasm(kCaller), {"products.list", "products.costs.list"});
    ASSERT_TRUE(std::holds_alternative<Result>(Call("ext", "run", std::string(1, '\0'))));
    ASSERT_TRUE(std::holds_alternative<Result>(Call("other", "run", std::string(1, '\0'))));
    HeldHostCalls held(host_, 1);
    auto holding = std::async(std::launch::async, [&] { return Call("ext", "run", std::string(1, '\1')); });
    held.WaitEntered();

    auto refused = std::async(std::launch::async, [&] { return Call("other", "run", std::string(1, '\0')); });
    ASSERT_TRUE(timers_.WaitForPending(2)) << "the sweeps' timer and the wait's";
    timers_.Advance(std::chrono::seconds(15));
    auto out = refused.get();
    ASSERT_TRUE(std::holds_alternative<Error>(out));
    EXPECT_EQ(std::get<Error>(out).Kind, ErrKind::Busy);
    EXPECT_EQ(std::get<Error>(out).Message, "no hubo memoria libre para la extensión en 15s");

    auto waiting = std::async(std::launch::async, [&] { return Call("other", "run", std::string(1, '\0')); });
    ASSERT_TRUE(timers_.WaitForPending(2));
    held.Release();
    EXPECT_TRUE(std::holds_alternative<Result>(waiting.get()));
    EXPECT_TRUE(std::holds_alternative<Result>(holding.get()));
}

// A compile takes its room back from what is kept for reuse (modules,
// instances, isolates), and waits for a running call's within MaxWait: it
// then goes on, or is answered busy, never refused as invalid.
TEST_P(RunnerLimitsTest, ACompileTakesBackWhatIsKeptAndWaitsForARunningCallWithinMaxWait) {
    Make((int64_t{4} << 20) + Stacks(), 16);
    // Its compile needs the whole budget on both engines.
    const extension::Package large = MakePackage("h-large", CodeModule(1, 900000));
    source_.packages["large"] = large;
    ASSERT_TRUE(std::holds_alternative<Result>(Call("ext", "run", std::string(1, '\0'))));
    HeldHostCalls held(host_, 1);
    auto holding = std::async(std::launch::async, [&] { return Call("ext", "run", std::string(1, '\1')); });
    held.WaitEntered();

    auto check = [&] {
        try {
            runner_->Check(Context(), large);
            return std::string("ok");
        } catch (const std::exception& e) {
            return std::string(base::Is(e, extension::ErrCheckBusy) ? "busy: " : "failed: ") + e.what();
        }
    };
    auto loading = std::async(std::launch::async, [&] { return Call("large", "run"); });
    auto checking = std::async(std::launch::async, check);
    ASSERT_TRUE(timers_.WaitForPending(3)) << "the sweeps' timer and both waits";
    timers_.Advance(std::chrono::seconds(15));
    auto out = loading.get();
    ASSERT_TRUE(std::holds_alternative<Error>(out));
    EXPECT_EQ(std::get<Error>(out).Kind, ErrKind::Busy);
    EXPECT_EQ(std::get<Error>(out).Message, "no hubo memoria libre para compilar el módulo en 15s");
    EXPECT_EQ(checking.get(), "busy: " + std::string(extension::ErrCheckBusy.Text()) +
                                  ": no hubo memoria libre para compilar el módulo en 15s");

    checking = std::async(std::launch::async, check);
    ASSERT_TRUE(timers_.WaitForPending(2));
    held.Release();
    EXPECT_EQ(checking.get(), "ok");
    EXPECT_TRUE(std::holds_alternative<Result>(holding.get()));
}

INSTANTIATE_TEST_SUITE_P(Backends, RunnerLimitsTest,
                         ::testing::Values(Backend::Interpreter, Backend::Compiler), testing::BackendName);

INSTANTIATE_TEST_SUITE_P(Backends, RunnerTest, ::testing::Values(Backend::Interpreter, Backend::Compiler),
                         testing::BackendName);

TEST(RunnerLifecycleTest, RefusesWithoutHostAndAfterClose) {
    FakeSource source;
    source.packages["ext"] = MakePackage("h1", Wasm(R"((func (export "run") (result i32) (i32.const 0)))"));
    Config config;
    config.Interpreter = true;
    auto runner = New(&source, config);
    FakeHost host;
    Request req{"ext", "run", "", KindEvent, false, nullptr, nullptr};
    try {
        runner->Invoke(Context(), req);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.Kind, ErrKind::Load);
        EXPECT_EQ(e.Message, "falta la fuente de paquetes o el host de acciones");
        EXPECT_EQ(source.packageReads, 0);
    }
    req.Host = &host;
    EXPECT_NO_THROW(runner->Invoke(Context(), req));
    runner->Close(Context());
    runner->Close(Context());
    try {
        runner->Invoke(Context(), req);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "extensión: load: el runner está cerrado");
    }
}

TEST(RunnerLoadTest, APackageReplacedWhileLoadingCostsOneMoreAttempt) {
    FakeSource source;
    const std::string wasm = Wasm(R"((func (export "run") (result i32) (i32.const 0)))");
    source.packages["ext"] = MakePackage("h1", wasm);
    int replacements = 1;
    // The package read finds a newer package than the hash read before it.
    source.onPackageRead = [&](extension::Package& p) {
        if (replacements-- > 0) {
            p.Sha256 += "-new";
            source.packages["ext"].Sha256 = p.Sha256;
        }
    };
    Config config;
    config.Interpreter = true;
    auto runner = New(&source, config);
    FakeHost host;
    Request req{"ext", "run", "", KindEvent, false, &host, nullptr};
    EXPECT_NO_THROW(runner->Invoke(Context(), req));
    EXPECT_EQ(source.packageReads, 2);

    replacements = 2;
    source.packages["ext"].Sha256 = "h2";
    try {
        runner->Invoke(Context(), req);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.Kind, ErrKind::Load);
        EXPECT_EQ(
            e.Message,
            "no se pudo cargar el módulo: el paquete de la extensión cambia sin parar: runner: el paquete "
            "cambió mientras se cargaba");
        EXPECT_TRUE(base::Is(e, errPackageChanged));
    }
}

TEST(RunnerNewTest, MakesTheCompilationCacheFolderOrSaysWhyNot) {
    const std::filesystem::path dir = base::testing::FreshTestCaseDir();
    EXPECT_NO_THROW(New(nullptr, Config{(dir / "wasm-cache").string(), true, {}}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "wasm-cache"));
    std::ofstream(dir / "file") << "x";
    try {
        New(nullptr, Config{(dir / "file" / "wasm-cache").string(), true, {}});
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("runner: abrir la caché de compilación: ")) << e.what();
    }
    std::filesystem::remove_all(dir);
}

// The module cache with compiled modules whose closing the test can see,
// each holding `moduleBytes` of a budget of 1,000 that gives back the least
// recently used module nobody holds when it needs room.
class ModuleCacheTest : public ::testing::Test {
protected:
    moduleCache::Loader Loader(const std::string& hash) {
        return [this, hash] {
            ++loads[hash];
            compiledModule out{budget.TryReserve(moduleBytes),
                               CompilePlugin(Interpreter(), AssembleWat("(module)"), {}, {})};
            if (!out.bytes) throw base::Error("sin memoria");
            plugins[hash] = out.cp;
            return out;
        };
    }
    bool Closed(const std::string& hash) { return plugins[hash].expired(); }
    void Use(const std::string& hash) { cache.release(cache.acquire(Context(), hash, Loader(hash))); }

    uint64_t moduleBytes = 100;
    base::ManualTimers timers;
    memoryBudget budget{1000, [this] { return cache.evictUnheld(); }};
    moduleCache cache{8, timers};
    std::map<std::string, int> loads;
    std::map<std::string, std::weak_ptr<const CompiledPlugin>> plugins;
};

TEST_F(ModuleCacheTest, EvictsTheLeastRecentlyUsed) {
    for (int i = 1; i <= 8; ++i)
        cache.release(cache.acquire(Context(), "p" + std::to_string(i), Loader("p" + std::to_string(i))));
    cache.release(cache.acquire(Context(), "p1", Loader("p1")));  // p1 is now the most recent
    cache.release(cache.acquire(Context(), "p9", Loader("p9")));
    auto s = cache.stats();
    EXPECT_EQ(s.entries, 8);
    EXPECT_EQ(s.compiles, 9u);
    EXPECT_EQ(s.evictions, 1u);
    EXPECT_TRUE(Closed("p2"));
    EXPECT_FALSE(Closed("p1"));
    EXPECT_EQ(loads["p1"], 1);
}

TEST_F(ModuleCacheTest, AnEvictedModuleIsClosedByItsLastHolder) {
    std::vector<entry*> held;
    for (int i = 1; i <= 8; ++i)
        held.push_back(cache.acquire(Context(), "p" + std::to_string(i), Loader("p" + std::to_string(i))));
    entry* again = cache.acquire(Context(), "p1", Loader("p1"));
    cache.release(cache.acquire(Context(), "p9", Loader("p9")));
    // p2 is the least recently used: evicted while held, still usable.
    EXPECT_FALSE(Closed("p2"));
    EXPECT_TRUE(held[1]->evicted);
    cache.release(held[1]);
    EXPECT_TRUE(Closed("p2"));
    // closeAll: the unheld close at once, the held p1 at its last release.
    cache.release(held[0]);
    cache.closeAll();
    EXPECT_FALSE(Closed("p1"));
    EXPECT_TRUE(Closed("p9"));
    cache.release(again);
    EXPECT_TRUE(Closed("p1"));
    EXPECT_EQ(cache.stats().entries, 0);
    for (size_t i = 2; i < held.size(); ++i) {
        EXPECT_FALSE(Closed("p" + std::to_string(i + 1)));
        cache.release(held[i]);
        EXPECT_TRUE(Closed("p" + std::to_string(i + 1)));
    }
}

TEST_F(ModuleCacheTest, OneLoadPerHashAndAWaiterThatGivesUpReturnsAtOnce) {
    std::promise<void> loaderStarted;
    std::promise<void> finish;
    std::shared_future<void> finishing = finish.get_future().share();
    auto slow = [&] {
        loaderStarted.set_value();
        finishing.wait();
        return Loader("p")();
    };
    auto first = std::async(std::launch::async, [&] { return cache.acquire(Context(), "p", slow); });
    loaderStarted.get_future().wait();
    // A waiter whose context has ended returns with its error.
    auto [ctx, cancel] = base::WithCancel(Context());
    cancel();
    EXPECT_THROW(cache.acquire(ctx, "p", Loader("p")), base::Error);
    auto second = std::async(std::launch::async, [&] { return cache.acquire(Context(), "p", Loader("p")); });
    finish.set_value();
    entry* a = first.get();
    entry* b = second.get();
    EXPECT_EQ(a, b);
    EXPECT_EQ(loads["p"], 1);
    cache.release(a);
    cache.release(b);
}

TEST_F(ModuleCacheTest, TheLeastRecentlyUsedModuleNobodyHoldsMakesRoomInTheBudget) {
    moduleBytes = 400;  // two fit
    Use("p1");
    Use("p2");
    Use("p1");
    Use("p3");
    EXPECT_TRUE(Closed("p2"));
    EXPECT_FALSE(Closed("p1"));
    EXPECT_EQ(budget.Used(), 800u);
    // Held modules are never given back: with both held a third finds no room.
    entry* p1 = cache.acquire(Context(), "p1", Loader("p1"));
    entry* p3 = cache.acquire(Context(), "p3", Loader("p3"));
    EXPECT_THROW(cache.acquire(Context(), "p4", Loader("p4")), base::Error);
    EXPECT_EQ(cache.stats().entries, 2);
    cache.release(p3);
    Use("p4");
    EXPECT_TRUE(Closed("p3"));
    cache.release(p1);
    EXPECT_EQ(budget.Used(), 800u);
    cache.closeAll();
    EXPECT_EQ(budget.Used(), 0u);
}

TEST_F(ModuleCacheTest, ModulesNobodyUsedSinceATimeAreEvicted) {
    Use("old");
    entry* held = cache.acquire(Context(), "held", Loader("held"));
    timers.Advance(std::chrono::seconds(20));
    const auto since = timers.Now();
    Use("recent");
    EXPECT_EQ(cache.evictUnusedSince(since), 1);
    EXPECT_TRUE(Closed("old"));
    EXPECT_FALSE(Closed("recent"));
    EXPECT_FALSE(Closed("held"));
    // Its use counts until it is given back.
    timers.Advance(std::chrono::seconds(20));
    cache.release(held);
    EXPECT_EQ(cache.evictUnusedSince(since), 0);
    EXPECT_EQ(budget.Used(), 200u);
}

TEST_F(ModuleCacheTest, AFailedLoadCachesNothing) {
    EXPECT_THROW(cache.acquire(Context(), "p", []() -> compiledModule { throw base::Error("no compila"); }),
                 base::Error);
    cache.release(cache.acquire(Context(), "p", Loader("p")));
    EXPECT_EQ(cache.stats().compiles, 1u);
    EXPECT_EQ(loads["p"], 1);
}

}  // namespace
}  // namespace qv::extension::runner
