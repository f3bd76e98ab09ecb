/*
 * Turns a picture into printer dots: it picks a size that fits the paper, scales, reduces each
 * pixel to a grey level over white and then thresholds while passing the error on to later pixels.
 * The overload for encoded bytes only decodes and hands over to the other. Reordering the
 * floating-point steps can change which dots are set.
 */
#include "receipt/logo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.hpp"
#include "base/int128.hpp"

namespace qv::receipt {

namespace {

constexpr int64_t kMaxHeight = 200;

// a × b / c to the nearest integer, halves away from zero (all positive).
int64_t roundedRatio(int64_t a, int64_t b, int64_t c) {
    // Adding c before dividing by 2c rounds to nearest: 5 * 1 / 2 gives (10 + 2) / 4 = 3. The
    // 128-bit product cannot overflow, and a quotient too large for the result is clamped.
    const int128 q = (2 * int128{a} * b + c) / (2 * int128{c});
    return q > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                   : static_cast<int64_t>(q);
}

void checkWidth(int64_t maxDots) {
    if (maxDots < 8) throw base::Errorf("receipt: ancho del logo inválido: %d", maxDots);
}

}  // namespace

Bitmap LogoBitmap(std::string_view image, int64_t maxDots) {
    // Checked before decoding, so a bad width is reported even when the bytes are bad too.
    checkWidth(maxDots);
    Image decoded;
    try {
        decoded = DecodeImage(image);
    } catch (const base::Error& e) {
        throw base::Errorf("receipt: decodificar logo: %w", e);
    }
    return LogoBitmap(decoded, maxDots);
}

Bitmap LogoBitmap(const Image& image, int64_t maxDots) {
    checkWidth(maxDots);
    const int64_t W = image.Width;
    const int64_t H = image.Height;
    if (W <= 0 || H <= 0) throw base::Errorf("receipt: logo vacío");

    // 60 % of the printable width in whole bytes, in double precision,
    // multiplied left to right.
    int64_t w = std::max<int64_t>(
        1, 8 * static_cast<int64_t>(std::round(0.6 * static_cast<double>(maxDots) * 0.125)));
    // For 384 dots, 28.8 bytes round to 29, so w is 232, and a 1000x100 logo becomes 23 high. The
    // minimum of 1 keeps very flat logos from vanishing.
    int64_t h = std::max<int64_t>(1, roundedRatio(w, H, W));
    if (h > kMaxHeight) {
        // The width is recomputed from the original ratio, so it may stop being a multiple of 8:
        // 100x1000 gives 20.
        w = std::max<int64_t>(1, roundedRatio(kMaxHeight, W, H));
        h = kMaxHeight;
    }
    const Image scaled = ResizeImage(image, static_cast<int>(w), static_cast<int>(h));

    Bitmap bm;
    // Rounds up to whole bytes, 20 to 24; the extra dots stay white.
    bm.Width = static_cast<int>((w + 7) / 8 * 8);
    bm.Height = static_cast<int>(h);
    bm.Data.assign(static_cast<size_t>(bm.Height) * static_cast<size_t>(bm.Width / 8), 0);

    // Grey levels of the pixels composited over white.
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<double> level(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &scaled.Pixels[i * 4];
        const double a = p[3] / 255.0;
        // With alpha 0 the colour drops out and the level is 255, white.
        level[i] = (1 - a) * 255 + (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) * a;
    }

    // Floyd-Steinberg, every line left to right.
    const int64_t pad = (bm.Width - w) / 2;
    const size_t stride = static_cast<size_t>(bm.Width / 8);
    auto at = [&](int64_t x, int64_t y) -> double& { return level[static_cast<size_t>(y * w + x)]; };
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            // Includes the error received from earlier pixels, so it can lie outside 0 to 255.
            const double old = at(x, y);
            double now = 255;
            if (old < 128) {
                now = 0;
                const int64_t p = x + pad;
                bm.Data[static_cast<size_t>(y) * stride + static_cast<size_t>(p / 8)] |=
                    static_cast<uint8_t>(0x80 >> (p % 8));
            }
            // A level of 100 prints black and leaves an error of 100, of which 43.75 goes right.
            // Shares that would fall outside the picture are dropped.
            const double e = old - now;
            if (x + 1 < w) at(x + 1, y) += 7 * e * 0.0625;
            if (y + 1 < h) {
                if (x > 0) at(x - 1, y + 1) += 3 * e * 0.0625;
                at(x, y + 1) += 5 * e * 0.0625;
                if (x + 1 < w) at(x + 1, y + 1) += e * 0.0625;
            }
        }
    }
    return bm;
}

}  // namespace qv::receipt
