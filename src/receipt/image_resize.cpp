// Scaling through stb_image_resize (header-only; its implementation is
// compiled here and nowhere else).

#include <new>

#include "receipt/image.hpp"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

#include "base/format.hpp"

namespace qv::receipt {

Image ResizeImage(const Image& src, int width, int height) {
    if (src.Width < 1 || src.Height < 1 || width < 1 || height < 1) {
        throw base::Errorf("image: escalar %dx%d a %dx%d", src.Width, src.Height, width, height);
    }
    Image dst;
    dst.Width = width;
    dst.Height = height;
    dst.Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    // Alpha is channel 3 and no flag says the colours are premultiplied, so
    // the library weights every colour by its alpha and divides it out after.
    const int ok = stbir_resize_uint8_generic(src.Pixels.data(), src.Width, src.Height, 0, dst.Pixels.data(),
                                              width, height, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                                              STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
    // It fails only when its one work buffer cannot be allocated.
    if (ok == 0) throw std::bad_alloc();
    return dst;
}

}  // namespace qv::receipt
