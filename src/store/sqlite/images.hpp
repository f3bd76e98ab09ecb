#pragma once

// Pictures: one image pair (large JPEG and thumbnail) per product and per
// presentation, and the store's logo (PNG). The owner row keeps a copy of
// the picture's version (products.image_version,
// product_presentations.image_version, settings.logo_version; 0 = none), so
// reading the owners never touches the bytes. The version is always written
// first and in the same transaction as the picture.

#include <cstdint>
#include <string_view>

#include "base/context.hpp"
#include "store/catalog_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

// Every repository here runs on `s` (its pool, or its transaction) for its
// tenant; `s` must outlive it.

class productImageRepo final : public ProductImageRepo {
public:
    explicit productImageRepo(Store& s) : s_(&s) {}

    bool Delete(const Context& ctx, std::string_view productId) override;
    StoredImage Get(const Context& ctx, std::string_view productId, std::string_view size) override;
    void Put(const Context& ctx, std::string_view productId, std::string_view full,
             std::string_view thumbnail, int64_t version) override;

private:
    Store* s_;
};

class presentationImageRepo final : public PresentationImageRepo {
public:
    explicit presentationImageRepo(Store& s) : s_(&s) {}

    bool Delete(const Context& ctx, std::string_view presentationId) override;
    StoredImage Get(const Context& ctx, std::string_view presentationId, std::string_view size) override;
    void Put(const Context& ctx, std::string_view presentationId, std::string_view full,
             std::string_view thumbnail, int64_t version) override;

private:
    Store* s_;
};

class storeLogoRepo final : public StoreLogoRepo {
public:
    explicit storeLogoRepo(Store& s) : s_(&s) {}

    bool Delete(const Context& ctx) override;
    StoredImage Get(const Context& ctx) override;
    void Put(const Context& ctx, std::string_view image, int64_t version) override;

private:
    Store* s_;
};

}  // namespace qv::store::sqlite
