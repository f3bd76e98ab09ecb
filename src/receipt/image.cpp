/*
 * Tells an image's format from its leading bytes and hands the work to that format's codec.
 * Decoding reads the header, refuses sizes beyond the limits, then passes the same header on, from
 * which the JPEG and PNG decoders size their buffer through blankImage. No state outlives a call.
 */
#include "receipt/image.hpp"

#include <cstring>

#include "base/format.hpp"
#include "receipt/image_codecs.hpp"

namespace qv::receipt {

namespace {

// substr clamps at the end, so input shorter than the prefix compares unequal.
bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

bool isJPEG(std::string_view b) {
    return startsWith(b, "\xFF\xD8\xFF");
}

bool isPNG(std::string_view b) {
    return startsWith(b, "\x89PNG\r\n\x1A\n");
}

bool isWebP(std::string_view b) {
    // The length test comes first because substr(8, 4) throws when fewer than 8 bytes exist.
    return b.size() >= 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP";
}

}  // namespace

namespace codecs {

Image blankImage(const ImageHeader& header) {
    Image img;
    img.Width = header.Width;
    img.Height = header.Height;
    // Widened before multiplying; zeros mean transparent black.
    img.Pixels.assign(static_cast<size_t>(header.Width) * static_cast<size_t>(header.Height) * 4, 0);
    return img;
}

}  // namespace codecs

ImageHeader ReadImageHeader(std::string_view bytes) {
    if (isJPEG(bytes)) return codecs::jpegHeader(bytes);
    if (isPNG(bytes)) return codecs::pngHeader(bytes);
    if (isWebP(bytes)) return codecs::webpHeader(bytes);
    throw base::Errorf("%w: firma desconocida", ErrImageFormat);
}

bool ImageSizeAllowed(const ImageHeader& h) {
    // Both limits matter: 8000x5000 just passes, while 8000x8000 fits each side but has 64,000,000
    // pixels.
    return h.Width >= 1 && h.Height >= 1 && h.Width <= MaxImageSide && h.Height <= MaxImageSide &&
           int64_t{h.Width} * h.Height <= MaxImagePixels;
}

Image DecodeImage(std::string_view bytes) {
    const ImageHeader header = ReadImageHeader(bytes);
    if (!ImageSizeAllowed(header)) {
        throw base::Errorf("%w: %dx%d", ErrImageTooLarge, header.Width, header.Height);
    }
    switch (header.Format) {
        case ImageFormat::JPEG:
            return codecs::jpegDecode(bytes, header);
        case ImageFormat::PNG:
            return codecs::pngDecode(bytes, header);
        case ImageFormat::WebP:
            return codecs::webpDecode(bytes, header);
    }
    throw base::Errorf("%w", ErrImageFormat);
}

// Pixels must hold 4 × Width × Height bytes; the encoder never checks its size.
std::string EncodeJPEG(const Image& image, int quality) {
    return codecs::jpegEncode(image, quality);
}

std::string EncodePNG(const Image& image) {
    return codecs::pngEncode(image);
}

}  // namespace qv::receipt
