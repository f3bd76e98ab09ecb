/*
 * Two thin adapters put the help catalogue and the update checker behind the interfaces the API
 * calls, passing arguments and results through unchanged. Each adapter shares ownership of the
 * object it wraps, so that object lives at least as long as the API holds the service. Stopping
 * background work is not offered here; it stays with whoever started it.
 */
#include "platform/outside_services.hpp"

#include <utility>

namespace qv::platform {

namespace {

class helpService final : public api::Help {
public:
    explicit helpService(std::shared_ptr<help::Catalog> c) : c_(std::move(c)) {}
    domain::HelpVideosData Videos(const Context& ctx, const domain::HelpAccess& access) override {
        return c_->Videos(ctx, access);
    }

private:
    std::shared_ptr<help::Catalog> c_;
};

class updatesService final : public api::Updates {
public:
    explicit updatesService(std::shared_ptr<updates::Checker> c) : c_(std::move(c)) {}
    domain::UpdateStatus Check(const Context& ctx) override { return c_->Check(ctx); }
    void CheckIfStale(std::chrono::milliseconds maxAge) override { c_->CheckIfStale(maxAge); }
    domain::UpdateStatus Status() override { return c_->Status(); }

private:
    std::shared_ptr<updates::Checker> c_;
};

}  // namespace

std::shared_ptr<api::Help> AsHelp(std::shared_ptr<help::Catalog> catalog) {
    return std::make_shared<helpService>(std::move(catalog));
}

std::shared_ptr<api::Updates> AsUpdates(std::shared_ptr<updates::Checker> checker) {
    return std::make_shared<updatesService>(std::move(checker));
}

}  // namespace qv::platform
