// The extension runner's engines side by side: four compute kernels through
// the runner on the compiler (V8) and the interpreter (wabt) and, on the same
// .wasm, through Node's V8; then one event invocation on a cached module (a
// new instance and an empty call) for three modules at 1 and 4 concurrent
// invocations. Prints milliseconds and ratios. --bounds instead prints the
// resident size that each of four first invocations at once of a module at
// every bound adds, on each engine (doing nothing, and growing all it can),
// and what stays once they end. --memory instead prints the median time of
// a trivial call on a module whose initial memory is 1 to 1,024 pages (the
// instance reused and brought back to its initial state), against 1 page,
// and of the first call after the runner's sweeps dropped everything kept.
// --compile instead prints what compiling 16 MB modules of several kinds of
// code holds at its peak and keeps, per byte of module, the estimate the
// budget sets aside for it and what the budget counts the kept module at.
//
//   qv_wasm_bench [--quick] [--events] [--bounds] [--memory] [--compile]   (--events: the invocations only)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/memory.hpp"
#include "base/timers.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest.hpp"
#include "extension/runner/engines.hpp"
#include "extension/runner/invoke.hpp"
#include "extension/runner/runner.hpp"
#include "extension/runner/testing/wat.hpp"
#include "extension/wasm_module.hpp"

namespace {

namespace runner = qv::extension::runner;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The kernels take no parameters (as plug-in functions are called) and keep
// their result in memory so no engine can drop the work.
constexpr std::string_view kKernels = R"((module
  (memory (export "memory") 260)
  (func $fib (param $n i32) (result i32)
    (if (result i32) (i32.lt_u (local.get $n) (i32.const 2))
      (then (local.get $n))
      (else (i32.add (call $fib (i32.sub (local.get $n) (i32.const 1)))
                     (call $fib (i32.sub (local.get $n) (i32.const 2)))))))
  (func (export "fib") (result i32)
    (i32.store (i32.const 0) (call $fib (i32.const 27))) (i32.const 0))
  (func (export "loop") (result i32)
    (local $i i32) (local $acc i32)
    (loop $next
      (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $i)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $next (i32.lt_u (local.get $i) (i32.const 20000000))))
    (i32.store (i32.const 0) (local.get $acc)) (i32.const 0))
  ;; Counts the characters of 8 MiB of UTF-8 text ("añ€" repeated).
  (func (export "scan") (result i32)
    (local $i i32) (local $n i32)
    (loop $fill
      (i32.store8 (i32.add (i32.const 1024) (local.get $i))
        (i32.load8_u (i32.add (i32.const 16) (i32.rem_u (local.get $i) (i32.const 6)))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $fill (i32.lt_u (local.get $i) (i32.const 8388608))))
    (local.set $i (i32.const 0))
    (loop $next
      (if (i32.ne (i32.and (i32.load8_u (i32.add (i32.const 1024) (local.get $i))) (i32.const 0xC0)) (i32.const 0x80))
        (then (local.set $n (i32.add (local.get $n) (i32.const 1)))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $next (i32.lt_u (local.get $i) (i32.const 8388608))))
    (i32.store (i32.const 0) (local.get $n)) (i32.const 0))
  (data (i32.const 16) "a\c3\b1\e2\82\ac")
  ;; Four passes of i64 stores and loads over 16 MiB.
  (func (export "mem64") (result i32)
    (local $pass i32) (local $i i32) (local $sum i64)
    (loop $passes
      (local.set $i (i32.const 0))
      (loop $store
        (i64.store (i32.add (i32.const 65536) (local.get $i)) (i64.extend_i32_u (i32.add (local.get $i) (local.get $pass))))
        (local.set $i (i32.add (local.get $i) (i32.const 8)))
        (br_if $store (i32.lt_u (local.get $i) (i32.const 16777216))))
      (local.set $i (i32.const 0))
      (loop $load
        (local.set $sum (i64.add (local.get $sum) (i64.load (i32.add (i32.const 65536) (local.get $i)))))
        (local.set $i (i32.add (local.get $i) (i32.const 8)))
        (br_if $load (i32.lt_u (local.get $i) (i32.const 16777216))))
      (local.set $pass (i32.add (local.get $pass) (i32.const 1)))
      (br_if $passes (i32.lt_u (local.get $pass) (i32.const 4))))
    (i64.store (i32.const 0) (local.get $sum)) (i32.const 0))
))";

