/*
 * Reads, checks and stores customers, and decides whether a sale may go on a customer's credit.
 * Input becomes a store record in customerRecord before any transaction opens. Create and Update
 * then settle the credit limit, write the row and its custom values and read the customer back, in
 * one transaction, so a step that fails undoes those before it. Custom field values are stored
 * apart from the customer and have to be attached in a separate step.
 */
#include "service/customers.hpp"

#include <map>
#include <utility>

#include "base/format.hpp"
#include "base/int128.hpp"
#include "base/text.hpp"
#include "domain/names.hpp"
#include "domain/units.hpp"
#include "service/config.hpp"
#include "service/errors.hpp"
#include "service/field_values.hpp"
#include "service/phone.hpp"
#include "service/store_calls.hpp"
#include "store/repos.hpp"

namespace qv::service {

// These are const and still visible to other files because the header declares them extern;
// without that declaration each would be local to this file.
const domain::Error ErrCustomerNotFound = domain::NotFound("customer-not-found", "El cliente no existe.");
const domain::Error ErrMissingCustomerName =
    domain::BadRequest("missing-name", "Falta el nombre del cliente.");
const domain::Error ErrInvalidCreditLimit =
    domain::BadRequest("invalid-credit-limit", "El límite de crédito no puede ser negativo.");
const domain::Error ErrFieldsAdminOnly = domain::NewError(
    403, "fields-admin-only", "Solo quien tiene la sección Clientes puede guardar campos personalizados.");
const domain::Error ErrInvalidPaymentMethod =
    domain::BadRequest("invalid-payment-method", "El abono se paga en efectivo, tarjeta o transferencia.");
const domain::Error ErrInvalidPaymentAmount =
    domain::BadRequest("invalid-amount", "El abono debe ser mayor que cero.");
// Shares the code invalid-amount with ErrInvalidPaymentAmount, so only the message tells the two
// apart.
const domain::Error ErrInvalidAdjustment =
    domain::BadRequest("invalid-amount", "El ajuste no puede ser cero.");
const domain::Error ErrMissingNote = domain::BadRequest("missing-note", "Falta la nota.");
const domain::Error ErrPaymentNotFound = domain::NotFound("payment-not-found", "El abono no existe.");
const domain::Error ErrPaymentReceiptForbidden = domain::NewError(
    403, "forbidden", "Solo quien cobró el abono o quien tiene la sección Clientes puede imprimirlo.");

namespace {

constexpr std::string_view kGetFailed = "No se pudo obtener el cliente.";
constexpr std::string_view kCreateFailed = "No se pudo dar de alta el cliente.";
constexpr std::string_view kUpdateFailed = "No se pudo guardar el cliente.";

bool holdsCustomers(const domain::User* user) {
    return domain::Has(user, domain::SectionCustomers);
}

}  // namespace

// Takes the store as an argument so that Create and Update can pass their transaction and see the
// row they have just written.
domain::Customer getCustomer(const Context& ctx, store::Store& st, std::string_view id) {
    return storeCall(kGetFailed, {{store::ErrNotFound, ErrCustomerNotFound}},
                     [&] { return st.Customers()->Get(ctx, id); });
}

const domain::Customer& creditCustomer(const domain::Customer& customer, const domain::User* user,
                                       int64_t chargeCents, int64_t balanceCents,
                                       const domain::CheckoutRequest& request) {
    // Checked first, so that neither a missing limit nor AllowOverLimit lets an archived customer
    // buy on credit.
    if (customer.ArchivedAt) {
        throw domain::NewError(409, "customer-archived",
                               base::Format("%s está archivado: no se le vende a crédito.", customer.Name));
    }
    // An absent limit means unlimited credit. A limit of 0 is a value and goes on to the
    // comparison.
    if (!customer.CreditLimitCents) return customer;
    const int64_t limit = *customer.CreditLimitCents;
    // Added in 128 bits, as the sum of two int64_t values could overflow. A balance in favour is
    // negative and widens the room: with a limit of 50000 and a balance of -10000, a charge of
    // 60000 passes and 60001 does not.
    if (static_cast<int128>(limit) >= static_cast<int128>(chargeCents) + balanceCents) return customer;
    if (request.AllowOverLimit && holdsCustomers(user)) return customer;
    // Same code, other wording: this customer gets no credit at all. Money in favour can still be
    // spent, so with a balance of -1000 a charge of 1000 has already returned above and 1001 ends
    // here.
    if (limit == 0) {
        throw domain::NewError(409, "credit-limit",
                               base::Format("A %s no se le fía (límite de crédito $0.00).", customer.Name));
    }
    throw domain::NewError(
        409, "credit-limit",
        base::Format("La venta de %s rebasa el crédito de %s: saldo %s, límite %s, disponible %s.",
                     domain::FormatMoney(chargeCents), customer.Name, domain::FormatMoney(balanceCents),
                     domain::FormatMoney(limit),
                     domain::FormatMoney(*domain::AvailableCreditCents(limit, balanceCents))));
}

// Throws at the first check that fails, so their order decides which error is told when several
// fields are wrong.
store::CustomerRecord customerRecord(const domain::CustomerInput& input, const domain::Customer* stored) {
    store::CustomerRecord record;
    static const domain::Error tooLong = domain::BadRequest(
        "name-too-long", base::Format("El nombre admite hasta %d caracteres.", MaxCustomerNameChars));
    record.Name = domain::KeepName(input.Name, "El nombre del cliente",
                                   domain::StoredField(stored, &domain::Customer::Name),
                                   domain::Tidy::Collapse, {MaxCustomerNameChars, &tooLong});
    if (record.Name.empty()) throw ErrMissingCustomerName;
    // The note is only trimmed at its ends, while the name also has its inner white space
    // collapsed.
    record.Note = domain::KeepLines(input.Note, "La nota",
                                    domain::StoredField(stored, &domain::Customer::Note), domain::Tidy::Trim);
    // Counted after the trim and in characters, so blanks around the text and the extra bytes of
    // accented letters take up no room.
    if (base::CountRunes(record.Note) > MaxCustomerNoteChars) {
        throw domain::BadRequest("note-too-long",
                                 base::Format("La nota admite hasta %d caracteres.", MaxCustomerNoteChars));
    }
    // The phone is optional: a blank one must skip normalizePhone, which refuses text without
    // digits.
    if (!base::TrimSpace(input.Phone).empty()) record.Phone = normalizePhone(input.Phone);
    // An absent limit passes here and is settled later by Create or Update; 0 passes too and means
    // no credit.
    if (input.CreditLimitCents &&
        (*input.CreditLimitCents < 0 || *input.CreditLimitCents > MaxCustomerCents)) {
        throw ErrInvalidCreditLimit;
    }
    record.CreditLimitCents = input.CreditLimitCents;
    return record;
}

void attachCustomerFields(const Context& ctx, store::Store& st, std::vector<domain::Customer>& customers) {
    std::vector<std::string> ids;
    ids.reserve(customers.size());
    for (const domain::Customer& c : customers) ids.push_back(c.Id);
    std::map<std::string, std::vector<domain::CustomFieldValue>> values =
        customValuesFor(ctx, st, CustomerEntity, ids);
    for (domain::Customer& c : customers) {
        auto found = values.find(c.Id);
        // A customer without values gets an empty list in place of whatever Fields held. Found
        // values are moved out of the map, which counts on no id appearing twice in the list.
        c.Fields = found != values.end() ? std::move(found->second) : std::vector<domain::CustomFieldValue>{};
    }
}

// Runs the batch read on a copy in a list of one and takes back only Fields, leaving the rest of
// the customer untouched.
void attachOne(const Context& ctx, store::Store& st, domain::Customer& customer) {
    std::vector<domain::Customer> one{customer};
    attachCustomerFields(ctx, st, one);
    customer.Fields = std::move(one.front().Fields);
}

std::vector<domain::Customer> CustomersModule::List(const domain::User* user, std::string_view query,
                                                    bool includeArchived) {
    requireUser(user);
    const bool holds = holdsCustomers(user);
    // Asking for archived customers without holding the section is no error; the wish is dropped.
    const store::CustomerFilter filter{std::string(base::TrimSpace(query)), includeArchived && holds};
    const Context ctx;
    return guarded("No se pudo obtener los clientes.", [&] {
        std::vector<domain::Customer> customers = st_.Customers()->List(ctx, filter);
        if (holds) attachCustomerFields(ctx, st_, customers);
        return customers;
    });
}

domain::Customer CustomersModule::Get(std::string_view id) {
    return getCustomer(Context(), st_, id);
}

domain::Customer CustomersModule::GetFor(const domain::User* user, std::string_view id) {
    requireUser(user);
    domain::Customer customer = Get(id);
    if (holdsCustomers(user)) guarded(kGetFailed, [&] { attachOne(Context(), st_, customer); });
    return customer;
}

domain::Customer CustomersModule::Create(const domain::User* user, const domain::CustomerInput& input) {
    requireUser(user);
    store::CustomerRecord record = customerRecord(input);
    const bool holds = holdsCustomers(user);
    // The mere presence of a list is refused, even an empty one. A faulty name, note, phone or
    // limit is told before this.
    if (input.Fields && !holds) throw ErrFieldsAdminOnly;
    const Context ctx;
    domain::Customer out;
    guarded(kCreateFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // For a holder, Unlimited wins over an amount sent along with it.
            if (holds && input.Unlimited) {
                record.CreditLimitCents.reset();
            } else if (!holds || !input.CreditLimitCents) {
                // Replaces the limit of anyone without the section, whatever they sent, and fills
                // in for a holder who named none. A holder's 0 is kept, as it is a value. The
                // default may itself be absent, which leaves the customer unlimited.
                record.CreditLimitCents = guarded("No se pudo obtener la configuración.", [&] {
                                              return loadConfig(ctx, tx);
                                          }).DefaultCreditLimitCents;
            }
            const std::string id =
                guarded(kCreateFailed, [&] { return tx.Customers()->Create(ctx, record); });
            // Needs the id of the new row, and throws on a bad value; being in the transaction,
            // that takes the new customer away again.
            applyCustomValues(ctx, tx, CustomerEntity, id, input.Fields);
            out = getCustomer(ctx, tx, id);
            if (holds) attachOne(ctx, tx, out);
        });
    });
    return out;
}

