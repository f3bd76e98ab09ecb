// libFuzzer entry point over the image decoders (link with -fsanitize=fuzzer).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "receipt/fuzz/image_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::receipt::fuzz::DecodeOne(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
