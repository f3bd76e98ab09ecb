/*
 * Connects the print routes to the printer registry and holds the refusals and helpers they share.
 * RegistryPrinting wraps the registry in a Printing that forwards its calls unchanged, so the
 * registry's errors reach the route as they are. A route first passes its pointer through
 * needPrinting, which refuses an empty one, and a receipt route then takes the logo from
 * storeLogo. The adapter keeps no state but a reference to the registry.
 */
#include "api/printing.hpp"

#include "base/log.hpp"
#include "printing/registry.hpp"
#include "service/config.hpp"
#include "service/services.hpp"

namespace qv::api {

// Const objects at namespace scope are private to their file by default; the extern declarations
// in the header are what let other files use these two.
const domain::Error ErrPrintingUnavailable =
    domain::NewError(501, "printing-unavailable",
                     "Este servidor no tiene impresoras; imprime desde el navegador o desde la app.");
const domain::Error ErrMissingPrinter = domain::BadRequest("missing-printer", "Falta la impresora.");

namespace {

class registryPrinting final : public Printing {
public:
    explicit registryPrinting(printing::Registry& r) : r_(r) {}

    std::vector<domain::AvailablePrinter> Available() override { return r_.Available(); }
    void Delete(const std::string& id) override { r_.Delete(id); }
    std::vector<domain::Printer> List() override { return r_.List(); }
    void PrintCashReport(const Context& ctx, const std::string& id,
                         const domain::CashReport& report) override {
        r_.PrintCashReport(ctx, id, report);
    }
    void PrintDocument(const Context& ctx, const std::string& id,
                       const domain::PrintDocument& document) override {
        r_.PrintDocument(ctx, id, document);
    }
    void PrintPaymentReceipt(const Context& ctx, const std::string& id, const domain::PaymentReceipt& receipt,
                             std::string_view logo) override {
        r_.PrintPaymentReceipt(ctx, id, receipt, logo);
    }
    void PrintReceipt(const Context& ctx, const std::string& id, const domain::Receipt& receipt,
                      std::string_view logo) override {
        r_.PrintReceipt(ctx, id, receipt, logo);
    }
    void PrintReturnReceipt(const Context& ctx, const std::string& id, const domain::ReturnReceipt& receipt,
                            std::string_view logo) override {
        r_.PrintReturnReceipt(ctx, id, receipt, logo);
    }
    void PrintStatement(const Context& ctx, const std::string& id, const domain::CustomerStatement& statement,
                        std::string_view logo) override {
        r_.PrintStatement(ctx, id, statement, logo);
    }
    void PrintTest(const Context& ctx, const std::string& id, std::string_view storeName) override {
        r_.PrintTest(ctx, id, storeName);
    }
    // The printer is taken by value and moved on; what comes back is the registry's stored form,
    // which may differ, for instance by a port added to the target.
    domain::Printer Save(domain::Printer printer) override { return r_.Save(std::move(printer)); }

private:
    printing::Registry& r_;
};

}  // namespace

std::shared_ptr<Printing> RegistryPrinting(printing::Registry& registry) {
    return std::make_shared<registryPrinting>(registry);
}

// The reference is valid only while some shared pointer holds the printers; handlers keep theirs
// for as long as they live.
Printing& needPrinting(const std::shared_ptr<Printing>& printing) {
    if (!printing) throw ErrPrintingUnavailable;
    return *printing;
}

std::string storeLogo(service::Services& services) {
    try {
        return std::move(services.Config->Logo().Bytes);
    } catch (const domain::Error& e) {
        // Having no logo is the normal case and stays silent; it is told apart by its code. Other
        // domain errors are logged, and both cases return an empty logo, so the receipt still
        // prints.
        if (e.Code != service::ErrNoLogo.Code) base::Logf("printing: leer logo de la tienda: %v", e);
        return {};
    }
}

}  // namespace qv::api
