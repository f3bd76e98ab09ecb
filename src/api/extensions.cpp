// Extension management: package preview, install and update from an upload,
// uninstall, enabling, permissions, delivery resume, logs, declared fields,
// stored data, the global switch and the roles that may use an extension.

#include "service/extensions/extensions.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/multipart.hpp"
#include "api/query.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "domain/users.hpp"
#include "extension/manifest_rules.hpp"
#include "extension/package.hpp"
#include "service/roles.hpp"
#include "service/services.hpp"
#include "service/switches.hpp"

namespace qv::api {

namespace {

// The package reader's largest package, and room for the form around it.
constexpr size_t kMaxPackageBytes = 16u << 20;
// With these two sizes a request body may reach 17 MiB. A package of exactly 16 MiB plus its
// boundaries, part headers and text fields still fits, so the form around a package does not count
// against it.
constexpr size_t kFormFraming = 1u << 20;
// Memory limit handed to the form parser. A larger upload spills to a temporary file while it is
// parsed, though readUpload then loads the package whole into a string.
constexpr size_t kFormMemory = 8u << 20;

// Concerns the body as a whole, not the package: 18 MiB of file gets this 413, while a file of 16
// MiB plus one byte passes the form limit and is refused later by the package reader.
const domain::Error ErrPackageTooLarge =
    domain::NewError(413, "package-too-large", "El paquete pesa más de lo que se admite.");
const domain::Error ErrNotMultipart =
    domain::BadRequest("invalid-request", "Sube el paquete como multipart/form-data con el campo «package».");
// Also answers a form with two or more files under «package».
const domain::Error ErrNoPackageFile =
    domain::BadRequest("invalid-request", "Falta el archivo del paquete en el campo «package».");
const domain::Error ErrUnreadablePackage =
    domain::BadRequest("invalid-request", "No se pudo leer el archivo del paquete.");
const domain::Error ErrMissingSha256 = domain::BadRequest("invalid-request", "Falta el campo «sha256».");
const domain::Error ErrBadKeepData =
    domain::BadRequest("invalid-request", "«keepData» debe ser true o false.");
const domain::Error ErrBadFields = domain::BadRequest("invalid-request", "«fields» debe ser keep o delete.");
const domain::Error ErrBadLimit =
    domain::BadRequest("invalid-request", "«limit» debe ser un número entero positivo.");
const domain::Error ErrMissingEnabled = domain::BadRequest("invalid-request", "Falta el campo «enabled».");
const domain::Error ErrMissingGrant = domain::BadRequest("invalid-request", "Faltan «kind» o «granted».");
const domain::Error ErrMissingRoles = domain::BadRequest("missing-data", "Falta la lista de roles.");

// What a handler keeps of a form after its temporary files are gone. `data` owns the package
// bytes; `fields` holds only names that were asked for and came exactly once, so a failed find
// means absent or repeated. std::less<> lets find take a literal without building a string.
struct upload {
    std::string data;
    std::map<std::string, std::string, std::less<>> fields;
};

// The package file and the asked-for text fields of a multipart upload. The
// form's temporary files are gone when this returns, whatever happened.
upload readUpload(Request& r, const std::vector<std::string_view>& names) {
    MultipartOptions options;
    options.maxBody = kMaxPackageBytes + kFormFraming;
    options.maxMemory = kFormMemory;
    // A request without a body reader yields 0 bytes, like a stream at its end, so it goes through
    // the same parsing and errors as an empty body.
    ReadFn read = [&r](char* data, size_t size) -> size_t {
        return r.bodyReader == nullptr ? 0 : r.bodyReader->Read(data, size);
    };
    // Declared outside the try because the pointers in `files` refer to it: it has to live until
    // the package bytes have been copied into `out`.
    MultipartForm form;
    try {
        form = ReadMultipartForm(r.Header("Content-Type"), read, options);
    } catch (const MultipartError& err) {
        // The parser's exception is turned into a domain error here, so callers see only two
        // outcomes of a bad form: 413 for size, 400 for anything else.
        throw err.TooLarge ? ErrPackageTooLarge : ErrNotMultipart;
    }
    std::vector<const MultipartForm::File*> files = form.Files("package");
    // Two packages are refused just as none is, so there is no choice to make about which one the
    // approval or the hash refers to.
    if (files.size() != 1) throw ErrNoPackageFile;
    upload out;
    try {
        // One byte over the largest package lets the package reader refuse it by its size.
        out.data = files[0]->Read(kMaxPackageBytes + 1);
    } catch (const base::Error&) {
        throw ErrUnreadablePackage;
    }
    for (std::string_view name : names) {
        std::vector<std::string> values = form.Values(name);
        // A repeated field is left out rather than resolved to its first or last value: two
        // «sha256» parts make Update answer that the field is missing.
        if (values.size() == 1) out.fields.emplace(std::string(name), std::move(values[0]));
    }
    return out;
}

// "limit": absent or empty is 0 (the service's default); otherwise a decimal
// integer of 0 or more.
int64_t limitParam(const Request& r) {
    std::string text = r.Query("limit");
    if (text.empty()) return 0;
    std::optional<int64_t> n = parseInteger(text);
    // Text that is no integer ("x") and a negative number ("-1") get the same 400; "0" passes and
    // means the same as an absent limit.
    if (!n || *n < 0) throw ErrBadLimit;
    return *n;
}

// Matches these spellings exactly, case included: "True" and "TRUE" pass, "tRUE" and "yes" do not.
// The empty optional keeps unreadable text apart from false, so the caller can refuse it.
std::optional<bool> parseBool(std::string_view s) {
    for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
        if (s == t) return true;
    }
    for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
        if (s == f) return false;
    }
    return std::nullopt;
}

