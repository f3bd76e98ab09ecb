#pragma once

// A failed system call as an error value carrying the system's own words.

#include "base/errors.hpp"

namespace qv::nativeui {

// From an errno value.
base::Error OSError(int errnum);

#ifdef _WIN32
// From a Windows error code (GetLastError, or an HRESULT).
base::Error WindowsError(unsigned long code);
// From GetLastError() of this thread.
base::Error LastWindowsError();
#endif

}  // namespace qv::nativeui
