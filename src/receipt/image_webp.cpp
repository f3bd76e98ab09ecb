// Still WebP through libwebp; an animation is refused from its header.

#include <webp/decode.h>

#include "base/format.hpp"
#include "receipt/image_codecs.hpp"

namespace qv::receipt::codecs {

// Reads the size and the animation flag without decoding pixels, so a caller can judge the size
// before memory is set aside for it.
ImageHeader webpHeader(std::string_view bytes) {
    WebPBitstreamFeatures features;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
        throw base::Errorf("%w: WebP: header", ErrImageFormat);
    }
    if (features.has_animation != 0) throw base::Errorf("%w: WebP: animated", ErrImageFormat);
    return ImageHeader{ImageFormat::WebP, features.width, features.height};
}

// The header must come from the same bytes, because it sizes the buffer libwebp writes into. A
// null result covers damaged data as well as a buffer too small for the picture.
Image webpDecode(std::string_view bytes, const ImageHeader& header) {
    Image img = blankImage(header);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (WebPDecodeRGBAInto(data, bytes.size(), img.Pixels.data(), img.Pixels.size(), img.Width * 4) ==
        nullptr) {
        throw base::Errorf("%w: WebP: data", ErrImageCorrupt);
    }
    return img;
}

}  // namespace qv::receipt::codecs
