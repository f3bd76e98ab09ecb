/*
 * Turns an uploaded picture's bytes into the encoded images the callers get back. Both normalizers
 * run the same path under one `guarded` call: check the header, wait for a decoding place, decode,
 * fit and encode. The places belong to one semaphore shared by the whole process, and its permit
 * stays in a local until the encoded strings exist. Failures of the image reader that blame the
 * upload become domain errors here; others travel on unchanged to `guarded`.
 */
#include "service/imaging.hpp"

#include <algorithm>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/sync.hpp"
#include "service/errors.hpp"

namespace qv::service {

const domain::Error ErrImageTooBig = domain::NewError(413, "image-too-big", "La imagen pesa más de 10 MB.");
const domain::Error ErrUnsupportedImage =
    domain::NewError(415, "unsupported-image", "Usa una imagen JPG, PNG o WebP.");
const domain::Error ErrImageTooLarge = domain::BadRequest(
    "image-too-large", "La imagen es demasiado grande; usa una de menos de 8000 px por lado.");

namespace {

constexpr std::string_view kPrepareFailed = "No se pudo preparar la imagen.";

// The upload's checks, from its header alone.
void checkUpload(std::string_view upload) {
    if (upload.size() > MaxImageUploadBytes) throw ErrImageTooBig;
    receipt::ImageHeader header;
    try {
        header = receipt::ReadImageHeader(upload);
    } catch (const base::Error& e) {
        if (!base::Is(e, receipt::ErrImageFormat)) throw;
        throw ErrUnsupportedImage;
    }
    if (!receipt::ImageSizeAllowed(header)) throw ErrImageTooLarge;
}

// Checks the upload, then takes one of the decoding places, held by the
// caller while the pixels live.
base::SemaphorePermit decodePlace(std::string_view upload) {
    // Checking before waiting means a refused upload neither queues nor occupies a place.
    checkUpload(upload);
    return imageDecodePlaces().AcquirePermit(Context());
}

// The pixels of a checked upload.
receipt::Image decodeUpload(std::string_view upload) {
    try {
        return receipt::DecodeImage(upload);
    } catch (const base::Error& e) {
        // The decoder can still refuse the size after the header passed, so both stages answer
        // with the same error.
        if (base::Is(e, receipt::ErrImageTooLarge)) throw ErrImageTooLarge;
        if (base::Is(e, receipt::ErrImageFormat) || base::Is(e, receipt::ErrImageCorrupt)) {
            throw ErrUnsupportedImage;
        }
        throw;
    }
}

// Width and height fitting a square of `longest`, the aspect kept, rounded down, at least 1.
std::pair<int, int> fitted(int w, int h, int longest) {
    // A picture that already fits is never enlarged.
    if (std::max(w, h) <= longest) return {w, h};
    if (w < h) return {std::max<int>(1, static_cast<int>(int64_t{w} * longest / h)), longest};
    // 3000 x 2000 fitted to 1024 gives 1024 x 682. The product is taken in 64 bits, and 8000 x 4
    // fitted to 160 would round to height 0 without the minimum of 1.
    return {longest, std::max<int>(1, static_cast<int>(int64_t{h} * longest / w))};
}

// Every pixel blended onto opaque white.
void flattenOnWhite(receipt::Image& img) {
    for (size_t i = 0; i < img.Pixels.size(); i += 4) {
        uint8_t* p = &img.Pixels[i];
        const unsigned a = p[3];
        // Adding 127 rounds to the nearest value: black at alpha 128 gives (0 + 32385 + 127) / 255
        // = 127.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 255 * (255 - a) + 127) / 255);
        p[3] = 255;
    }
}

}  // namespace

std::string encodeProductImage(const receipt::Image& image, int longest, int quality) {
    const auto [w, h] = fitted(image.Width, image.Height, longest);
    return receipt::EncodeJPEG(receipt::ResizeImage(image, w, h), quality);
}

base::Semaphore& imageDecodePlaces() {
    static base::Semaphore places(MaxConcurrentImageDecodes);
    return places;
}

productImagePair normalizeProductImage(std::string_view upload) {
    return guarded(kPrepareFailed, [&] {
        // Declared before the pixels, so it is destroyed after them.
        const base::SemaphorePermit place = decodePlace(upload);
        receipt::Image canvas = decodeUpload(upload);
        flattenOnWhite(canvas);
        // The thumbnail is scaled from the decoded pixels, not from the finished JPEG, so it is
        // compressed only once.
        return productImagePair{encodeProductImage(canvas, 1024, 82), encodeProductImage(canvas, 160, 80)};
    });
}

std::string normalizeStoreLogo(std::string_view upload) {
    return guarded(kPrepareFailed, [&] {
        const base::SemaphorePermit place = decodePlace(upload);
        const receipt::Image logo = decodeUpload(upload);
        const auto [w, h] = fitted(logo.Width, logo.Height, 512);
        return receipt::EncodePNG(receipt::ResizeImage(logo, w, h));
    });
}

}  // namespace qv::service
