/*
 * Hands three shared fakes to the service under test and keeps the same pointers, so a test can
 * set a refusal or an answer before an action runs and look at the recorded requests afterwards.
 * Install puts an extension straight into the store with permissions built by Granted and Pending,
 * and Log reads back what the actions left there. The base fixture must be set up before Build,
 * and Install needs the store that this setup leaves behind.
 */
#pragma once

// Fixture of the tests of the action families that reach outside the
// shop: installed extensions with their manifests and permissions, the
// action log, and fakes of the outbound client, the source manager and
// the invoker that keep what they were asked.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "extension/manifest.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/test_util.hpp"
#include "service/ui_events.hpp"
#include "store/extension_repos.hpp"

namespace qv::service::testing {

class FakeHTTP final : public ExtensionHTTP {
public:
    // https only, port 443 only, the host in lower case without one final dot.
    ExtensionHTTPURL ParseURL(std::string_view raw) const override {
        constexpr std::string_view scheme = "https://";
        if (!raw.starts_with(scheme))
            throw ExtensionHTTPError("unsupported-scheme", "Solo se permiten URL https.");
        // Without a slash, find gives npos and the count stays far past the end, which substr cuts
        // to the rest of the text. With a host part of 7 characters the slash is at 15, so the
        // count is 15 - 8 = 7.
        std::string host(raw.substr(scheme.size(), raw.find('/', scheme.size()) - scheme.size()));
        if (auto colon = host.find(':'); colon != std::string::npos) {
            // The port is compared as text, so an empty port or "0443" is refused too.
            if (host.substr(colon + 1) != "443") {
                throw ExtensionHTTPError("invalid-request", "Solo se permite el puerto 443.");
            }
            host.resize(colon);
        }
        for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // One dot goes, so "a.b.." becomes "a.b."; the empty check comes first because back()
        // needs a character.
        if (!host.empty() && host.back() == '.') host.pop_back();
        return {std::string(raw), host};
    }

    ExtensionHTTPResponse Do(const Context&, const ExtensionHTTPRequest& req) override {
        // Kept before the refusal is thrown, so a test also sees the requests that failed.
        sent.push_back(req);
        if (refusal) throw *refusal;
        return response;
    }

    std::vector<ExtensionHTTPRequest> sent;
    std::optional<ExtensionHTTPError> refusal;
    ExtensionHTTPResponse response{200, {{"content-type", "text/plain"}}, "hola"};
};

class FakeSources final : public ExtensionSources {
public:
    void Open(const Context&, std::string_view ext, std::string_view name, std::string_view url,
              const std::map<std::string, std::string>& headers) override {
        // Only the number of headers is kept: an open with two of them ends in " 2".
        calls.push_back("open " + std::string(ext) + " " + std::string(name) + " " + std::string(url) + " " +
                        std::to_string(headers.size()));
        if (refusal) throw *refusal;
    }
    void Close(const Context&, std::string_view ext, std::string_view name) override {
        calls.push_back("close " + std::string(ext) + " " + std::string(name));
        // Shares its refusal with Open, so a test that wants just one of them to fail changes it
        // between the calls.
        if (refusal) throw *refusal;
    }
    extension::SourceStatus Status(const Context&, std::string_view, std::string_view) override {
        return status;
    }

    std::vector<std::string> calls;
    std::optional<extension::SourceError> refusal;
    extension::SourceStatus status{"closed", "", 0, ""};
};

// Runs `fn` for every nested invocation.
class FakeInvoker final : public ExtensionInvoker {
public:
    using Fn = std::function<std::string(std::string_view ext, std::string_view fn, std::string_view input,
                                         extension::Host& host)>;
    std::string InvokeFn(const Context&, std::string_view, std::string_view, std::string_view,
                         extension::Host&) override {
        throw std::logic_error("only nested calls here");
    }
    std::string InvokeNested(const Context&, std::string_view ext, std::string_view fn,
                             std::string_view input, extension::Host& host) override {
        inputs.emplace_back(input);
        // Calling an empty std::function throws std::bad_function_call, so a test sets `run`
        // first; the input is kept either way.
        return run(ext, fn, input, host);
    }

    Fn run;
    std::vector<std::string> inputs;
};

// Sets the first flag and clears the second; Pending does the reverse.
inline domain::ExtensionPermission Granted(std::string kind, std::string name) {
    return {std::move(kind), std::move(name), true, false};
}
inline domain::ExtensionPermission Pending(std::string kind, std::string name) {
    return {std::move(kind), std::move(name), false, true};
}

class OutboundTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        Build({WithExtensionHTTP(http_), WithExtensionSources(sources_), WithExtensionInvoker(invoker_)});
    }

    // `extra` goes inside the manifest's object, after its version.
    void Install(const std::string& id, std::vector<domain::ExtensionPermission> perms,
                 const std::string& extra = "", bool enabled = true, const std::string& version = "1.2.0") {
        store::ExtensionRecord ext;
        ext.Id = id;
        ext.Name = id;
        ext.Version = version;
        ext.Sdk = 1;
        // `extra` is pasted right after the version's closing quote, so it is empty or starts with
        // a comma, as in ,"a":1. The id and version are not escaped.
        ext.Manifest = R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":")" + version +
                       "\"" + extra + "}";
        ext.PackageSha256 = base::SHA256Hex(ext.Manifest);
        ext.Enabled = enabled;
        ext.Permissions = std::move(perms);
        // Sorted here, so a test may list the permissions in any order.
        domain::SortExtensionPermissions(ext.Permissions);
        store_->Extensions()->Create(ctx_, ext);
    }

    // The action log as "action|ok|code|summary", oldest first.
    std::vector<std::string> Log() const {
        // The rowid puts records with the same time in the order they were inserted.
        return Rows("SELECT action, ok, code, summary FROM extension_action_log ORDER BY at, rowid");
    }

    std::shared_ptr<FakeHTTP> http_ = std::make_shared<FakeHTTP>();
    std::shared_ptr<FakeSources> sources_ = std::make_shared<FakeSources>();
    std::shared_ptr<FakeInvoker> invoker_ = std::make_shared<FakeInvoker>();
};

}  // namespace qv::service::testing
