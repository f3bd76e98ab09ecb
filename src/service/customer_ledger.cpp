// Customer accounts: payments with their cash, adjustments, payment
// receipts, statements and the receivables report.

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/cash.hpp"
#include "domain/cash_sessions.hpp"
#include "domain/customers.hpp"
#include "domain/events.hpp"
#include "domain/names.hpp"
#include "domain/saturate.hpp"
#include "domain/units.hpp"
#include "service/cash.hpp"
#include "service/cents.hpp"
#include "service/config.hpp"
#include "service/csv.hpp"
#include "service/customers.hpp"
#include "service/date_range.hpp"
#include "service/errors.hpp"
#include "service/store_calls.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kPayFailed = "No se pudo registrar el abono.";
constexpr std::string_view kGetPaymentFailed = "No se pudo obtener el abono.";
constexpr std::string_view kAdjustFailed = "No se pudo registrar el ajuste.";
constexpr std::string_view kConfigFailed = "No se pudo obtener la configuración.";
constexpr std::string_view kLedgerFailed = "No se pudo obtener el libro del cliente.";
constexpr std::string_view kReceivablesFailed = "No se pudo obtener la cartera.";

// The reason of a cash payment's movement, cut to what a movement reason holds.
std::string paymentReason(std::string_view customerName) {
    std::string reason = "Abono de " + std::string(customerName);
    if (base::CountRunes(reason) <= MaxCashReasonChars) return reason;
    // One character fewer than the limit leaves room for the ellipsis, so the result holds exactly
    // MaxCashReasonChars characters.
    return std::string(base::CutRunes(reason, MaxCashReasonChars - 1)) + "…";
}

// The full name of who recorded the entry, or the login name the entry carries.
std::string cashierOf(const Context& ctx, store::Store& st, const domain::LedgerEntry& entry) {
    try {
        std::string fullName = st.Users()->Get(ctx, entry.UserId).FullName;
        // An empty full name also falls through to the login name below, so the receipt does not
        // lose a name the entry still carries.
        if (!fullName.empty()) return fullName;
    } catch (const base::Error&) {
        // A user that cannot be read is shown by the login name kept with the entry.
    }
    return entry.User;
}

// Folded to the letters a file name keeps: lower case, the Spanish accents
// dropped.
char32_t slugLetter(char32_t c) {
    // Only lower-case letters are listed, so the caller must lower the text first, as fileSlug
    // does.
    switch (c) {
        case U'á':
            return U'a';
        case U'é':
            return U'e';
        case U'í':
            return U'i';
        case U'ó':
            return U'o';
        case U'ú':
        case U'ü':
            return U'u';
        case U'ñ':
            return U'n';
        default:
            return c;
    }
}

}  // namespace

// Cleans before judging, so a note of blanks counts as missing where one is required and the
// length is that of the collapsed text. Pay passes false and may get an empty note back; Adjust
// passes true.
std::string ledgerNote(std::string_view note, bool required) {
    std::string cleaned = cleanText(note);
    if (required && cleaned.empty()) throw ErrMissingNote;
    domain::CheckText(cleaned, "La nota");
    if (base::CountRunes(cleaned) > MaxLedgerNoteChars) {
        throw domain::BadRequest("note-too-long",
                                 base::Format("La nota admite hasta %d caracteres.", MaxLedgerNoteChars));
    }
    return cleaned;
}