constexpr std::string_view kNodeScript = R"(
const fs = require('fs');
const bytes = fs.readFileSync(process.argv[2]);
const runs = Number(process.argv[3]);
const mod = new WebAssembly.Module(bytes);
for (const name of ['fib', 'loop', 'scan', 'mem64']) {
  const times = [];
  for (let i = 0; i <= runs; i++) {
    const inst = new WebAssembly.Instance(mod, {});
    const t0 = process.hrtime.bigint();
    inst.exports[name]();
    const t1 = process.hrtime.bigint();
    if (i > 0) times.push(Number(t1 - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  console.log(name + ' ' + times[Math.floor(times.length / 2)]);
}
)";

std::map<std::string, double> NodeKernels(const std::filesystem::path& wasm, int runs) {
    std::map<std::string, double> out;
    const auto script = std::filesystem::temp_directory_path() / "qv_wasm_bench_node.js";
    std::ofstream(script) << kNodeScript;
    const std::string cmd =
        "node " + script.string() + " " + wasm.string() + " " + std::to_string(runs) + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char name[32];
    double ms;
    while (std::fscanf(p, "%31s %lf", name, &ms) == 2) out[name] = ms;
    pclose(p);
    std::filesystem::remove(script);
    return out;
}

struct NoHost final : qv::extension::Host {
    std::string Call(const qv::Context&, std::string_view, std::string_view) override { return {}; }
};

struct OneSource final : qv::extension::Source {
    std::map<std::string, qv::extension::Package> packages;
    qv::extension::Package Package(const qv::Context&, std::string_view id) override {
        return packages.at(std::string(id));
    }
    std::string PackageHash(const qv::Context&, std::string_view id) override {
        return packages.at(std::string(id)).Sha256;
    }
};

// A package of `wasm` with an empty manifest, known by `sha256`.
qv::extension::Package PackageOf(const std::vector<uint8_t>& wasm, const std::string& sha256) {
    qv::extension::Package p;
    p.Sha256 = sha256;
    p.Manifest = std::make_shared<qv::extension::Manifest>();
    p.Wasm.assign(wasm.begin(), wasm.end());
    return p;
}

double KernelMs(runner::engine::Engine& engine, const std::vector<uint8_t>& wasm, const std::string& fn,
                int runs) {
    const runner::Limits limits = runner::withDefaults({});
    auto plugin =
        runner::CompilePlugin(engine, wasm, {}, runner::PluginLimits{limits.MaxPages, limits.MaxVarBytes});
    std::vector<double> times;
    for (int i = 0; i <= runs; ++i) {
        runner::invocation inv(nullptr, limits.MaxHostCalls, limits.MaxHostResponseBytes);
        runner::Result r =
            runner::runCompiled(qv::Context(), *plugin, limits, fn, {}, runner::KindFunction, nullptr, inv);
        if (i > 0) times.push_back(Ms(r.Duration));
    }
    return Median(times);
}

std::string LargeModule() {
    std::string wat = "(module (memory (export \"memory\") 32)\n";
    for (int i = 0; i < 2000; ++i) {
        wat += "(func $f" + std::to_string(i) +
               " (param i32) (result i32) (i32.add (local.get 0) (i32.const " + std::to_string(i) + ")))\n";
    }
    wat += "(func (export \"run\") (result i32) (i32.const 0))\n(data (i32.const 1024) \"";
    for (int i = 0; i < (1 << 20); ++i) wat += static_cast<char>('a' + i % 26);
    return wat + "\"))";
}

// Median milliseconds of one Invoke (a new instance and an empty call) of a
// cached module, each of `threads` threads invoking `each` times at once.
double EventMs(bool interpreter, const std::vector<uint8_t>& wasm, int threads, int each) {
    OneSource source;
    source.packages["ext"] = PackageOf(wasm, "bench");
    auto r = runner::New(&source, runner::Config{"", interpreter, {}});
    NoHost host;
    runner::Request req{"ext", "run", "", runner::KindEvent, false, &host, nullptr};
    r->Invoke(qv::Context(), req);  // compiles and caches it
    std::vector<std::vector<double>> times(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                const auto t0 = Clock::now();
                r->Invoke(qv::Context(), req);
                times[static_cast<size_t>(t)].push_back(Ms(Clock::now() - t0));
            }
        });
    }
    for (auto& th : pool) th.join();
    std::vector<double> all;
    for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
    return Median(all);
}

