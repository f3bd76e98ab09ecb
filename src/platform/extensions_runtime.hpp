#pragma once

// The extension runtime record behind NewExtensions, open to its tests: they
// give it an invoker of their own in place of the runner.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/sync.hpp"
#include "extension/dispatcher/dispatcher.hpp"
#include "extension/httpclient/client.hpp"
#include "extension/package.hpp"
#include "extension/runner/runner.hpp"
#include "platform/dev_mode.hpp"
#include "platform/dev_watch.hpp"
#include "platform/extensions.hpp"

namespace qv::platform {

// Reads installed packages for the runner: the registry's hash, the stored
// bytes, and the two compared before the bytes are parsed.
class storeSource final : public extension::Source {
public:
    explicit storeSource(store::Store& st) : st_(st) {}
    extension::Package Package(const Context& ctx, std::string_view extensionId) override;
    std::string PackageHash(const Context& ctx, std::string_view extensionId) override;

private:
    store::Store& st_;
};

class Extensions final : public ExtensionRuntime, public service::ExtensionInvoker {
public:
    // `inv` null: the runner invokes.
    Extensions(store::Store& st, std::unique_ptr<storeSource> source,
               std::unique_ptr<extension::runner::Runner> runner, extension::dispatcher::Invoker* inv,
               std::unique_ptr<extension::httpclient::Client> http, ExtensionsConfig cfg, const devMode* dev);
    ~Extensions() override;

    std::vector<service::Option> Options() override;
    void PreflightDev(service::Services& svc) override;
    void Start(const Context& ctx, service::Services& svc) override;
    void Stop() override;
    std::function<void()> Pause(const Context& ctx) override;

    std::string InvokeFn(const Context& ctx, std::string_view extensionId, std::string_view fn,
                         std::string_view input, extension::Host& host) override;
    std::string InvokeNested(const Context& ctx, std::string_view extensionId, std::string_view fn,
                             std::string_view input, extension::Host& host) override;

    // The lifecycle hook `hook` ("install", "update", "uninstall") of an extension.
    void lifecycle(const Context& ctx, std::string_view extensionId, std::string_view hook,
                   std::string_view previousVersion, bool keepData);
    void wake();

    // The preflight's ordered files (tests).
    const std::vector<devFile>& devFiles() const { return devFiles_; }
    // How the preflight waits (tests).
    devWaiting devWait;

private:
    std::string invokeFunction(const Context& ctx, std::string_view extensionId, std::string_view fn,
                               std::string_view input, extension::Host& host, bool nested);
    DevAdministration devAdministration(service::Services& svc);
    void startDev(const Context& ctx, service::Services& svc, const std::vector<std::string>& paths);

    store::Store& st_;
    std::unique_ptr<storeSource> source_;
    std::unique_ptr<extension::runner::Runner> runner_;
    std::unique_ptr<extension::dispatcher::RunnerInvoker> runnerInvoker_;
    extension::dispatcher::Invoker* inv_;
    std::unique_ptr<extension::httpclient::Client> httpClient_;
    std::shared_ptr<service::ExtensionHTTP> http_;
    std::unique_ptr<SourceManager> sources_;
    ExtensionsConfig cfg_;
    const devMode* dev_;
    extension::dispatcher::Limits limits_;

    std::atomic<service::Services*> svc_{nullptr};
    std::atomic<extension::dispatcher::Dispatcher*> disp_{nullptr};
    std::unique_ptr<extension::dispatcher::HostProvider> hosts_;
    std::unique_ptr<extension::dispatcher::Dispatcher> dispatcher_;

    std::mutex mu_;
    base::CancelFunc cancel_;
    std::shared_ptr<base::Event> done_;
    std::shared_ptr<base::Event> devDone_;
    std::vector<devFile> devFiles_;
    std::thread runtime_;
    std::thread devThread_;
    std::once_flag stopOnce_;
};

}  // namespace qv::platform
