#include "extension/runner/engines.hpp"

#ifdef QV_V8_ENGINE_PATH
#include <dlfcn.h>
#endif

#include <string>

namespace qv::extension::runner {

namespace {

struct Loaded {
    engine::Engine* engine = nullptr;
    std::string why;
};

Loaded LoadCompiler() {
    Loaded out;
#ifdef QV_V8_ENGINE_PATH
    // By absolute path: under the sanitizers dlopen's caller is their runtime,
    // so a path relative to this program would not be searched. The object is
    // never closed: V8 cannot be initialised twice in a process.
    void* handle = dlopen(QV_V8_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* err = dlerror();
        out.why = std::string("no se pudo cargar V8: ") + (err != nullptr ? err : "motivo desconocido");
        return out;
    }
    auto create = reinterpret_cast<qv_v8_engine_create_fn>(dlsym(handle, "qv_v8_engine_create"));
    if (create == nullptr) {
        out.why = "no se pudo cargar V8: falta qv_v8_engine_create";
        return out;
    }
    engine::Options options;
    out.engine = create(&options, &out.why);
#else
    out.why = "este programa se compiló sin V8";
#endif
    return out;
}

}  // namespace

engine::Engine* Compiler(std::string* why) {
    static const Loaded loaded = LoadCompiler();
    if (loaded.engine == nullptr && why != nullptr) *why = loaded.why;
    return loaded.engine;
}

engine::Engine& ChooseEngine(bool interpreter) {
    if (!interpreter) {
        if (engine::Engine* e = Compiler()) return *e;
    }
    return Interpreter();
}

}  // namespace qv::extension::runner

#ifdef QV_V8_LEAK_SUPPRESSIONS
// V8 is set up once per process and never torn down, so what its isolates
// hold is still allocated at exit: not a leak of ours.
// LeakSanitizer looks the hook up by this reserved name.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libnode.so.108\n";
}
#endif