// Resident size of this process, in MiB.
double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Holds every invocation inside its host call until all four are there, and
// reads the resident size then: each instance at its largest at once.
struct HoldingHost final : qv::extension::Host {
    explicit HoldingHost(int invocations) : arrived(invocations) {}
    std::string Call(const qv::Context&, std::string_view, std::string_view) override {
        arrived.count_down();
        arrived.wait();
        std::lock_guard lock(mu);
        peak = std::max(peak, ResidentMiB());
        return {};
    }
    std::latch arrived;
    std::mutex mu;
    double peak = 0;
};

// A module at every bound an instance holds: its functions (two imported),
// mutable globals, data segments and element entries; "run" grows its
// tables and its memory to their bounds,
// touches every page, takes the whole kernel memory and waits in a host
// call; "idle" does nothing.
std::string BoundsModule() {
    std::string wat = R"((module
  (import "extism:host/env" "alloc" (func $alloc (param i64) (result i64)))
  (import "extism:host/user" "settings_get" (func $hold (param i64) (result i64)))
  (memory (export "memory") 1)
)";
    using namespace qv::extension;  // the bounds
    for (uint32_t t = 0; t < MaxTables; ++t) wat += "  (table $t" + std::to_string(t) + " 1 funcref)\n";
    wat += "  (func $idle (export \"idle\") (result i32) (i32.const 0))\n";
    wat += "  (func (export \"run\") (result i32)\n    (local $n i32)\n";
    auto halving = [](const std::string& grow) {
        return "    (local.set $n (i32.const 1000000))\n"
               "    (block $d (loop $l (br_if $d (i32.eqz (local.get $n)))\n"
               "      (if (i32.eq " +
               grow + " (i32.const -1)) (then (local.set $n (i32.shr_u (local.get $n) (i32.const 1)))))\n" +
               "      (br $l)))\n";
    };
    for (uint32_t t = 0; t < MaxTables; ++t)
        wat += halving("(table.grow $t" + std::to_string(t) + " (ref.null func) (local.get $n))");
    wat += halving("(memory.grow (local.get $n))");
    wat += R"(    (memory.fill (i32.const 0) (i32.const 7) (i32.mul (memory.size) (i32.const 65536)))
    (drop (call $alloc (i64.const 67108856)))
    (drop (call $hold (i64.const 0)))
    (i32.const 0))
)";
    for (uint32_t f = 4; f < MaxFunctions; ++f) wat += "  (func (result i32) (i32.const 0))\n";
    for (uint32_t g = 0; g < MaxGlobals; ++g) wat += "  (global (mut i32) (i32.const 0))\n";
    for (uint32_t d = 0; d < MaxDataSegments; ++d) wat += "  (data \"\")\n";
    for (uint32_t e = 0; e < MaxTables; ++e) {
        wat += "  (elem func";
        for (uint32_t i = 0; i < MaxTableElements; ++i) wat += " $idle";
        wat += ")\n";
    }
    return wat + ")";
}

// Four first invocations of `fn` at once, each on a new instance: the
// resident size they add each at their largest (held in a host call, or the
// highest sampled; the module's compiled code included), and what stays once
// they end.
void BoundsRow(const char* engine, const char* what, bool interpreter, const std::vector<uint8_t>& wasm,
               const std::string& fn) {
    OneSource source;
    auto add = [&](const std::string& id, const std::vector<uint8_t>& bytes) {
        qv::extension::Package p;
        p.Sha256 = id;
        auto m = std::make_shared<qv::extension::Manifest>();
        m->Permissions.Actions = {"settings.get"};
        p.Manifest = m;
        p.Wasm.assign(bytes.begin(), bytes.end());
        source.packages[id] = p;
    };
    add("warm", runner::AssembleWat(R"((module (func (export "idle") (result i32) (i32.const 0))))"));
    add("ext", wasm);
    auto r = runner::New(&source, runner::Config{"", interpreter, {}});
    auto four = [&](const std::string& id, const std::string& name, qv::extension::Host& host) {
        std::vector<std::thread> pool;
        for (int t = 0; t < 4; ++t) {
            pool.emplace_back([&] {
                try {
                    r->Invoke(qv::Context(),
                              runner::Request{id, name, "", runner::KindEvent, false, &host, nullptr});
                } catch (const std::exception& e) {
                    std::printf("  %s\n", e.what());
                }
            });
        }
        for (auto& th : pool) th.join();
    };
    NoHost none;
    four("warm", "idle", none);  // the engine's threads and isolates
    const double before = ResidentMiB();
    HoldingHost host(4);
    double peak = 0;
    std::atomic<bool> done = false;
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, ResidentMiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    four("ext", fn, host);
    done = true;
    sampler.join();
    peak = std::max(peak, host.peak);
    std::printf("%-6s %-10s %10.1f %12.1f\n", engine, what, (peak - before) / 4, ResidentMiB() - before);
}

