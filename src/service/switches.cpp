/*
 * Reads and writes the extension switch through the store, with one message per operation for
 * failures.
 */
#include "service/switches.hpp"

#include "service/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

domain::ExtensionSwitch SwitchesModule::Get(const Context& ctx, store::Store& st) {
    return guarded("No se pudo consultar el interruptor.", [&] { return st.ExtensionSwitch()->Get(ctx); });
}

domain::ExtensionSwitch SwitchesModule::Set(bool on, const domain::User* acting) {
    const domain::User& user = requireUser(acting);
    const Context ctx;
    domain::ExtensionSwitch out;
    guarded("No se pudo guardar el interruptor.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            tx.ExtensionSwitch()->Set(ctx, on, now_.Now(), user.Id, user.UserName);
            // Read back inside the same transaction, because the store may have kept the earlier
            // time and person instead of the ones just passed.
            out = tx.ExtensionSwitch()->Get(ctx);
        });
    });
    return out;
}

}  // namespace qv::service
