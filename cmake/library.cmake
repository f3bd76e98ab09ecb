# qv_library(<target> [DEPS <targets>...] [SUBDIRS <folders>...] [TEST_DEPS <targets>...]
#            [PCH <headers>...] [TEST_PCH <headers>...] [NO_PCH])
#
# One static library per source folder: every *.cpp of the folder (and of the
# listed sub-folders) except *_test.cpp and *test_util.cpp; the *_test.cpp files
# form one GoogleTest binary run by CTest. The test helpers' own sources
# (test_util.cpp, *_test_util.cpp: a client, a fixture's heavy parts) form the
# library <target>_testing, compiled once and linked into that binary; tests of
# other folders name it in TEST_DEPS. Every test binary gets its main function
# from qv_test_main (src/base/test_main.cpp).
#
# A library or test binary of at least QV_PCH_MIN_FILES sources gets a
# precompiled header: the standard and base headers below (and GoogleTest for
# the tests) plus the PCH / TEST_PCH headers, which name headers its sources
# include often ("store/sqlite/repo.hpp" or <boost/...>); NO_PCH leaves it out
# where the sources include too little for it to pay. Every source of the
# target is compiled as if it began with these includes. The release preset
# builds without them (CMAKE_DISABLE_PRECOMPILE_HEADERS): that build checks that
# each file includes what it uses, and at -O3 GCC 12 reports false string
# overflows in some files compiled with a precompiled header.

set(QV_PCH_MIN_FILES 8 CACHE STRING "Fewest sources for which a target gets a precompiled header")
set(QV_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together in one unit")
set(QV_PCH_HEADERS
    <algorithm> <cstdint> <functional> <map> <memory> <optional> <string> <string_view> <utility> <vector>
    base/errors.hpp base/format.hpp base/json.hpp)
set(QV_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> base/context.hpp)

# <name> stays as it is; a project header is included by its path under src/.
function(_qv_precompile target)
  set(headers)
  foreach(header IN LISTS ARGN)
    if(header MATCHES "^<")
      list(APPEND headers "${header}")
    else()
      list(APPEND headers "\"${header}\"")
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  # ccache would hand back a header made from headers that differ from these
  # only in comments (its preprocessed hash drops them); GCC then takes them
  # for other files and includes them twice. -C keeps comments, which ccache
  # does not cache, so the header is always compiled here.
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties("${binary_dir}/CMakeFiles/${target}.dir/cmake_pch.hxx.cxx"
                              TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -C)
endfunction()

function(qv_library target)
  cmake_parse_arguments(ARG "NO_PCH" "" "DEPS;SUBDIRS;TEST_DEPS;PCH;TEST_PCH" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  set(sources)
  set(tests)
  set(testing)
  foreach(dir IN LISTS dirs)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(file IN LISTS found)
      if(file MATCHES "_test\\.cpp$")
        list(APPEND tests ${file})
      elseif(file MATCHES "/([^/]*_)?test_util\\.cpp$")
        list(APPEND testing ${file})
      elseif(file MATCHES "/test_main\\.cpp$")
        # qv_test_main, made by the folder's own CMakeLists.txt.
      else()
        list(APPEND sources ${file})
      endif()
    endforeach()
  endforeach()

  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    # A folder of headers only (or one still empty).
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  # The sanitizer build compiles each library in batches as well; the release
  # build compiles file by file, and so still checks that each file includes
  # what it uses.
  if(sources AND QV_SANITIZE)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_TEST_UNITY_BATCH})
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
  list(LENGTH sources source_count)
  if(source_count GREATER_EQUAL QV_PCH_MIN_FILES AND NOT ARG_NO_PCH)
    _qv_precompile(${target} ${QV_PCH_HEADERS} ${ARG_PCH})
  endif()

  if(QV_BUILD_TESTS AND testing)
    add_library(${target}_testing STATIC ${testing})
    target_link_libraries(${target}_testing PUBLIC ${target} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest)
  endif()

  if(QV_BUILD_TESTS AND tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock qv_test_main)
    if(testing)
      target_link_libraries(${target}_test PRIVATE ${target}_testing)
    endif()
    list(LENGTH tests test_count)
    if(test_count GREATER_EQUAL QV_PCH_MIN_FILES AND NOT ARG_NO_PCH)
      _qv_precompile(${target}_test ${QV_PCH_HEADERS} ${QV_TEST_PCH_HEADERS} ${ARG_TEST_PCH})
    endif()
    # Test sources are compiled in batches: most of a test file's compile time
    # goes to the templates and headers it shares with its neighbours.
    set_target_properties(${target}_test PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_TEST_UNITY_BATCH})
    add_test(NAME ${target} COMMAND ${target}_test)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "QV_TEST_TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/tmp")
  endif()
endfunction()
