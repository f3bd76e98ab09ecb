#pragma once

// Presentations: the pack sizes a product is sold or bought in, each with its
// own name, content, price and optional bar code. A bar code is unique among
// presentations and never a simple product's SKU; at most one presentation
// of a product is the one it is bought in. Their pictures are kept like a
// product's (products.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/catalog.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "service/module.hpp"
#include "store/repos.hpp"

namespace qv::service {

extern const domain::Error ErrPresentationNotFound;
extern const domain::Error ErrPresentationNoImage;
extern const domain::Error ErrMissingProduct;
extern const domain::Error ErrMissingPresentationName;
extern const domain::Error ErrPresentationFactor;
extern const domain::Error ErrPresentationWholePieces;
extern const domain::Error ErrKitNoPresentations;
extern const domain::Error ErrBarcodeTaken;

// A presentation being checked and saved.
struct presentationFields {
    std::string selfId;  // empty for a new one
    std::string productId;
    std::string name;
    int64_t factorMilli = 0;
    int64_t priceCents = 0;
    std::string barcode;
    bool forPurchase = false;
};

// Trims name and bar code, then checks the fields against the stored product;
// the name is kept in NFC. `stored`: the presentation being changed, whose
// name and bar code pass unjudged while they stay as they are.
void validatePresentation(const Context& ctx, store::Store& st, presentationFields& p,
                          const domain::Presentation* stored = nullptr);
// Creates or updates it, moving the purchase mark to it when it carries one.
void savePresentation(const Context& ctx, store::Store& st, const presentationFields& p);
// Throws duplicate-barcode when another presentation has the bar code or it is
// a simple product's SKU.
void barcodeInUse(const Context& ctx, store::Store& st, std::string_view barcode, std::string_view selfId);
// Fills each product's presentations (by factor, then name); one read for all.
// Store failures pass on unchanged.
void withPresentations(const Context& ctx, store::Store& st, std::vector<domain::Product>& products);

class PresentationsModule final {
public:
    explicit PresentationsModule(const Deps& deps) : st_(*deps.st) {}

    // The product's presentations by factor, then name.
    std::vector<domain::Presentation> List(std::string_view productId);
    void Create(const domain::NewPresentation& presentation);
    // The stored product and image version stay.
    void Update(const domain::Presentation& presentation);
    void Delete(std::string_view id);

    domain::ProductImageResult SetImage(const domain::User* user, std::string_view presentationId,
                                        std::string_view upload);
    void DeleteImage(std::string_view presentationId);
    store::StoredImage Image(std::string_view presentationId, std::string_view size);

private:
    store::Store& st_;
};

}  // namespace qv::service
