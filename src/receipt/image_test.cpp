/*
 * Checks the image codecs on files built in memory: a picture is encoded, or a header is written
 * byte by byte, and the bytes go back through ReadImageHeader and DecodeImage. The builders at the
 * top make forms the encoders do not, such as CMYK or many-scan JPEGs and files that end right
 * after their header. failureOf turns a decode error into the sentinel it wraps, so a test can
 * tell an unreadable format from an oversized picture and from damaged data. Resizing, encoder
 * output and randomly mutated input come last.
 */
#include "receipt/image.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "receipt/fuzz/image_decode.hpp"
#include "receipt/image_test_util.hpp"

// After <cstdio>: the library's header uses size_t and FILE without including them.
#include <jpeglib.h>

namespace qv::receipt {
namespace {

using testing::MakeImage;
using testing::Pixel;
using testing::PixelAt;

// Every channel within `tolerance` of the wanted one.
::testing::AssertionResult near(const Pixel& got, const Pixel& want, int tolerance) {
    for (int c = 0; c < 4; ++c) {
        // The uint8_t channels are promoted to int before the subtraction, so 3 against 5 gives -2
        // and a distance of 2 instead of wrapping to 254.
        if (std::abs(got[c] - want[c]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "channel " << c << ": " << int(got[c]) << " vs " << int(want[c]);
        }
    }
    return ::testing::AssertionSuccess();
}

// A picture of four quadrants: red, green, blue and white.
Image quadrants(int w, int h) {
    return MakeImage(w, h, [&](int x, int y) -> Pixel {
        // The split rounds down: at 64x48 the right half starts at x = 32 and the bottom half at y
        // = 24.
        const bool right = x >= w / 2, bottom = y >= h / 2;
        if (!right && !bottom) return {255, 0, 0, 255};
        if (right && !bottom) return {0, 255, 0, 255};
        if (!right) return {0, 0, 255, 255};
        return {255, 255, 255, 255};
    });
}

// Encodes losslessly, so opaque pictures can be compared with no tolerance. libwebp allocates the
// output and hands over ownership; it is copied into the string before WebPFree releases it. The
// row stride is Width * 4 because Pixels has no padding between rows.
std::string webp(const Image& img) {
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(img.Pixels.data(), img.Width, img.Height, img.Width * 4, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

// A JPEG written with the library directly, for the forms our encoder never makes.
std::string jpegWith(int w, int h, J_COLOR_SPACE space, int components,
                     const std::function<uint8_t(int)>& sample,
                     const std::function<void(jpeg_compress_struct&)>& tune) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_compress, which already reports
    // through it. The standard one ends the process on a fatal error, so callers must pass
    // settings the library accepts.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the memory and may move it as it grows.
    // The buffer is not released by jpeg_destroy_compress, hence the free at the end.
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on in_color_space, so the input fields have to be filled in first.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // Runs after the defaults and the quality so that neither overwrites what the caller changes,
    // and before the start call, which fixes the settings.
    tune(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // One row serves the whole picture because sample sees only the component: with three
    // components, byte 4 is component 1 of the second pixel. The flat colour keeps compression
    // error small enough for tight tolerances.
    std::vector<uint8_t> row(static_cast<size_t>(w * components));
    for (int i = 0; i < static_cast<int>(row.size()); ++i)
        row[static_cast<size_t>(i)] = sample(i % components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Finishing flushes the last data with the end marker and stores the final address and length
    // in buf and size, so neither may be read earlier.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buf), size);
    std::free(buf);
    return out;
}

// Most significant byte first, as PNG stores its numbers: 8001 becomes 00 00 1F 41.
void bigEndian(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone while the CRC covers type and data, which is why body is joined
// separately. An empty IEND has length 0 but still carries a CRC over its four type bytes.
std::string pngChunk(std::string_view type, std::string_view data) {
    std::string out;
    bigEndian(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type) + std::string(data);
    out += body;
    bigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                               static_cast<uInt>(body.size()))));
    return out;
}

// A PNG of the given size whose pixel data is cut short.
std::string pngHeaderOnly(uint32_t w, uint32_t h) {
    std::string ihdr;
    bigEndian(ihdr, w);
    bigEndian(ihdr, h);
    // The explicit length keeps the zero bytes, at which a plain literal would end. With the two
    // sizes they make up the 13 bytes of an IHDR.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    // The pixel data stops after the zlib stream's first bytes.
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", "\x78\x9C") +
           pngChunk("IEND", "");
}

// Lowest byte first, dropping whatever does not fit in `bytes`: 8000 in three bytes becomes 40 1F
// 00.
std::string littleEndian(uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i, v >>= 8) out.push_back(static_cast<char>(v & 0xFF));
    return out;
}

// Files that hold their header and nothing after it, one per way of writing the size.
std::string pngIHDROnly(uint32_t w, uint32_t h) {
    std::string ihdr;
    bigEndian(ihdr, w);
    bigEndian(ihdr, h);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr);
}

// SOI, a quantisation table, then a baseline frame header of three components.
std::string jpegFrameOnly(uint32_t w, uint32_t h) {
    // The segment length 0x43 is 67: two bytes for itself, one for the table's number and 64
    // entries.
    std::string out("\xFF\xD8\xFF\xDB\x00\x43\x00", 7);
    out += std::string(64, '\x01');
    out += std::string("\xFF\xC0\x00\x11\x08", 5);
    // A JPEG frame stores the height before the width, the reverse of the other builders here:
    // 8001x10 is written 00 0A 1F 41.
    out += {static_cast<char>(h >> 8), static_cast<char>(h & 0xFF), static_cast<char>(w >> 8),
            static_cast<char>(w & 0xFF)};
    out += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return out;
}

// A RIFF container whose sizes announce `declared` bytes of the one chunk while the file ends after `data`.
std::string webpChunkOnly(std::string_view fourcc, std::string_view data, uint32_t declared) {
    // The RIFF size counts everything after its own field: 4 bytes of "WEBP", 8 of chunk header
    // and the declared payload. A declared 10 therefore gives 22.
    return "RIFF" + littleEndian(4 + 8 + declared, 4) + "WEBP" + std::string(fourcc) +
           littleEndian(declared, 4) + std::string(data);
}

std::string webpVP8XOnly(uint32_t w, uint32_t h) {
    // Four flag bytes, all clear and so not animated, then each side less one in three bytes.
    // These are the full 10 bytes declared, so the chunk itself is complete and only the picture
    // is absent.
    return webpChunkOnly("VP8X", std::string(4, '\0') + littleEndian(w - 1, 3) + littleEndian(h - 1, 3), 10);
}

std::string webpVP8LOnly(uint32_t w, uint32_t h) {
    // After the signature byte, the width less one takes the low 14 bits and the height less one
    // the next 14: 64x48 packs to 63 + 47 * 16384 = 770111. Sides up to 16384 fit, so 8001 is a
    // valid header that only a size limit can refuse.
    return webpChunkOnly("VP8L", "\x2F" + littleEndian((w - 1) | ((h - 1) << 14), 4), 1000);
}

// A key frame shown at once, its first partition of 10 bytes.
std::string webpVP8Only(uint32_t w, uint32_t h) {
    // In the frame tag a clear bit 0 marks a key frame, bit 4 shows it and the partition size
    // starts at bit 5: 16 + 320 = 336, written 50 01 00. The sides are stored as they are, and
    // below 16384 they leave the two scaling bits above them at zero.
    return webpChunkOnly(
        "VP8 ",
        littleEndian((1 << 4) | (10 << 5), 3) + "\x9D\x01\x2A" + littleEndian(w, 2) + littleEndian(h, 2),
        1000);
}

// What a decode failure wraps.
const base::Sentinel* failureOf(std::string_view bytes) {
    // Returns the sentinel's address, so tests compare pointers. Null means that the decode
    // succeeded or that the error wraps none of these three; the second case also records a test
    // failure.
    static const base::Sentinel* const kinds[] = {&ErrImageFormat, &ErrImageTooLarge, &ErrImageCorrupt};
    try {
        DecodeImage(bytes);
    } catch (const base::Error& e) {
        for (const base::Sentinel* kind : kinds) {
            if (base::Is(e, *kind)) return kind;
        }
        ADD_FAILURE() << "unexpected error: " << e.what();
        return nullptr;
    }
    return nullptr;
}

TEST(Image, DecodesEachFormatFromItsSignature) {
    const Image src = quadrants(64, 48);
    struct Case {
        std::string name;
        std::string bytes;
        ImageFormat format;
        int tolerance;
    };
    const std::vector<Case> cases = {
        {"jpeg", EncodeJPEG(src, 95), ImageFormat::JPEG, 40},
        {"png", EncodePNG(src), ImageFormat::PNG, 0},
        {"webp", webp(src), ImageFormat::WebP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageHeader h = ReadImageHeader(c.bytes);
        EXPECT_EQ(h.Format, c.format);
        EXPECT_EQ(h.Width, 64);
        EXPECT_EQ(h.Height, 48);
        const Image img = DecodeImage(c.bytes);
        // ASSERT, because PixelAt does not check bounds and a wrong size would make it read
        // outside the pixels.
        ASSERT_EQ(img.Width, 64);
        ASSERT_EQ(img.Height, 48);
        // The points lie well inside the quadrants, at least 16 pixels from an inner edge, so the
        // blur of JPEG blocks and reduced chroma at the edges does not reach them.
        EXPECT_TRUE(near(PixelAt(img, 8, 8), {255, 0, 0, 255}, c.tolerance));
        EXPECT_TRUE(near(PixelAt(img, 56, 8), {0, 255, 0, 255}, c.tolerance));
        EXPECT_TRUE(near(PixelAt(img, 8, 40), {0, 0, 255, 255}, c.tolerance));
        EXPECT_TRUE(near(PixelAt(img, 56, 40), {255, 255, 255, 255}, c.tolerance));
    }
}

TEST(Image, KeepsTransparencyOfPNGAndWebP) {
    // Alpha runs 0, 85, 170, 255 across the columns, covering transparent, partial and opaque
    // pixels.
    const Image src = MakeImage(4, 4, [](int x, int y) -> Pixel {
        return {static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 60), 200,
                static_cast<uint8_t>(x * 85)};
    });
    // Compares the colour under alpha 0 too, so premultiplying anywhere on the way would show up.
    EXPECT_EQ(DecodeImage(EncodePNG(src)).Pixels, src.Pixels);
    const Image fromWebP = DecodeImage(webp(src));
    // Only alpha is compared: with its default settings the WebP encoder may rewrite the colour
    // beneath fully transparent pixels.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(fromWebP, x, 1)[3], x * 85);
}

TEST(Image, DecodesGreyCMYKAndProgressiveJPEG) {
    auto none = [](jpeg_compress_struct&) {};
    const Image grey = DecodeImage(jpegWith(
        16, 16, JCS_GRAYSCALE, 1, [](int) { return 100; }, none));
    // The single grey component has to fill all three colour channels, with an opaque alpha.
    EXPECT_TRUE(near(PixelAt(grey, 5, 5), {100, 100, 100, 255}, 2));

    // Cyan ink only: no red, full green and blue. The library writes Adobe's
    // inverted form, which the decoder must undo.
    const uint8_t cyan[] = {0, 255, 255, 255};
    const Image cmyk = DecodeImage(jpegWith(
        16, 16, JCS_CMYK, 4, [&](int c) { return cyan[c]; }, none));
    EXPECT_TRUE(near(PixelAt(cmyk, 5, 5), {0, 255, 255, 255}, 4));

    const Image progressive = DecodeImage(jpegWith(
        16, 16, JCS_RGB, 3, [](int c) { return c == 0 ? 250 : 10; },
        [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); }));
    EXPECT_TRUE(near(PixelAt(progressive, 5, 5), {250, 10, 10, 255}, 6));
}

TEST(Image, RefusesAProgressiveJPEGOfTooManyScans) {
    // One scan for the DC of all components, then one per AC coefficient of each
    // component: 1 + 3 × 63 scans, all valid.
    static std::vector<jpeg_scan_info> script;
    // The vector is static so that the lambda reaches it without a capture, and it must outlive
    // the compression because the library keeps only a pointer to it. Clearing it keeps repeated
    // runs in one process from adding to the old script.
    script.clear();
    // The fields are the component count, their indexes, the first and last coefficient and two
    // bit positions. A progressive DC scan may combine components, but an AC scan holds just one,
    // hence the loop per component.
    script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int comp = 0; comp < 3; ++comp) {
        for (int k = 1; k < 64; ++k) script.push_back({1, {comp, 0, 0, 0}, k, k, 0, 0});
    }
    const std::string bytes = jpegWith(
        16, 16, JCS_RGB, 3, [](int) { return 128; },
        [](jpeg_compress_struct& c) {
            c.scan_info = script.data();
            c.num_scans = static_cast<int>(script.size());
        });
    // Guards the premise: if the limit were raised to 190 or more, this line would fail first and
    // explain the result below.
    ASSERT_GT(static_cast<int>(script.size()), MaxJPEGScans);
    // The header still reads, since the scans come after the frame header; the refusal belongs to
    // decoding.
    EXPECT_EQ(ReadImageHeader(bytes).Format, ImageFormat::JPEG);
    EXPECT_EQ(failureOf(bytes), &ErrImageCorrupt);
}

