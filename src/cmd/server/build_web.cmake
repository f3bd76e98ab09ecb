# Builds the front end into web/dist (cmake -P), for the custom command in
# CMakeLists.txt. Several build folders share the one web/ folder, so builds
# take a lock and skip npm when web/dist is already newer than every source.
#
#   -DWEB_DIR=<web folder> -DNPM=<npm> -DSTAMP=<file touched when done>

foreach(var WEB_DIR NPM STAMP)
  if(NOT ${var})
    message(FATAL_ERROR "build_web.cmake: ${var} is required")
  endif()
endforeach()

string(SHA1 key "${WEB_DIR}")
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(tmp "$ENV{TMPDIR}")
else()
  set(tmp "/tmp")
endif()
file(LOCK "${tmp}/quorvane-web-${key}.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
  message(FATAL_ERROR "build_web.cmake: cannot lock the front-end build: ${locked}")
endif()

set(index "${WEB_DIR}/dist/index.html")
set(stale TRUE)
if(EXISTS "${index}")
  set(stale FALSE)
  file(GLOB_RECURSE sources "${WEB_DIR}/src/*" "${WEB_DIR}/public/*")
  list(APPEND sources "${WEB_DIR}/index.html" "${WEB_DIR}/package.json" "${WEB_DIR}/package-lock.json"
       "${WEB_DIR}/vite.config.ts" "${WEB_DIR}/build-plugins.mjs" "${WEB_DIR}/tsconfig.json")
  foreach(source IN LISTS sources)
    if(EXISTS "${source}" AND NOT "${index}" IS_NEWER_THAN "${source}")
      set(stale TRUE)
      break()
    endif()
  endforeach()
endif()

if(stale)
  if(NOT IS_DIRECTORY "${WEB_DIR}/node_modules")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
    endif()
  endif()
  execute_process(COMMAND "${NPM}" run --silent build WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the front-end build failed (npm run build in ${WEB_DIR})")
  endif()
endif()

file(TOUCH "${STAMP}")
