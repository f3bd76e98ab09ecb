#pragma once

// Guests for the runner's tests: WebAssembly text with every kernel function
// imported and a few helpers, compiled for one of the two engines.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "extension/runner/engine.hpp"
#include "extension/runner/plugin.hpp"

namespace qv::extension::runner::testing {

// The kernel imports, guest memory "memory" (1 page) and helpers:
//   $input (result i64)             the input copied into a new block
//   $block (param i32 i32) (result i64)   guest bytes [ptr, ptr+len) as a new block
//   $out (param i32 i32)            sets the output to those guest bytes
// `body` follows inside the same module.
std::string Guest(std::string_view body);

// The two engines; the compiler skips its test when V8 is not available here.
enum class Backend { Interpreter, Compiler };
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);
engine::Engine* EngineFor(Backend backend);

}  // namespace qv::extension::runner::testing