// Checks the request first, then does the rest in one transaction: compare with the balance, add
// the ledger entry, add the cash movement if paid in cash, build the receipt and emit the event.
// The entry comes before the movement and the receipt because both need its id.
domain::PaymentResult CustomersModule::Pay(const domain::User* user, std::string_view customerId,
                                           const domain::CustomerPaymentRequest& request) {
    const domain::User& u = requireUser(user);
    // A request without a method is a cash payment, so it also takes the cash session path below.
    const std::string method =
        request.PaymentMethod.empty() ? std::string(domain::PaymentCash) : request.PaymentMethod;
    if (!domain::PaymentMethodValid(method)) throw ErrInvalidPaymentMethod;
    const int64_t amount = request.AmountCents;
    // From here the amount is between 1 and MaxCustomerCents, so negating it for the ledger cannot
    // overflow.
    if (amount < 1 || amount > MaxCustomerCents) throw ErrInvalidPaymentAmount;
    const std::string note = ledgerNote(request.Note, false);
    const bool cash = method == domain::PaymentCash;

    const Context ctx;
    domain::PaymentResult out;
    guarded(kPayFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            const domain::Customer customer = getCustomer(ctx, tx, customerId);
            // Paying the whole balance is allowed: with 5000 cents owed, 5000 passes and 5001 is a
            // conflict. Since the amount is at least 1, a customer who owes nothing or is in
            // credit cannot pay.
            if (customer.BalanceCents < amount) {
                throw domain::NewError(409, "overpayment",
                                       base::Format("El abono (%s) es mayor que el saldo de %s (%s).",
                                                    domain::FormatMoney(amount), customer.Name,
                                                    domain::FormatMoney(customer.BalanceCents)));
            }
            // One reading of the clock serves both the ledger entry and the cash movement, so the
            // two carry the same time.
            const int64_t at = now_.Now();
            std::optional<domain::CashSession> session;
            // Only cash touches a session. For other methods this stays empty, which leaves the
            // entry's session blank and skips the movement.
            if (cash) session = openSessionOf(ctx, tx, u.Id);
            const store::LedgerEntryResult added = guarded(kPayFailed, [&] {
                // A payment is stored as a negative amount because it lowers the balance: paying
                // 2000 adds -2000.
                return tx.Customers()->AddEntry(
                    ctx, {customer.Id, std::string(domain::LedgerPayment), -amount, "",
                          session ? session->Id : std::string(), method, note, u.Id, at});
            });
            if (session) {
                guarded("No se pudo registrar la entrada de efectivo.", [&] {
                    // The drawer's side of the payment: the amount is positive here, and the new
                    // entry's id ties the movement to the ledger.
                    tx.Cash()->AddMovement(ctx, {session->Id, std::string(domain::CashIn), amount,
                                                 paymentReason(customer.Name), added.Id, u.Id, at});
                });
            }
            // The entry is read back so that the receipt and the event carry what was stored,
            // including the user's login name and the creation time.
            out.Entry = guarded(kGetPaymentFailed, [&] { return tx.Customers()->GetEntry(ctx, added.Id); });
            out.Receipt = paymentReceipt(ctx, tx, false, out.Entry);
            // `customer` still holds the balance from before the payment. Reading again gives the
            // caller and the event the new balance.
            out.Customer = getCustomer(ctx, tx, customer.Id);
            guarded("No se pudo registrar el evento del abono.", [&] {
                // Emitted through `tx`, within the transaction that holds the payment, and dated
                // by the entry instead of a new reading of the clock.
                ev_.emit(ctx, tx, domain::EventCustomerPayment,
                         domain::CustomerPaymentData{out.Entry.Id, customer.Id, customer.Name, amount, method,
                                                     out.Customer.BalanceCents, out.Entry.UserId,
                                                     out.Entry.User, out.Entry.CreatedAt},
                         out.Entry.CreatedAt);
            });
        });
    });
    return out;
}

