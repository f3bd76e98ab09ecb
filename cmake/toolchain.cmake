# Compiler and linker settings shared by every target.

add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false positives on std::string and std::variant at -O2.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict> $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Service modules keep every dependency they are built from, used or not yet.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-unused-private-field>)
  # The embedded files' assembly gets the C++ options too.
  add_compile_options($<$<COMPILE_LANGUAGE:ASM>:-Qunused-arguments>)
endif()

# Results of floating-point code that the records fix must not depend on fused multiply-add.
add_compile_options(-ffp-contract=off)

# The sanitizer build compiles at -O0: with ASan and UBSan on, -O1 doubles the
# compile time of a file while the tests, bound by I/O, run no faster.
set(CMAKE_CXX_FLAGS_DEBUG "-g -O0")

# Optimised builds leave out the functions and data nothing calls or reads.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-ffunction-sections> $<$<NOT:$<CONFIG:Debug>>:-fdata-sections>)
add_link_options($<$<NOT:$<CONFIG:Debug>>:-Wl,--gc-sections>)

find_program(QV_MOLD mold)
if(QV_MOLD)
  add_link_options(-fuse-ld=mold)
else()
  find_program(QV_LLD ld.lld)
  if(QV_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
# Optimised builds keep start-up, hot and cold functions in sections of their
# own: what the server runs sits on fewer pages, and less of the program is
# resident. Functions are not split into hot and cold parts for it: GCC
# leaves zero-length unwinding entries for empty cold parts, mold and lld keep
# them in .eh_frame_hdr, and packed into .text.unlikely such an entry shares
# its address with the next cold function; the unwinder's lookup then lands on
# the empty one and aborts the process on that function's error path.
# tools/check_unwind.py checks the linked server for this.
add_compile_options($<$<AND:$<NOT:$<CONFIG:Debug>>,$<COMPILE_LANGUAGE:C,CXX>>:-fno-reorder-blocks-and-partition>)
add_link_options($<$<NOT:$<CONFIG:Debug>>:-Wl,-z,keep-text-section-prefix>)

if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs Clang: use the fuzz preset")
  endif()
  # Every library is instrumented for the fuzzer; only the targets link its runtime.
  set(qv_fuzz -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link> ${qv_fuzz})
  add_link_options(${qv_fuzz})
elseif(QV_SANITIZE)
  # Libraries compile in batches here, and GCC then takes a type of one file's
  # anonymous namespace held by a class of another for one shared between files.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  if(QV_SANITIZE STREQUAL "thread")
    set(QV_SANITIZE_THREAD ON)
    set(qv_san -fsanitize=thread -fno-omit-frame-pointer)
    # GCC refuses atomic_thread_fence under ThreadSanitizer, which cannot see
    # fences; Asio's handler fences stand beside the locks of its queues.
    add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
  else()
    set(QV_SANITIZE_ADDRESS ON)
    set(qv_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  endif()
  add_compile_options(${qv_san})
  add_link_options(${qv_san})
endif()
