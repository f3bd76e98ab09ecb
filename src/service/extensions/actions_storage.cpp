// The key-value storage of extensions: five calls over a private store of
// compact JSON values with revisions, each writing call one transaction
// (a savepoint inside a lifecycle hook's transaction) under a quota of keys
// and bytes.

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "domain/action_payloads.hpp"
#include "domain/extension_registry.hpp"
#include "extension/package.hpp"
#include "service/errors.hpp"
#include "service/extensions/action_host.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"

namespace qv::service {

// Outcome of one operation, filled by applyStorage: a set gives a revision, and a delete tells
// whether the key was there.
QV_JSON_DEFINE(storageResult)

struct storageKeyRequest {
    std::string Key;
};
QV_JSON_FIELDS(storageKeyRequest, (Key, "key"))
QV_JSON_DEFINE(storageKeyRequest)

struct storageSetRequest {
    std::string Key;
    // Kept as undecoded JSON text, since the store doesn't care about its shape; compactValue
    // validates it.
    base::json::Raw Value;
    // Three meanings: unset writes without a check, 0 demands that the key doesn't exist yet, and
    // 1 or more demands exactly that revision.
    std::optional<int64_t> IfRev;
};
QV_JSON_FIELDS(storageSetRequest, (Key, "key"), (Value, "value"), (IfRev, "ifRev"))
QV_JSON_DEFINE(storageSetRequest)

struct storageDeleteRequest {
    std::string Key;
    // Unlike in a set, 0 is refused here, because deleting a key that must not exist makes no
    // sense.
    std::optional<int64_t> IfRev;
};
QV_JSON_FIELDS(storageDeleteRequest, (Key, "key"), (IfRev, "ifRev"))
QV_JSON_DEFINE(storageDeleteRequest)

struct storageListRequest {
    std::string Prefix;
    // The last key already seen; the listing goes on after it, so the Next of one answer is passed
    // back here for the following page.
    std::string After;
    // Zero or less means the default of 100, and more than 500 is lowered to 500 without an error.
    int64_t Limit = 0;
};
QV_JSON_FIELDS(storageListRequest, (Prefix, "prefix"), (After, "after"), (Limit, "limit"))
QV_JSON_DEFINE(storageListRequest)

struct storageBatchOp {
    std::string Op;
    std::string Key;
    base::json::Raw Value;
    std::optional<int64_t> IfRev;
};
QV_JSON_FIELDS(storageBatchOp, (Op, "op"), (Key, "key"), (Value, "value"), (IfRev, "ifRev"))
QV_JSON_DEFINE(storageBatchOp)

struct storageBatchRequest {
    std::vector<storageBatchOp> Ops;
};
QV_JSON_FIELDS(storageBatchRequest, (Ops, "ops"))
QV_JSON_DEFINE(storageBatchRequest)

struct storageGetAnswer {
    bool Ok = true;
    bool Found = false;
    // Value and Rev stay empty and are left out of the answer when the key isn't found.
    base::json::Raw Value;
    std::optional<int64_t> Rev;
};
QV_JSON_FIELDS(storageGetAnswer, (Ok, "ok"), (Found, "found"), (Value, "value", OmitEmpty),
               (Rev, "rev", OmitEmpty))
QV_JSON_DEFINE(storageGetAnswer)

struct storageSetAnswer {
    bool Ok = true;
    int64_t Rev = 0;
};
QV_JSON_FIELDS(storageSetAnswer, (Ok, "ok"), (Rev, "rev"))
QV_JSON_DEFINE(storageSetAnswer)

struct storageDeleteAnswer {
    bool Ok = true;
    bool Deleted = false;
};
QV_JSON_FIELDS(storageDeleteAnswer, (Ok, "ok"), (Deleted, "deleted"))
QV_JSON_DEFINE(storageDeleteAnswer)

// One element of a listing.
struct storageEntry {
    std::string Key;
    base::json::Raw Value;
    int64_t Rev = 0;
};
QV_JSON_FIELDS(storageEntry, (Key, "key"), (Value, "value"), (Rev, "rev"))
QV_JSON_DEFINE(storageEntry)

struct storageListAnswer {
    bool Ok = true;
    std::vector<storageEntry> Data;
    // Set only when more entries follow; unset means the listing is complete.
    std::optional<std::string> Next;
};
QV_JSON_FIELDS(storageListAnswer, (Ok, "ok"), (Data, "data"), (Next, "next"))
QV_JSON_DEFINE(storageListAnswer)

struct storageBatchAnswer {
    bool Ok = true;
    // One result for each operation, in the order of the request, so the extension can match them
    // by position.
    std::vector<storageResult> Results;
};
QV_JSON_FIELDS(storageBatchAnswer, (Ok, "ok"), (Results, "results"))
QV_JSON_DEFINE(storageBatchAnswer)

namespace {

constexpr size_t kMaxKeyChars = 256;
// Applies to the compact form, so spaces and line breaks between JSON tokens don't count towards
// it.
constexpr size_t kMaxValueBytes = 262144;
constexpr size_t kMaxBatchOps = 100;
constexpr int64_t kListDefault = 100;
constexpr int64_t kListMax = 500;

const domain::Error ErrStorageKey = domain::BadRequest(
    "invalid-request",
    "La clave admite de 1 a 256 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos, "
    "diagonal y guion.");
const domain::Error ErrStorageListArgs = domain::BadRequest(
    "invalid-request",
    "«prefix» y «after» admiten hasta 256 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, "
    "dos puntos, diagonal y guion.");
const domain::Error ErrStorageNoValue = domain::BadRequest("invalid-request", "Falta el campo «value».");
const domain::Error ErrStorageValueNotJSON =
    domain::BadRequest("invalid-request", "El campo «value» no es JSON válido.");
const domain::Error ErrStorageNegativeRev =
    domain::BadRequest("invalid-request", "«ifRev» no puede ser negativo.");
const domain::Error ErrStorageDeleteRev =
    domain::BadRequest("invalid-request", "«ifRev» en un borrado debe ser una revisión (1 o más).");
const domain::Error ErrStorageBadOp =
    domain::BadRequest("invalid-request", "«op» debe ser «set» o «delete».");
const domain::Error ErrStorageDeleteValue =
    domain::BadRequest("invalid-request", "Un borrado no lleva «value».");

constexpr std::string_view kReadFailed = "No se pudo leer el almacén.";
constexpr std::string_view kWriteFailed = "No se pudo escribir en el almacén.";

// A text of the storage alphabet (A-Z, a-z, 0-9 and . _ : / -) of min to 256 characters.
bool storageText(std::string_view s, size_t min) {
    // Counts bytes, which equals characters here because a text with anything outside the ASCII
    // set below is refused anyway.
    if (s.size() < min || s.size() > kMaxKeyChars) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == ':' || c == '/' || c == '-';
    });
}