// Adds a signed correction to the ledger: positive raises what the customer owes, negative lowers
// it. Unlike a payment it needs a note, touches no cash session and yields the bare entry without
// a receipt.
domain::LedgerEntry CustomersModule::Adjust(const domain::User* user, std::string_view customerId,
                                            const domain::CustomerAdjustmentRequest& request) {
    const domain::User& u = requireUser(user);
    const int64_t amount = request.AmountCents;
    if (amount == 0 || amount < -MaxCustomerCents || amount > MaxCustomerCents) throw ErrInvalidAdjustment;
    const std::string note = ledgerNote(request.Note, true);

    const Context ctx;
    domain::LedgerEntry out;
    guarded(kAdjustFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            const domain::Customer customer = getCustomer(ctx, tx, customerId);
            // Added in 128 bits so that the sum cannot wrap before the two range checks look at
            // it.
            const int128 after = static_cast<int128>(customer.BalanceCents) + amount;
            // Only a lowering adjustment can be refused here. From 300, an adjustment of -400
            // would give -100 and fails; from -500, one of 200 gives -300 and passes, as it brings
            // the account nearer to zero.
            if (amount < 0 && after < 0) {
                throw domain::NewError(
                    409, "negative-balance",
                    base::Format("El ajuste dejaría a %s con saldo a favor (%s).", customer.Name,
                                 domain::FormatMoney(domain::SaturateInt64(after))));
            }
            if (after > std::numeric_limits<int64_t>::max()) {
                throw domain::NewError(409, "balance-out-of-range",
                                       "El ajuste dejaría el saldo fuera del rango que se puede guardar.");
            }
            const store::LedgerEntryResult added = guarded(kAdjustFailed, [&] {
                // The session and the payment method stay empty, in the same positions that Pay
                // fills.
                return tx.Customers()->AddEntry(ctx, {customer.Id, std::string(domain::LedgerAdjust), amount,
                                                      "", "", "", note, u.Id, now_.Now()});
            });
            out = guarded("No se pudo obtener el ajuste.",
                          [&] { return tx.Customers()->GetEntry(ctx, added.Id); });
        });
    });
    return out;
}

// Rebuilds the balances from the ledger as of the entry instead of taking the customer's current
// balance, so a reprint is not altered by later movements. With earlier entries of 10000 and -3000
// and a payment of -2000, it shows 7000 before, 2000 paid and 5000 after.
domain::PaymentReceipt paymentReceipt(const Context& ctx, store::Store& st, bool reprint,
                                      const domain::LedgerEntry& entry) {
    const domain::ConfigData config = guarded(kConfigFailed, [&] { return loadConfig(ctx, st); });
    const base::Zone zone = configZone(config);
    const domain::Customer customer = getCustomer(ctx, st, entry.CustomerId);
    // Everything up to and including the entry's millisecond.
    const int64_t through = domain::SaturateInt64(static_cast<int128>(entry.CreatedAt) + 1);
    const std::vector<domain::LedgerEntry> ledger =
        guarded(kLedgerFailed, [&] { return st.Customers()->Ledger(ctx, entry.CustomerId, 0, through); });
    int128 previous = 0;
    for (const domain::LedgerEntry& e : ledger) {
        // Stops by id, not by time: other entries can share the millisecond, and those listed
        // ahead of this one belong to the previous balance. This relies on the order in which
        // Ledger returns them.
        if (e.Id == entry.Id) break;
        previous += e.AmountCents;
    }

    domain::PaymentReceipt r;
    r.Store = receiptStore(config);
    r.EntryId = entry.Id;
    r.Customer = customer.Name;
    r.Date = base::FormatDayTime(entry.CreatedAt, zone);
    r.Cashier = cashierOf(ctx, st, entry);
    r.PaymentMethod = entry.PaymentMethod;
    r.PreviousBalanceCents = fitCents(previous);
    // The ledger holds the payment as negative and the receipt shows it as positive. It is widened
    // before negating because the smallest int64 has no positive counterpart.
    r.AmountCents = fitCents(-static_cast<int128>(entry.AmountCents));
    r.NewBalanceCents = fitCents(previous + entry.AmountCents);
    r.Note = entry.Note;
    r.Reprint = reprint;
    r.Notice = std::string(domain::ReceiptNotice);
    return r;
}

