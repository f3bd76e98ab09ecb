// Uploaded pictures on any bytes: the decoders, and for what decodes the
// scaler and the logo raster (the body is shared with the decoder tests).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "receipt/fuzz/image_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::receipt::fuzz::DecodeOne(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
