/*
 * Builds RGBA test pictures from a function of the coordinates and reads single pixels back, both
 * relying on rows from top to bottom, four bytes a pixel, without padding.
 */
#pragma once

// Pictures made pixel by pixel for the image, logo and upload tests.

#include <array>
#include <cstdint>
#include <functional>

#include "receipt/image.hpp"

namespace qv::receipt::testing {

using Pixel = std::array<uint8_t, 4>;

inline Image MakeImage(int w, int h, const std::function<Pixel(int, int)>& at) {
    Image img;
    img.Width = w;
    img.Height = h;
    img.Pixels.reserve(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Pixel p = at(x, y);
            img.Pixels.insert(img.Pixels.end(), p.begin(), p.end());
        }
    }
    return img;
}

inline Image Solid(int w, int h, Pixel p) {
    return MakeImage(w, h, [&](int, int) { return p; });
}

// Does not check bounds, so x and y must lie inside the picture. In one 4 wide, pixel (1, 2)
// starts at byte (2 * 4 + 1) * 4 = 36.
inline Pixel PixelAt(const Image& img, int x, int y) {
    const uint8_t* p =
        &img.Pixels[(static_cast<size_t>(y) * static_cast<size_t>(img.Width) + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace qv::receipt::testing
