#pragma once

// Still images in and out: JPEG, PNG and WebP read from memory (the format
// told by the bytes' own signature), Catmull-Rom scaling, and JPEG and PNG
// written to memory. The decoders are hardened for untrusted uploads: the
// size is read from the header and checked before any pixel is decoded, a
// progressive JPEG may have a bounded number of scans, corrupt data is an
// error (never a partly grey picture), and no library failure ends the
// process. The image libraries' headers stay inside the .cpp files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace qv::receipt {

enum class ImageFormat { JPEG, PNG, WebP };

// 8-bit red, green, blue and alpha, not premultiplied; rows top to bottom,
// 4 × Width bytes each, no padding.
struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
};

struct ImageHeader {
    ImageFormat Format = ImageFormat::JPEG;
    int Width = 0;
    int Height = 0;
};

// The largest picture decoded at all: at most 8000 pixels a side and
// 40,000,000 pixels in all.
inline constexpr int64_t MaxImageSide = 8000;
inline constexpr int64_t MaxImagePixels = 40'000'000;
// More scans than this make a progressive JPEG a decoding failure: each scan
// rereads the whole coefficient buffer, so a file of tiny scans costs far
// more work than its size suggests.
inline constexpr int MaxJPEGScans = 100;

// Not a JPEG, PNG or still WebP, or its header does not read.
inline constexpr base::Sentinel ErrImageFormat{"image: formato no admitido"};
// Wider or taller than MaxImageSide, or more than MaxImagePixels.
inline constexpr base::Sentinel ErrImageTooLarge{"image: imagen demasiado grande"};
// The pixel data does not decode.
inline constexpr base::Sentinel ErrImageCorrupt{"image: datos de imagen dañados"};

// The format and size from the header alone. Throws an error wrapping
// ErrImageFormat (an animated WebP included).
ImageHeader ReadImageHeader(std::string_view bytes);

// Whether a header's size is within MaxImageSide and MaxImagePixels.
bool ImageSizeAllowed(const ImageHeader& header);

// The whole picture. Throws an error wrapping ErrImageFormat, then
// ErrImageTooLarge (decided from the header, before any pixel is decoded),
// then ErrImageCorrupt.
Image DecodeImage(std::string_view bytes);

// The whole image resampled to width × height (each at least 1) with the
// Catmull-Rom kernel, weighting colours by alpha so transparent pixels lend
// no colour to their neighbours.
Image ResizeImage(const Image& src, int width, int height);

// Baseline JPEG at quality 1 to 100; the alpha channel is ignored.
std::string EncodeJPEG(const Image& image, int quality);

// PNG with alpha, default compression.
std::string EncodePNG(const Image& image);

}  // namespace qv::receipt
