#pragma once

// A store that wakes the extension event dispatcher after a commit that wrote
// at least one event, so that it need not wait for its next poll. Everything
// but transactions and the event outbox passes through unchanged.

#include <atomic>
#include <functional>
#include <memory>

#include "store/forwarding_store.hpp"

namespace qv::service {

// One per transaction: whether an event was written in it.
struct wakeTx {
    std::atomic<bool> emitted{false};
};

class wakeStore final : public store::ForwardingStore {
public:
    // The root wrapper over `inner`; `notify` must not block.
    wakeStore(store::Store& inner, std::function<void()> notify);
    // The wrapper of one running transaction.
    wakeStore(store::Store& txInner, std::function<void()> notify, wakeTx* tx);

    // Outside a transaction: runs `fn` in one and calls notify once after a
    // commit that wrote events. Inside one: `fn` joins it (under the inner
    // store's savepoint) with this same wrapper; when it fails, what it wrote
    // no longer counts.
    void WithTx(const Context& ctx, const TxFunc& fn) override;

    // Inside a transaction the outbox notes every event written.
    std::unique_ptr<store::EventRepo> Events() override;

private:
    std::function<void()> notify_;
    wakeTx* tx_ = nullptr;
};

}  // namespace qv::service