TEST(Image, RefusesOtherFormatsAndAnimations) {
    // An animated WebP: the extended header with its animation flag set.
    std::string anim = "RIFF";
    std::string body = std::string("WEBPVP8X") + std::string("\x0A\x00\x00\x00", 4) +
                       std::string("\x02\x00\x00\x00", 4) + std::string("\x0F\x00\x00\x0F\x00\x00", 6) +
                       std::string("ANIM\x06\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x00", 14);
    // The RIFF size is the length of body, 36, written lowest byte first as 24 00 00 00.
    for (uint32_t v = static_cast<uint32_t>(body.size()), i = 0; i < 4; ++i, v >>= 8) {
        anim.push_back(static_cast<char>(v & 0xFF));
    }
    anim += body;
    // A bare signature is in the list on purpose: bytes that start like a JPEG, PNG or WebP but
    // hold no readable header count as a wrong format, not as corrupt data.
    const std::vector<std::string> refused = {"",
                                              std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 12),
                                              std::string("BM\x3A\x00\x00\x00", 6),
                                              "no es una imagen",
                                              "\xFF\xD8\xFF",
                                              "\x89PNG\r\n\x1A\n",
                                              std::string("RIFF\x04\x00\x00\x00WEBP", 12),
                                              anim};
    for (const std::string& bytes : refused) {
        EXPECT_EQ(failureOf(bytes), &ErrImageFormat) << ::testing::PrintToString(bytes);
        EXPECT_THROW(ReadImageHeader(bytes), base::Error);
    }
}

