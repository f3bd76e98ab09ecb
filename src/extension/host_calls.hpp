#pragma once

// The contract between the server and an extension's WebAssembly module: the
// import modules, the kernel functions of the plug-in ABI, the catalogue of
// host calls with the declarations that enable each group, the lookups from
// an import name back to its host call, the Host interface the running
// module's calls go through, and the import rules of the package check.
// Every table here is constant data, read from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {

inline constexpr std::string_view ModuleKernel = "extism:host/env";
inline constexpr std::string_view ModuleHost = "extism:host/user";
inline constexpr std::string_view ModuleWasi = "wasi_snapshot_preview1";

// The signature every host call is imported with.
inline constexpr std::string_view HostCallSignature = "i64->i64";

struct KernelFunction {
    std::string_view Name;
    // Parameter types joined by ",", "->", result types: "i64,i32->".
    std::string_view Signature;
    std::string_view Group;
};

inline constexpr std::array<KernelFunction, 22> KernelFunctions = {{
    {"alloc", "i64->i64", "memory"},         {"free", "i64->", "memory"},
    {"load_u8", "i64->i32", "memory"},       {"load_u64", "i64->i64", "memory"},
    {"store_u8", "i64,i32->", "memory"},     {"store_u64", "i64,i64->", "memory"},
    {"length", "i64->i64", "memory"},        {"length_unsafe", "i64->i64", "memory"},
    {"input_length", "->i64", "input"},      {"input_load_u8", "i64->i32", "input"},
    {"input_load_u64", "i64->i64", "input"}, {"output_set", "i64,i64->", "output"},
    {"error_set", "i64->", "errors"},        {"config_get", "i64->i64", "configuration"},
    {"var_get", "i64->i64", "variables"},    {"var_set", "i64,i64->", "variables"},
    {"get_log_level", "->i32", "logging"},   {"log_trace", "i64->", "logging"},
    {"log_debug", "i64->", "logging"},       {"log_info", "i64->", "logging"},
    {"log_warn", "i64->", "logging"},        {"log_error", "i64->", "logging"},
}};

// The plug-in ABI's own outbound HTTP: refused (outbound HTTP is http.fetch).
inline constexpr std::array<std::string_view, 3> RefusedKernelFunctions = {"http_request", "http_status_code",
                                                                           "http_headers"};

// The kernel function named `name`, or nullptr.
const KernelFunction* FindKernelFunction(std::string_view name);

// The declaration of the manifest that lets a module import a host call;
// the action host admits each group its own way.
enum class CallGroup : uint8_t {
    Action,    // permissions.actions: a catalogue action
    Storage,   // permissions.storage
    Sources,   // permissions.sources
    Entities,  // entities
    Outbound,  // permissions.hosts
    Emit,      // events.emit
    Call,      // imports of other extensions' functions
};

// Who must be behind a call of an action; each group has its own refusal.
enum class CallerGuard : uint8_t {
    None,
    CostRead,       // costs by provider
    Export,         // reports and exports
    SensitiveRead,  // other sensitive facts of the shop
};

// The largest request of a host call, in bytes: what its action may carry,
// as JSON, with room for escapes and white space. The host refuses a larger
// one unread.
namespace requestBytes {
// A few keys with short texts and at most 200 ids: most reads and small writes.
inline constexpr uint32_t Filters = uint32_t{16} << 10;
// A receipt of 500 lines, 30 custom fields of 500 characters, four conditions
// of 50 values, an event's 64 KiB of data and its 100 users, a source's headers.
inline constexpr uint32_t Lists = uint32_t{256} << 10;
// A product's texts (as much as the shop's own API reads for one), a stored
// value of 256 KiB, a function's input (as large as its output may be),
// eight filters of an entity query.
inline constexpr uint32_t Record = uint32_t{1} << 20;
// An outbound body of 1 MiB written as escaped text or base64, and its headers.
inline constexpr uint32_t Fetch = (uint32_t{2} << 20) + (uint32_t{64} << 10);
// An entity's 40 text fields, or 50 changes of its schema, of 64 KiB each.
inline constexpr uint32_t Entity = uint32_t{8} << 20;
// A storage batch: the extension's whole 8 MiB of storage with its keys.
inline constexpr uint32_t StorageBatch = uint32_t{9} << 20;
// A table as large as the file it makes may be (25 MiB), with JSON's quotes and commas.
inline constexpr uint32_t Table = uint32_t{32} << 20;
}  // namespace requestBytes

