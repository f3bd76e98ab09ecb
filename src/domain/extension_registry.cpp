/*
 * Supplies the texts, errors and approval parsing used when an administrator reviews an extension,
 * plus the JSON definitions of the registry records. An approval is either decoded whole or
 * refused with one shared error. The error for an unknown permission takes its wording from the
 * label function, so both name a permission alike.
 */
#include "domain/extension_registry.hpp"

#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/action_payloads.hpp"

namespace qv::domain {

// The extern declarations in the header give these two external linkage; a const at namespace
// scope is otherwise local to its file.
const Error ErrMissingApproval = BadRequest("invalid-request", "Falta el campo «approval».");
const Error ErrInvalidApproval = BadRequest("invalid-request", "El campo «approval» no es válido.");

std::string ExtensionPermissionLabel(std::string_view kind, std::string_view name) {
    std::string label(kind);
    if (!name.empty()) {
        label += ':';
        label += name;
    }
    return label;
}

std::string_view ExtensionFieldChangeHeading(std::string_view change) {
    if (change == FieldChangeCreate) return "Creados";
    if (change == FieldChangeLink) return "Vinculados de nuevo";
    if (change == FieldChangeUpdate) return "Actualizados";
    if (change == FieldChangeConvert) return "Convertidos";
    if (change == FieldChangeArchive) return "Archivados";
    return {};
}

ExtensionApproval DecodeExtensionApproval(std::string_view text) {
    base::json::DecodeOptions options = base::json::Strict;
    options.ignoreTrailing = true;
    options.maxDepth = ExtensionJsonMaxDepth;
    // A bare null would read as an empty approval; it is not one.
    std::string_view trimmed = base::TrimSpace(text);
    // The empty test must come first, since front() on an empty view is undefined. Text made only
    // of spaces also ends here.
    if (trimmed.empty() || trimmed.front() != '{') throw ErrInvalidApproval;
    try {
        return base::json::Decode<ExtensionApproval>(trimmed, options);
    } catch (const base::json::Error&) {
        // Every way of not being this record reads the same to the administrator.
        throw ErrInvalidApproval;
    }
}

// The message uses the joined label, while the details keep kind and name apart, so for "storage"
// the name detail is present but empty.
Error UnknownPermissionError(const ExtensionPermissionRef& ref) {
    return BadRequest("unknown-permission",
                      base::Format("El permiso %s no está entre los que pide la extensión.",
                                   ExtensionPermissionLabel(ref.Kind, ref.Name)))
        .With("kind", ref.Kind)
        .With("name", ref.Name);
}

// Each record given QV_JSON_FIELDS in the header has its line here.
QV_JSON_DEFINE(ExtensionPermission)
QV_JSON_DEFINE(ExtensionPermissionRef)
QV_JSON_DEFINE(Extension)
QV_JSON_DEFINE(ExtensionRef)
QV_JSON_DEFINE(ExtensionSwitch)
QV_JSON_DEFINE(ExtensionSalePermissions)
QV_JSON_DEFINE(ExtensionPreviewPermission)
QV_JSON_DEFINE(ExtensionFieldFrom)
QV_JSON_DEFINE(ExtensionFieldRef)
QV_JSON_DEFINE(ExtensionPreviewField)
QV_JSON_DEFINE(ExtensionPreview)
QV_JSON_DEFINE(ExtensionApproval)
QV_JSON_DEFINE(ExtensionDeclaredField)
QV_JSON_DEFINE(ExtensionDeclaredFields)
QV_JSON_DEFINE(ExtensionStorageUsage)
QV_JSON_DEFINE(ExtensionOrphanStorage)
QV_JSON_DEFINE(ExtensionRestoreItem)
QV_JSON_DEFINE(ExtensionRestoreEntityDB)
QV_JSON_DEFINE(ExtensionRestoreReport)

}  // namespace qv::domain
