#include "platform/extensions.hpp"

namespace qv::platform {

namespace {

class noExtensions final : public ExtensionRuntime {
public:
    std::vector<service::Option> Options() override { return {}; }
    void PreflightDev(service::Services&) override {}
    void Start(const Context&, service::Services&) override {}
    void Stop() override {}
    std::function<void()> Pause(const Context&) override {
        return [] {};
    }
};

}  // namespace

std::unique_ptr<ExtensionRuntime> NewExtensions(store::Store&) {
    return std::make_unique<noExtensions>();
}

bool DevModeActive() {
    return false;
}

void CleanupDevData() {}

}  // namespace qv::platform
