// The extension runner's engines side by side: four compute kernels through
// the runner on the compiler (V8) and the interpreter (wabt) and, on the same
// .wasm, through Node's V8; then one event invocation on a cached module (a
// new instance and an empty call) for three modules at 1 and 4 concurrent
// invocations. Prints milliseconds and ratios.
//
//   qv_wasm_bench [--quick] [--events]   (--events: the invocations only)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest.hpp"
#include "extension/runner/engines.hpp"
#include "extension/runner/invoke.hpp"
#include "extension/runner/runner.hpp"
#include "extension/runner/wat.hpp"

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
    qv::extension::Package p;
    p.Sha256 = "bench";
    p.Manifest = std::make_shared<qv::extension::Manifest>();
    p.Wasm.assign(wasm.begin(), wasm.end());
    source.packages["ext"] = p;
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

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    bool kernelsToo = true;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::string(argv[i]) == "--quick";
        kernelsToo = kernelsToo && std::string(argv[i]) != "--events";
    }
    std::string why;
    runner::engine::Engine* v8 = runner::Compiler(&why);
    if (v8 == nullptr) std::printf("V8 not available: %s\n", why.c_str());
    runner::engine::Engine& wabt = runner::Interpreter();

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
