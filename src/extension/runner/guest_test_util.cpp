/*
 * Turns a test's snippet of WebAssembly text into a whole module and hands tests the engine to run
 * it on. Guest sorts the snippet's lines into imports and the rest, then joins them around a fixed
 * middle part of kernel imports, one page of memory and helper functions. The two backend
 * functions serve the parameterised tests: one supplies the readable suffix of a test's name, the
 * other the engine for it, which can be null.
 */
#include "extension/runner/guest_test_util.hpp"

#include <string>

#include "extension/runner/engines.hpp"

namespace qv::extension::runner::testing {

std::string Guest(std::string_view body) {
    // Imports must come before every definition: the body's own move up.
    std::string imports;
    std::string rest;
    // `body` is a view that shrinks by one line per turn; the caller's text is copied only by the
    // append below.
    while (!body.empty()) {
        const size_t nl = body.find('\n');
        std::string_view line = body.substr(0, nl);
        // Without a newline the view must be emptied by hand: npos + 1 wraps to 0, so substr would
        // return the same text and the loop would not end.
        body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
        const size_t start = line.find_first_not_of(" \t");
        // The npos test comes first because substr(npos) throws on a blank line. Only a line that
        // starts with "(import " moves, so a body must keep each import whole on a line of its
        // own.
        std::string& to =
            start != std::string_view::npos && line.substr(start).starts_with("(import ") ? imports : rest;
        to.append(line).append("\n");
    }
    // The body's imports take the lowest function indexes, ahead of the kernel's. Neither $input
    // nor $block loops when the length is 0.
    return std::string(R"((module
)") + imports +
           std::string(R"(
  (import "extism:host/env" "alloc" (func $alloc (param i64) (result i64)))
  (import "extism:host/env" "free" (func $free (param i64)))
  (import "extism:host/env" "length" (func $length (param i64) (result i64)))
  (import "extism:host/env" "length_unsafe" (func $length_unsafe (param i64) (result i64)))
  (import "extism:host/env" "load_u8" (func $load_u8 (param i64) (result i32)))
  (import "extism:host/env" "load_u64" (func $load_u64 (param i64) (result i64)))
  (import "extism:host/env" "store_u8" (func $store_u8 (param i64 i32)))
  (import "extism:host/env" "store_u64" (func $store_u64 (param i64 i64)))
  (import "extism:host/env" "input_length" (func $input_length (result i64)))
  (import "extism:host/env" "input_load_u8" (func $input_load_u8 (param i64) (result i32)))
  (import "extism:host/env" "input_load_u64" (func $input_load_u64 (param i64) (result i64)))
  (import "extism:host/env" "output_set" (func $output_set (param i64 i64)))
  (import "extism:host/env" "error_set" (func $error_set (param i64)))
  (import "extism:host/env" "config_get" (func $config_get (param i64) (result i64)))
  (import "extism:host/env" "var_get" (func $var_get (param i64) (result i64)))
  (import "extism:host/env" "var_set" (func $var_set (param i64 i64)))
  (import "extism:host/env" "get_log_level" (func $get_log_level (result i32)))
  (import "extism:host/env" "log_trace" (func $log_trace (param i64)))
  (import "extism:host/env" "log_debug" (func $log_debug (param i64)))
  (import "extism:host/env" "log_info" (func $log_info (param i64)))
  (import "extism:host/env" "log_warn" (func $log_warn (param i64)))
  (import "extism:host/env" "log_error" (func $log_error (param i64)))
  (memory (export "memory") 1)
  (func $input (result i64)
    (local $n i64) (local $i i64) (local $b i64)
    (local.set $n (call $input_length))
    (local.set $b (call $alloc (local.get $n)))
    (block $done (loop $next
      (br_if $done (i64.ge_u (local.get $i) (local.get $n)))
      (call $store_u8 (i64.add (local.get $b) (local.get $i)) (call $input_load_u8 (local.get $i)))
      (local.set $i (i64.add (local.get $i) (i64.const 1)))
      (br $next)))
    (local.get $b))
  (func $block (param $ptr i32) (param $len i32) (result i64)
    (local $b i64) (local $i i32)
    (local.set $b (call $alloc (i64.extend_i32_u (local.get $len))))
    (block $done (loop $next
      (br_if $done (i32.ge_u (local.get $i) (local.get $len)))
      (call $store_u8 (i64.add (local.get $b) (i64.extend_i32_u (local.get $i)))
                      (i32.load8_u (i32.add (local.get $ptr) (local.get $i))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $next)))
    (local.get $b))
  (func $out (param $ptr i32) (param $len i32)
    (call $output_set (call $block (local.get $ptr) (local.get $len)) (i64.extend_i32_u (local.get $len))))
)") + rest +
           ")";
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Interpreter ? "Interpreter" : "Compiler";
}

// The engine belongs to the process, so callers must not delete it. Null comes only from the
// compiler, and callers check for it.
engine::Engine* EngineFor(Backend backend) {
    if (backend == Backend::Interpreter) return &Interpreter();
    return Compiler();
}

}  // namespace qv::extension::runner::testing
