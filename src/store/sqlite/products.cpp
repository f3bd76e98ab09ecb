/*
 * Reads and writes one tenant's products and their presentations, translating between query rows
 * and domain objects. Each query gets the tenant from the store and runs inside withMapErr;
 * updates and deletes by id then pass their result to requireRow. The two Create methods run in a
 * write transaction and return the new id, and the paged listing uses a read transaction.
 * Parameters are filled by position and their order differs between queries, so a change to a
 * query's parameters must be matched here: two neighbours of one type can be swapped without a
 * compile error.
 */
#include "store/sqlite/products.hpp"

#include <utility>

#include "domain/catalog.hpp"
#include "store/errors.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

domain::Presentation toPresentation(const db::ProductPresentation& row) {
    domain::Presentation p;
    p.ImageVersion = row.ImageVersion;
    p.Id = row.ID;
    p.ProductId = row.ProductID;
    p.Name = row.Name;
    p.FactorMilli = row.FactorMilli;
    p.PriceCents = row.PriceCents;
    p.Barcode = row.Barcode;
    // The flag is an integer in the row; Create and Update write 1 or 0, and anything but 1 reads
    // as false.
    p.ForPurchase = row.ForPurchase == 1;
    return p;
}

// Keeps the order of the rows, so the order the query chose reaches the caller.
std::vector<domain::Presentation> toPresentations(const std::vector<db::ProductPresentation>& rows) {
    std::vector<domain::Presentation> out;
    out.reserve(rows.size());
    for (const db::ProductPresentation& row : rows) out.push_back(toPresentation(row));
    return out;
}

}  // namespace

// Outside the unnamed namespace, unlike the presentation helpers, so it has external linkage. The
// row carries the product together with its provider, of which only the id and name are taken.
domain::Product toProduct(const db::GetProductRow& row) {
    const db::Product& r = row.Product;
    domain::Product p;
    p.KitMode = r.KitMode;
    p.Kind = r.Kind;
    p.ArchivedAt = r.ArchivedAt;
    p.CreatedAt = r.CreatedAt;
    p.Id = r.ID;
    p.Name = r.Name;
    p.Description = r.Description;
    p.Sku = r.Sku;
    p.PriceCents = r.PriceCents;
    p.Unit = r.Unit;
    p.StockMilli = r.StockMilli;
    p.MinStockMilli = r.MinStockMilli;
    p.TargetStockMilli = r.TargetStockMilli;
    p.CostCents = r.CostCents;
    // Worked out on each read from the stock and its minimum instead of being copied from the row,
    // so it always agrees with the two values returned beside it.
    p.StockStatus = domain::StockStatusOf(r.StockMilli, r.MinStockMilli);
    p.Provider.Id = row.Provider.ID;
    p.Provider.Name = row.Provider.Name;
    // The counterpart of nullIfEmpty in Create and Update: a product without an external id has
    // null in the row and an empty string in the domain object.
    p.ExternalId = orEmpty(r.ExternalID);
    p.ImageVersion = r.ImageVersion;
    return p;
}

std::vector<domain::Product> toProducts(const std::vector<db::GetProductRow>& rows) {
    std::vector<domain::Product> out;
    out.reserve(rows.size());
    for (const db::GetProductRow& row : rows) out.push_back(toProduct(row));
    return out;
}

// ---- products

std::string productRepo::Create(const Context& ctx, const ProductRecord& product) {
    // The callback must use `tx` and not s_, or the insert would not run on the transaction's
    // store. The id is made inside and becomes the result of the whole call.
    return singleWriteTx(ctx, *s_, [&](Store& tx) {
        std::string id = newID();
        withMapErr([&] {
            // The record supplies the cost and the minimum and target stock, but no current stock
            // is passed.
            tx.q().CreateProduct(
                ctx, {id, tx.tenant(), product.IdProvider, product.Name, product.Description, product.Sku,
                      product.PriceCents, product.Unit, product.CostCents, product.MinStockMilli,
                      product.TargetStockMilli, nullIfEmpty(product.ExternalId), now(clock_)});
        });
        return id;
    });
}

void productRepo::Delete(const Context& ctx, std::string_view id) {
    // requireRow stands outside withMapErr, so an error it raises is not mapped a second time.
    requireRow(withMapErr([&] { return s_->q().DeleteProduct(ctx, {s_->tenant(), std::string(id)}); }));
}

