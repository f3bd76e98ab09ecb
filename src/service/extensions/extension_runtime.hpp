#pragma once

// What the extension runtime hands to the service layer: the function
// invoker, the lifecycle hooks, the guarded outbound HTTP client and the
// event-source manager. The runtime implements them; tests use fakes.

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest.hpp"

namespace qv::service {

// A failed invocation of an extension function. Kind is "timeout",
// "canceled", "exit", "guest", "host-limit", "host", "output-too-large",
// "load", "busy" (not run: no slot or memory for it in time), or "kind-"
// and a number.
class InvokeError : public base::Error {
public:
    InvokeError(std::string kind, std::string message, std::string stderrText)
        : base::Error("extensión: " + kind + ": " + message),
          Kind(std::move(kind)),
          Message(std::move(message)),
          Stderr(std::move(stderrText)) {}

    std::string Kind;
    std::string Message;
    std::string Stderr;
};

// What a lifecycle hook of an extension with entities says while extensions
// are switched off: its schema cannot be migrated.
inline constexpr base::Sentinel ErrExtensionsSwitchedOff{
    "service: las extensiones están apagadas: no se puede migrar el esquema de entidades de la extensión"};

class ExtensionInvoker {
public:
    virtual ~ExtensionInvoker() = default;
    // Runs an exported function once, every host call going to `host`; a
    // failure of the invocation itself throws InvokeError.
    virtual std::string InvokeFn(const Context& ctx, std::string_view extensionId, std::string_view fn,
                                 std::string_view input, extension::Host& host) = 0;
    // The same for a call from inside another extension's invocation: it
    // takes none of the runtime's invocation slots.
    virtual std::string InvokeNested(const Context& ctx, std::string_view extensionId, std::string_view fn,
                                     std::string_view input, extension::Host& host) = 0;
};

// Lifecycle notifications; the administration decides what a failure undoes.
class ExtensionHooks {
public:
    virtual ~ExtensionHooks() = default;
    virtual void OnInstall(const Context& ctx, std::string_view extensionId) = 0;
    virtual void OnUpdate(const Context& ctx, std::string_view extensionId,
                          std::string_view previousVersion) = 0;
    virtual void OnUninstall(const Context& ctx, std::string_view extensionId, bool keepData) = 0;
};

// A refusal or failure of the outbound client: "code: message".
class ExtensionHTTPError : public base::Error {
public:
    ExtensionHTTPError(std::string code, std::string message)
        : base::Error(code + ": " + message), Code(std::move(code)), Message(std::move(message)) {}

    std::string Code;
    std::string Message;
};

struct ExtensionHTTPURL {
    // The URL written back with the normalised host.
    std::string URL;
    // Lower case, without one final dot and without the port.
    std::string Host;
};

struct ExtensionHTTPRequest {
    // The connection pool; no connection ever serves two pools.
    std::string Pool;
    std::string Method;
    std::string URL;
    std::map<std::string, std::string> Headers;
    std::string Body;
    // Zero or less: the client's default.
    std::chrono::milliseconds Timeout{0};
};

struct ExtensionHTTPResponse {
    int Status = 0;
    // Lower-case names; repeated values joined with ", "; never "set-cookie".
    std::map<std::string, std::string> Headers;
    std::string Body;
};

class ExtensionHTTP {
public:
    virtual ~ExtensionHTTP() = default;
    // Throws ExtensionHTTPError.
    virtual ExtensionHTTPURL ParseURL(std::string_view raw) const = 0;
    // Throws ExtensionHTTPError; an HTTP error status is an answer.
    virtual ExtensionHTTPResponse Do(const Context& ctx, const ExtensionHTTPRequest& req) = 0;
};

class ExtensionSources {
public:
    virtual ~ExtensionSources() = default;
    // Refusals throw extension::SourceError.
    virtual void Open(const Context& ctx, std::string_view extensionId, std::string_view name,
                      std::string_view url, const std::map<std::string, std::string>& headers) = 0;
    virtual void Close(const Context& ctx, std::string_view extensionId, std::string_view name) = 0;
    virtual extension::SourceStatus Status(const Context& ctx, std::string_view extensionId,
                                           std::string_view name) = 0;
};

}  // namespace qv::service
