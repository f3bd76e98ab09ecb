/*
 * Checks presentations, writes them and attaches them to products. Create and Update both fill a
 * presentationFields, then run validatePresentation and savePresentation inside one transaction.
 * Validation must come first, since it also replaces the name and bar code with the tidied text
 * that is saved. An empty selfId marks a new presentation throughout: it selects the insert and
 * means that no stored row counts as its own. Store errors are turned into domain errors on the
 * way out, except in withPresentations.
 */
#include "service/presentations.hpp"

#include <map>

#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/names.hpp"
#include "domain/units.hpp"
#include "service/errors.hpp"
#include "service/products.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"

namespace qv::service {

const domain::Error ErrPresentationNotFound =
    domain::NotFound("presentation-not-found", "La presentación no existe.");
const domain::Error ErrPresentationNoImage = domain::NotFound("no-image", "La presentación no tiene imagen.");
const domain::Error ErrMissingProduct = domain::BadRequest("missing-product", "Falta el producto.");
const domain::Error ErrMissingPresentationName =
    domain::BadRequest("missing-presentation-name", "Falta el nombre de la presentación.");
const domain::Error ErrPresentationFactor =
    domain::BadRequest("invalid-factor", "El contenido de la presentación debe ser mayor que cero.");
// Shares its code with ErrPresentationFactor, so only the message tells the two apart.
const domain::Error ErrPresentationWholePieces = domain::BadRequest(
    "invalid-factor", "Un producto por pieza solo admite presentaciones de piezas enteras.");
const domain::Error ErrKitNoPresentations =
    domain::NewError(409, "kit-no-presentations", "Un kit no admite presentaciones.");
const domain::Error ErrBarcodeTaken =
    domain::NewError(409, "duplicate-barcode", "Ya existe otra presentación con ese código de barras.");

namespace {

constexpr size_t kMaxNameChars = 60;
constexpr std::string_view kBarcodeCheckFailed = "No se pudo comprobar el código de barras.";
constexpr std::string_view kSaveFailed = "No se pudo guardar la presentación.";

}  // namespace

// With an empty selfId a holder found in the first lookup counts as another presentation; on an
// update, the row's own bar code passes.
void barcodeInUse(const Context& ctx, store::Store& st, std::string_view barcode, std::string_view selfId) {
    const auto holder =
        findOrNone(kBarcodeCheckFailed, [&] { return st.Presentations()->GetByBarcode(ctx, barcode); });
    if (holder && holder->Id != selfId) throw ErrBarcodeTaken;
    // Presentations and products are separate tables of codes, so the second lookup is needed even
    // when no presentation holds the bar code. The error is built here because its message names
    // the product found.
    const std::vector<domain::Product> same =
        guarded(kBarcodeCheckFailed, [&] { return st.Products()->FindBySku(ctx, barcode); });
    if (!same.empty()) {
        throw domain::NewError(409, "duplicate-barcode",
                               base::Format("El código de barras ya es el SKU de %s.", same.front().Name));
    }
}

void validatePresentation(const Context& ctx, store::Store& st, presentationFields& p,
                          const domain::Presentation* stored) {
    // Static because KeepName is given its address; it is built once, on the first call.
    static const domain::Error tooLong = domain::BadRequest(
        "presentation-name-too-long",
        base::Format("El nombre de la presentación admite hasta %d caracteres.", kMaxNameChars));
    p.name = domain::KeepName(p.name, "El nombre de la presentación",
                              domain::StoredField(stored, &domain::Presentation::Name), domain::Tidy::Trim,
                              {kMaxNameChars, &tooLong});
    // Tested after trimming, so a name made only of spaces is reported as missing.
    if (p.name.empty()) throw ErrMissingPresentationName;
    p.barcode =
        domain::KeepText(p.barcode, "El código de barras",
                         domain::StoredField(stored, &domain::Presentation::Barcode), domain::Tidy::Trim);
    // The factor is in thousandths: 6000 is six units and 250 a quarter of one. The smallest
    // accepted value is 1.
    if (p.factorMilli < 1 || p.factorMilli > MaxQuantityMilli) throw ErrPresentationFactor;
    // Zero and negative prices both count as missing; only one above the maximum is called
    // invalid.
    if (p.priceCents <= 0) throw ErrMissingPrice;
    if (p.priceCents > MaxPriceCents) throw ErrInvalidPrice;
    // The field checks above need no store read, so a bad price is reported even if the product
    // does not exist either.
    const domain::Product product =
        storeCall("No se pudo obtener el producto.", {{store::ErrNotFound, ErrProductNotFound}},
                  [&] { return st.Products()->Get(ctx, p.productId); });
    if (product.Kind == domain::ProductKindKit) throw ErrKitNoPresentations;
    // For a product sold by the piece, 1500 leaves a remainder of 500 and is refused, while 12000
    // is twelve whole pieces. Bulk units such as kg skip this rule.
    if (!domain::UnitIsBulk(product.Unit) && p.factorMilli % 1000 != 0) throw ErrPresentationWholePieces;
    // An empty bar code is not looked up, so many presentations can go without one.
    if (!p.barcode.empty()) barcodeInUse(ctx, st, p.barcode, p.selfId);
}

void savePresentation(const Context& ctx, store::Store& st, const presentationFields& p) {
    // The mark leaves the product's other presentations before this one is written, which keeps at
    // most one marked. Saving without the mark clears nothing elsewhere, so a product may end up
    // with none.
    if (p.forPurchase) {
        guarded(kSaveFailed, [&] { st.Presentations()->ClearForPurchase(ctx, p.productId, p.selfId); });
    }
    // The store can still refuse the write after validation has passed; a conflict is then
    // reported as a taken bar code and a broken foreign key as a missing product.
    storeCall(kSaveFailed,
              {{store::ErrNotFound, ErrPresentationNotFound},
               {store::ErrForeignKeyViolation, ErrProductNotFound},
               {store::ErrConflict, ErrBarcodeTaken}},
              [&] {
                  if (p.selfId.empty()) {
                      st.Presentations()->Create(
                          ctx, domain::NewPresentation{p.productId, p.name, p.factorMilli, p.priceCents,
                                                       p.barcode, p.forPurchase});
                      return;
                  }
                  domain::Presentation changed;
                  changed.Id = p.selfId;
                  changed.ProductId = p.productId;
                  changed.Name = p.name;
                  changed.FactorMilli = p.factorMilli;
                  changed.PriceCents = p.priceCents;
                  changed.Barcode = p.barcode;
                  changed.ForPurchase = p.forPurchase;
                  st.Presentations()->Update(ctx, changed);
              });
}

void withPresentations(const Context& ctx, store::Store& st, std::vector<domain::Product>& products) {
    if (products.empty()) return;
    std::vector<std::string> ids;
    // Maps a product id to its position in the vector, so each returned presentation finds its
    // product without a scan.
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < products.size(); ++i) {
        ids.push_back(products[i].Id);
        // emplace keeps the first position when an id repeats, so only the first of two equal
        // products receives the presentations.
        at.emplace(products[i].Id, i);
    }
    for (domain::Presentation& p : st.Presentations()->ListByProducts(ctx, ids)) {
        auto found = at.find(p.ProductId);
        // Appends in the order the store returns them; presentations already in the product are
        // kept, so filling the same vector twice would double them.
        if (found != at.end()) products[found->second].Presentations.push_back(std::move(p));
    }
}