// Median milliseconds of the first Invoke after the runner's sweeps dropped
// everything kept for reuse (the module compiled again, a new instance).
double AfterIdleMs(bool interpreter, const std::vector<uint8_t>& wasm, int each) {
    OneSource source;
    source.packages["ext"] = PackageOf(wasm, "bench");
    qv::base::ManualTimers timers;
    runner::Config config{"", interpreter, {}};
    config.Timers = &timers;
    auto r = runner::New(&source, config);
    NoHost host;
    runner::Request req{"ext", "run", "", runner::KindEvent, false, &host, nullptr};
    const runner::Limits limits = runner::withDefaults({});
    std::vector<double> times;
    for (int i = 0; i <= each; ++i) {
        const auto t0 = Clock::now();
        r->Invoke(qv::Context(), req);
        if (i > 0) times.push_back(Ms(Clock::now() - t0));
        // Two sweeps: the first sees it used, the second drops it.
        for (int sweep = 0; sweep < 2; ++sweep) {
            timers.WaitForPending(1);
            timers.Advance(limits.KeepIdle);
        }
        timers.WaitForPending(1);
    }
    r.reset();
    return Median(times);
}

// A trivial call's median time on modules of growing initial memory, each
// with a data segment so the reset has something to bring back: on an
// instance kept for reuse, and the first call once the sweeps dropped it.
void MemoryRows(bool quick, bool haveV8) {
    const int each = quick ? 30 : 200;
    const int afterIdle = quick ? 5 : 20;
    std::printf("trivial call on a module with a large initial memory (median ms of Invoke)\n");
    std::printf("%-8s %10s %8s %10s %8s %12s %12s\n", "pages", "V8", "x 1 page", "wabt", "x 1 page",
                "V8 idle", "wabt idle");
    double base[2] = {0, 0};
    for (const int pages : {1, 16, 127, 128, 256, 512, 1024}) {
        const std::vector<uint8_t> wasm = runner::AssembleWat(
            "(module (memory (export \"memory\") " + std::to_string(pages) +
            ") (data (i32.const 1024) \"initial data\")"
            " (func (export \"run\") (result i32) (i32.store (i32.const 0) (i32.const 1)) (i32.const 0)))");
        double ms[2] = {0, 0};
        double idle[2] = {0, 0};
        for (const bool interpreter : {false, true}) {
            if (!interpreter && !haveV8) continue;
            ms[interpreter] = EventMs(interpreter, wasm, 1, each);
            idle[interpreter] = AfterIdleMs(interpreter, wasm, afterIdle);
            if (pages == 1) base[interpreter] = ms[interpreter];
        }
        std::printf("%-8d %10.3f %8.1f %10.3f %8.1f %12.3f %12.3f\n", pages, ms[0],
                    base[0] > 0 ? ms[0] / base[0] : 0, ms[1], base[1] > 0 ? ms[1] / base[1] : 0, idle[0],
                    idle[1]);
    }
}

// The peak resident size since the last ResetPeak, in MiB.
double PeakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string Leb(uint64_t n) {
    std::string out;
    do {
        const auto b = static_cast<uint8_t>(n & 0x7f);
        n >>= 7;
        out += static_cast<char>(b | (n != 0 ? 0x80 : 0));
    } while (n != 0);
    return out;
}

