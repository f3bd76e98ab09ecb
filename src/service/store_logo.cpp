/*
 * Sets, removes and reads the store logo. An upload is normalised to PNG first, so a rejected one
 * never reaches the transaction that writes the image and its version. Each operation hands its
 * own message to the error helpers, and reading an absent logo is answered with ErrNoLogo.
 */
#include "base/clock.hpp"
#include "service/config.hpp"
#include "service/errors.hpp"
#include "service/imaging.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

domain::StoreLogoResult ConfigModule::SetLogo(const domain::User* user, std::string_view upload) {
    requireUser(user);
    const std::string png = normalizeStoreLogo(upload);
    // The wall clock, as for product pictures: versions must not repeat.
    const int64_t version = base::RealClock().Now();
    const Context ctx;
    guarded("No se pudo guardar el logo.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            try {
                // Only the existence of the row matters, so the result is dropped. Defaults are
                // saved on ErrNotFound alone, which keeps existing settings from being
                // overwritten.
                tx.Settings()->Get(ctx);
            } catch (const base::Error& e) {
                if (!base::Is(e, store::ErrNotFound)) throw;
                // The logo's version lives in the settings row.
                tx.Settings()->Save(ctx, domain::DefaultConfig());
            }
            tx.StoreLogos()->Put(ctx, png, version);
        });
    });
    return domain::StoreLogoResult{version};
}

void ConfigModule::DeleteLogo() {
    guarded("No se pudo quitar el logo.", [&] { st_.StoreLogos()->Delete(Context()); });
}

store::StoredImage ConfigModule::Logo() {
    try {
        return st_.StoreLogos()->Get(Context());
    } catch (...) {
        if (base::Is(std::current_exception(), store::ErrNotFound)) throw ErrNoLogo;
        rethrowAsDomainError("No se pudo obtener el logo.");
    }
}

}  // namespace qv::service
