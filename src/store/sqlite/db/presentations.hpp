/*
 * Declares the row struct, the parameter structs and the query class for reading and changing
 * `product_presentations`. The class holds nothing but a shared database handle, so what a call
 * needs comes in with its arguments. An int64_t result is the number of rows changed, and 0 means
 * that the tenant has no such row. Marking another presentation as the purchase one takes two
 * steps in order: ClearPurchasePresentation first, then UpdatePresentation, which fails while the
 * old mark stands.
 */
#pragma once

// Statements over the pack sizes of products (boxes, packs, sacks), each with
// its own price and bar code; at most one per product is the one bought from
// the provider.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `product_presentations`.
struct ProductPresentation {
    std::string ID;
    std::string TenantID;
    std::string ProductID;
    std::string Name;
    // Thousandths of the product's unit: a box of 12 has 12000. Zero is refused.
    int64_t FactorMilli = 0;
    int64_t PriceCents = 0;
    // Empty when there is no bar code. Other codes are unique within a tenant.
    std::string Barcode;
    int64_t ForPurchase = 0;
    int64_t CreatedAt = 0;
    int64_t ImageVersion = 0;
    bool operator==(const ProductPresentation&) const = default;
};

// There is no image version here: a new row starts at 0.
struct CreatePresentationParams {
    std::string ID;
    std::string TenantID;
    std::string ProductID;
    std::string Name;
    int64_t FactorMilli = 0;
    int64_t PriceCents = 0;
    std::string Barcode;
    int64_t ForPurchase = 0;
    int64_t CreatedAt = 0;
};

struct GetPresentationParams {
    std::string TenantID;
    std::string ID;
};
using DeletePresentationParams = GetPresentationParams;

struct GetPresentationByBarcodeParams {
    std::string TenantID;
    std::string Barcode;
};

struct ListPresentationsByProductsParams {
    std::string TenantID;
    std::vector<std::string> ProductIds;
};

// The new values come before the key, which matters to callers that fill the struct by position.
// The product and creation time can't be changed.
struct UpdatePresentationParams {
    std::string Name;
    int64_t FactorMilli = 0;
    int64_t PriceCents = 0;
    std::string Barcode;
    int64_t ForPurchase = 0;
    std::string TenantID;
    std::string ID;
};

// An ExceptID that matches no row, such as the empty one, clears the product's mark altogether.
struct ClearPurchasePresentationParams {
    std::string TenantID;
    std::string ProductID;
    // The presentation that keeps its mark.
    std::string ExceptID;
};

struct SetPresentationImageVersionParams {
    int64_t ImageVersion = 0;
    std::string TenantID;
    std::string ID;
};

class PresentationsQueries {
public:
    explicit PresentationsQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    void ClearPurchasePresentation(const Context& ctx, const ClearPurchasePresentationParams& arg) const;
    void CreatePresentation(const Context& ctx, const CreatePresentationParams& arg) const;
    int64_t DeletePresentation(const Context& ctx, const DeletePresentationParams& arg) const;
    ProductPresentation GetPresentation(const Context& ctx, const GetPresentationParams& arg) const;
    ProductPresentation GetPresentationByBarcode(const Context& ctx,
                                                 const GetPresentationByBarcodeParams& arg) const;
    // An empty ProductIds gives an empty list, not an error.
    std::vector<ProductPresentation> ListPresentationsByProducts(
        const Context& ctx, const ListPresentationsByProductsParams& arg) const;
    std::vector<ProductPresentation> ListPurchasePresentations(const Context& ctx,
                                                               std::string_view tenantID) const;
    int64_t SetPresentationImageVersion(const Context& ctx,
                                        const SetPresentationImageVersionParams& arg) const;
    int64_t UpdatePresentation(const Context& ctx, const UpdatePresentationParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db