bool blank(std::string_view s) {
    // The four characters JSON allows as whitespace. An empty text is blank too, which is how a
    // missing "value" is recognised.
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The value in its stored form: compact JSON of at most 262,144 bytes.
std::string compactValue(const base::json::Raw& raw) {
    // Tested before compacting, so that a missing value gets its own message and isn't reported as
    // malformed JSON.
    if (blank(raw.text)) throw ErrStorageNoValue;
    std::string compact;
    try {
        compact = base::json::Compact(raw.text);
    } catch (const base::json::Error&) {
        throw ErrStorageValueNotJSON;
    }
    if (compact.size() > kMaxValueBytes) {
        throw domain::BadRequest("value-too-large", base::Format("El valor pesa %d bytes; el máximo es %d.",
                                                                 static_cast<int64_t>(compact.size()),
                                                                 static_cast<int64_t>(kMaxValueBytes)));
    }
    return compact;
}

// The revision test of the operation at `pos` among `count`.
std::optional<domain::Error> revMismatch(size_t pos, size_t count, std::string_view key, int64_t ifRev,
                                         const std::optional<store::StorageItem>& entry) {
    std::string message;
    // Create-only: an absent key passes, while an existing one is refused with its current
    // revision, so the extension learns what it collided with.
    if (ifRev == 0) {
        if (!entry) return std::nullopt;
        message = base::Format("La clave «%s» ya existe (revisión %d) y se pidió crearla.", key, entry->Rev);
    } else if (!entry) {
        message = base::Format("La clave «%s» no existe y se esperaba la revisión %d.", key, ifRev);
    } else if (entry->Rev != ifRev) {
        message =
            base::Format("La clave «%s» tiene la revisión %d y se esperaba la %d.", key, entry->Rev, ifRev);
    } else {
        return std::nullopt;
    }
    // The position, counted from 0, is named only when there are at least two operations; a single
    // set or delete would gain nothing from "Operación 0".
    if (count >= 2) message = base::Format("Operación %d: %s", static_cast<int64_t>(pos), message);
    return domain::NewError(409, "rev-mismatch", std::move(message));
}

// A stored value as answers write it: "<", ">" and "&" escaped as everything the host writes.
base::json::Raw answerValue(std::string_view stored) {
    return base::json::Raw{base::json::Compact(stored, true)};
}

}  // namespace