// The uninstall options of the query, in the order they are applied.
std::vector<service::UninstallOption> uninstallOptionsOf(const Request& r) {
    std::vector<service::UninstallOption> out;
    std::string keep = r.Query("keepData");
    if (!keep.empty()) {
        std::optional<bool> on = parseBool(keep);
        if (!on) throw ErrBadKeepData;
        // An absent keepData and keepData=0 end alike, with no option added. For
        // "keepData=1&fields=delete" the result is KeepData followed by DeleteFields.
        if (*on) out.push_back(service::KeepData());
    }
    std::string fields = r.Query("fields");
    if (fields == "delete") {
        out.push_back(service::DeleteFields());
    } else if (!fields.empty() && fields != "keep") {
        // The comparison is exact, so "Delete" is an error and not taken for either choice; a typo
        // must not decide what happens to the fields.
        throw ErrBadFields;
    }
    return out;
}

// Body of both SetEnabled and SetSwitch. The optional tells a missing or null key from false:
// without it, "{}" would read as a request to switch off.
struct enabledBody {
    std::optional<bool> Enabled;
};
QV_JSON_FIELDS(enabledBody, (Enabled, "enabled"))
QV_JSON_DEFINE(enabledBody)

struct permissionBody {
    std::string Kind;
    // May be empty: SetPermission requires only the kind and the grant, and passes the name on to
    // the service as it came.
    std::string Name;
    std::optional<bool> Granted;
};
QV_JSON_FIELDS(permissionBody, (Kind, "kind"), (Name, "name"), (Granted, "granted"))
QV_JSON_DEFINE(permissionBody)

struct resumeBody {
    bool SkipFailed = false;
};
QV_JSON_FIELDS(resumeBody, (SkipFailed, "skipFailed"))
QV_JSON_DEFINE(resumeBody)

struct rolesBody {
    // A missing list is refused, but an empty one is a value of its own and reaches the service,
    // so the two must stay distinguishable.
    std::optional<std::vector<std::string>> RoleIds;
};
QV_JSON_FIELDS(rolesBody, (RoleIds, "roleIds"))
QV_JSON_DEFINE(rolesBody)

struct roleIdsReply {
    std::vector<std::string> RoleIds;
};
QV_JSON_FIELDS(roleIdsReply, (RoleIds, "roleIds"))
QV_JSON_DEFINE(roleIdsReply)

// Refuses a package of another extension than `id` before its version or
// anything else of it is judged; a package that does not parse is left to
// the service, which reports what is wrong with it.
void requirePackageOf(const std::string& data, std::string_view id) {
    // Stays empty when the package does not parse, and then the check below lets the package
    // through to the service.
    std::optional<std::string> packageId;
    try {
        // The id is copied out because the parsed package is a temporary that ends with this
        // statement.
        packageId = extension::ParsePackage(data).Manifest->Id;
    } catch (const std::exception&) {
        // The service reports what is wrong with the package.
    }
    // A package of "acme" sent to "other" ends here with 409, even when its version or hash would
    // be refused as well.
    if (packageId && *packageId != id) {
        throw domain::NewError(
            409, "package-mismatch",
            "El paquete es de la extensión «" + *packageId + "», no de «" + std::string(id) + "».");
    }
}

