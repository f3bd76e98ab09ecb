// Runs WebAssembly modules on the interpreter and on V8 and compares what
// each did (src/extension/runner/testing/differential.hpp): one line per
// module, "<verdict> <file>" and the first events that differ, then the
// counts. fuzz/differential feeds it modules made by binaryen's fuzzer.
//
//   qv_wasm_differential [--timeout-ms N] [--validity] [--trace] FILE...
//
// A module whose vector instructions may make NaNs, or every one with
// --validity (say, with bytes changed after binaryen removed its NaNs), is
// compared only on whether both engines take it: a NaN's bits are each
// engine's choice. --trace also prints what each engine did, line by line.
//
// Exits with 1 when a pair of engines disagreed, 2 when V8 is missing.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "extension/runner/engines.hpp"
#include "extension/runner/testing/differential.hpp"

namespace runner = qv::extension::runner;
using runner::testing::Comparison;

int main(int argc, char** argv) {
    std::chrono::milliseconds timeout(5000);
    bool traced = false;
    bool validity = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--timeout-ms" && i + 1 < argc) {
            timeout = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (arg == "--trace") {
            traced = true;
        } else if (arg == "--validity") {
            validity = true;
        } else {
            files.emplace_back(arg);
        }
    }
    std::string why;
    runner::engine::Engine* compiler = runner::Compiler(&why);
    if (compiler == nullptr) {
        std::fprintf(stderr, "qv_wasm_differential: %s\n", why.c_str());
        return 2;
    }
    runner::engine::Engine& interpreter = runner::Interpreter();
    std::map<Comparison::Verdict, int> counts;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> wasm((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        const runner::testing::EngineTrace a = runner::testing::TraceModule(interpreter, wasm, timeout);
        const runner::testing::EngineTrace b = runner::testing::TraceModule(*compiler, wasm, timeout);
        if (traced) {
            for (const auto* t : {&a, &b}) {
                std::printf("  %s:%s\n", t == &a ? "interpreter" : "v8", t->refusal.c_str());
                for (const std::string& e : t->events) std::printf("    %s\n", e.c_str());
            }
        }
        const runner::testing::Detail detail = validity || runner::testing::MayMakeVectorNaNs(wasm)
                                                   ? runner::testing::Detail::Validity
                                                   : runner::testing::Detail::Everything;
        const Comparison c = runner::testing::Compare(a, b, detail);
        ++counts[c.verdict];
        std::printf("%s %s%s%s\n", std::string(runner::testing::VerdictName(c.verdict)).c_str(), file.c_str(),
                    c.detail.empty() ? "" : ": ", c.detail.c_str());
        std::fflush(stdout);
    }
    std::printf("modules %zu agree %d refused %d limited %d disagree %d\n", files.size(),
                counts[Comparison::Verdict::Agree], counts[Comparison::Verdict::BothRefused],
                counts[Comparison::Verdict::Limited], counts[Comparison::Verdict::Disagree]);
    return counts[Comparison::Verdict::Disagree] > 0 ? 1 : 0;
}
