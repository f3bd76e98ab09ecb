// The reading side of the catalogue for people: pages of the products screen,
// the sale screen's search, scanning, low stock and restock suggestions.

#include <algorithm>
#include <map>
#include <utility>

#include "base/text.hpp"
#include "domain/inventory.hpp"
#include "service/errors.hpp"
#include "service/presentations.hpp"
#include "service/products.hpp"
#include "service/store_calls.hpp"

namespace qv::service {

namespace {

// Answers the catalogue questions of the people using the shop and writes nothing. The products
// page turns its parameters into a checked store query, and fills in providers and custom fields
// afterwards. Text search and scanning read products, presentations and kits within one
// transaction, and remove costs before answering. The restock list takes low products, groups them
// by provider and puts the most urgent groups first. Archived products are dropped here by one
// shared test, except on the products page, where the query carries the caller's choice.
constexpr size_t kMaxProviderFilter = 50;
constexpr int64_t kDefaultPageSize = 25;
constexpr int64_t kMaxPageSize = 100;
constexpr std::string_view kRestockFailed = "No se pudo obtener la lista de reabastecimiento.";
constexpr std::string_view kScanFailed = "No se pudo buscar el código.";

bool active(const domain::Product& p) {
    return !p.ArchivedAt.has_value();
}

// Removes archived products in place and keeps the order of the rest, which Scan relies on when it
// takes the first match.
void keepActive(std::vector<domain::Product>& products) {
    std::erase_if(products, [](const domain::Product& p) { return !active(p); });
}

// Scan and search answers carry no cost, on the product or its providers.
void stripCosts(domain::Product& p) {
    p.CostCents.reset();
    p.Provider.CostCents.reset();
    std::vector<domain::ProviderRef> providers = p.Providers;
    for (domain::ProviderRef& ref : providers) ref.CostCents.reset();
    p.Providers = std::move(providers);
}

// Trims the ids, drops blank ones and those with a comma, and removes repeats while keeping the
// order. The cap is checked after that, so 60 entries naming 20 providers pass and 51 different
// ones throw.
std::vector<std::string> cleanProviderFilter(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& raw : ids) {
        const std::string_view id = base::TrimSpace(raw);
        if (id.empty() || id.find(',') != std::string_view::npos) continue;
        if (std::find(out.begin(), out.end(), id) == out.end()) out.emplace_back(id);
    }
    if (out.size() > kMaxProviderFilter) throw ErrInvalidProviderFilter;
    return out;
}

// at throws if the flag is absent from the map, so the values must come from a loader that fills
// it in.
bool kitsOn(const flags::Values& modules) {
    return modules.at(std::string(flags::FlagKits));
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

domain::ProductPage ProductsModule::Page(const ProductPageParams& params) {
    store::ProductPageQuery q;
    q.ProviderIds = cleanProviderFilter(params.ProviderIds);
    // An empty order means by name. Any other value must be one of the three known ones, and is
    // refused instead of being replaced by the default.
    q.Order = params.Order.empty() ? "name" : params.Order;
    if (q.Order != "name" && q.Order != store::ProductOrderNewest && q.Order != store::ProductOrderOldest) {
        throw ErrInvalidOrder;
    }
    if (params.Limit < 0 || params.Offset < 0) throw ErrInvalidPage;
    // Zero asks for the default and large values are cut without an error: 0 gives 25, 40 stays
    // 40, 500 becomes 100. Negative values were refused just above.
    q.Limit = params.Limit == 0 ? kDefaultPageSize : std::min(params.Limit, kMaxPageSize);
    q.Offset = params.Offset;
    q.Query = std::string(base::TrimSpace(params.Query));
    q.IncludeArchived = params.IncludeArchived;
    q.NoCostOnly = params.NoCostOnly;

    const Context ctx;
    domain::ProductPage page = guarded(kProductListFailed, [&] { return st_.Products()->ListPage(ctx, q); });
    guarded("No se pudieron obtener los proveedores.", [&] { withProductProviders(ctx, st_, page.Items); });
    guarded("No se pudieron obtener los campos personalizados.",
            [&] { attachProductFields(ctx, st_, page.Items); });
    return page;
}

// Joins the store's product matches with kits whose name or SKU contains the text, ignoring case
// as ToLower does. Flags, products and kits are read in the same transaction.
std::vector<domain::Product> ProductsModule::Find(std::string_view text) {
    const Context ctx;
    std::vector<domain::Product> found;
    guarded(kProductListFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            const flags::Values modules = flags::Load(ctx, tx);
            found = tx.Products()->Find(ctx, text);
            // Runs before the presentations are loaded, so none are fetched for products about to
            // be dropped.
            keepActive(found);
            withPresentations(ctx, tx, found);
            // With kits off the store's own order stands, since the sort below is there to merge
            // kits among the products.
            if (!kitsOn(modules)) return;

            const std::string lowered = base::ToLower(text);
            for (const domain::Kit& kit : tx.Kits()->List(ctx, false)) {
                if (contains(base::ToLower(kit.Name), lowered) || contains(base::ToLower(kit.Sku), lowered)) {
                    found.push_back(domain::ProductFromKit(kit));
                }
            }
            // Byte order, so capitals come first; equal names keep the store's order.
            std::stable_sort(
                found.begin(), found.end(),
                [](const domain::Product& a, const domain::Product& b) { return a.Name < b.Name; });
        });
    });
    for (domain::Product& p : found) stripCosts(p);
    return found;
}

