/*
 * Checks, stores and reads suppliers, and tells of each change with an event. Create and Update
 * pass the request through normalizeProvider before their transaction opens, so a bad field fails
 * without a write; then the row, its custom values and the event go through the same `tx`. The
 * `storeCall` tables turn store errors into the client's, such as a conflict into ErrDuplicateRfc.
 * Lookups by id scan the whole list and compare ids exactly.
 */
#include "service/providers.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "domain/entities.hpp"
#include "domain/events.hpp"
#include "domain/names.hpp"
#include "service/errors.hpp"
#include "service/field_values.hpp"
#include "service/phone.hpp"
#include "service/store_calls.hpp"
#include "service/tables.hpp"
#include "store/errors.hpp"

namespace qv::service {

const domain::Error ErrProviderNotFound = domain::NotFound("provider-not-found", "El proveedor no existe.");
const domain::Error ErrInvalidCreditDays =
    domain::BadRequest("invalid-credit-days", "El plazo de crédito va de 0 a 365 días.");
const domain::Error ErrMissingProviderName =
    domain::BadRequest("missing-name", "Falta el nombre del proveedor.");
const domain::Error ErrInvalidEmail =
    domain::BadRequest("invalid-email", "El correo electrónico no es válido.");
const domain::Error ErrInvalidRfc = domain::BadRequest("invalid-rfc", "El RFC no es válido.");
const domain::Error ErrLegalNameTooLong =
    domain::BadRequest("legal-name-too-long", "La razón social no puede pasar de 300 caracteres.");
const domain::Error ErrNoteTooLong =
    domain::BadRequest("note-too-long", "La nota no puede pasar de 2000 caracteres.");
const domain::Error ErrDuplicateRfc =
    domain::NewError(409, "duplicate-rfc", "Ya existe un proveedor con ese RFC.");
const domain::Error ErrProviderInUse = domain::NewError(
    409, "provider-in-use", "El proveedor tiene productos o movimientos de existencias asociados.");

namespace {

constexpr int64_t kMaxCreditDays = 365;
constexpr size_t kMaxLegalNameChars = 300;
constexpr size_t kMaxNoteChars = 2000;

// The characters an unquoted part of an address is made of. Beyond ASCII,
// any well-formed UTF-8 character counts, as internationalised mail allows.
bool isAtext(char32_t c) {
    if (c >= 0x80) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating NUL, so without the first test a zero character would
    // count as allowed.
    return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", static_cast<int>(c)) != nullptr;
}

// Characters inside a bracketed domain: printable ASCII but "[", "]" and "\".
bool isDtext(char32_t c) {
    return c >= 0x80 || (c >= 33 && c <= 90) || (c >= 94 && c <= 126);
}

template <class Pred>
bool allRunes(std::string_view s, Pred ok) {
    for (size_t i = 0; i < s.size();) {
        base::Rune r = base::DecodeRune(s, i);
        // Validity is tested first, so a stray byte such as \xff fails the whole text before `ok`
        // sees it. Stepping by `r.size` judges "é" once, not once per byte.
        if (!r.valid || !ok(r.value)) return false;
        i += r.size;
    }
    return true;
}

// Runs of atext joined by single dots.
bool isDotAtom(std::string_view s) {
    if (s.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view part =
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part comes from a leading, trailing or doubled dot: "a..b" gives "a" and then
        // "", and "x.mx." ends with an empty part because `start` then equals the size.
        if (part.empty() || !allRunes(part, isAtext)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// The size test comes first, as front() and back() must not be called on empty text. What stands
// between the brackets is judged by character, not read as an IP address.
bool isDomainLiteral(std::string_view s) {
    return s.size() >= 2 && s.front() == '[' && s.back() == ']' &&
           allRunes(s.substr(1, s.size() - 2), isDtext);
}

// Filled by position, so the order must follow the fields of ProviderEventData. Callers pass the
// normalised fields; phone, email and note are left out.
domain::ProviderEventData eventData(std::string_view id, const domain::NewProvider& p) {
    return {std::string(id), p.Name, p.CreditDays, p.Rfc, p.LegalName};
}

}  // namespace

std::string normalizeEmail(std::string_view email) {
    const std::string_view text = base::TrimSpace(email);
    if (text.empty()) return "";
    // A quoted local part, a display name or a comment never reads back as the
    // text typed, so the address must be a plain local part, "@" and a domain.
    const size_t at = text.find('@');
    if (at == std::string_view::npos) throw ErrInvalidEmail;
    const std::string_view local = text.substr(0, at);
    const std::string_view domainPart = text.substr(at + 1);
    if (!isDotAtom(local) || !(isDotAtom(domainPart) || isDomainLiteral(domainPart))) throw ErrInvalidEmail;
    return base::ToLower(text);
}

// Upper case comes before the pattern, so " abc&010101xy9 " is matched as "ABC&010101XY9". Empty
// text skips the pattern and stands for no RFC.
std::string normalizeRfc(std::string_view rfc) {
    std::string upper = base::ToUpper(base::TrimSpace(rfc));
    if (!upper.empty() && !Matches(Pattern::RFC, upper)) throw ErrInvalidRfc;
    return upper;
}

// Rewrites `p` in place and throws at the first field that fails, so after a throw the fields
// before it are already normalised. The order of the checks decides which error a request with
// several faults gets.
void normalizeProvider(domain::NewProvider& p, const domain::Provider* stored) {
    if (p.CreditDays < 0 || p.CreditDays > kMaxCreditDays) throw ErrInvalidCreditDays;
    p.Name = domain::KeepName(p.Name, "El nombre del proveedor",
                              domain::StoredField(stored, &domain::Provider::Name), domain::Tidy::Trim);
    if (p.Name.empty()) throw ErrMissingProviderName;
    p.Phone = normalizePhone(p.Phone);
    p.Email = normalizeEmail(p.Email);
    p.Rfc = normalizeRfc(p.Rfc);
    p.LegalName = domain::KeepName(p.LegalName, "La razón social",
                                   domain::StoredField(stored, &domain::Provider::LegalName),
                                   domain::Tidy::Trim, {kMaxLegalNameChars, &ErrLegalNameTooLong});
    p.Note = domain::KeepLines(p.Note, "La nota", domain::StoredField(stored, &domain::Provider::Note),
                               domain::Tidy::Trim);
    // Counts characters, not bytes: 2000 times "ñ" passes although it takes 4000 bytes.
    if (base::CountRunes(p.Note) > kMaxNoteChars) throw ErrNoteTooLong;
}

void requireProvider(const Context& ctx, store::Store& st, std::string_view providerId) {
    const std::vector<domain::Provider> all = st.Providers()->List(ctx);
    if (std::none_of(all.begin(), all.end(), [&](const domain::Provider& p) { return p.Id == providerId; })) {
        throw ErrProviderNotFound;
    }
}

void attachProviderFields(const Context& ctx, store::Store& st, std::vector<domain::Provider>& providers) {
    std::vector<std::string> ids;
    for (const domain::Provider& p : providers) ids.push_back(p.Id);
    auto values = customValuesFor(ctx, st, domain::EntityProvider, ids);
    for (domain::Provider& p : providers) {
        auto found = values.find(p.Id);
        // An empty list rather than none: Update takes absent values as "leave them", so after
        // this call a provider states its values, even when it has none.
        p.Fields = found != values.end() ? found->second : std::vector<domain::CustomFieldValue>{};
    }
}

void ProvidersModule::Create(domain::NewProvider provider) {
    normalizeProvider(provider);
    const Context ctx;
    guarded("No se pudo crear el proveedor.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // This storeCall covers the insert alone, so a conflict raised by the custom values or
            // the event is not reported as a repeated RFC. Both of those steps need the id the
            // insert returns.
            const std::string id =
                storeCall("No se pudo crear el proveedor.", {{store::ErrConflict, ErrDuplicateRfc}},
                          [&] { return tx.Providers()->Create(ctx, provider); });
            applyCustomValues(ctx, tx, domain::EntityProvider, id, provider.Fields);
            ev_.emit(ctx, tx, domain::EventProviderCreated, eventData(id, provider), now_.Now());
        });
    });
}

void ProvidersModule::Update(domain::Provider provider) {
    const Context ctx;
    // Its names and note left as they are pass unjudged; whether the provider
    // is there at all is told after the checks.
    const std::vector<domain::Provider> all =
        guarded("No se pudo obtener el proveedor.", [&] { return st_.Providers()->List(ctx); });
    const auto stored =
        std::find_if(all.begin(), all.end(), [&](const domain::Provider& p) { return p.Id == provider.Id; });
    domain::NewProvider fields{provider.Name,      provider.Phone, provider.Email,      provider.Rfc,
                               provider.LegalName, provider.Note,  provider.CreditDays, std::nullopt};
    // An unknown id gives a null `stored`, so its texts are judged as new ones. Existence is told
    // later by the store's ErrNotFound, so an unknown id with a bad phone gets the phone's error.
    normalizeProvider(fields, stored == all.end() ? nullptr : &*stored);
    provider.Name = fields.Name;
    provider.Phone = fields.Phone;
    provider.Email = fields.Email;
    provider.Rfc = fields.Rfc;
    provider.LegalName = fields.LegalName;
    provider.Note = fields.Note;

    constexpr std::string_view failed = "No se pudo actualizar el proveedor.";
    guarded(failed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            storeCall(failed,
                      {{store::ErrNotFound, ErrProviderNotFound}, {store::ErrConflict, ErrDuplicateRfc}},
                      [&] { tx.Providers()->Update(ctx, provider); });
            applyCustomValues(ctx, tx, domain::EntityProvider, provider.Id, provider.Fields);
            ev_.emit(ctx, tx, domain::EventProviderUpdated, eventData(provider.Id, fields), now_.Now());
        });
    });
}

