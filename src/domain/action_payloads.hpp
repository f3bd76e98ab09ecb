#pragma once

// What every extension action payload shares: the strict reading of request
// bodies with the refusals extensions see, pages of `data` and `next`, the
// write envelope with its idempotency key, the common request checks, and the
// change summary a write leaves in the action log.
//
//   ActionStockLayerFilter f = DecodeActionPayload<ActionStockLayerFilter>(body, {.refuseNulls = true});
//   int64_t n = ActionPageLimit(f.Limit);              // ask the store for n + 1 rows
//   auto page = MakeActionPage(std::move(rows), n, [](const ActionStockLayer& l) { return l.LayerId; });

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "domain/errors.hpp"

namespace qv::domain {

// ---- reading request bodies --------------------------------------------------

// Containers nested deeper than this in JSON an extension sends are refused,
// so no input can run the readers' recursion into the stack's end.
inline constexpr size_t ExtensionJsonMaxDepth = 64;

extern const Error ErrActionBodyNotJSON;
extern const Error ErrActionBodyNotObject;
extern const Error ErrActionBodyTrailing;
extern const Error ErrActionBodyInvalid;
extern const Error ErrActionNullRefused;

struct ActionDecodeRules {
    // A member given as null is refused (ErrActionNullRefused) once the body
    // has been read without other fault.
    bool refuseNulls = false;
    // A body of null is refused as not an object; an empty body is still {}.
    bool objectOnly = false;
};

// The members of a request body's object as received, for reads whose rules
// depend on which keys came (and which came as null).
class ActionPayloadKeys {
public:
    struct Member {
        std::string key;
        bool null = false;
    };

    const std::vector<Member>& Members() const { return members_; }
    // A member named `key` came, compared without regard to case as the reader matches keys.
    bool Has(std::string_view key) const;
    // The member named `key` that the reader kept (the last one) is null.
    bool IsNull(std::string_view key) const;

    void Add(std::string key, bool null) { members_.push_back(Member{std::move(key), null}); }

private:
    std::vector<Member> members_;
};

// The refusal extensions see for a failure of the JSON layer: invalid-request
// with the message of its kind (not JSON, not an object, unknown key, wrong
// type with the field's path and the type wanted, data after the object).
Error ActionPayloadError(const base::json::Error& err);

namespace detail {

inline constexpr base::json::DecodeOptions kActionPayloadOptions{.maxDepth = ExtensionJsonMaxDepth};

// The body without surrounding white space; empty when it counts as {}.
std::string_view ActionPayloadText(std::string_view body, const ActionDecodeRules& rules);
// Applies refuseNulls and fills `keys` from a body the record has already read.
void CheckActionPayloadMembers(std::string_view text, const ActionDecodeRules& rules,
                               ActionPayloadKeys* keys);

}  // namespace detail

// Reads an action's request body strictly into `out`: an empty body or null
// counts as an empty object; keys match the record's exactly or without regard
// to case, unknown keys refused; of repeated keys the last wins. Throws the
// domain Error extensions see.
template <base::json::Record T>
void DecodeActionPayloadInto(std::string_view body, T& out, const ActionDecodeRules& rules = {},
                             ActionPayloadKeys* keys = nullptr) {
    if (keys != nullptr) *keys = ActionPayloadKeys();
    std::string_view text = detail::ActionPayloadText(body, rules);
    if (text.empty()) return;
    try {
        base::json::DecodeInto(text, out, detail::kActionPayloadOptions);
    } catch (const base::json::Error& err) {
        throw ActionPayloadError(err);
    }
    detail::CheckActionPayloadMembers(text, rules, keys);
}

template <base::json::Record T>
T DecodeActionPayload(std::string_view body, const ActionDecodeRules& rules = {},
                      ActionPayloadKeys* keys = nullptr) {
    T out{};
    DecodeActionPayloadInto(body, out, rules, keys);
    return out;
}

// The request of actions that take no keys ("settings.get", "providers.list"):
// any member is refused as unknown.
struct ActionEmptyRequest {
    bool operator==(const ActionEmptyRequest&) const = default;
};
QV_JSON_FIELDS(ActionEmptyRequest)

// ---- common request checks ---------------------------------------------------

inline constexpr int64_t ActionPageDefault = 100;
inline constexpr int64_t ActionPageMax = 500;
// Lists of ids a read accepts at most.
inline constexpr size_t ActionMaxIds = 200;
// The longest period a read accepts: 366 days.
inline constexpr int64_t ActionMaxPeriodMs = 31'622'400'000;

// The page size a `limit` asks for: 100 when 0 or negative, at most 500.
int64_t ActionPageLimit(int64_t limit);

extern const Error ErrActionNegativeLimit;
extern const Error ErrActionPeriodOrder;
extern const Error ErrActionPeriodTooLong;

// `to` after `from` and at most 366 days later.
void CheckActionPeriod(int64_t from, int64_t to);

// invalid-request "El campo <field> debe ser un UUID canónico en minúsculas.".
Error ActionUUIDError(std::string_view field);
// An id given in `field` must be a canonical lower-case UUID; empty means none
// and passes.
void CheckActionUUID(std::string_view field, std::string_view value);

// 1 to 64 ASCII letters, digits, ".", "_", ":" and "-".
bool ValidIdempotencyKey(std::string_view key);
extern const Error ErrInvalidIdempotencyKey;

// ASCII letters, digits, ".", "_", ":" and "-" (and "/" when `slash`), between
// `min` and `max` characters: the references extensions give.
bool ValidActionReference(std::string_view text, size_t min, size_t max, bool slash);

// ---- pages -------------------------------------------------------------------

// A page of a list action: the items, and the cursor of the following page,
// null on the last one.
template <class Item, class Cursor = std::string>
struct ActionPage {
    std::vector<Item> Data;
    std::optional<Cursor> Next;

