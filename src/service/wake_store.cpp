/*
 * Tracks, for each outermost transaction, whether an event was written in it, and calls the
 * callback once the commit is done. The flag lives on the stack of the outermost WithTx; the event
 * repository handed out inside sets it, and nested calls share it.
 */
#include "service/wake_store.hpp"

#include <utility>

namespace qv::service {

namespace {

class wakeEvents final : public store::EventRepo {
public:
    wakeEvents(std::unique_ptr<store::EventRepo> inner, wakeTx& tx) : inner_(std::move(inner)), tx_(tx) {}

    store::EventBounds Bounds(const Context& ctx) override { return inner_->Bounds(ctx); }

    int64_t Emit(const Context& ctx, const store::EventRecord& event) override {
        // The flag is set only after the write returns, so a write that throws leaves it alone.
        int64_t seq = inner_->Emit(ctx, event);
        tx_.emitted.store(true);
        return seq;
    }

    std::vector<domain::StoredEvent> List(const Context& ctx, int64_t afterSeq, int64_t limit) override {
        return inner_->List(ctx, afterSeq, limit);
    }

    int64_t PurgeBefore(const Context& ctx, int64_t at) override { return inner_->PurgeBefore(ctx, at); }

    std::vector<store::EventBytes> BytesSince(const Context& ctx, int64_t since, int64_t bucketMs,
                                              const store::EventBytesFilter& which) override {
        return inner_->BytesSince(ctx, since, bucketMs, which);
    }

private:
    std::unique_ptr<store::EventRepo> inner_;
    // Refers to the running transaction's flag, so this repository must not outlive that
    // transaction.
    wakeTx& tx_;
};

}  // namespace

wakeStore::wakeStore(store::Store& inner, std::function<void()> notify)
    : ForwardingStore(inner), notify_(std::move(notify)) {}

wakeStore::wakeStore(store::Store& txInner, std::function<void()> notify, wakeTx* tx)
    : ForwardingStore(txInner), notify_(std::move(notify)), tx_(tx) {}

void wakeStore::WithTx(const Context& ctx, const TxFunc& fn) {
    if (tx_ != nullptr) {
        // The inner store rolls a failed nested call back to its savepoint, so
        // events it wrote were never stored.
        bool before = tx_->emitted.load();
        try {
            // Passes this wrapper on instead of the store it is given, so nested writes reach the
            // same flag.
            inner().WithTx(ctx, [&](store::Store&) { fn(*this); });
        } catch (...) {
            // Restores the earlier value, not false: an event written before the nested call still
            // counts.
            tx_->emitted.store(before);
            throw;
        }
        return;
    }
    wakeTx state;
    inner().WithTx(ctx, [&](store::Store& tx) {
        wakeStore wrapped(tx, notify_, &state);
        fn(wrapped);
    });
    // Reached only when the commit succeeded, as an exception leaves the function above.
    if (state.emitted.load()) notify_();
}

std::unique_ptr<store::EventRepo> wakeStore::Events() {
    if (tx_ == nullptr) return inner().Events();
    return std::make_unique<wakeEvents>(inner().Events(), *tx_);
}

}  // namespace qv::service