actionHost::handlerList actionHost::storageHandlers() {
    // These use .read instead of .own: the methods are run by callStorage, which checks the
    // permission and turns their exceptions into answers.
    return {
        {"storage.get", {.read = &actionHost::storageGet}},
        {"storage.set", {.read = &actionHost::storageSet}},
        {"storage.delete", {.read = &actionHost::storageDelete}},
        {"storage.list", {.read = &actionHost::storageList}},
        {"storage.batch", {.read = &actionHost::storageBatch}},
    };
}

std::string actionHost::callStorage(const Context& ctx, const extension::HostCallInfo& call, const handler& h,
                                    std::string_view request) {
    const std::string_view name = call.Name;
    // The one permission check for all five calls. The storage methods don't repeat it, so they
    // must be reached through here.
    const checked c = authorize(ctx, domain::PermissionKindStorage, "");
    if (c.refusal) return rejection(*c.refusal);
    try {
        // The storage methods throw domain errors freely, and this try decides their fate.
        return (this->*h.read)(ctx, c.ext, request);
    } catch (const domain::Error& e) {
        // Errors below 500, such as a bad key, a revision mismatch or a full quota, are answers
        // for the extension. From 500 up, including the 507 of requireDiskRoom, they go on to the
        // caller as failures.
        if (e.Status >= 500) throw;
        return rejection(e);
    } catch (const base::json::Error& e) {
        throw base::Errorf("service: serializar la respuesta de %s: %w", name, base::Capture(e));
    }
}

std::string actionHost::storageGet(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<storageKeyRequest>(request);
    if (!storageText(req.Key, 1)) throw ErrStorageKey;
    storageGetAnswer out;
    // A missing key is an ordinary answer with found=false: ErrNotFound leaves out at its
    // defaults. Any other exception becomes an internal error with the generic read message.
    try {
        const store::StorageItem item = sharedData().Storage()->Get(ctx, ext_, req.Key);
        out.Found = true;
        out.Value = answerValue(item.Value);
        out.Rev = item.Rev;
    } catch (...) {
        if (!base::Is(std::current_exception(), store::ErrNotFound)) {
            throw internalError(kReadFailed, std::current_exception());
        }
    }
    return base::json::Marshal(out);
}

std::string actionHost::storageSet(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<storageSetRequest>(request);
    if (!storageText(req.Key, 1)) throw ErrStorageKey;
    storageOp op;
    op.key = req.Key;
    // The value is validated and sized here, before applyStorage opens a transaction.
    op.value = compactValue(req.Value);
    if (req.IfRev && *req.IfRev < 0) throw ErrStorageNegativeRev;
    op.ifRev = req.IfRev;
    storageSetAnswer out;
    // front() is valid because applyStorage returns one result for each operation, and for a set
    // that result holds the new revision.
    out.Rev = applyStorage(ctx, {op}).front().rev.value_or(0);
    return base::json::Marshal(out);
}

std::string actionHost::storageDelete(const Context& ctx, const domain::Extension&,
                                      std::string_view request) {
    const auto req = domain::DecodeActionPayload<storageDeleteRequest>(request);
    if (!storageText(req.Key, 1)) throw ErrStorageKey;
    if (req.IfRev && *req.IfRev < 0) throw ErrStorageNegativeRev;
    if (req.IfRev && *req.IfRev == 0) throw ErrStorageDeleteRev;
    storageOp op;
    op.del = true;
    op.key = req.Key;
    op.ifRev = req.IfRev;
    storageDeleteAnswer out;
    // Deleting an absent key without ifRev succeeds with deleted=false; with ifRev it is a
    // revision mismatch.
    out.Deleted = applyStorage(ctx, {op}).front().deleted.value_or(false);
    return base::json::Marshal(out);
}

std::string actionHost::storageList(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<storageListRequest>(request);
    // A minimum of 0 lets both be empty, which lists from the first key without a filter.
    if (!storageText(req.Prefix, 0) || !storageText(req.After, 0)) throw ErrStorageListArgs;
    const int64_t limit = req.Limit <= 0 ? kListDefault : std::min(req.Limit, kListMax);
    std::vector<store::StorageItem> items;
    try {
        // One item more than wanted is requested, to learn whether another page exists without a
        // second query: for a limit of 100, 101 are asked for.
        items = sharedData().Storage()->List(ctx, ext_, req.Prefix, req.After, limit + 1);
    } catch (...) {
        throw internalError(kReadFailed, std::current_exception());
    }
    storageListAnswer out;
    const bool more = static_cast<int64_t>(items.size()) > limit;
    // The extra item served only as a sign and is cut off; it comes again as the first one of the
    // next page.
    if (more) items.resize(static_cast<size_t>(limit));
    out.Data.reserve(items.size());
    for (const store::StorageItem& item : items)
        out.Data.push_back({item.Key, answerValue(item.Value), item.Rev});
    // back() can't fail here: more implies that exactly limit items are left, and limit is at
    // least 1.
    if (more) out.Next = out.Data.back().Key;
    return base::json::Marshal(out);
}