    bool operator==(const ActionPage&) const = default;
};

template <class Item, class Cursor>
constexpr std::string_view QvJsonName(const ActionPage<Item, Cursor>*) {
    return "ActionPage";
}
template <class Item, class Cursor, class Fn>
constexpr decltype(auto) QvJsonFields(const ActionPage<Item, Cursor>*, Fn&& fn) {
    return fn(base::json::Field(&ActionPage<Item, Cursor>::Data, "data"),
              base::json::Field(&ActionPage<Item, Cursor>::Next, "next"));
}

// The page out of the rows read after the cursor, up to `limit` + 1 of them
// (`limit` as ActionPageLimit gives it): when more than `limit` came, the page
// keeps `limit` and `next` is the cursor of the last one kept.
template <class Cursor = std::string, class Item, class CursorOf>
ActionPage<Item, Cursor> MakeActionPage(std::vector<Item> rows, int64_t limit, CursorOf cursorOf) {
    ActionPage<Item, Cursor> page;
    if (limit > 0 && rows.size() > static_cast<size_t>(limit)) {
        rows.resize(static_cast<size_t>(limit));
        page.Next = cursorOf(rows.back());
    }
    page.Data = std::move(rows);
    return page;
}

// ---- writes --------------------------------------------------------------------

// A write's request: the record's keys with an optional `idempotencyKey` next
// to them. Encoded with the key reset, it is the text a request hash covers.
template <class T>
struct ActionWrite {
    T Request;
    std::optional<std::string> IdempotencyKey;

    bool operator==(const ActionWrite&) const = default;
};

template <class T>
constexpr std::string_view QvJsonName(const ActionWrite<T>*) {
    return "ActionWrite";
}
template <class T, class Fn>
constexpr decltype(auto) QvJsonFields(const ActionWrite<T>*, Fn&& fn) {
    return fn(base::json::Field(&ActionWrite<T>::Request, base::json::Lifted),
              base::json::Field(&ActionWrite<T>::IdempotencyKey, "idempotencyKey"));
}

// One field a write changed.
struct ActionChange {
    // A product field name, or for "fields.set" the custom field's key.
    std::string Field;
    // Null for "description" and for custom fields.
    base::json::Value From;
    base::json::Value To;

    bool operator==(const ActionChange&) const = default;
};
QV_JSON_FIELDS(ActionChange, (Field, "field"), (From, "from"), (To, "to"))

struct ActionStockSummary {
    std::string Kind;
    int64_t DeltaMilli = 0;
    int64_t BeforeMilli = 0;
    int64_t AfterMilli = 0;
    std::string Reason;

    bool operator==(const ActionStockSummary&) const = default;
};
QV_JSON_FIELDS(ActionStockSummary, (Kind, "kind"), (DeltaMilli, "deltaMilli"), (BeforeMilli, "beforeMilli"),
               (AfterMilli, "afterMilli"), (Reason, "reason"))

struct ActionStockReceiveSummary {
    std::string ProviderId;
    std::string RefId;
    int64_t Lines = 0;

    bool operator==(const ActionStockReceiveSummary&) const = default;
};
QV_JSON_FIELDS(ActionStockReceiveSummary, (ProviderId, "providerId"), (RefId, "refId"), (Lines, "lines"))

// The request of "cash.movements.delete"; also the summary of the deletion.
struct ActionCashMovementDeleteRequest {
    std::string MovementId;
    // The reference given when the movement was created.
    std::string RefId;

    bool operator==(const ActionCashMovementDeleteRequest&) const = default;
};
QV_JSON_FIELDS(ActionCashMovementDeleteRequest, (MovementId, "movementId"), (RefId, "refId"))

struct ActionCashMovementSummary {
    std::string Kind;
    int64_t AmountCents = 0;
    std::string RefId;

    bool operator==(const ActionCashMovementSummary&) const = default;
};
QV_JSON_FIELDS(ActionCashMovementSummary, (Kind, "kind"), (AmountCents, "amountCents"), (RefId, "refId"))

// What a write changed, kept in the action log and never part of an answer.
struct ActionSummary {
    std::optional<ActionCashMovementDeleteRequest> CashMovementDelete;
    std::optional<ActionCashMovementSummary> CashMovement;
    // "products.upsert" created the product.
    bool Created = false;
    std::vector<ActionChange> Changes;
    std::optional<ActionStockSummary> Stock;
    std::optional<ActionStockReceiveSummary> StockReceive;

    bool operator==(const ActionSummary&) const = default;
};
QV_JSON_FIELDS(ActionSummary, (CashMovementDelete, "cashMovementDelete", OmitEmpty),
               (CashMovement, "cashMovement", OmitEmpty), (Created, "created", OmitEmpty),
               (Changes, "changes", OmitEmpty), (Stock, "stock", OmitEmpty),
               (StockReceive, "stockReceive", OmitEmpty))

}  // namespace qv::domain
