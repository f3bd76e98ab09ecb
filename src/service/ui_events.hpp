#pragma once

// The bus of UI events between extensions and the open front ends.
// It has no operations yet: the aggregate holds every module, and one
// without operations can never answer with an empty success.

namespace qv::service {

class UIEventsHub final {};

}  // namespace qv::service