TEST(Image, SizeLimitsFromTheHeaderBeforeAnyPixel) {
    struct Case {
        uint32_t w, h;
        bool allowed;
    };
    // Two limits meet here. 8000x5000 is exactly 40,000,000 pixels and passes, while 8000x5001
    // fails on area with both sides in range; 8001x10 is tiny in area but fails on one side.
    for (const Case& c : std::vector<Case>{{8000, 5000, true},
                                           {5000, 8000, true},
                                           {8000, 5001, false},
                                           {8001, 10, false},
                                           {10, 8001, false},
                                           {1, 1, true}}) {
        const std::string bytes = pngHeaderOnly(c.w, c.h);
        const ImageHeader h = ReadImageHeader(bytes);
        EXPECT_EQ(ImageSizeAllowed(h), c.allowed) << c.w << "x" << c.h;
        // A header without pixel data: refused for its size before decoding
        // starts, or else found corrupt while decoding.
        EXPECT_EQ(failureOf(bytes), c.allowed ? &ErrImageCorrupt : &ErrImageTooLarge) << c.w << "x" << c.h;
    }
}

TEST(Image, TheHeaderAloneDecidesTheSizeOfEachFormat) {
    struct Format {
        const char* name;
        std::function<std::string(uint32_t, uint32_t)> make;
        ImageFormat format;
    };
    // WebP appears three times because each of its chunk kinds stores the size in its own way.
    const std::vector<Format> formats = {
        {"png", pngIHDROnly, ImageFormat::PNG},         {"jpeg", jpegFrameOnly, ImageFormat::JPEG},
        {"webp vp8x", webpVP8XOnly, ImageFormat::WebP}, {"webp vp8l", webpVP8LOnly, ImageFormat::WebP},
        {"webp vp8", webpVP8Only, ImageFormat::WebP},
    };
    struct Size {
        uint32_t w, h;
        bool allowed;
    };
    // The lopsided sizes also expose a reader that swaps width and height.
    const std::vector<Size> sizes = {
        {64, 48, true}, {8001, 10, false}, {10, 8001, false}, {8000, 5001, false}};
    for (const Format& f : formats) {
        for (const Size& s : sizes) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
            const std::string bytes = f.make(s.w, s.h);
            const ImageHeader h = ReadImageHeader(bytes);
            EXPECT_EQ(h.Format, f.format);
            EXPECT_EQ(h.Width, static_cast<int>(s.w));
            EXPECT_EQ(h.Height, static_cast<int>(s.h));
            EXPECT_EQ(failureOf(bytes), s.allowed ? &ErrImageCorrupt : &ErrImageTooLarge);
        }
    }

    // Headers that do not read: no size is taken from them.
    std::string badCRC = pngIHDROnly(8001, 10);
    // Flips one bit of the stored CRC. The width of 8001 is over the limit, so a reader that
    // trusted the damaged header would report a picture too large instead of an unreadable format.
    badCRC.back() = static_cast<char>(badCRC.back() ^ 1);
    // The JPEG cut at 80 bytes ends right after its height and width, before the component list:
    // even a size that is fully present is not used when its segment is incomplete. 0x80000000 is
    // beyond the 31 bits PNG allows for a side.
    const std::vector<std::string> unreadable = {
        badCRC,
        pngIHDROnly(0, 10),
        pngIHDROnly(0x80000000u, 10),
        std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ""),
        jpegFrameOnly(8001, 0),
        jpegFrameOnly(8001, 10).substr(0, 80),                // cut inside the frame header
        std::string("\xFF\xD8\xFF\xDA\x00\x02", 6),           // a scan before any frame
        std::string("\xFF\xD8\xFF\xE0\x00\x10", 6) + "JFIF",  // a segment longer than the file
    };
    for (const std::string& bytes : unreadable) {
        EXPECT_EQ(failureOf(bytes), &ErrImageFormat) << ::testing::PrintToString(bytes);
    }
}

