#pragma once

// Runs a function when the scope ends, however it ends (a return, an
// exception): for the clean-up of C interfaces that have no RAII type.
//
//   HANDLE h = Open(...);
//   base::Finally close([h] { Close(h); });

#include <utility>

namespace qv::base {

template <class F>
class Finally {
public:
    explicit Finally(F fn) : fn_(std::move(fn)) {}
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;
    ~Finally() { fn_(); }

private:
    F fn_;
};

}  // namespace qv::base
