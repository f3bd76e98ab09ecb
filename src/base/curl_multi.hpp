#pragma once

// The core of a libcurl transfer run through a multi handle on the caller's
// thread: a waker that lets the end of a context cut the wait for the
// sockets short, and one round of work. Callers keep their own options,
// limits and error texts.

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/context.hpp"

namespace qv::base {

// Wakes the wait of a multi handle from another thread. Off() comes before
// the handle is cleaned up; a wake after it does nothing.
class CurlWaker {
public:
    explicit CurlWaker(CURLM* multi) : multi_(multi) {}
    void Wake();
    void Off();

private:
    std::mutex mu_;
    CURLM* multi_;
};

// While it lives, the end of `ctx` wakes the waker's handle.
class CurlWakeOnEnd {
public:
    CurlWakeOnEnd(const Context& ctx, std::shared_ptr<CurlWaker> waker);
    ~CurlWakeOnEnd();
    CurlWakeOnEnd(const CurlWakeOnEnd&) = delete;
    CurlWakeOnEnd& operator=(const CurlWakeOnEnd&) = delete;

private:
    AfterFuncStop stop_;
};

// What one round of the single transfer of a multi handle came to.
struct CurlRound {
    enum State { Running, Ended, ContextDone, Failed };
    State state = Running;
    // Ended: the transfer's result.
    CURLcode result = CURLE_OK;
    // Failed: why libcurl could not run the handle.
    CURLMcode failure = CURLM_OK;
};

// Lets libcurl work on `multi` and, while its transfer runs, waits up to a
// second for its sockets or a wake; `ctx` is looked at before and after the
// wait.
CurlRound CurlMultiRound(CURLM* multi, const Context& ctx);

}  // namespace qv::base
