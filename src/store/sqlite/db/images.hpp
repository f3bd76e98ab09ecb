/*
 * Declares the argument and result structs of the picture statements and the class that runs them
 * over a shared database handle. A caller fills a params struct, passes it with a context, and
 * gets back a row struct, a count of affected rows, or nothing. The structs are aggregates that
 * callers fill by position, so reordering fields changes what existing initialisers mean.
 */
#pragma once

// Statements over the picture blobs: one image per product and per
// presentation (a full JPEG and its thumbnail) and the store logo (a PNG),
// and the version columns that let reads of their owners skip the blobs.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// FullJpeg and ThumbJpeg have the same type, so a positional initialiser with the two swapped
// still compiles.
struct UpsertProductImageParams {
    std::string TenantID;
    std::string ProductID;
    Bytes FullJpeg;
    Bytes ThumbJpeg;
    // The caller supplies the stamp and it is stored as given; the statement reads no clock.
    int64_t UpdatedAt = 0;
};

struct UpsertPresentationImageParams {
    std::string TenantID;
    std::string PresentationID;
    Bytes FullJpeg;
    Bytes ThumbJpeg;
    int64_t UpdatedAt = 0;
};

// The thumbnail read and the delete use this same key through the aliases below, so a field added
// here reaches all three calls.
struct GetProductImageFullParams {
    std::string TenantID;
    std::string ProductID;
};
using GetProductImageThumbParams = GetProductImageFullParams;
using DeleteProductImageParams = GetProductImageFullParams;

struct GetPresentationImageFullParams {
    std::string TenantID;
    std::string PresentationID;
};
using GetPresentationImageThumbParams = GetPresentationImageFullParams;
using DeletePresentationImageParams = GetPresentationImageFullParams;

// The version comes first, as in the SQL: {10, "local", "p1"} sets version 10 on product p1 of
// tenant local.
struct SetProductImageVersionParams {
    int64_t ImageVersion = 0;
    std::string TenantID;
    std::string ID;
};

struct UpsertStoreLogoParams {
    std::string TenantID;
    Bytes Png;
    int64_t UpdatedAt = 0;
};

struct SetLogoVersionParams {
    int64_t LogoVersion = 0;
    std::string TenantID;
};

struct GetProductImageFullRow {
    Bytes FullJpeg;
    int64_t UpdatedAt = 0;
    // Compares the bytes as well as the stamp, so equal rows hold the same picture.
    bool operator==(const GetProductImageFullRow&) const = default;
};
using GetPresentationImageFullRow = GetProductImageFullRow;

struct GetProductImageThumbRow {
    Bytes ThumbJpeg;
    int64_t UpdatedAt = 0;
    bool operator==(const GetProductImageThumbRow&) const = default;
};
using GetPresentationImageThumbRow = GetProductImageThumbRow;

struct GetStoreLogoRow {
    Bytes Png;
    int64_t UpdatedAt = 0;
    bool operator==(const GetStoreLogoRow&) const = default;
};

// The methods are const because they change the database and not this object. Copies of the object
// share one handle.
class ImagesQueries {
public:
    // The handle must not be null, since each method dereferences it without a check.
    explicit ImagesQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // product_images
    int64_t DeleteProductImage(const Context& ctx, const DeleteProductImageParams& arg) const;
    GetProductImageFullRow GetProductImageFull(const Context& ctx,
                                               const GetProductImageFullParams& arg) const;
    GetProductImageThumbRow GetProductImageThumb(const Context& ctx,
                                                 const GetProductImageThumbParams& arg) const;
    // Returns 0 when the tenant has no such product. It does not look at whether a picture is
    // stored.
    int64_t SetProductImageVersion(const Context& ctx, const SetProductImageVersionParams& arg) const;
    void UpsertProductImage(const Context& ctx, const UpsertProductImageParams& arg) const;

    // presentation_images
    int64_t DeletePresentationImage(const Context& ctx, const DeletePresentationImageParams& arg) const;
    GetPresentationImageFullRow GetPresentationImageFull(const Context& ctx,
                                                         const GetPresentationImageFullParams& arg) const;
    GetPresentationImageThumbRow GetPresentationImageThumb(const Context& ctx,
                                                           const GetPresentationImageThumbParams& arg) const;
    void UpsertPresentationImage(const Context& ctx, const UpsertPresentationImageParams& arg) const;

    // store_logo
    int64_t DeleteStoreLogo(const Context& ctx, std::string_view tenantID) const;
    // Fails with ErrNotFound when the tenant has no logo.
    GetStoreLogoRow GetStoreLogo(const Context& ctx, std::string_view tenantID) const;
    int64_t SetLogoVersion(const Context& ctx, const SetLogoVersionParams& arg) const;
    void UpsertStoreLogo(const Context& ctx, const UpsertStoreLogoParams& arg) const;

private:
    // Shared ownership keeps the handle alive for as long as this object exists.
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db