// What the server knows of one host call. Only actions carry flags.
struct HostCallInfo {
    std::string_view Name;
    CallGroup Group = CallGroup::Action;
    // Changes the shop: runs in one transaction and is recorded with it.
    bool Write = false;
    // A write that takes an idempotency key.
    bool Keyed = false;
    // A write done as the calling person, whose id also enters its request hash.
    bool AsPerson = false;
    // Needs an administrator's approval when an extension asks for it.
    bool Sensitive = false;
    // May be granted to run with no person behind the call.
    bool Background = false;
    CallerGuard Guard = CallerGuard::None;
    uint32_t MaxRequest = requestBytes::Filters;
};

// Every host call, the catalogue's actions first, in order. Adding an
// action is a row here and a handler in the action host.
// clang-format off
inline constexpr std::array<HostCallInfo, 51> HostCallTable = {{
    {.Name = "providers.list"},
    {.Name = "settings.get"},
    {.Name = "products.list"},
    {.Name = "products.costs.list", .Sensitive = true, .Background = true, .Guard = CallerGuard::CostRead},
    {.Name = "products.upsert", .Write = true, .Keyed = true, .MaxRequest = requestBytes::Record},
    {.Name = "prices.update", .Write = true, .Keyed = true},
    {.Name = "products.archive", .Write = true, .Sensitive = true},
    {.Name = "stock.adjust", .Write = true, .Keyed = true},
    {.Name = "stock.receive", .Write = true, .Keyed = true, .AsPerson = true, .Sensitive = true, .MaxRequest = requestBytes::Lists},
    {.Name = "stock.moves.list"},
    {.Name = "stock.moves.costs.list", .Sensitive = true, .Background = true, .Guard = CallerGuard::SensitiveRead},
    {.Name = "stock.layers.list", .Sensitive = true, .Background = true, .Guard = CallerGuard::SensitiveRead},
    {.Name = "sales.list"},
    {.Name = "sales.get"},
    {.Name = "sales.costs.list", .Sensitive = true, .Background = true, .Guard = CallerGuard::SensitiveRead},
    {.Name = "sales.returns.list"},
    {.Name = "fields.list"},
    {.Name = "fields.get", .Sensitive = true},
    {.Name = "fields.set", .Write = true, .Sensitive = true, .MaxRequest = requestBytes::Lists},
    {.Name = "fields.query", .Sensitive = true, .MaxRequest = requestBytes::Lists},
    {.Name = "customers.list", .Sensitive = true},
    {.Name = "customers.get", .Sensitive = true},
    {.Name = "customers.ledger.list", .Sensitive = true, .Background = true, .Guard = CallerGuard::SensitiveRead},
    {.Name = "cash.movements.create", .Write = true, .Keyed = true, .AsPerson = true, .Sensitive = true},
    {.Name = "cash.movements.delete", .Write = true, .Keyed = true, .AsPerson = true, .Sensitive = true},
    {.Name = "cash.sessions.list", .Sensitive = true, .Background = true, .Guard = CallerGuard::SensitiveRead},
    {.Name = "cash.movements.list", .Sensitive = true, .Background = true, .Guard = CallerGuard::SensitiveRead},
    {.Name = "exports.export", .Sensitive = true, .Guard = CallerGuard::Export},
    {.Name = "exports.table", .Sensitive = true, .Guard = CallerGuard::Export, .MaxRequest = requestBytes::Table},
    {.Name = "storage.get", .Group = CallGroup::Storage},
    {.Name = "storage.set", .Group = CallGroup::Storage, .MaxRequest = requestBytes::Record},
    {.Name = "storage.delete", .Group = CallGroup::Storage},
    {.Name = "storage.list", .Group = CallGroup::Storage},
    {.Name = "storage.batch", .Group = CallGroup::Storage, .MaxRequest = requestBytes::StorageBatch},
    {.Name = "sources.open", .Group = CallGroup::Sources, .MaxRequest = requestBytes::Lists},
    {.Name = "sources.close", .Group = CallGroup::Sources},
    {.Name = "sources.status", .Group = CallGroup::Sources},
    {.Name = "entity.structure", .Group = CallGroup::Entities},
    {.Name = "entity.register", .Group = CallGroup::Entities, .MaxRequest = requestBytes::Entity},
    {.Name = "entity.update", .Group = CallGroup::Entities, .MaxRequest = requestBytes::Entity},
    {.Name = "entity.unregister", .Group = CallGroup::Entities},
    {.Name = "records.get", .Group = CallGroup::Entities},
    {.Name = "records.insert", .Group = CallGroup::Entities, .MaxRequest = requestBytes::Entity},
    {.Name = "records.update", .Group = CallGroup::Entities, .MaxRequest = requestBytes::Entity},
    {.Name = "records.delete", .Group = CallGroup::Entities},
    {.Name = "records.list", .Group = CallGroup::Entities, .MaxRequest = requestBytes::Record},
    {.Name = "records.count", .Group = CallGroup::Entities, .MaxRequest = requestBytes::Record},
    {.Name = "http.fetch", .Group = CallGroup::Outbound, .MaxRequest = requestBytes::Fetch},
    {.Name = "identity.get", .Group = CallGroup::Outbound},
    {.Name = "events.emit", .Group = CallGroup::Emit, .MaxRequest = requestBytes::Lists},
    {.Name = "extension.call", .Group = CallGroup::Call, .MaxRequest = requestBytes::Record},
}};
// clang-format on

