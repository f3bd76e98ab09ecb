#pragma once

// Presentations (pack sizes) of products: so far their pictures, kept like
// a product's (products.hpp).

#include <string_view>

#include "domain/catalog.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "service/module.hpp"
#include "store/catalog_repos.hpp"

namespace qv::service {

inline const domain::Error ErrPresentationNotFound =
    domain::NotFound("presentation-not-found", "La presentación no existe.");
inline const domain::Error ErrPresentationNoImage =
    domain::NotFound("no-image", "La presentación no tiene imagen.");

class PresentationsModule final {
public:
    explicit PresentationsModule(const Deps& deps) : st_(*deps.st) {}

    domain::ProductImageResult SetImage(const domain::User* user, std::string_view presentationId,
                                        std::string_view upload);
    void DeleteImage(std::string_view presentationId);
    store::StoredImage Image(std::string_view presentationId, std::string_view size);

private:
    store::Store& st_;
};

}  // namespace qv::service
