#pragma once

// A shared library opened at run time for a few of its functions, all or
// none: a file missing one of them is closed again. POSIX only.

#include <string>

namespace qv::base {

class SharedLibraryLoader {
public:
    // Opens `file`; a failure shows at Finish.
    explicit SharedLibraryLoader(const char* file);
    SharedLibraryLoader(const SharedLibraryLoader&) = delete;
    SharedLibraryLoader& operator=(const SharedLibraryLoader&) = delete;
    // Closes the library unless Finish handed it out.
    ~SharedLibraryLoader();

    // Sets `slot` to the function `name` of the library (nullptr when missing).
    template <class F>
    void Bind(F& slot, const char* name) {
        slot = reinterpret_cast<F>(symbol(name));
        if (slot == nullptr) missing_ = true;
    }

    // The library's handle, kept open, when it and every bound function were
    // found; otherwise nullptr, with the reason logged after `subject` ("curl").
    void* Finish(const char* subject);

private:
    void* symbol(const char* name);

    std::string file_;
    void* handle_ = nullptr;
    std::string openError_;
    bool missing_ = false;
};

}  // namespace qv::base
