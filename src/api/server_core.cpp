#include "api/server_core.hpp"

#include <exception>
#include <string_view>
#include <tuple>
#include <utility>

#include "api/redact.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"

namespace qv::api {

namespace {

constexpr std::string_view kHandlerFailedBody =
    R"({"code":"internal-error","message":"Ocurrió un error interno, intentalo más tarde."})";

// Replies built in memory from this size on are followed by giving freed
// memory back: what they and the data they were made from took would
// otherwise stay with the process, which then grows with the largest reply.
constexpr size_t kGiveBackAfter = 1u << 20;

Response internalErrorReply() {
    Response r;
    r.status = 500;
    r.SetHeader("Content-Type", "application/json");
    r.staticBody = kHandlerFailedBody;
    return r;
}

}  // namespace

serverCore::serverCore(Selector s, ServerOptions o)
    : select(std::move(s)), options(std::move(o)), connections(options) {
    std::tie(root, cancelAll) = base::WithCancel(base::Background());
}

Response serverCore::Call(const Handler& handler, Request& request) {
    try {
        return handler(request);
    } catch (...) {
        base::Logf("api: error en %s %s: %v", base::LogValue(request.method), RedactTarget(request.path),
                   std::current_exception());
    }
    return internalErrorReply();
}

size_t serverCore::Workers() {
    return pool->Size();
}

void serverCore::RequestBegan() {
    std::lock_guard lock(activeMu);
    ++active;
}

void serverCore::RequestEnded() {
    {
        std::lock_guard lock(activeMu);
        --active;
    }
    activeCv.notify_all();
}

void serverCore::Replied(size_t bodySize) {
    if (bodySize < kGiveBackAfter || givingBack.exchange(true)) return;
    Submit([this] {
        base::GiveBackFreedMemory();
        givingBack = false;
    });
}

}  // namespace qv::api