void ProvidersModule::Delete(std::string_view id) {
    const Context ctx;
    // Here storeCall wraps the whole transaction, so a foreign key violation becomes
    // ErrProviderInUse whether it comes from the delete itself or from a later step up to the
    // commit.
    storeCall("No se pudo eliminar el proveedor.",
              {{store::ErrNotFound, ErrProviderNotFound}, {store::ErrForeignKeyViolation, ErrProviderInUse}},
              [&] {
                  st_.WithTx(ctx, [&](store::Store& tx) {
                      const std::vector<domain::Provider> all = tx.Providers()->List(ctx);
                      // `found` points into `all`, which was read before the delete, so the event
                      // can still name the provider once its row is gone.
                      auto found = std::find_if(all.begin(), all.end(),
                                                [&](const domain::Provider& p) { return p.Id == id; });
                      if (found == all.end()) throw ErrProviderNotFound;
                      tx.Providers()->Delete(ctx, id);
                      ev_.emit(ctx, tx, domain::EventProviderDeleted,
                               domain::ProviderEventData{found->Id, found->Name, found->CreditDays,
                                                         found->Rfc, found->LegalName},
                               now_.Now());
                  });
              });
}

std::vector<domain::Provider> ProvidersModule::GetAll() {
    const Context ctx;
    return guarded("No se pudo obtener la lista de proveedores.", [&] {
        std::vector<domain::Provider> providers = st_.Providers()->List(ctx);
        attachProviderFields(ctx, st_, providers);
        return providers;
    });
}