// Request handlers, one per route. Each reads and checks its own input first, then calls the
// service with the current user where the service takes one, and wraps the result in a reply;
// refusals leave as exceptions. It holds nothing but a reference, so the services must outlive it.
struct ExtensionsAPI {
    service::Services& svc;

    // Dereferenced without a check: the extensions module must exist before the first request
    // arrives.
    service::ExtensionsModule& ext() const { return *svc.Extensions; }

    Response List(Request& r) const { return JSON(200, ext().List(currentUser(r))); }

    // With "id", the package is previewed as an update of that extension.
    Response Preview(Request& r) const {
        upload up = readUpload(r, {"id"});
        // Without an id the service alone judges the package, as it would a new one.
        if (auto it = up.fields.find("id"); it != up.fields.end()) requirePackageOf(up.data, it->second);
        return JSON(200, ext().Preview(up.data, currentUser(r)));
    }

    Response Install(Request& r) const {
        upload up = readUpload(r, {"approval"});
        auto it = up.fields.find("approval");
        if (it == up.fields.end()) throw domain::ErrMissingApproval;
        // Decoded before the service is called, so an approval that is not valid installs nothing.
        domain::ExtensionApproval approval = domain::DecodeExtensionApproval(it->second);
        return JSON(201, ext().Install(up.data, approval, currentUser(r)));
    }

    Response Get(Request& r) const { return JSON(200, ext().Get(r.Param("id"), currentUser(r))); }

    Response GetRoles(Request& r) const {
        return JSON(200, roleIdsReply{svc.Roles->ExtensionRoles(r.Param("id"))});
    }

    Response SetRoles(Request& r) const {
        rolesBody body = decodeJSON<rolesBody>(r);
        if (!body.RoleIds) throw ErrMissingRoles;
        // Replaces nothing when the list is missing, since the check above throws first; the 202
        // reply carries no body.
        svc.Roles->SetExtensionRoles(r.Param("id"), *body.RoleIds);
        return NoContent(202);
    }

    Response Update(Request& r) const {
        upload up = readUpload(r, {"sha256"});
        auto it = up.fields.find("sha256");
        if (it == up.fields.end()) throw ErrMissingSha256;
        // Comes after the form checks and before the service. With a foreign package and a sha256
        // of "x", the reply is the mismatch, as the hash has not been looked at yet.
        requirePackageOf(up.data, r.Param("id"));
        return JSON(200, ext().Update(up.data, it->second, currentUser(r)));
    }

    Response Uninstall(Request& r) const {
        // Both query values are read before the service is called, so a bad one leaves the
        // extension as it was.
        std::vector<service::UninstallOption> options = uninstallOptionsOf(r);
        ext().Uninstall(r.Param("id"), currentUser(r), options);
        return NoContent(204);
    }

    Response SetEnabled(Request& r) const {
        enabledBody body = decodeJSON<enabledBody>(r);
        if (!body.Enabled) throw ErrMissingEnabled;
        return JSON(200, ext().SetEnabled(r.Param("id"), *body.Enabled, currentUser(r)));
    }

    Response SetPermission(Request& r) const {
        permissionBody body = decodeJSON<permissionBody>(r);
        // An absent or null grant is refused rather than read as a withdrawal.
        if (!body.Granted || body.Kind.empty()) throw ErrMissingGrant;
        return JSON(
            200, ext().SetPermission(r.Param("id"), {body.Kind, body.Name}, *body.Granted, currentUser(r)));
    }

    Response Resume(Request& r) const {
        resumeBody body = decodeJSON<resumeBody>(r);
        return JSON(200, ext().ResumeDelivery(r.Param("id"), body.SkipFailed, currentUser(r)));
    }

    Response Sources(Request& r) const { return JSON(200, ext().Sources(r.Param("id"), currentUser(r))); }

    Response Log(Request& r) const {
        int64_t limit = limitParam(r);
        // The kind goes to the service as it came; only the limit is checked here.
        return JSON(200, ext().Log(r.Param("id"), r.Query("kind"), limit, currentUser(r)));
    }

    Response Actions(Request& r) const {
        int64_t limit = limitParam(r);
        return JSON(200, ext().Actions(r.Param("id"), limit, currentUser(r)));
    }

