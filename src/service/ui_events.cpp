/*
 * Fans UI events out to one queue per open stream and tears streams down, all under one mutex in a
 * state object that the hub and its subscriptions share. Publish filters by audience and access,
 * queues a shared copy of the event and then calls the wake callbacks; readers collect with Take
 * and learn of a close through Done. A close by the reader, a logout, a full queue or the hub's
 * destructor goes through closeLocked, which keeps the set of streams and the per-user counts in
 * step. Callbacks run after the mutex is released, because it is not recursive and Take and Done
 * lock it.
 */
#include "service/ui_events.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/errors.hpp"
#include "service/roles.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

struct UISubscription::state {
    mutable std::mutex mu;
    std::unordered_set<std::shared_ptr<UISubscription>> subs;
    // Equals the number of entries in subs for that user. A user with none has no entry, so the
    // map does not grow with past users.
    std::unordered_map<std::string, int> byUser;

    // With mu held.
    void closeLocked(UISubscription& sub) {
        if (sub.closed_) return;
        sub.closed_ = true;
        // Ends the ownership cycle between state and subscription. The caller must hold its own
        // reference, since UserId is still read after the erase. The queue is left alone: events
        // queued before the close can still be taken.
        subs.erase(sub.shared_from_this());
        auto it = byUser.find(sub.UserId);
        if (it != byUser.end() && --it->second <= 0) byUser.erase(it);
    }
};

bool UIAccess::Allows(std::string_view extensionId) const {
    // Only extensions' events are restricted.
    if (All || extensionId.empty()) return true;
    // Needs ascending order, which is why Subscribe and Renew sort the list before storing it. An
    // empty list allows no extension.
    return std::binary_search(Extensions.begin(), Extensions.end(), extensionId);
}

UISubscription::UISubscription(std::shared_ptr<state> hub, std::string userId, std::string sessionKey,
                               UIAccess access, std::function<void()> wake)
    : UserId(std::move(userId)),
      SessionKey(std::move(sessionKey)),
      hub_(std::move(hub)),
      access_(std::move(access)),
      wake_(std::move(wake)) {}

std::vector<std::shared_ptr<const UIEvent>> UISubscription::Take() {
    const std::lock_guard lock(hub_->mu);
    std::vector<std::shared_ptr<const UIEvent>> out(std::make_move_iterator(queue_.begin()),
                                                    std::make_move_iterator(queue_.end()));
    // The moved-from pointers still count as entries, so without this the queue would stay at its
    // old size and soon pass for full.
    queue_.clear();
    return out;
}

void UISubscription::Close() {
    {
        const std::lock_guard lock(hub_->mu);
        // closeLocked makes the same test, but without this one a second call would wake the
        // reader again.
        if (closed_) return;
        hub_->closeLocked(*this);
    }
    if (wake_) wake_();
}

bool UISubscription::Done() const {
    const std::lock_guard lock(hub_->mu);
    return closed_;
}

bool UISubscription::Overflowed() const {
    const std::lock_guard lock(hub_->mu);
    return overflowed_;
}

UIEventsHub::UIEventsHub(store::Store* st) : st_(st), state_(std::make_shared<UISubscription::state>()) {}

UIEventsHub::~UIEventsHub() {
    // The copies keep the subscriptions alive and give a stable list to walk while closeLocked
    // erases from the set. A subscription may outlive the hub, as it shares ownership of the
    // state.
    std::vector<std::shared_ptr<UISubscription>> open;
    {
        const std::lock_guard lock(state_->mu);
        open.assign(state_->subs.begin(), state_->subs.end());
        for (const std::shared_ptr<UISubscription>& sub : open) state_->closeLocked(*sub);
    }
    for (const std::shared_ptr<UISubscription>& sub : open) {
        if (sub->wake_) sub->wake_();
    }
}

UIAccess UIEventsHub::AccessOf(const Context& ctx, const domain::User& user) const {
    UIAccess access;
    if (user.IsAdmin) {
        access.All = true;
        return access;
    }
    if (st_ == nullptr) return access;
    access.Extensions = assignedExtensions(ctx, *st_, user).ids;
    return access;
}