std::vector<domain::Product> productRepo::Find(const Context& ctx, std::string_view text) {
    return toProducts(withMapErr([&] {
        return s_->q().FindProducts(ctx, {s_->tenant(), std::string(text)});
    }));
}

domain::Product productRepo::FindByExternalID(const Context& ctx, std::string_view externalId) {
    // An empty external id is written as null, so no product can be found by it; the answer is
    // given without a query.
    if (externalId.empty()) throw base::Error(ErrNotFound);
    return toProduct(withMapErr([&] {
        return s_->q().FindProductByExternalID(ctx, {s_->tenant(), std::string(externalId)});
    }));
}

// Returns a list because one sku may match several products; no match is an empty list and not an
// error.
std::vector<domain::Product> productRepo::FindBySku(const Context& ctx, std::string_view sku) {
    return toProducts(withMapErr([&] {
        return s_->q().FindProductsBySku(ctx, {s_->tenant(), std::string(sku)});
    }));
}

// Has no empty result to return: a missing product has to reach the caller as an exception, while
// the list methods return an empty vector.
domain::Product productRepo::Get(const Context& ctx, std::string_view id) {
    return toProduct(withMapErr([&] { return s_->q().GetProduct(ctx, {s_->tenant(), std::string(id)}); }));
}

std::vector<domain::Product> productRepo::List(const Context& ctx) {
    return toProducts(withMapErr([&] { return s_->q().ListProducts(ctx, s_->tenant()); }));
}

// Goes on from the id the caller saw last instead of counting an offset. At least one of Simple
// and Stocked must be set: IncludeArchived alone, with both of them false, gives an empty list
// without a query, and so does a limit of 0 or -1.
std::vector<domain::Product> productRepo::ListAfter(const Context& ctx, const ProductKeysetQuery& query,
                                                    std::string_view afterId, int64_t limit) {
    // SQLite reads a negative limit as none.
    if (limit <= 0 || (!query.Simple && !query.Stocked)) return {};
    return toProducts(withMapErr([&] {
        return s_->q().ListProductsAfter(ctx, {s_->tenant(), std::string(afterId), query.Simple ? 1 : 0,
                                               query.Stocked ? 1 : 0, query.IncludeArchived ? 1 : 0, limit});
    }));
}

// The query alone decides which products are low, while toProduct computes StockStatus separately.
// A change to domain::StockStatusOf does not alter this selection, so the two rules have to be
// kept in step.
std::vector<domain::Product> productRepo::ListLowStock(const Context& ctx) {
    return toProducts(withMapErr([&] { return s_->q().ListLowStockProducts(ctx, s_->tenant()); }));
}

domain::ProductPage productRepo::ListPage(const Context& ctx, const ProductPageQuery& query) {
    // The page and its total are read in one transaction, so the total counts
    // the same rows the page was cut from.
    return readTx(ctx, *s_, [&](Store& tx) {
        // One set of parameters serves all three orders, so the filters cannot differ between
        // them. Offset comes before Limit.
        db::ListProductsPageByNameParams params{tx.tenant(),
                                                query.Query,
                                                query.NoCostOnly ? 1 : 0,
                                                query.IncludeArchived ? 1 : 0,
                                                commaList(query.ProviderIds),
                                                query.Offset,
                                                query.Limit};
        std::vector<db::GetProductRow> rows = withMapErr([&] {
            // The order is chosen by picking a query; any value other than newest or oldest falls
            // through to the order by name.
            if (query.Order == ProductOrderNewest) return tx.q().ListProductsPageNewest(ctx, params);
            if (query.Order == ProductOrderOldest) return tx.q().ListProductsPageOldest(ctx, params);
            return tx.q().ListProductsPageByName(ctx, params);
        });
        domain::ProductPage page;
        page.Total = withMapErr([&] {
            // Takes the same filters but neither offset nor limit: with 45 matches, offset 40 and
            // limit 20, the page has 5 items and Total is 45. A new filter must be added to both
            // parameter lists.
            return tx.q().CountProductsPage(ctx, {params.TenantID, params.Query, params.NoCostOnly,
                                                  params.IncludeArchived, params.ProviderIds});
        });
        page.Items = toProducts(rows);
        return page;
    });
}