std::string actionHost::storageBatch(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<storageBatchRequest>(request);
    if (req.Ops.empty() || req.Ops.size() > kMaxBatchOps) {
        throw domain::BadRequest("invalid-request", base::Format("«ops» debe tener de 1 a %d operaciones.",
                                                                 static_cast<int64_t>(kMaxBatchOps)));
    }
    std::vector<storageOp> ops;
    ops.reserve(req.Ops.size());
    // Every operation is checked before the first one is applied, so a malformed one at the end of
    // the list costs no transaction.
    for (size_t i = 0; i < req.Ops.size(); ++i) {
        const storageBatchOp& in = req.Ops[i];
        // Puts the operation's position, from 0, before the message and keeps status and code.
        // Unlike in revMismatch, the position is named even in a batch of one.
        const auto fail = [i](const domain::Error& e) {
            return domain::NewError(e.Status, e.Code,
                                    base::Format("Operación %d: %s", static_cast<int64_t>(i), e.Message));
        };
        if (!storageText(in.Key, 1)) throw fail(ErrStorageKey);
        storageOp op;
        op.key = in.Key;
        op.ifRev = in.IfRev;
        if (in.Op == "set") {
            try {
                op.value = compactValue(in.Value);
            } catch (const domain::Error& e) {
                // Caught just to add the position; a value that is missing, malformed or too large
                // keeps its own code.
                throw fail(e);
            }
            if (in.IfRev && *in.IfRev < 0) throw fail(ErrStorageNegativeRev);
        } else if (in.Op == "delete") {
            op.del = true;
            // A delete that carries a value is more likely a mistaken "op" than a wish to delete,
            // so it is refused instead of dropping the value.
            if (!blank(in.Value.text)) throw fail(ErrStorageDeleteValue);
            if (in.IfRev && *in.IfRev < 0) throw fail(ErrStorageNegativeRev);
            if (in.IfRev && *in.IfRev == 0) throw fail(ErrStorageDeleteRev);
        } else {
            throw fail(ErrStorageBadOp);
        }
        ops.push_back(std::move(op));
    }
    storageBatchAnswer out;
    out.Results = applyStorage(ctx, ops);
    return base::json::Marshal(out);
}