std::vector<domain::Presentation> PresentationsModule::List(std::string_view productId) {
    if (productId.empty()) throw ErrMissingProduct;
    const Context ctx;
    // The product read is dropped; it is there so that an unknown id throws instead of looking
    // like a product with no presentations.
    storeCall("No se pudo obtener el producto.", {{store::ErrNotFound, ErrProductNotFound}},
              [&] { st_.Products()->Get(ctx, productId); });
    return guarded("No se pudo obtener la lista de presentaciones.",
                   [&] { return st_.Presentations()->ListByProducts(ctx, {std::string(productId)}); });
}

void PresentationsModule::Create(const domain::NewPresentation& presentation) {
    // Checked here and not in validatePresentation, because Update takes the product from the
    // stored row.
    if (presentation.ProductId.empty()) throw ErrMissingProduct;
    // Filled by position, so the order must follow the struct: factor and price have the same
    // type, and swapping them would still compile.
    presentationFields p{"",
                         presentation.ProductId,
                         presentation.Name,
                         presentation.FactorMilli,
                         presentation.PriceCents,
                         presentation.Barcode,
                         presentation.ForPurchase};
    const Context ctx;
    guarded("No se pudo crear la presentación.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            validatePresentation(ctx, tx, p);
            savePresentation(ctx, tx, p);
        });
    });
}

void PresentationsModule::Update(const domain::Presentation& presentation) {
    const Context ctx;
    guarded("No se pudo actualizar la presentación.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // Read in the same transaction as the write, so the name and bar code are compared
            // with the row that is about to change.
            const domain::Presentation stored = storeCall(
                "No se pudo obtener la presentación.", {{store::ErrNotFound, ErrPresentationNotFound}},
                [&] { return tx.Presentations()->Get(ctx, presentation.Id); });
            // Id and product come from the stored row, the rest from the caller; a different
            // ProductId in the request has no effect.
            presentationFields p{stored.Id,
                                 stored.ProductId,
                                 presentation.Name,
                                 presentation.FactorMilli,
                                 presentation.PriceCents,
                                 presentation.Barcode,
                                 presentation.ForPurchase};
            validatePresentation(ctx, tx, p, &stored);
            savePresentation(ctx, tx, p);
        });
    });
}

void PresentationsModule::Delete(std::string_view id) {
    // No read beforehand: the store's own not-found error is what reports an unknown id.
    storeCall("No se pudo eliminar la presentación.", {{store::ErrNotFound, ErrPresentationNotFound}},
              [&] { st_.Presentations()->Delete(Context(), id); });
}

}  // namespace qv::service
