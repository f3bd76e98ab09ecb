#pragma once

// One untrusted input through the image decoders and, when it decodes, the
// scaler and the logo raster: the body of the decoder fuzz target, also run
// over fixed inputs by the tests so it keeps building.

#include <string_view>

namespace qv::receipt::fuzz {

// Never throws for any input: a refused image is the expected outcome.
void DecodeOne(std::string_view bytes);

}  // namespace qv::receipt::fuzz