// Builds the receipt of a stored payment for whoever recorded it or for a user with the customers
// section. The lookup, the permission check and the receipt share one transaction.
domain::PaymentReceipt CustomersModule::PaymentReceipt(const domain::User* user, std::string_view entryId,
                                                       bool reprint) {
    const domain::User& u = requireUser(user);
    const Context ctx;
    domain::PaymentReceipt out;
    guarded("No se pudo armar el comprobante.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            const domain::LedgerEntry entry =
                storeCall(kGetPaymentFailed, {{store::ErrNotFound, ErrPaymentNotFound}},
                          [&] { return tx.Customers()->GetEntry(ctx, entryId); });
            // Entries of other kinds, such as adjustments, get the same answer as an unknown id.
            if (entry.Kind != domain::LedgerPayment) throw ErrPaymentNotFound;
            if (entry.UserId != u.Id && !u.Has(domain::SectionCustomers)) throw ErrPaymentReceiptForbidden;
            out = paymentReceipt(ctx, tx, reprint, entry);
        });
    });
    return out;
}

// Gathers a customer's account over a range: the balance carried in, the entries inside it, and
// the shop's heading. All the reads go through one transaction, so the opening balance and the
// entries come from the same store view.
domain::CustomerStatement CustomersModule::Statement(std::string_view customerId, std::string_view from,
                                                     std::string_view to) {
    const Context ctx;
    domain::CustomerStatement out;
    guarded("No se pudo obtener el estado de cuenta.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            const base::Window w = dateRange(ctx, tx, from, to);
            out.Customer = getCustomer(ctx, tx, customerId);
            const domain::ConfigData config = guarded(kConfigFailed, [&] { return loadConfig(ctx, tx); });
            const base::Zone zone = configZone(config);
            // The opening balance ends where the window starts, and the entries below begin there,
            // so no movement is left between the two.
            out.OpeningCents = guarded("No se pudo obtener el saldo inicial.", [&] {
                return tx.Customers()->BalanceBefore(ctx, customerId, w.start);
            });
            out.Entries = guarded(kLedgerFailed,
                                  [&] { return tx.Customers()->Ledger(ctx, customerId, w.start, w.end); });
            out.Printed = base::FormatDayTime(now_.Now(), zone);
            out.Store = receiptStore(config);
            out.From = std::string(from);
            out.To = std::string(to);
            // Comes last because it works on the statement filled in above, with its opening
            // balance and entries in place.
            domain::CompleteStatement(out, zone);
        });
    });
    return out;
}

// Makes a name fit for a file name, with only a-z, 0-9 and single dashes: "José  Peña Jr." becomes
// "jose-pena-jr". A name with nothing to keep gives "cliente", so the result is never empty.
std::string fileSlug(std::string_view name) {
    const std::string lower = base::ToLower(name);
    std::string out;
    bool gap = false;
    for (size_t pos = 0; pos < lower.size();) {
        const base::Rune r = base::DecodeRune(lower, pos);
        pos += r.size;
        const char32_t c = slugLetter(r.value);
        if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
            // The dash waits for the next kept letter. A run of other characters thus gives one
            // dash, and none appears at either end.
            if (gap && !out.empty()) out += '-';
            gap = false;
            out += static_cast<char>(c);
        } else {
            gap = true;
        }
    }
    return out.empty() ? "cliente" : out;
}

