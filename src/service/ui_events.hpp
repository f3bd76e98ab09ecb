#pragma once

// The bus of UI events between extensions and the open front ends.
// Not built yet: the hub exists so that the aggregate is whole; its
// operations are added here by the work that builds it.

namespace qv::service {

class UIEventsHub final {};

}  // namespace qv::service