TEST(Image, CorruptDataIsAnError) {
    const Image src = quadrants(64, 48);
    const std::string jpeg = EncodeJPEG(src, 90);
    // libjpeg treats an early end as a warning and fills in the rest, so a decoder that ignored
    // warnings would accept both of these. The second cut removes only the two bytes of the end
    // marker.
    EXPECT_EQ(failureOf(jpeg.substr(0, jpeg.size() - 40)), &ErrImageCorrupt) << "cut in the scan data";
    EXPECT_EQ(failureOf(jpeg.substr(0, jpeg.size() - 2)), &ErrImageCorrupt) << "no end marker";

    std::string png = EncodePNG(src);
    const size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // The data starts 4 bytes after the type's first letter, so this byte is 6 into the compressed
    // stream, past the zlib header. XOR with a non-zero value is certain to change it, which
    // breaks the chunk's CRC.
    png[idat + 10] = static_cast<char>(png[idat + 10] ^ 0x55);
    EXPECT_EQ(failureOf(png), &ErrImageCorrupt);

    std::string lossless = webp(src);
    lossless.resize(lossless.size() - 20);
    // Accepts any of the three kinds, because the shortened file contradicts its RIFF size and
    // either the header or the data step may notice.
    EXPECT_NE(failureOf(lossless), nullptr);
}

