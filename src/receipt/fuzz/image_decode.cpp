#include "receipt/fuzz/image_decode.hpp"

#include "receipt/image.hpp"
#include "receipt/logo.hpp"

namespace qv::receipt::fuzz {

namespace {

// Past this the scaler's work, not the decoder's, would set the pace.
constexpr int64_t kMaxScaledPixels = 4'000'000;

}  // namespace

void DecodeOne(std::string_view bytes) {
    Image img;
    try {
        ReadImageHeader(bytes);
        img = DecodeImage(bytes);
    } catch (const base::Error&) {
        return;  // refused: what most inputs get
    }
    if (int64_t{img.Width} * img.Height > kMaxScaledPixels) return;
    (void)LogoBitmap(img, 384);
    (void)ResizeImage(img, 1 + img.Width / 3, 1 + img.Height / 3);
}

}  // namespace qv::receipt::fuzz