// 16 function bodies of about 1 MB each (a head, then `unit` repeated) of
// type () -> (), with `locals` i32 locals, beside one memory and an exported
// "run": as much code as a package may carry, of one shape.
std::vector<uint8_t> CodeModule(const std::string& head, const std::string& unit, uint32_t locals) {
    auto section = [](uint8_t id, const std::string& payload) {
        return std::string(1, static_cast<char>(id)) + Leb(payload.size()) + payload;
    };
    constexpr int kBodies = 16;
    std::string body = locals > 0 ? Leb(1) + Leb(locals) + "\x7f" : Leb(0);
    body += head;
    while (body.size() + unit.size() < 1000000) body += unit;
    body += "\x0b";
    std::string code = Leb(kBodies + 1);
    for (int i = 0; i < kBodies; ++i) code += Leb(body.size()) + body;
    const std::string run = std::string("\x00\x41\x00\x0b", 4);
    code += Leb(run.size()) + run;
    const std::string wasm = std::string("\0asm\x01\0\0\0", 8) +
                             section(1, std::string("\x02\x60\x00\x00\x60\x00\x01\x7f", 8)) +
                             section(3, Leb(kBodies + 1) + std::string(kBodies, '\0') + "\x01") +
                             section(5, std::string("\x01\x00\x01", 3)) +
                             section(7, std::string("\x01\x03run\x00", 6) + Leb(kBodies)) + section(10, code);
    return {wasm.begin(), wasm.end()};
}

