#pragma once

// The bus of UI events between extensions and the open front ends: every
// open event stream of a browser is one subscription, and Publish hands an
// event to the queues of the subscriptions it is meant for. Nothing is
// stored; a stream that falls behind is closed and its browser reconnects.
//
// An extension's event reaches only subscriptions of users who may use that
// extension: each subscription keeps that set (UIAccess), read when it opens
// and again at each session check, so Publish reads no store and never waits.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "domain/users.hpp"

namespace qv::store {
class Store;
}  // namespace qv::store

namespace qv::service {

// Open subscriptions of one user, and events waiting in one subscription.
inline constexpr int MaxUIStreamsPerUser = 8;
inline constexpr size_t UIEventQueueSize = 64;

// Subscribe's refusal when the user already has MaxUIStreamsPerUser open.
inline constexpr base::Sentinel ErrTooManyUIStreams{
    "service: demasiadas conexiones de eventos de este usuario"};

struct UIEvent {
    // A version-7 UUID made by the publisher.
    std::string Id;
    // The extension id, ".", the event's own name.
    std::string Name;
    // Raw JSON.
    std::string Data;
    // The publishing extension: only users who may use it receive the event.
    std::string ExtensionId;
};

struct UIAudience {
    std::vector<std::string> Users;
    // Every subscription (still within UIAccess).
    bool All = false;
};

// The extensions whose events a user may receive.
struct UIAccess {
    // Administrators: every extension.
    bool All = false;
    // Sorted.
    std::vector<std::string> Extensions;

    bool Allows(std::string_view extensionId) const;
};

class UIEventsHub;

// One open stream. The hub fills its queue; one reader takes from it.
class UISubscription final : public std::enable_shared_from_this<UISubscription> {
public:
    const std::string UserId;
    // SHA-256 hex of the bearer token of the session that opened it.
    const std::string SessionKey;

    // Takes the queued events, oldest first.
    std::vector<std::shared_ptr<const UIEvent>> Take();
    // Leaves the hub; a second call does nothing.
    void Close();
    // Whether it was closed, by whoever.
    bool Done() const;
    // Whether the hub closed it because its queue was full.
    bool Overflowed() const;

    struct state;

    UISubscription(std::shared_ptr<state> hub, std::string userId, std::string sessionKey, UIAccess access,
                   std::function<void()> wake);

private:
    friend class UIEventsHub;

    std::shared_ptr<state> hub_;
    // Guarded by the hub's lock.
    UIAccess access_;
    std::deque<std::shared_ptr<const UIEvent>> queue_;
    bool closed_ = false;
    bool overflowed_ = false;
    // Called outside the hub's lock when events arrive or the subscription closes.
    const std::function<void()> wake_;
};

class UIEventsHub final {
public:
    // `st` is read only by AccessOf.
    explicit UIEventsHub(store::Store* st = nullptr);
    // Closes what is still open: subscriptions and hub hold each other.
    ~UIEventsHub();
    UIEventsHub(const UIEventsHub&) = delete;
    UIEventsHub& operator=(const UIEventsHub&) = delete;

    // The extensions `user` may use: all for an administrator, those of the
    // role otherwise, none without a role or when the role is gone. A failed
    // read throws.
    UIAccess AccessOf(const Context& ctx, const domain::User& user) const;

    // Throws ErrTooManyUIStreams. `wake` must be quick and must not throw.
    std::shared_ptr<UISubscription> Subscribe(std::string_view userId, std::string_view sessionKey,
                                              UIAccess access, std::function<void()> wake);
    // The number of subscriptions that took the event. Never waits: a full
    // queue closes its subscription instead.
    size_t Publish(const UIEvent& event, const UIAudience& audience);
    // Closes every subscription of the session; an empty key closes none.
    size_t CloseSession(std::string_view sessionKey);
    // Replaces what the subscription may receive from now on.
    void Renew(UISubscription& sub, UIAccess access);

    // Open subscriptions, in all and of one user.
    size_t Open() const;
    size_t OpenOf(std::string_view userId) const;

private:
    store::Store* st_;
    std::shared_ptr<UISubscription::state> state_;
};

}  // namespace qv::service
