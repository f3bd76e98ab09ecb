#pragma once

// The engines of the process: the interpreter, always there, and V8, loaded
// from its shared object the first time a compiling runner asks for it.

#include <memory>
#include <string>

#include "extension/runner/engine.hpp"

namespace qv::extension::runner {

// wabt's interpreter. One per process; it keeps no state between calls.
engine::Engine& Interpreter();

// V8 when its shared object and libnode load, else null with `why` set. The
// first call loads them (tens of milliseconds); later calls return at once.
engine::Engine* Compiler(std::string* why = nullptr);

// The compiler when wanted and available, else the interpreter.
engine::Engine& ChooseEngine(bool interpreter);

}  // namespace qv::extension::runner