domain::Customer CustomersModule::Update(const domain::CustomerInput& input) {
    const Context ctx;
    // Its name and note left as they are pass unjudged; whether the customer
    // is there at all is told after the checks.
    const std::optional<domain::Customer> stored =
        findOrNone(kGetFailed, [&] { return st_.Customers()->Get(ctx, input.Id); });
    store::CustomerRecord record = customerRecord(input, stored ? &*stored : nullptr);
    domain::Customer out;
    guarded(kUpdateFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // Read again inside the transaction: this one reports a missing customer and supplies
            // the limit to keep, while the read above only serves the checks.
            const domain::Customer current = getCustomer(ctx, tx, input.Id);
            if (input.Unlimited) {
                record.CreditLimitCents.reset();
            } else if (!input.CreditLimitCents) {
                // The record replaces the stored limit, so leaving it absent here would turn a
                // plain rename into unlimited credit.
                record.CreditLimitCents = current.CreditLimitCents;
            }
            storeCall(kUpdateFailed, {{store::ErrNotFound, ErrCustomerNotFound}},
                      [&] { tx.Customers()->Update(ctx, current.Id, record); });
            // An absent list keeps the stored values; an empty one clears them.
            applyCustomValues(ctx, tx, CustomerEntity, current.Id, input.Fields);
            out = getCustomer(ctx, tx, current.Id);
            attachOne(ctx, tx, out);
        });
    });
    return out;
}

// An absent time is what brings a customer back from the archive. The customer is returned without
// custom field values.
domain::Customer CustomersModule::SetArchived(std::string_view id, bool archived) {
    std::optional<int64_t> at;
    if (archived) at = now_.Now();
    storeCall("No se pudo archivar el cliente.", {{store::ErrNotFound, ErrCustomerNotFound}},
              [&] { st_.Customers()->SetArchived(Context(), id, at); });
    return Get(id);
}

}  // namespace qv::service