// A value in `at` is stored as the time of archiving; nullopt clears it. It comes first in the
// parameters, before the tenant and id that pick the row.
void productRepo::SetArchived(const Context& ctx, std::string_view id, std::optional<int64_t> at) {
    requireRow(withMapErr([&] {
        return s_->q().SetProductArchived(ctx, {at, s_->tenant(), std::string(id)});
    }));
}

// Writes all the listed fields, so the caller must fill the whole record: an empty external id
// sets the column to null. The cost is not among them, unlike in Create, so a cost in `product`
// has no effect here.
void productRepo::Update(const Context& ctx, std::string_view id, const ProductRecord& product) {
    requireRow(withMapErr([&] {
        return s_->q().UpdateProduct(
            ctx, {product.IdProvider, product.Name, product.Description, product.Sku, product.PriceCents,
                  product.Unit, product.MinStockMilli, product.TargetStockMilli,
                  nullIfEmpty(product.ExternalId), s_->tenant(), std::string(id)});
    }));
}

// ---- presentations

void presentationRepo::ClearForPurchase(const Context& ctx, std::string_view productId,
                                        std::string_view exceptId) {
    // No requireRow here: finding no other presentation to unmark is a normal outcome. The
    // presentation `exceptId` is the one left as it is.
    withMapErr([&] {
        s_->q().ClearPurchasePresentation(ctx, {s_->tenant(), std::string(productId), std::string(exceptId)});
    });
}

// Setting ForPurchase here does not touch the product's other presentations; unmarking them is a
// separate call to ClearForPurchase.
std::string presentationRepo::Create(const Context& ctx, const domain::NewPresentation& presentation) {
    return singleWriteTx(ctx, *s_, [&](Store& tx) {
        std::string id = newID();
        withMapErr([&] {
            tx.q().CreatePresentation(
                ctx, {id, tx.tenant(), presentation.ProductId, presentation.Name, presentation.FactorMilli,
                      presentation.PriceCents, presentation.Barcode, presentation.ForPurchase ? 1 : 0,
                      now(clock_)});
        });
        return id;
    });
}

void presentationRepo::Delete(const Context& ctx, std::string_view id) {
    requireRow(withMapErr([&] { return s_->q().DeletePresentation(ctx, {s_->tenant(), std::string(id)}); }));
}

domain::Presentation presentationRepo::Get(const Context& ctx, std::string_view id) {
    return toPresentation(withMapErr([&] {
        return s_->q().GetPresentation(ctx, {s_->tenant(), std::string(id)});
    }));
}

domain::Presentation presentationRepo::GetByBarcode(const Context& ctx, std::string_view barcode) {
    // Presentations without a bar code all share the empty one.
    if (barcode.empty()) throw base::Error(ErrNotFound);
    return toPresentation(withMapErr([&] {
        return s_->q().GetPresentationByBarcode(ctx, {s_->tenant(), std::string(barcode)});
    }));
}

// Fetches the presentations of many products with one query and returns them as one flat list; the
// caller tells them apart by ProductId.
std::vector<domain::Presentation> presentationRepo::ListByProducts(
    const Context& ctx, const std::vector<std::string>& productIds) {
    // Without products there is nothing to find, so no query is run.
    if (productIds.empty()) return {};
    return toPresentations(withMapErr([&] {
        return s_->q().ListPresentationsByProducts(ctx, {s_->tenant(), productIds});
    }));
}

std::vector<domain::Presentation> presentationRepo::ListForPurchase(const Context& ctx) {
    return toPresentations(withMapErr([&] { return s_->q().ListPurchasePresentations(ctx, s_->tenant()); }));
}

// The presentation's Id picks the row. ProductId and ImageVersion are not passed, so changing them
// in the object has no effect and a presentation cannot move to another product this way.
void presentationRepo::Update(const Context& ctx, const domain::Presentation& presentation) {
    requireRow(withMapErr([&] {
        return s_->q().UpdatePresentation(
            ctx, {presentation.Name, presentation.FactorMilli, presentation.PriceCents, presentation.Barcode,
                  presentation.ForPurchase ? 1 : 0, s_->tenant(), presentation.Id});
    }));
}

}  // namespace qv::store::sqlite
