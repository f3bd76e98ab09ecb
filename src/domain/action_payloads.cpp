/*
 * Turns an extension's raw request body into checked values, or into a refusal with a Spanish
 * message. DecodeActionPayloadInto in the header first calls ActionPayloadText, then reads the
 * record, passes a reader failure through ActionPayloadError, and ends with
 * CheckActionPayloadMembers, which parses the text again to see keys and nulls. That last step
 * relies on the record read having accepted the text. The other functions check values already
 * decoded, such as page size, period, ids and references.
 */
#include "domain/action_payloads.hpp"

#include <limits>

#include "base/format.hpp"
#include "base/ids.hpp"
#include "base/text.hpp"

namespace qv::domain {

// A namespace-scope const is private to its file unless declared extern first, so the header's
// extern declarations are what let other files link to these.
const Error ErrActionBodyNotJSON = BadRequest("invalid-request", "El cuerpo no es JSON válido.");
const Error ErrActionBodyNotObject = BadRequest("invalid-request", "El cuerpo debe ser un objeto JSON.");
const Error ErrActionBodyTrailing =
    BadRequest("invalid-request", "El cuerpo tiene datos de más después del objeto.");
const Error ErrActionBodyInvalid = BadRequest("invalid-request", "El cuerpo no es válido.");
const Error ErrActionNullRefused =
    BadRequest("invalid-request", "Los campos de esta lectura no admiten null.");
const Error ErrActionNegativeLimit = BadRequest("invalid-request", "El campo limit no puede ser negativo.");
const Error ErrActionPeriodOrder = BadRequest("invalid-request", "to debe ser mayor que from.");
const Error ErrActionPeriodTooLong = BadRequest("invalid-request", "El rango admite hasta 366 días.");
const Error ErrInvalidIdempotencyKey = BadRequest(
    "invalid-request",
    "idempotencyKey admite de 1 a 64 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos y "
    "guion.");

namespace json = base::json;

bool ActionPayloadKeys::Has(std::string_view key) const {
    for (const Member& m : members_) {
        if (base::EqualFold(m.key, key)) return true;
    }
    return false;
}

bool ActionPayloadKeys::IsNull(std::string_view key) const {
    // The reader keeps the last of repeated keys.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (base::EqualFold(it->key, key)) return it->null;
    }
    // An absent key also gives false, so a caller that must tell absent from non-null asks Has
    // too.
    return false;
}

Error ActionPayloadError(const json::Error& err) {
    switch (err.Kind()) {
        case json::ErrorKind::Empty:
        case json::ErrorKind::Syntax:
        case json::ErrorKind::TooDeep:
        case json::ErrorKind::Bom:
            return ErrActionBodyNotJSON;
        case json::ErrorKind::TrailingData:
            return ErrActionBodyTrailing;
        case json::ErrorKind::NullRefused:
            return ErrActionNullRefused;
        case json::ErrorKind::UnknownKey:
            return BadRequest("invalid-request", base::Format("El campo «%s» no existe.", err.Key()));
        case json::ErrorKind::Type:
            // With an empty path the mismatch is the body itself, as with `[1]`, so there is no
            // field to name.
            if (err.Path().empty()) return ErrActionBodyNotObject;
            return BadRequest("invalid-request",
                              base::Format("El campo «%s» no tiene el tipo esperado (%s).",
                                           err.PathText(json::PathStyle::Keys), err.Expected()));
        case json::ErrorKind::TooManyTokens:
        case json::ErrorKind::KeyTooLong:
        case json::ErrorKind::DuplicateKey:
        case json::ErrorKind::Unsupported:
            break;
    }
    return ErrActionBodyInvalid;
}

namespace detail {

// An empty result makes the decoder return early, leaving the record as it was and `keys` empty.
// Only `null` is subject to objectOnly, so a blank body passes under either rule.
std::string_view ActionPayloadText(std::string_view body, const ActionDecodeRules& rules) {
    std::string_view text = base::TrimSpace(body);
    if (text == "null") {
        if (rules.objectOnly) throw ErrActionBodyNotObject;
        return {};
    }
    return text;
}

void CheckActionPayloadMembers(std::string_view text, const ActionDecodeRules& rules,
                               ActionPayloadKeys* keys) {
    // The second parse is skipped when nothing needs its result.
    if (!rules.refuseNulls && keys == nullptr) return;
    // The record has read the body already, so it is an object within the limits.
    json::Value body = json::Parse(text, kActionPayloadOptions);
    bool anyNull = false;
    for (const json::Member& m : body.AsObject()) {
        // Looks at top-level members only, so a null inside a nested object or array is not
        // refused here. The loop goes on after a null because `keys` must list every member, even
        // when the body is then refused.
        anyNull = anyNull || m.value.IsNull();
        if (keys != nullptr) keys->Add(m.key, m.value.IsNull());
    }
    if (rules.refuseNulls && anyNull) throw ErrActionNullRefused;
}

}  // namespace detail

// A negative limit is not refused here: -5 and 0 give 100, 500 stays, 700 gives 500. The result is
// above 0, which MakeActionPage needs before it cuts a page.
int64_t ActionPageLimit(int64_t limit) {
    if (limit <= 0) return ActionPageDefault;
    return limit > ActionPageMax ? ActionPageMax : limit;
}

void CheckActionPeriod(int64_t from, int64_t to) {
    if (to <= from) throw ErrActionPeriodOrder;
    // Compared without subtracting: far-apart bounds must not overflow.
    if (from <= std::numeric_limits<int64_t>::max() - ActionMaxPeriodMs && to > from + ActionMaxPeriodMs) {
        throw ErrActionPeriodTooLong;
    }
}

Error ActionUUIDError(std::string_view field) {
    return BadRequest("invalid-request",
                      base::Format("El campo %s debe ser un UUID canónico en minúsculas.", field));
}

void CheckActionUUID(std::string_view field, std::string_view value) {
    if (!value.empty() && !base::IsCanonicalUUID(value)) throw ActionUUIDError(field);
}

bool ValidActionReference(std::string_view text, size_t min, size_t max, bool slash) {
    return base::OnlyOf(
        text, {.lower = true, .upper = true, .digits = true, .extra = slash ? "._:-/" : "._:-"}, min, max);
}

// "a:1-b" passes and "a/b" does not. ErrInvalidIdempotencyKey spells out these bounds and
// characters, so change both together.
bool ValidIdempotencyKey(std::string_view key) {
    return ValidActionReference(key, 1, 64, false);
}

QV_JSON_DEFINE(ActionEmptyRequest)
QV_JSON_DEFINE(ActionChange)
QV_JSON_DEFINE(ActionStockSummary)
QV_JSON_DEFINE(ActionStockReceiveSummary)
QV_JSON_DEFINE(ActionCashMovementDeleteRequest)
QV_JSON_DEFINE(ActionCashMovementSummary)
QV_JSON_DEFINE(ActionSummary)

}  // namespace qv::domain