// Resolves a code in a fixed order: a presentation's barcode, then an active product's SKU, then a
// kit's SKU if kits are on. The first kind that matches decides, and a code that leads nowhere
// throws codeNotFound.
domain::ScanResult ProductsModule::Scan(std::string_view code) {
    const std::string_view trimmed = base::TrimSpace(code);
    if (trimmed.empty()) throw codeNotFound(trimmed);
    const Context ctx;
    domain::ScanResult result;
    guarded(kScanFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            const flags::Values modules = loadModules(ctx, tx);
            std::optional<domain::Product> candidate;
            result.Presentation =
                findOrNone(kScanFailed, [&] { return tx.Presentations()->GetByBarcode(ctx, trimmed); });
            if (result.Presentation) {
                // A barcode match is final. If its product is archived or a kit, the check further
                // down throws and the SKU is not tried.
                candidate = guarded("No se pudo obtener el producto.",
                                    [&] { return tx.Products()->Get(ctx, result.Presentation->ProductId); });
            } else {
                std::vector<domain::Product> bySku =
                    guarded(kScanFailed, [&] { return tx.Products()->FindBySku(ctx, trimmed); });
                keepActive(bySku);
                if (!bySku.empty()) {
                    candidate = std::move(bySku.front());
                } else {
                    if (!kitsOn(modules)) throw codeNotFound(trimmed);
                    const std::vector<domain::Kit> kits =
                        guarded(kScanFailed, [&] { return tx.Kits()->List(ctx, false); });
                    // The SKU must match exactly here, capitals included, unlike the search by
                    // text.
                    auto kit = std::find_if(kits.begin(), kits.end(),
                                            [&](const domain::Kit& k) { return k.Sku == trimmed; });
                    if (kit == kits.end()) throw codeNotFound(trimmed);
                    result.Product = domain::ProductFromKit(*kit);
                    stripCosts(result.Product);
                    return;
                }
            }
            // Both paths to a candidate meet here. The SKU path has already dropped archived
            // products, but the barcode path has not.
            if (candidate->Kind == domain::ProductKindKit || !active(*candidate)) throw codeNotFound(trimmed);
            // withPresentations works on a list, so the single product is wrapped in one and taken
            // out again afterwards.
            std::vector<domain::Product> one{std::move(*candidate)};
            guarded("No se pudo obtener las presentaciones.", [&] { withPresentations(ctx, tx, one); });
            result.Product = std::move(one.front());
            stripCosts(result.Product);
        });
    });
    return result;
}

