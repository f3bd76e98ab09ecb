#pragma once

namespace qv {

// The one 128-bit integer of the code base; -Wpedantic refuses the bare keyword.
__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;

}  // namespace qv
