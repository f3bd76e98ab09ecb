# qv_fuzz_target(<name> SOURCES <files>... [DEPS <targets>...])
#
# A fuzz target: sources defining LLVMFuzzerTestOneInput, seed inputs in
# fuzz/corpus/<name>/. In the fuzz preset (QV_FUZZ, Clang) it is a libFuzzer
# program built with AddressSanitizer and UndefinedBehaviorSanitizer. In the
# other builds with tests it is linked with a small driver that runs it once
# per seed file, and CTest runs it over its corpus: every target keeps
# compiling with GCC and its seeds keep passing.
function(qv_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(QV_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/driver.cpp)
    add_test(NAME ${name} COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  add_dependencies(qv_fuzz ${name})
endfunction()
