# Libraries from the distribution, found once for every target.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(absl REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(LIBCRYPT REQUIRED IMPORTED_TARGET libxcrypt)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
# stb_image_resize is a single header (Debian's libstb-dev).
find_path(QV_STB_INCLUDE_DIR stb/stb_image_resize.h REQUIRED)
if(NOT WIN32)
  # Raw printing to a system queue where there is no Windows spooler.
  find_package(Cups REQUIRED)
endif()

# The patched interpreter, built by scripts/setup into a cache outside the checkout.
option(QV_NO_WABT "Configure without the interpreter (only while it is being built)" OFF)
set(QV_HAVE_WABT OFF)
if(QV_NO_WABT)
  message(WARNING "configured without wabt: targets that need it are left out")
elseif(QV_WABT_ROOT AND EXISTS "${QV_WABT_ROOT}/lib/libwabt.a")
  add_library(qv_wabt STATIC IMPORTED GLOBAL)
  set_target_properties(qv_wabt PROPERTIES
    IMPORTED_LOCATION "${QV_WABT_ROOT}/lib/libwabt.a"
    INTERFACE_INCLUDE_DIRECTORIES "${QV_WABT_ROOT}/include")
  set(QV_HAVE_WABT ON)
else()
  message(FATAL_ERROR "wabt not found under QV_WABT_ROOT='${QV_WABT_ROOT}': run scripts/setup first")
endif()

# Debian's libnode108, unpacked by scripts/setup: its V8 is the runner's
# compiling engine, built into a shared object of its own that the runner loads
# on its first extension call. Without it the runner interprets modules.
set(QV_LIBNODE_ROOT "" CACHE PATH "Folder into which scripts/setup unpacked libnode108 and libnode-dev")
set(QV_HAVE_LIBNODE OFF)
set(QV_LIBNODE_LIBRARY "${QV_LIBNODE_ROOT}/usr/lib/x86_64-linux-gnu/libnode.so.108")
if(QV_SANITIZE_THREAD)
  # libnode is not built with ThreadSanitizer, whose reports inside V8's own
  # threads we could not act on: the thread build interprets every module.
elseif(QV_LIBNODE_ROOT AND EXISTS "${QV_LIBNODE_LIBRARY}" AND EXISTS "${QV_LIBNODE_ROOT}/usr/include/node/v8.h")
  set(QV_HAVE_LIBNODE ON)
elseif(QV_LIBNODE_ROOT)
  message(WARNING "libnode not found under QV_LIBNODE_ROOT='${QV_LIBNODE_ROOT}': extensions run interpreted")
endif()