    Response DeclaredFields(Request& r) const {
        return JSON(200, ext().DeclaredFields(r.Param("id"), currentUser(r)));
    }

    Response StorageUsage(Request& r) const {
        return JSON(200, ext().StorageUsage(r.Param("id"), currentUser(r)));
    }

    Response Orphans(Request& r) const { return JSON(200, ext().OrphanStorage(currentUser(r))); }

    Response PurgeOrphan(Request& r) const {
        std::string_view id = r.Param("id");
        // No store is asked about an id no extension could have.
        if (!extension::validExtensionId(id)) throw service::ErrExtensionNotFound;
        // Reached only with a well-formed id: "Not_An_Id" has already ended in a 404
        // extension-not-found.
        ext().PurgeStorage(id, currentUser(r));
        return NoContent(204);
    }

    Response GetSwitch(Request&) const { return JSON(200, svc.Switches->Get()); }

    Response SetSwitch(Request& r) const {
        enabledBody body = decodeJSON<enabledBody>(r);
        if (!body.Enabled) throw ErrMissingEnabled;
        // Same body and same missing-key rule as SetEnabled, but it acts on the global switch, so
        // no id is involved.
        return JSON(200, svc.Switches->Set(*body.Enabled, currentUser(r)));
    }
};

}  // namespace

void registerExtensionsAPI(Server& s, service::Services& services, const RouteGuards& g) {
    // Each route's lambda holds a share of this one object, which keeps it alive after this
    // function returns. The services it refers to are not owned and must last as long as the
    // routes.
    auto h = std::make_shared<ExtensionsAPI>(ExtensionsAPI{services});
    auto ext = g.section({domain::SectionExtensions});
    // Given to the three routes whose handlers call readUpload, which pulls the body from the
    // request's reader. Within this function the name hides the struct `upload`.
    auto upload = StreamedBody();
    auto add = [&](std::string method, std::string path, GuardList guards,
                   Response (ExtensionsAPI::*fn)(Request&) const, BodyPolicy body = {}) {
        s.Add({std::move(method), std::move(path), std::move(guards),
               [h, fn](Request& r) { return ((*h).*fn)(r); }, body});
    };
    add("GET", "/api/extensions", ext, &ExtensionsAPI::List);
    // No POST route takes "/api/extensions/:id", so "preview" cannot be mistaken for an id.
    add("POST", "/api/extensions/preview", ext, &ExtensionsAPI::Preview, upload);
    add("POST", "/api/extensions", ext, &ExtensionsAPI::Install, upload);
    add("GET", "/api/extensions/:id", ext, &ExtensionsAPI::Get);
    add("GET", "/api/extensions/:id/roles", ext, &ExtensionsAPI::GetRoles);
    // The one route here under the administrator guard; reading the same roles needs only the
    // extensions section.
    add("PUT", "/api/extensions/:id/roles", g.admin, &ExtensionsAPI::SetRoles);
    add("PUT", "/api/extensions/:id", ext, &ExtensionsAPI::Update, upload);
    add("DELETE", "/api/extensions/:id", ext, &ExtensionsAPI::Uninstall);
    add("PUT", "/api/extensions/:id/enabled", ext, &ExtensionsAPI::SetEnabled);
    add("PUT", "/api/extensions/:id/permissions", ext, &ExtensionsAPI::SetPermission);
    add("POST", "/api/extensions/:id/resume", ext, &ExtensionsAPI::Resume);
    add("GET", "/api/extensions/:id/sources", ext, &ExtensionsAPI::Sources);
    add("GET", "/api/extensions/:id/log", ext, &ExtensionsAPI::Log);
    add("GET", "/api/extensions/:id/actions", ext, &ExtensionsAPI::Actions);
    add("GET", "/api/extensions/:id/fields", ext, &ExtensionsAPI::DeclaredFields);
    add("GET", "/api/extensions/:id/storage", ext, &ExtensionsAPI::StorageUsage);
    add("GET", "/api/extension-storage/orphans", ext, &ExtensionsAPI::Orphans);
    add("DELETE", "/api/extension-storage/orphans/:id", ext, &ExtensionsAPI::PurgeOrphan);
    add("GET", "/api/extension-switch", ext, &ExtensionsAPI::GetSwitch);
    add("PUT", "/api/extension-switch", ext, &ExtensionsAPI::SetSwitch);
}

}  // namespace qv::api
