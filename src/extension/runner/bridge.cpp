// The host-call bridge: the functions of "extism:host/user" that hand a
// running module's requests to the invocation's host.

#include <exception>
#include <set>

#include "base/format.hpp"
#include "extension/runner/invoke.hpp"

namespace qv::extension::runner {

namespace {

// The host's call, with anything it throws that is not an error of ours
// (a fault) turned into one, so it never reaches the module or the engine.
std::string callHost(Host& host, const Context& ctx, std::string_view name, std::string_view request) {
    try {
        return host.Call(ctx, name, request);
    } catch (const base::Error&) {
        throw;
    } catch (const std::exception& e) {
        throw base::Errorf("pánico en el host de acciones: %v", std::string(e.what()));
    } catch (...) {
        throw base::Errorf("pánico en el host de acciones: %v", "excepción desconocida");
    }
}

uint64_t hostCall(const std::string& name, uint32_t maxRequest, PluginCall& call, uint64_t arg) {
    invocation* inv = invocationOf(call);
    if (inv == nullptr || inv->host == nullptr)
        throw base::Error("runner: llamada al host fuera de una invocación");
    if (inv->calls.fetch_add(1) + 1 > inv->maxCalls) {
        inv->abort(
            Error(ErrKind::HostLimit,
                  base::Format("la extensión pidió más de %d acciones en una invocación", inv->maxCalls)));
    }
    // Past the invocation's time the host does no more work for it.
    call.Setup().ctx.ThrowIfDone();
    // The host reads the request where the module left it, uncopied: nothing
    // changes the kernel's memory until the host has answered.
    std::string_view request;
    try {
        request = call.Block(arg);
    } catch (const std::exception& e) {
        inv->abort(Error(ErrKind::Host, base::Format("no se pudo leer la carga de la acción %s: %v", name, e),
                         std::current_exception()));
    }
    // What the host holds reading a request counts until it answers; one
    // past its call's limit it refuses unread.
    Reservation held;
    if (memoryBudget* budget = call.Setup().budget; budget != nullptr && request.size() <= maxRequest) {
        held = budget->TryReserve(RequestHoldBytes(request));
        if (!held) inv->abort(Error(ErrKind::Guest, std::string(kOutOfMemory)));
    }
    std::string response;
    try {
        response = callHost(*inv->host, call.Setup().ctx, name, request);
    } catch (const std::exception& e) {
        // Cut short by the end of the invocation, which then ends as timed out or cancelled.
        call.Setup().ctx.ThrowIfDone();
        inv->abort(
            Error(ErrKind::Host, base::Format("falló la acción %s: %v", name, e), std::current_exception()));
    }
    if (response.size() > static_cast<size_t>(inv->maxResponse)) {
        inv->abort(
            Error(ErrKind::Host, base::Format("la respuesta de la acción %s pesa %d bytes; el máximo es %d",
                                              name, response.size(), inv->maxResponse)));
    }
    // The answer then counts until the kernel's memory holds it.
    if (held && response.size() > held.Bytes()) held.ForceGrow(response.size() - held.Bytes());
    if (held) held.Shrink(held.Bytes() - response.size());
    try {
        return call.NewBlock(response);
    } catch (const std::exception& e) {
        inv->abort(Error(ErrKind::Host,
                         base::Format("no se pudo escribir la respuesta de la acción %s: %v", name, e),
                         std::current_exception()));
    }
}

}  // namespace

std::vector<UserFunc> hostFunctions(const std::vector<std::string>& hostCalls) {
    std::vector<UserFunc> out;
    std::set<std::string, std::less<>> seen;
    for (const std::string& dotted : hostCalls) {
        std::string importName = ImportNameOf(dotted);
        if (!HostCallOfFunction(importName) || !seen.insert(importName).second) continue;
        const uint32_t maxRequest = FindHostCall(*HostCallOfFunction(importName))->MaxRequest;
        out.push_back(UserFunc{std::move(importName), [dotted, maxRequest](PluginCall& call, uint64_t arg) {
                                   return hostCall(dotted, maxRequest, call, arg);
                               }});
    }
    return out;
}

}  // namespace qv::extension::runner
