/*
 * Opens the library in the constructor but keeps any failure until Finish, which logs it and
 * decides who closes the handle.
 */
#include "base/shared_library.hpp"

#ifndef _WIN32

#include <dlfcn.h>

#include <utility>

#include "base/log.hpp"

namespace qv::base {

SharedLibraryLoader::SharedLibraryLoader(const char* file) : file_(file) {
    handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    // Copied at once: a later dl call may overwrite dlerror's text.
    if (handle_ == nullptr) openError_ = dlerror();
}

SharedLibraryLoader::~SharedLibraryLoader() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibraryLoader::symbol(const char* name) {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void* SharedLibraryLoader::Finish(const char* subject) {
    if (handle_ == nullptr) {
        Logf("%s: no se pudo cargar %s: %s", subject, file_, openError_);
        return nullptr;
    }
    if (missing_) {
        Logf("%s: a %s le faltan funciones", subject, file_);
        return nullptr;
    }
    // Leaves handle_ null, so the destructor skips dlclose and the caller owns the handle.
    return std::exchange(handle_, nullptr);
}

}  // namespace qv::base

#endif
