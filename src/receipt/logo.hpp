#pragma once

// The store's logo as a one-bit raster for a thermal printer: scaled to 60 %
// of the printable width (whole bytes), at most 200 dots high, composited over
// white, turned grey and dithered by error diffusion. The arithmetic is fixed
// to the last bit (compiled without fused multiply-add), so every machine
// prints the same dots.

#include <cstdint>
#include <string_view>
#include <vector>

#include "receipt/image.hpp"

namespace qv::receipt {

// The raster as ESC/POS "GS v 0" takes it: lines top to bottom, Width / 8
// bytes each, the leftmost dot in the most significant bit, a set bit black.
struct Bitmap {
    // Dots; a multiple of 8.
    int Width = 0;
    // Dots (raster lines), 1 to 200.
    int Height = 0;
    // Height × Width / 8 bytes.
    std::vector<uint8_t> Data;

    bool operator==(const Bitmap&) const = default;
};

// The raster of a PNG, JPEG or WebP logo for paper `maxDots` wide (WidthDots
// of the printer's layout). Throws base::Error: "receipt: ancho del logo
// inválido: %d" below 8 dots, "receipt: decodificar logo: %w" when the bytes
// do not decode, "receipt: logo vacío" for an image without pixels.
Bitmap LogoBitmap(std::string_view image, int64_t maxDots);

// The same for an image already decoded.
Bitmap LogoBitmap(const Image& image, int64_t maxDots);

}  // namespace qv::receipt
