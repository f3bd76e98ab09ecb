/*
 * Runs one step of a transfer and lets the end of a context interrupt its wait. The context's
 * callback calls Wake(), which makes the poll in CurlMultiRound return early, and callers repeat
 * the round while it reports Running.
 */
#include "base/curl_multi.hpp"

#include <utility>

namespace qv::base {

void CurlWaker::Wake() {
    std::lock_guard lock(mu_);
    // Waking under the lock means Off() cannot return while the handle is in use here.
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void CurlWaker::Off() {
    std::lock_guard lock(mu_);
    multi_ = nullptr;
}

CurlWakeOnEnd::CurlWakeOnEnd(const Context& ctx, std::shared_ptr<CurlWaker> waker)
    : stop_(AfterFunc(ctx, [waker = std::move(waker)] { waker->Wake(); })) {}

CurlWakeOnEnd::~CurlWakeOnEnd() {
    stop_();
}

CurlRound CurlMultiRound(CURLM* multi, const Context& ctx) {
    CurlRound round;
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return {CurlRound::Failed, CURLE_OK, mc};
    if (running == 0) {
        round.state = CurlRound::Ended;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) round.result = msg->data.result;
        }
        return round;
    }
    if (ctx.Done()) return {CurlRound::ContextDone};
    // A wake that arrives just before this wait is not lost: libcurl lets it end the next poll.
    mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) return {CurlRound::Failed, CURLE_OK, mc};
    if (ctx.Done()) return {CurlRound::ContextDone};
    return round;
}

}  // namespace qv::base