// Reads the whole store of one extension page by page, past the limits that storage.list puts on
// an extension. applyStorage uses it for the copy it keeps in hookStorage_.
std::vector<store::StorageItem> allStorage(const Context& ctx, store::ExtensionData& data,
                                           std::string_view extensionId) {
    constexpr int64_t kPage = 1000;
    std::vector<store::StorageItem> out;
    std::unique_ptr<store::ExtensionStorageRepo> repo = data.Storage();
    for (;;) {
        // Each page starts after the last key collected so far; this relies on List returning keys
        // in order and leaving out the start key itself.
        std::vector<store::StorageItem> page =
            repo->List(ctx, extensionId, "", out.empty() ? "" : out.back().Key, kPage);
        out.insert(out.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        // A page that isn't full is the last one. With exactly 2000 entries a third, empty page is
        // read to find that out. Moving the items out above doesn't change page.size().
        if (static_cast<int64_t>(page.size()) < kPage) return out;
    }
}

void actionHost::requireDiskRoom() const {
    const base::DiskRoom* disk = a_.disk_.get();
    // Without a disk monitor there is nothing to measure, and writing is allowed.
    if (disk == nullptr || !disk->Low()) return;
    // Status 507 makes callStorage pass this on as a failure instead of answering the extension
    // with it.
    throw domain::NewError(
        507, "disk-space-low",
        base::Format(
            "Quedan %s libres en el disco y se reservan %s para las ventas y los datos de la tienda: las "
            "extensiones no guardan datos hasta que se libere espacio.",
            extension::formatBytes(std::max<int64_t>(disk->Free(), 0)),
            extension::formatBytes(disk->Floor())));
}

// The single write path behind set, delete and batch. Operations run in order in one transaction,
// and any exception undoes them all, so callers get either a result for each operation or none.
// The operations must already be validated: keys, values and the sign of ifRev aren't checked
// again here.
std::vector<storageResult> actionHost::applyStorage(const Context& ctx, const std::vector<storageOp>& ops) {
    // Deletions only free space.
    if (std::any_of(ops.begin(), ops.end(), [](const storageOp& op) { return !op.del; })) requireDiskRoom();
    std::vector<storageResult> results;
    try {
        // When hookStorage_ is set, the store is copied once, before the first write, so the copy
        // shows the state before any of these writes. A later call must not replace it, as it
        // would then contain changes already made.
        if (hookStorage_ != nullptr && !hookStorage_->taken) {
            hookStorage_->items = allStorage(ctx, sharedData(), ext_);
            // Set after the read, so that a failed copy is tried again on the next call and not
            // taken for an empty store.
            hookStorage_->taken = true;
        }
        // A refused call never leaves half of itself behind.
        sharedData().WithTx(ctx, [&](store::ExtensionData& tx) {
            // The list lives outside the transaction body, so it is emptied at the start; should
            // the body run again, results wouldn't pile up.
            results.clear();
            std::unique_ptr<store::ExtensionStorageRepo> repo = tx.Storage();
            // The usage before the first operation is kept unchanged, because the quota test below
            // compares the final totals with it.
            const store::StorageUsage start = repo->Usage(ctx, ext_);
            // One time for the whole call, so all entries written by a batch carry the same
            // moment.
            const int64_t now = a_.clock_.Now();
            int64_t keys = start.Keys;
            int64_t bytes = start.Bytes;
            for (size_t i = 0; i < ops.size(); ++i) {
                const storageOp& op = ops[i];
                const int64_t keyBytes = static_cast<int64_t>(op.key.size());
                std::optional<store::StorageItem> entry;
                try {
                    // Read through the transaction's own repo, so an operation sees what earlier
                    // ones in the batch did: after a set of "a", a second set of "a" with ifRev 0
                    // is refused.
                    entry = repo->Get(ctx, ext_, op.key);
                } catch (const base::Error& e) {
                    if (!base::Is(e, store::ErrNotFound)) throw;
                }
                // Compared before anything is written for this operation; a mismatch throws out of
                // the transaction and takes the earlier operations with it.
                if (op.ifRev) {
                    if (std::optional<domain::Error> refusal =
                            revMismatch(i, ops.size(), op.key, *op.ifRev, entry)) {
                        throw *refusal;
                    }
                }
                storageResult r;
                if (op.del) {
                    if (entry) {
                        repo->Delete(ctx, ext_, op.key);
                        keys -= 1;
                        // An entry weighs its value plus its key. Removing key "a:1" with value
                        // "{}" frees 2 + 3 = 5 bytes.
                        bytes -= static_cast<int64_t>(entry->Value.size()) + keyBytes;
                    }
                    r.deleted = entry.has_value();
                } else {
                    r.rev = repo->Put(ctx, ext_, op.key, op.value, now);
                    if (entry) {
                        // An overwrite first takes off the old weight, and the new one is added
                        // below. Replacing a 10-byte value by one of 4 under a 3-byte key gives
                        // -13 + 7 = -6 bytes, and the key count stays.
                        bytes -= static_cast<int64_t>(entry->Value.size()) + keyBytes;
                    } else {
                        keys += 1;
                    }
                    bytes += static_cast<int64_t>(op.value.size()) + keyBytes;
                }
                results.push_back(r);
            }
            // A store already over its quota may still shrink or stay.
            if ((keys > domain::ExtensionQuotaKeys && keys > start.Keys) ||
                (bytes > domain::ExtensionQuotaBytes && bytes > start.Bytes)) {
                // Tested once after all operations, so only the end state counts: a batch may go
                // over the quota midway if its deletes make up for it. Throwing here rolls
                // everything back.
                throw domain::NewError(
                    409, "quota-exceeded",
                    base::Format(
                        "El almacén de la extensión pasaría de su cuota (%d claves y %d bytes de %d claves "
                        "y %d bytes).",
                        keys, bytes, domain::ExtensionQuotaKeys, domain::ExtensionQuotaBytes));
            }
        });
    } catch (const domain::Error&) {
        // Revision and quota refusals pass unchanged, so that callStorage can answer them with
        // their own code.
        throw;
    } catch (...) {
        // Anything else, including a failure to take the copy for the hook, is reported with the
        // generic write message and keeps its cause.
        throw internalError(kWriteFailed, std::current_exception());
    }
    return results;
}

}  // namespace qv::service
