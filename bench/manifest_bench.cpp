// ParseManifest (strict scan, typed decode and every rule) on a full-featured
// manifest, beside a plain strict decode of the same bytes by the JSON layer;
// prints the ratio of the two times.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "extension/manifest.hpp"
#include "ratio_reporter.hpp"

namespace {

const std::string& Sample() {
    static const std::string text = [] {
        // QV_FULL_MANIFEST has to be defined by the build as a path string. Binary mode keeps the
        // file's bytes unaltered, line endings included.
        std::ifstream file(QV_FULL_MANIFEST, std::ios::binary);
        std::stringstream s;
        // A file that cannot be opened yields an empty text, which main hands to ParseManifest
        // before any timing.
        s << file.rdbuf();
        return s.str();
    }();
    return text;
}

void ParseManifestFull(benchmark::State& state) {
    const std::string& in = Sample();
    for (auto _ : state) {
        qv::extension::Manifest m = qv::extension::ParseManifest(in);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(ParseManifestFull);

void PlainStrictDecode(benchmark::State& state) {
    const std::string& in = Sample();
    for (auto _ : state) {
        // Decodes into the same Manifest type as ParseManifestFull, so the ratio shows what
        // ParseManifest costs beyond filling the record.
        auto m = qv::base::json::Decode<qv::extension::Manifest>(in);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(PlainStrictDecode);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        // Parsing once up front turns a refused sample into a message and status 1, where an
        // exception inside a benchmark would escape the timed loop. It also reads the file before
        // timing begins.
        static_cast<void>(qv::extension::ParseManifest(Sample()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the sample manifest is refused: %s\n", e.what());
        return 1;
    }
    // The last two strings name the benchmarks registered above, so renaming either function means
    // changing them here.
    qv::bench::RatioReporter reporter(
        {{"ParseManifest / plain strict decode", "ParseManifestFull", "PlainStrictDecode"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