domain::ProviderHistory ProvidersModule::History(std::string_view id) {
    const Context ctx;
    domain::ProviderHistory history;
    guarded("No se pudo obtener el historial del proveedor.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // Checked first, in the same transaction, so an unknown id gives ErrProviderNotFound
            // instead of an empty history.
            requireProvider(ctx, tx, id);
            for (domain::ProviderProduct& p : tx.ProductProviders()->ListProducts(ctx, id)) {
                // Costs one product read per link. Kits are skipped, so a provider linked to kits
                // alone has an empty history.
                if (tx.Products()->Get(ctx, p.Id).Kind == domain::ProductKindKit) continue;
                history.Products.push_back(std::move(p));
            }
        });
    });
    return history;
}

// Unlike GetAll it takes the caller's context and reads no custom values; phone, email and note
// are not copied either, so they stay out of what extensions get.
std::vector<domain::ActionProvider> ProvidersModule::ActionList(const Context& ctx) {
    return guarded("No se pudo obtener la lista de proveedores.", [&] {
        std::vector<domain::ActionProvider> out;
        for (const domain::Provider& p : st_.Providers()->List(ctx)) {
            out.push_back({p.Id, p.Name, p.CreditDays, p.Rfc, p.LegalName});
        }
        return out;
    });
}

}  // namespace qv::service
