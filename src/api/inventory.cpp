// The inventory screens: manual stock moves and the stock card (section
// "products"), lots (section "lots") and kits (section "kits"). The lots and
// kits modules refuse everything while their module is off; the kit changes
// ask the flags first, so a refusal never depends on the body.

#include "domain/inventory.hpp"

#include <memory>
#include <string>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/query.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/catalog.hpp"
#include "domain/users.hpp"
#include "flags/flags.hpp"
#include "service/flags.hpp"
#include "service/kits.hpp"
#include "service/lots.hpp"
#include "service/services.hpp"
#include "service/stock.hpp"

namespace qv::api {

namespace {

// Covers only text that is not an integer; a number out of range, such as -1, goes on to the lots
// module, which has its own message.
const domain::Error ErrDaysNotInteger =
    domain::BadRequest("invalid-days", "Los días deben ser un número entero.");
// Handed to bindBody so that an unreadable assembly body gets this answer in place of the general
// missing-data one.
const domain::Error ErrKitQuantityBody =
    domain::BadRequest("kit-quantity-invalid", "La cantidad de kits no es válida.");

// The horizon of the expiring lots when none is asked.
constexpr int64_t kDefaultExpiringDays = 30;

// The body of an assembly: how many kits.
struct KitQuantity {
    // Zero is not refused here: it reaches the module, which answers with the same code and
    // another message.
    int64_t Quantity = 0;
};
QV_JSON_FIELDS(KitQuantity, (Quantity, "quantity"))
QV_JSON_DEFINE(KitQuantity)

struct StockAPI {
    // Held by reference, so the services must outlive the handlers that share this object.
    service::Services& s;

    Response CreateMove(Request& r) const {
        auto request = bindBody<domain::StockMoveRequest>(r);
        return JSON(200, s.Stock->Move(currentUser(r), request));
    }

    // The query values go on as raw text; a day such as 2024-02-30 is refused behind Moves, not
    // here.
    Response GetMoves(Request& r) const {
        return JSON(200, s.Stock->Moves(r.Query("productId"), r.Query("from"), r.Query("to")));
    }
};

// Refuses while the module "kits" is off.
void requireKits(service::FlagsModule& flagsModule) {
    // Asked again on each call, so switching the flag takes effect at the next request without
    // registering the routes anew.
    auto on = flagsModule.Effective();
    auto kits = on.find(std::string(flags::FlagKits));
    // A flag missing from the map counts as off.
    if (kits == on.end() || !kits->second) throw service::ErrKitsDisabled;
}

}  // namespace

void registerStockAPI(Server& s, service::Services& services, const RouteGuards& g) {
    // Both lambdas copy this pointer, which keeps the object alive after this function returns.
    auto h = std::make_shared<StockAPI>(StockAPI{services});
    auto products = g.section({domain::SectionProducts});
    s.Add({"POST", "/api/stock/moves", products, [h](Request& r) { return h->CreateMove(r); }});
    s.Add({"GET", "/api/stock/moves", products, [h](Request& r) { return h->GetMoves(r); }});
}

void registerLotsAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto* lots = services.Lots.get();
    auto guards = g.section({domain::SectionLots});
    s.Add({"GET", "/api/lots/:id/ledger", guards,
           [lots](Request& r) { return JSON(200, lots->Ledger(r.Param("id"))); }});
    s.Add({"GET", "/api/products/:id/lots", guards,
           [lots](Request& r) { return JSON(200, lots->ProductLots(r.Param("id"))); }});
    s.Add({"GET", "/api/lots/expiring", guards, [lots](Request& r) {
               std::string text = r.Query("days");
               int64_t days = kDefaultExpiringDays;
               if (!text.empty()) {
                   // "+10" gives 10, while "1.5", "diez" and " 10" give no value.
                   auto n = parseInteger(text);
                   if (!n) throw ErrDaysNotInteger;
                   days = *n;
               }
               // The module checks its flag and the range 0 to 3650 only at this point, so days=x
               // answers invalid-days even while lots are off.
               return JSON(200, lots->Expiring(days));
           }});
}

void registerKitsAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto* kits = services.Kits.get();
    auto* flagsModule = services.Flags.get();
    auto guards = g.section({domain::SectionKits});
    // Makes the handler of both saving routes; `create`, fixed at registration, chooses between
    // 201 with a new kit and 200 with the kit named by :id.
    auto save = [flagsModule, kits](bool create) {
        return [flagsModule, kits, create](Request& r) {
            requireKits(*flagsModule);
            auto input = bindBody<domain::KitInput>(r);
            if (create) return JSON(201, kits->Create(currentUser(r), input));
            return JSON(200, kits->Update(currentUser(r), r.Param("id"), input));
        };
    };
    auto assembly = [flagsModule, kits](bool disassemble) {
        return [flagsModule, kits, disassemble](Request& r) {
            requireKits(*flagsModule);
            auto body = bindBody<KitQuantity>(r, ErrKitQuantityBody);
            // The quantity counts whole kits while stock is in thousandths: assembling 3 from none
            // leaves 3000.
            if (disassemble)
                return JSON(200, kits->Disassemble(currentUser(r), r.Param("id"), body.Quantity));
            return JSON(200, kits->Assemble(currentUser(r), r.Param("id"), body.Quantity));
        };
    };
    // No flag check is needed here because the module refuses by itself. Any value but "1", even
    // "true", leaves archived kits out.
    s.Add({"GET", "/api/kits", guards,
           [kits](Request& r) { return JSON(200, kits->List(r.Query("archived") == "1")); }});
    s.Add(
        {"GET", "/api/kits/:id", guards, [kits](Request& r) { return JSON(200, kits->Get(r.Param("id"))); }});
    s.Add({"POST", "/api/kits/:id/assemble", guards, assembly(false), SmallJSONBody()});
    s.Add({"POST", "/api/kits/:id/disassemble", guards, assembly(true), SmallJSONBody()});
    s.Add({"POST", "/api/kits", guards, save(true)});
    s.Add({"PUT", "/api/kits/:id", guards, save(false)});
}

}  // namespace qv::api