inline constexpr std::string_view EmitCall = "events.emit";
inline constexpr std::string_view ExtensionCall = "extension.call";

// The host call named `name`, or nullptr.
const HostCallInfo* FindHostCall(std::string_view name);

// The most the host holds while it reads `request`, a request within its
// call's MaxRequest: copies of its texts and what the JSON layer's readers
// make of each of its tokens and objects.
uint64_t RequestHoldBytes(std::string_view request);

// Whether `name` is an action of the catalogue.
bool IsAction(std::string_view name);
// Whether `name` is an action that may be granted to run in the background.
bool IsBackgroundRead(std::string_view name);

// The import name of a host call: its dotted name with every "." as "_".
std::string ImportNameOf(std::string_view dotted);

// Import name -> dotted host call. The import name is compared with each
// dotted name whose "." are read as "_"; nothing is ever mapped back by
// turning "_" into ".".
std::optional<std::string_view> HostCallOfFunction(std::string_view importName);
// The same, only for a host call of `group`.
std::optional<std::string_view> HostCallOfFunction(CallGroup group, std::string_view importName);
std::optional<std::string_view> ActionOfHostFunction(std::string_view importName);
std::optional<std::string_view> StorageCallOfHostFunction(std::string_view importName);
std::optional<std::string_view> SourcesCallOfHostFunction(std::string_view importName);
std::optional<std::string_view> EntityCallOfHostFunction(std::string_view importName);

// Where a running module's host calls reach the server. `Call` runs on the
// invocation's thread with its context; an error ends the invocation.
class Host {
public:
    virtual ~Host() = default;
    virtual std::string Call(const Context& ctx, std::string_view name, std::string_view request) = 0;
};

// ---- imports of a module --------------------------------------------------

// The kind of an import as its descriptor byte gives it.
enum class ImportKind : uint8_t { Function = 0, Table = 1, Memory = 2, Global = 3, Tag = 4 };

// "una función", "una tabla", "una memoria", "un global", "un tag", or
// "algo de tipo %d" for any other value.
std::string ImportKindText(ImportKind kind);

struct Import {
    std::string Module;
    std::string Name;
    ImportKind Kind = ImportKind::Function;

    bool operator==(const Import&) const = default;
};

// The texts of the import rules, for the package check below and the
// runner's check of a module: one wording wherever an import is refused. The
// first %s is the import as "module.name".
namespace importText {
inline constexpr std::string_view KernelHTTP =
    "el módulo importa «%s»: las solicitudes HTTP de Extism no están disponibles";
inline constexpr std::string_view KernelUnknown = "el módulo importa «%s», que no es una función permitida";
inline constexpr std::string_view HostUnknown = "el módulo importa «%s», que no es una función del software";
inline constexpr std::string_view NoHosts =
    "el módulo importa «%s» y el manifest no declara ningún host en permissions.hosts";
inline constexpr std::string_view NoExtensionImports =
    "el módulo importa «%s» y el manifest no declara ningún import de otra extensión";
inline constexpr std::string_view NoEmit =
    "el módulo importa «%s» y el manifest no declara ningún evento en events.emit";
inline constexpr std::string_view NoStorage =
    "el módulo importa «%s» y el manifest no declara permissions.storage";
inline constexpr std::string_view NoEntities =
    "el módulo importa «%s» y el manifest no declara ninguna entidad en entities";
inline constexpr std::string_view NoSources =
    "el módulo importa «%s» y el manifest no declara ninguna fuente en permissions.sources";
// The second %s is the action.
inline constexpr std::string_view NoAction =
    "el módulo importa «%s» y el manifest no declara la acción «%s» en permissions.actions";
// The second %s is the namespace.
inline constexpr std::string_view ModuleNotAllowed =
    "el módulo importa «%s»: el namespace «%s» no está permitido";
}  // namespace importText

// The import rules: a start section, then every import in order, each judged
// once against the manifest's declarations; issues at "plugin.wasm".
void checkImports(const Manifest& manifest, std::span<const Import> imports, bool hasStart,
                  IssueList& issues);

}  // namespace qv::extension