std::shared_ptr<UISubscription> UIEventsHub::Subscribe(std::string_view userId, std::string_view sessionKey,
                                                       UIAccess access, std::function<void()> wake) {
    std::sort(access.Extensions.begin(), access.Extensions.end());
    auto sub = std::make_shared<UISubscription>(state_, std::string(userId), std::string(sessionKey),
                                                std::move(access), std::move(wake));
    const std::lock_guard lock(state_->mu);
    // A new user starts at 0 here, so a refusal leaves no empty entry behind: with 8 open, the
    // ninth call throws and the count stays 8. Check and increment share one lock, so two parallel
    // calls cannot both take the last place.
    int& count = state_->byUser[sub->UserId];
    if (count >= MaxUIStreamsPerUser) throw base::Error(ErrTooManyUIStreams);
    ++count;
    state_->subs.insert(sub);
    return sub;
}

size_t UIEventsHub::Publish(const UIEvent& event, const UIAudience& audience) {
    const auto shared = std::make_shared<const UIEvent>(event);
    // Views into audience.Users, which lives as long as the call, so no name is copied.
    std::unordered_set<std::string_view> users;
    if (!audience.All) {
        if (audience.Users.empty()) return 0;
        users.insert(audience.Users.begin(), audience.Users.end());
    }
    size_t taken = 0;
    std::vector<std::shared_ptr<UISubscription>> woken;
    {
        const std::lock_guard lock(state_->mu);
        std::vector<std::shared_ptr<UISubscription>> full;
        for (const std::shared_ptr<UISubscription>& sub : state_->subs) {
            if (!audience.All && !users.contains(sub->UserId)) continue;
            if (!sub->access_.Allows(event.ExtensionId)) continue;
            if (sub->queue_.size() >= UIEventQueueSize) {
                // Closing at this point would erase from the set being walked and invalidate the
                // loop's iterator, so full subscriptions wait for the second loop.
                full.push_back(sub);
                continue;
            }
            sub->queue_.push_back(shared);
            ++taken;
            woken.push_back(sub);
        }
        for (const std::shared_ptr<UISubscription>& sub : full) {
            sub->overflowed_ = true;
            state_->closeLocked(*sub);
            woken.push_back(sub);
        }
    }
    // The lock is free by now, so another thread may have closed a subscription meanwhile: a wake
    // can still arrive after its Close has returned.
    for (const std::shared_ptr<UISubscription>& sub : woken) {
        if (sub->wake_) sub->wake_();
    }
    return taken;
}

size_t UIEventsHub::CloseSession(std::string_view sessionKey) {
    if (sessionKey.empty()) return 0;
    std::vector<std::shared_ptr<UISubscription>> closed;
    {
        const std::lock_guard lock(state_->mu);
        for (const std::shared_ptr<UISubscription>& sub : state_->subs) {
            if (sub->SessionKey == sessionKey) closed.push_back(sub);
        }
        for (const std::shared_ptr<UISubscription>& sub : closed) state_->closeLocked(*sub);
    }
    for (const std::shared_ptr<UISubscription>& sub : closed) {
        if (sub->wake_) sub->wake_();
    }
    return closed.size();
}

void UIEventsHub::Renew(UISubscription& sub, UIAccess access) {
    std::sort(access.Extensions.begin(), access.Extensions.end());
    // Only later calls of Publish see the new access; events already queued stay, even those it
    // would refuse.
    const std::lock_guard lock(state_->mu);
    sub.access_ = std::move(access);
}

size_t UIEventsHub::Open() const {
    const std::lock_guard lock(state_->mu);
    return state_->subs.size();
}

size_t UIEventsHub::OpenOf(std::string_view userId) const {
    const std::lock_guard lock(state_->mu);
    auto it = state_->byUser.find(std::string(userId));
    return it == state_->byUser.end() ? 0 : static_cast<size_t>(it->second);
}

}  // namespace qv::service
