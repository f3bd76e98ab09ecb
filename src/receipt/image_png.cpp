// PNG through libpng's simplified interface: it keeps its own error recovery
// inside the library, so no callback of ours runs and nothing jumps over C++
// frames. Its built-in limits (a million pixels a side, 8 MB for one
// ancillary chunk) bound what a header can make it allocate.

#include <png.h>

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

}  // namespace

ImageHeader pngHeader(std::string_view bytes) {
    pngImage p;
    if (!begin(p, bytes)) throw base::Errorf("%w: PNG: %s", ErrImageFormat, p.image.message);
    return ImageHeader{ImageFormat::PNG, static_cast<int>(p.image.width), static_cast<int>(p.image.height)};
}

Image pngDecode(std::string_view bytes, const ImageHeader& header) {
    pngImage p;
    if (!begin(p, bytes)) throw base::Errorf("%w: PNG: %s", ErrImageFormat, p.image.message);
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