// What compiling a module of each shape holds at its peak and keeps, per
// byte of module, on each engine: the compilation alone (the module held
// after), and a package check (two compilations, the module left cached).
void CompileRows(runner::engine::Engine* v8) {
    const std::string table = std::string("\x02\x40\x41\x00\x0e", 5) + Leb(65000) + std::string(65000, '\0') +
                              std::string("\x00\x0b", 2);
    struct Shape {
        const char* name;
        std::vector<uint8_t> wasm;
    };
    const std::vector<Shape> shapes = {
        {"i32.const, drop", CodeModule("", std::string("\x41\x00\x1a", 3), 0)},
        {"br_tables, then i32.const, drop", CodeModule(table, std::string("\x41\x00\x1a", 3), 0)},
        {"loads, adds, stores, calls", CodeModule("",
                                                  std::string("\x20\x00\x20\x01\x6a\x21\x02\x20\x02"
                                                              "\x28\x02\x04\x20\x00\x36\x02\x08\x10\x00",
                                                              19),
                                                  3)},
        {"return, 2 locals", CodeModule("", "\x0f", 2)},
        {"local.get, br_if 0", CodeModule("", std::string("\x20\x00\x0d\x00", 4), 2)},
    };
    std::printf("compiling 16 MB modules: MiB of resident size over the start, and bytes per module byte\n");
    std::printf("%-32s %-6s %10s %10s %10s %10s %10s %10s\n", "module", "engine", "set aside", "peak", "kept",
                "counted", "check peak", "per byte");
    for (const Shape& s : shapes) {
        for (const bool interpreter : {false, true}) {
            if (!interpreter && v8 == nullptr) continue;
            runner::engine::Engine& engine = interpreter ? runner::Interpreter() : *v8;
            const double mb = static_cast<double>(s.wasm.size());
            // Warm: the engine's threads and an isolate.
            (void)runner::CompilePlugin(engine, runner::AssembleWat("(module)"), {}, {});
            qv::base::GiveBackFreedMemory();
            const double before = ResidentMiB();
            ResetPeak();
            double peak = 0;
            double kept = 0;
            double counted = 0;
            {
                auto plugin = runner::CompilePlugin(engine, s.wasm, {}, {});
                peak = PeakMiB() - before;
                kept = ResidentMiB() - before;
                counted = static_cast<double>(plugin->Bytes()) / (1 << 20);
            }
            engine.Sweep();
            qv::base::GiveBackFreedMemory();
            OneSource source;
            const qv::extension::Package p = PackageOf(s.wasm, "check");
            double checkPeak = 0;
            {
                auto r = runner::New(&source, runner::Config{"", interpreter, {}});
                const double start = ResidentMiB();
                ResetPeak();
                r->Check(qv::Context(), p);
                checkPeak = PeakMiB() - start;
            }
            engine.Sweep();
            qv::base::GiveBackFreedMemory();
            // The runner sets aside the engine's estimate and the package's copy of the module.
            const double estimate =
                static_cast<double>(engine.CompileBytes(s.wasm) + s.wasm.size()) / (1 << 20);
            std::printf("%-32s %-6s %10.0f %10.0f %10.0f %10.0f %10.0f %4.1f / %4.1f\n", s.name,
                        interpreter ? "wabt" : "V8", estimate, peak, kept, counted, checkPeak,
                        peak * (1 << 20) / mb, checkPeak * (1 << 20) / mb);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // What is kept is measured as the server would keep it.
    qv::base::SetUpAllocator();
    bool quick = false;
    bool kernelsToo = true;
    bool bounds = false;
    bool memory = false;
    bool compile = false;
    for (int i = 1; i < argc; ++i) {
        memory = memory || std::string(argv[i]) == "--memory";
        compile = compile || std::string(argv[i]) == "--compile";
        quick = quick || std::string(argv[i]) == "--quick";
        kernelsToo = kernelsToo && std::string(argv[i]) != "--events";
        bounds = bounds || std::string(argv[i]) == "--bounds";
    }
    std::string why;
    runner::engine::Engine* v8 = runner::Compiler(&why);
    if (v8 == nullptr) std::printf("V8 not available: %s\n", why.c_str());
    runner::engine::Engine& wabt = runner::Interpreter();
    if (memory) {
        MemoryRows(quick, v8 != nullptr);
        return 0;
    }
    if (compile) {
        CompileRows(v8);
        return 0;
    }

    if (bounds) {
        const std::vector<uint8_t> module = runner::AssembleWat(BoundsModule());
        std::printf(
            "four first invocations at once of a module at every bound (%zu bytes), MiB of resident size\n",
            module.size());
        std::printf("%-6s %-10s %10s %12s\n", "engine", "function", "each", "left after");
        for (const bool interpreter : {false, true}) {
            if (!interpreter && v8 == nullptr) continue;
            for (const char* fn : {"idle", "run"})
                BoundsRow(interpreter ? "wabt" : "V8", fn, interpreter, module, fn);
        }
        return 0;
    }

    const std::vector<uint8_t> kernels = runner::AssembleWat(kKernels);
    const auto wasmPath = std::filesystem::temp_directory_path() / "qv_wasm_bench_kernels.wasm";
    std::ofstream(wasmPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(kernels.data()), static_cast<std::streamsize>(kernels.size()));
    const int fastRuns = quick ? 3 : 11;
    const int slowRuns = quick ? 1 : 3;
    std::map<std::string, double> node;
    if (kernelsToo) node = NodeKernels(wasmPath, fastRuns);
    std::filesystem::remove(wasmPath);

    if (kernelsToo) std::printf("kernel      wabt ms      V8 ms    node ms   wabt/V8   V8/node\n");
    for (const std::string fn : {"fib", "loop", "scan", "mem64"}) {
        if (!kernelsToo) break;
        const double w = KernelMs(wabt, kernels, fn, slowRuns);
        const double c = v8 != nullptr ? KernelMs(*v8, kernels, fn, fastRuns) : 0;
        const double n = node.contains(fn) ? node[fn] : 0;
        std::printf("%-8s %10.2f %10.2f %10.2f %9.1f %9.2f\n", fn.c_str(), w, c, n, c > 0 ? w / c : 0,
                    n > 0 ? c / n : 0);
    }

    struct Module {
        std::string name;
        std::vector<uint8_t> wasm;
    };
    std::vector<Module> modules = {
        {"tiny (17 pages)",
         runner::AssembleWat(
             R"((module (memory (export "memory") 17) (func (export "run") (result i32) (i32.const 0))))")},
        {"2,000 functions, 1 MiB data", runner::AssembleWat(LargeModule())},
    };
#ifdef QV_GUEST_DIR
    {
        std::ifstream in(std::filesystem::path(QV_GUEST_DIR) / "bench_guest.wasm", std::ios::binary);
        if (in) modules.push_back({"C guest with wasi-libc", {std::istreambuf_iterator<char>(in), {}}});
    }
#endif
    const int each = quick ? 50 : 400;
    std::printf("\nevent invocation on a cached module (median ms of Invoke)\n");
    std::printf("%-30s %10s %10s %10s %10s\n", "module", "V8 x1", "V8 x4", "wabt x1", "wabt x4");
    for (const Module& m : modules) {
        std::printf("%-30s %10.3f %10.3f %10.3f %10.3f\n", m.name.c_str(),
                    v8 != nullptr ? EventMs(false, m.wasm, 1, each) : 0,
                    v8 != nullptr ? EventMs(false, m.wasm, 4, each) : 0, EventMs(true, m.wasm, 1, each),
                    EventMs(true, m.wasm, 4, each));
    }
    return 0;
}