std::vector<domain::Product> ProductsModule::LowStock() {
    std::vector<domain::Product> low =
        guarded(kRestockFailed, [&] { return st_.Products()->ListLowStock(Context()); });
    keepActive(low);
    return low;
}

// Reads low products, providers and purchase presentations in one transaction, then does the
// grouping and sorting in memory.
std::vector<domain::RestockGroup> ProductsModule::Restock() {
    const Context ctx;
    std::vector<domain::Product> low;
    std::vector<domain::Provider> providers;
    std::vector<domain::Presentation> packs;
    guarded(kRestockFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            low = tx.Products()->ListLowStock(ctx);
            providers = tx.Providers()->List(ctx);
            packs = tx.Presentations()->ListForPurchase(ctx);
        });
    });

    // The maps point into packs and providers, so those vectors must not change while the maps are
    // in use. emplace keeps the first entry for a key, so a product with several purchase
    // presentations gets the one the store listed first.
    std::map<std::string, const domain::Presentation*> packOf;
    for (const domain::Presentation& p : packs) packOf.emplace(p.ProductId, &p);
    std::map<std::string, const domain::Provider*> providerOf;
    for (const domain::Provider& p : providers) providerOf.emplace(p.Id, &p);

    std::vector<domain::RestockGroup> groups;
    std::map<std::string, size_t> groupOf;
    for (const domain::Product& p : low) {
        if (!active(p)) continue;
        // Stores the position the group would take, and does nothing if the provider already has
        // one. Providers A, B, A give positions 0, 1, 0. Positions are used because pointers into
        // groups would break when the vector grows.
        auto [slot, created] = groupOf.emplace(p.Provider.Id, groups.size());
        if (created) {
            domain::RestockGroup g;
            g.Provider.Id = p.Provider.Id;
            g.Provider.Name = p.Provider.Name;
            // The provider list has the contact details and its name takes precedence. If the
            // provider is not in it, the name on the product is kept and phone and email stay
            // unset.
            if (auto known = providerOf.find(p.Provider.Id); known != providerOf.end()) {
                g.Provider.Name = known->second->Name;
                g.Provider.Phone = known->second->Phone;
                g.Provider.Email = known->second->Email;
            }
            groups.push_back(std::move(g));
        }
        domain::RestockItem item;
        item.Id = p.Id;
        item.Name = p.Name;
        item.Sku = p.Sku;
        item.Unit = p.Unit;
        item.StockMilli = p.StockMilli;
        item.MinStockMilli = p.MinStockMilli;
        item.Status = p.StockStatus;
        item.SuggestedMilli =
            domain::RestockSuggestedMilli(p.StockMilli, p.MinStockMilli, p.TargetStockMilli);
        // A product without a purchase presentation still gets its suggested quantity, just no
        // number of packs.
        if (auto pack = packOf.find(p.Id); pack != packOf.end()) {
            const domain::Presentation& pr = *pack->second;
            item.SuggestedPresentation = domain::SuggestedPresentation{
                pr.Id, pr.Name, pr.FactorMilli, domain::PacksToOrder(item.SuggestedMilli, pr.FactorMilli)};
        }
        groups[slot->second].Items.push_back(std::move(item));
    }

    auto outCount = [](const domain::RestockGroup& g) {
        return std::count_if(g.Items.begin(), g.Items.end(),
                             [](const domain::RestockItem& i) { return i.Status == domain::StockOut; });
    };
    // Groups with more items out of stock come first, then larger groups, then names in byte
    // order. A group of 3 with 2 out precedes a group of 5 with 1 out. The positions in groupOf no
    // longer hold after this, so the sort must come after all items are placed.
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const domain::RestockGroup& a, const domain::RestockGroup& b) {
                         if (outCount(a) != outCount(b)) return outCount(a) > outCount(b);
                         if (a.Items.size() != b.Items.size()) return a.Items.size() > b.Items.size();
                         return a.Provider.Name < b.Provider.Name;
                     });
    return groups;
}

}  // namespace qv::service