TEST(Image, ResizeWeightsColourByAlpha) {
    // Transparent red next to opaque blue: the red must not bleed into the blue.
    const Image src = MakeImage(8, 8, [](int x, int) -> Pixel {
        return x < 4 ? Pixel{255, 0, 0, 0} : Pixel{0, 0, 255, 255};
    });
    const Image half = ResizeImage(src, 2, 2);
    ASSERT_EQ(half.Pixels.size(), 16U);
    // Target column 1 covers source columns 4 to 7, all blue. A filter reaching further left meets
    // red pixels of alpha 0, which must weigh nothing.
    const Pixel edge = PixelAt(half, 1, 0);
    EXPECT_LT(edge[0], 8) << "red leaked into the opaque side";
    EXPECT_GT(edge[2], 240);

    // At its own size the picture comes back unchanged.
    const Image same = quadrants(10, 6);
    EXPECT_EQ(ResizeImage(same, 10, 6).Pixels, same.Pixels);
    EXPECT_THROW(ResizeImage(same, 0, 6), base::Error);
}

TEST(Image, EncodesBaselineJPEGAndPNG) {
    const Image src = quadrants(30, 20);
    const std::string jpeg = EncodeJPEG(src, 82);
    ASSERT_GE(jpeg.size(), 4U);
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
    // In scan data a 0xFF byte is followed by a zero or a restart marker, so compressed pixels
    // cannot imitate either frame marker.
    EXPECT_NE(jpeg.find("\xFF\xC0"), std::string::npos) << "no baseline frame";
    EXPECT_EQ(jpeg.find("\xFF\xC2"), std::string::npos) << "progressive frame";
    const std::string png = EncodePNG(src);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    EXPECT_EQ(ReadImageHeader(png).Width, 30);
}

TEST(Image, MutatedInputsNeverCrash) {
    const Image src = quadrants(24, 16);
    const std::vector<std::string> seeds = {
        EncodeJPEG(src, 80), EncodePNG(src), webp(src),
        jpegWith(
            16, 16, JCS_RGB, 3, [](int c) { return c * 80; },
            [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); })};
    // The fixed seed repeats the same mutations on every run. The raw generator output is used
    // with a remainder because the standard fixes mt19937's sequence but not the results of its
    // distributions.
    std::mt19937 rng(20250305);
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 300; ++round) {
            std::string bytes = seed;
            const int flips = 1 + static_cast<int>(rng() % 8);
            // One to eight writes per round; a position may repeat or receive the value it already
            // had.
            for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
            // About one round in four is also cut to a random shorter length, possibly to nothing.
            if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
            // A mutated file may decode or be refused and both are fine; an exception leaving
            // DecodeOne is not.
            EXPECT_NO_THROW(fuzz::DecodeOne(bytes));
        }
    }
}

}  // namespace
}  // namespace qv::receipt
