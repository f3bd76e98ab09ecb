#pragma once

// Products of the catalogue: so far their pictures. A product's picture is a
// pair of JPEGs (full and thumbnail) stored under a version, the upload's
// time in Unix milliseconds, which the product's imageVersion repeats so
// clients know when to fetch it again.

#include <string_view>

#include "domain/catalog.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "service/events.hpp"
#include "service/module.hpp"
#include "store/catalog_repos.hpp"

namespace qv::service {

inline const domain::Error ErrProductNotFound =
    domain::NotFound("product-not-found", "El producto no existe.");
inline const domain::Error ErrProductNoImage = domain::NotFound("no-image", "El producto no tiene imagen.");

class ProductsModule final {
public:
    explicit ProductsModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st), ev_(*deps.ev) {}

    // Normalises the upload (imaging.hpp) outside any transaction, then stores
    // the pair with the wall-clock time as its version. A failed upload leaves
    // the earlier picture and version as they were.
    domain::ProductImageResult SetImage(const domain::User* user, std::string_view productId,
                                        std::string_view upload);
    // Sets imageVersion to 0 and removes the picture; a product without one is no error.
    void DeleteImage(std::string_view productId);
    // The stored JPEG of size "full" or "thumb" with its version.
    store::StoredImage Image(std::string_view productId, std::string_view size);

private:
    const base::Clock& now_;
    store::Store& st_;
    eventEmitter& ev_;
};

}  // namespace qv::service
