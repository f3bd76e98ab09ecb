/*
 * Checks the logo raster on three levels: its dimensions, the placement and whiteness of simple
 * solid pictures, and the exact dots of a mixed pattern. The exact comparisons use pictures
 * already at their target size, so scaling does not influence them. The remaining tests cover the
 * error texts and the path from encoded bytes.
 */
#include "receipt/logo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/crypto.hpp"
#include "receipt/image_test_util.hpp"

namespace qv::receipt {
namespace {

using testing::MakeImage;
using testing::Solid;

// Colours, grey levels and half transparency mixed, so every term of the
// grey level and every direction of the error diffusion counts.
std::array<uint8_t, 4> pattern(int x, int y) {
    // The products wrap at 256, which gives sharp jumps between neighbours; where x + y is a
    // multiple of 3 the alpha is 128.
    return {static_cast<uint8_t>((x * 37 + y * 11) % 256), static_cast<uint8_t>((x * 5 + y * 53) % 256),
            static_cast<uint8_t>((x * 91 + y * 7) % 256), static_cast<uint8_t>((x + y) % 3 != 0 ? 255 : 128)};
}

std::string hex(const std::vector<uint8_t>& data) {
    return base::HexEncode(std::string(data.begin(), data.end()));
}

// An empty result means that nothing was thrown.
std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const base::Error& e) {
        return e.what();
    }
    return "";
}

TEST(LogoBitmap, SizesFollowThePaperAndTheHeightCap) {
    struct Case {
        int w, h;
        int64_t maxDots;
        int width, height;
    };
    // At 576 dots, 43.2 bytes round to 43, so 344 dots, and 1000x100 becomes 34.4, rounded to 34
    // high. 3000x10 comes to 0.77 and rounds to 1. At 8 dots, 0.6 of a byte rounds up to one.
    for (const Case& c : std::vector<Case>{
             {1000, 100, 384, 232, 23},
             {500, 500, 384, 200, 200},
             {500, 500, 576, 200, 200},
             {1000, 100, 576, 344, 34},
             {3000, 10, 384, 232, 1},
             {100, 1000, 384, 24, 200},
             {16, 16, 8, 8, 8},
         }) {
        const Bitmap b = LogoBitmap(Solid(c.w, c.h, {0, 0, 0, 255}), c.maxDots);
        EXPECT_EQ(b.Width, c.width) << c.w << "x" << c.h << " at " << c.maxDots;
        EXPECT_EQ(b.Height, c.height) << c.w << "x" << c.h << " at " << c.maxDots;
        EXPECT_EQ(b.Data.size(), static_cast<size_t>(c.height * c.width / 8));
    }
}

TEST(LogoBitmap, NarrowPictureIsCentredInItsBytes) {
    // 100 × 1000 scales to 20 × 200 dots in a raster 24 wide: 2 white dots
    // each side, so every line is 0011 1111 1111 1111 1111 1100.
    const Bitmap b = LogoBitmap(Solid(100, 1000, {0, 0, 0, 255}), 384);
    // The loop steps three bytes a line, which holds only for this width.
    ASSERT_EQ(b.Width, 24);
    for (int y = 0; y < b.Height; ++y) {
        const uint8_t* line = &b.Data[static_cast<size_t>(y) * 3];
        ASSERT_EQ(line[0], 0x3F) << y;
        ASSERT_EQ(line[1], 0xFF) << y;
        ASSERT_EQ(line[2], 0xFC) << y;
    }
}

TEST(LogoBitmap, CompositesOverWhite) {
    auto allZero = [](const Bitmap& b) {
        return std::all_of(b.Data.begin(), b.Data.end(), [](uint8_t v) { return v == 0; });
    };
    EXPECT_TRUE(allZero(LogoBitmap(Solid(40, 40, {0, 0, 0, 0}), 384))) << "transparent black";
    EXPECT_TRUE(allZero(LogoBitmap(Solid(40, 40, {200, 0, 30, 0}), 384))) << "transparent colour";
    EXPECT_TRUE(allZero(LogoBitmap(Solid(40, 40, {255, 255, 255, 255}), 384))) << "opaque white";
    const Bitmap black = LogoBitmap(Solid(40, 40, {0, 0, 0, 255}), 384);
    // The height cap makes this 200x200, exactly 25 bytes a line, so there are no white padding
    // dots and every byte must be full.
    EXPECT_TRUE(std::all_of(black.Data.begin(), black.Data.end(), [](uint8_t v) { return v == 0xFF; }));
}

TEST(LogoBitmap, DithersToTheSameDotsEverywhere) {
    // Mid grey diffuses into a checkerboard.
    EXPECT_EQ(hex(LogoBitmap(Solid(8, 8, {128, 128, 128, 255}), 8).Data), "aa55aa55aa55aa55");
    // Pictures already at their raster size, so only the grey levels and the
    // error diffusion decide; the dots were worked out independently.
    EXPECT_EQ(hex(LogoBitmap(MakeImage(8, 8, pattern), 8).Data), "ed93b44148b649a6");
    // 232x23 is what 384 dots ask for, so the size stays as it is. The raster is 29 * 23 = 667
    // bytes, hence a hash instead of the dots.
    const Bitmap wide = LogoBitmap(MakeImage(232, 23, pattern), 384);
    EXPECT_EQ(base::SHA256Hex(std::string(wide.Data.begin(), wide.Data.end())),
              "f0390a8dcb18ad59d62f0a974ece085230952b98310cdf62c9c68d49ecc29a8f");
}

TEST(LogoBitmap, Errors) {
    const Image img = Solid(8, 8, {0, 0, 0, 255});
    // 7 is the last width refused and 8 the first accepted.
    EXPECT_EQ(errorOf([&] { LogoBitmap(img, 7); }), "receipt: ancho del logo inválido: 7");
    EXPECT_EQ(LogoBitmap(img, 8).Width, 8);
    EXPECT_EQ(errorOf([] { LogoBitmap(Image{}, 384); }), "receipt: logo vacío");
    EXPECT_EQ(errorOf([] { LogoBitmap(Image{0, 5, {}}, 384); }), "receipt: logo vacío");
    // Empty bytes would fail to decode as well; the width error has to win.
    EXPECT_EQ(errorOf([] { LogoBitmap(std::string_view(""), 6); }), "receipt: ancho del logo inválido: 6");
    try {
        LogoBitmap(std::string_view("GIF89a\x01\x00\x01\x00\x00\x00\x00;"), 384);
        FAIL() << "a GIF decoded";
    } catch (const base::Error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("receipt: decodificar logo: "));
        // The added prefix must not hide the cause: callers can still recognise the wrapped
        // sentinel.
        EXPECT_TRUE(base::Is(e, ErrImageFormat));
    }
}

TEST(LogoBitmap, FromEncodedLogo) {
    // PNG keeps colour and alpha exactly, so the detour through a file may not move a single dot.
    const Bitmap fromPNG = LogoBitmap(EncodePNG(MakeImage(232, 23, pattern)), 384);
    EXPECT_EQ(fromPNG, LogoBitmap(MakeImage(232, 23, pattern), 384));
}

}  // namespace
}  // namespace qv::receipt
