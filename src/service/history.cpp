#include "service/history.hpp"

#include <map>
#include <string>

#include "store/repos.hpp"

namespace qv::service {

void fillVoiders(const Context& ctx, store::Store& st, std::vector<domain::Sale>& sales) {
    std::map<std::string, std::string> names;
    for (domain::Sale& sale : sales) {
        if (!sale.VoidedBy || sale.VoidedBy->empty()) continue;
        auto found = names.find(*sale.VoidedBy);
        if (found == names.end()) {
            std::string name;
            try {
                name = st.Users()->Get(ctx, *sale.VoidedBy).UserName;
            } catch (...) {
                // Deleted or unreadable: the sale is shown without the name.
            }
            found = names.emplace(*sale.VoidedBy, std::move(name)).first;
        }
        sale.VoidedByName = found->second;
    }
}

}  // namespace qv::service
