// PNG through libpng's simplified interface: it keeps its own error recovery
// inside the library, so no callback of ours runs and nothing jumps over C++
// frames. Its built-in limits (a million pixels a side, 8 MB for one
// ancillary chunk) bound what a header can make it allocate.

#include <png.h>
#include <zlib.h>

#include <cstdint>

#include "base/format.hpp"
#include "receipt/image_codecs.hpp"

namespace qv::receipt::codecs {

namespace {

// Frees what the library holds for the image however the read ends.
struct pngImage {
    png_image image{};

    pngImage() { image.version = PNG_IMAGE_VERSION; }
    ~pngImage() { png_image_free(&image); }
    pngImage(const pngImage&) = delete;
    pngImage& operator=(const pngImage&) = delete;
};

bool begin(pngImage& p, std::string_view bytes) {
    return png_image_begin_read_from_memory(&p.image, bytes.data(), bytes.size()) != 0;
}

uint32_t bigEndian32(const unsigned char* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// The bit depths each colour type allows.
bool depthFits(unsigned colourType, unsigned depth) {
    switch (colourType) {
        case 0:  // grey
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3:  // palette
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:  // RGB
        case 4:  // grey and alpha
        case 6:  // RGBA
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

}  // namespace

// From the signature and the IHDR chunk, which must come first. libpng's own
// header reading goes on to the first IDAT chunk, so a file that stops after
// IHDR would be unreadable there instead of judged by its size.
ImageHeader pngHeader(std::string_view bytes) {
    constexpr size_t kSignature = 8;
    constexpr size_t kIHDR = 13;
    if (bytes.size() < kSignature + 8 + kIHDR + 4) throw base::Errorf("%w: PNG: no IHDR", ErrImageFormat);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + kSignature;
    if (bigEndian32(b) != kIHDR || bytes.substr(kSignature + 4, 4) != "IHDR") {
        throw base::Errorf("%w: PNG: no IHDR", ErrImageFormat);
    }
    if (crc32(0, b + 4, 4 + kIHDR) != bigEndian32(b + 8 + kIHDR)) {
        throw base::Errorf("%w: PNG: IHDR CRC", ErrImageFormat);
    }
    const unsigned char* ihdr = b + 8;
    const uint32_t width = bigEndian32(ihdr);
    const uint32_t height = bigEndian32(ihdr + 4);
    constexpr uint32_t kMaxSide = 0x7FFFFFFF;
    const bool sized = width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
    // Compression, filter and interlace methods: only 0, 0 and 0 or 1 exist.
    if (!sized || !depthFits(ihdr[9], ihdr[8]) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1) {
        throw base::Errorf("%w: PNG: invalid IHDR", ErrImageFormat);
    }
    return ImageHeader{ImageFormat::PNG, static_cast<int>(width), static_cast<int>(height)};
}

Image pngDecode(std::string_view bytes, const ImageHeader& header) {
    pngImage p;
    // The header passed pngHeader: what the library cannot read now is damage.
    if (!begin(p, bytes)) throw base::Errorf("%w: PNG: %s", ErrImageCorrupt, p.image.message);
    Image img = blankImage(header);
    if (p.image.width != static_cast<png_uint_32>(img.Width) ||
        p.image.height != static_cast<png_uint_32>(img.Height)) {
        throw base::Errorf("%w: PNG: unexpected size", ErrImageCorrupt);
    }
    p.image.format = PNG_FORMAT_RGBA;
    if (png_image_finish_read(&p.image, nullptr, img.Pixels.data(), 0, nullptr) == 0) {
        throw base::Errorf("%w: PNG: %s", ErrImageCorrupt, p.image.message);
    }
    return img;
}

std::string pngEncode(const Image& image) {
    pngImage p;
    p.image.width = static_cast<png_uint_32>(image.Width);
    p.image.height = static_cast<png_uint_32>(image.Height);
    p.image.format = PNG_FORMAT_RGBA;
    std::string out(PNG_IMAGE_PNG_SIZE_MAX(p.image), '\0');
    png_alloc_size_t size = out.size();
    if (png_image_write_to_memory(&p.image, out.data(), &size, 0, image.Pixels.data(), 0, nullptr) == 0) {
        throw base::Errorf("image: codificar PNG: %s", p.image.message);
    }
    out.resize(size);
    return out;
}

}  // namespace qv::receipt::codecs