ExportFile CustomersModule::StatementCSV(std::string_view customerId, std::string_view from,
                                         std::string_view to) {
    const domain::CustomerStatement statement = Statement(customerId, from, to);
    ExportFile file;
    file.Content = guarded("No se pudo generar el CSV.", [&] {
        std::vector<std::vector<std::string>> rows;
        rows.reserve(statement.Entries.size() + 1);
        // The opening row has nine cells like the header, with the balance in the eighth, under
        // "Saldo". The cells before it stay empty so that it does not read as a charge or a
        // payment.
        rows.push_back({"", "Saldo inicial", "", "", "", "", "", Money(statement.OpeningCents), ""});
        for (const domain::LedgerEntry& e : statement.Entries) {
            // The sign of the amount chooses the column: 12345 puts "123.45" under "Cargo", -5000
            // puts "50.00" under "Abono", and the other one stays empty.
            rows.push_back({
                e.Date,
                domain::LedgerKindLabel(e.Kind),
                e.SaleFolio ? std::to_string(*e.SaleFolio) : "",
                e.PaymentMethod.empty() ? "" : std::string(domain::PaymentMethodLabel(e.PaymentMethod)),
                e.Note,
                e.AmountCents > 0 ? Money(e.AmountCents) : "",
                e.AmountCents < 0 ? Money(domain::SaturateInt64(-static_cast<int128>(e.AmountCents))) : "",
                Money(e.BalanceAfterCents),
                e.User,
            });
        }
        // Header, kinds and row cells are matched by position, so a new column must be added to
        // all three and to the opening row. The text kinds turn on the formula guard; the money
        // kinds leave a negative balance with its plain minus sign.
        return encodeCSV(
            {"Fecha", "Movimiento", "Folio", "Forma de pago", "Nota", "Cargo", "Abono", "Saldo", "Registró"},
            {colKind::date, colKind::text, colKind::integer, colKind::text, colKind::text, colKind::money,
             colKind::money, colKind::money, colKind::text},
            rows);
    });
    file.Name = "estado-cuenta_" + fileSlug(statement.Customer.Name);
    // An open end of the range is left out of the name: with both empty it is just
    // "estado-cuenta_" and the slug. Statement has already run both through dateRange by this
    // point.
    if (!from.empty()) file.Name += "_" + std::string(from);
    if (!to.empty()) file.Name += "_" + std::string(to);
    file.Name += ".csv";
    return file;
}

// Lists the customers whose balance is not zero with the age of their debt, and totals what is
// owed apart from what the shop owes them. `nowMilli` is the moment ages are measured against,
// given by the caller instead of read from the clock.
domain::ReceivablesReport CustomersModule::Receivables(int64_t nowMilli) {
    const Context ctx;
    domain::ReceivablesReport out;
    int128 total = 0;
    int128 inFavour = 0;
    guarded(kReceivablesFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::map<std::string, std::vector<domain::LedgerEntry>> entries =
                guarded(kReceivablesFailed, [&] { return tx.Customers()->DebtorEntries(ctx); });
            std::vector<domain::Customer> customers = guarded("No se pudo obtener los clientes.", [&] {
                return tx.Customers()->List(ctx, {"", true});
            });
            for (domain::Customer& c : customers) {
                if (c.BalanceCents == 0) continue;
                if (c.BalanceCents > 0) {
                    total += c.BalanceCents;
                } else {
                    // Credit is summed as a positive figure: balances of 500, 200 and -100 give a
                    // total of 700 and a credit of 100, not a net 600.
                    inFavour -= static_cast<int128>(c.BalanceCents);
                }
                // Indexing the map gives an empty list for a customer without debtor entries, so
                // every nonzero balance can be passed to Aging.
                auto [aging, oldest] = domain::Aging(entries[c.Id], nowMilli);
                out.Aging.Add(aging);
                // The customer is moved out here, so nothing after this line in the loop may use
                // `c`.
                out.Customers.push_back({std::move(c), aging, oldest});
            }
        });
        out.TotalCents = fitCents(total);
        out.CreditBalanceCents = fitCents(inFavour);
    });
    // Largest debt first, which puts customers in credit at the end, with equal balances ordered
    // by name. The stable sort keeps the order of List where both are equal.
    std::stable_sort(out.Customers.begin(), out.Customers.end(),
                     [](const domain::Receivable& a, const domain::Receivable& b) {
                         if (a.Customer.BalanceCents != b.Customer.BalanceCents) {
                             return a.Customer.BalanceCents > b.Customer.BalanceCents;
                         }
                         return a.Customer.Name < b.Customer.Name;
                     });
    return out;
}

}  // namespace qv::service
