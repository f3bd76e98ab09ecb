/*
 * Runs uploads of product pictures, presentation pictures and the store logo through the services
 * and then inspects what was stored: format, size, pixels and version. Small generated images
 * stand in for photographs, and some are cut, padded or altered to reach one particular refusal.
 * The tests also pin the order of the upload checks, that a refused upload leaves the earlier
 * picture in place, and that an upload waits when all decoding places are taken. The fixture gives
 * each test one provider, one product and one presentation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"
#include "base/test_thread.hpp"
#include "receipt/image.hpp"
#include "receipt/image_test_util.hpp"
#include "service/config.hpp"
#include "service/imaging.hpp"
#include "service/presentations.hpp"
#include "service/products.hpp"
#include "service/test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

using receipt::testing::MakeImage;
using receipt::testing::Pixel;
using receipt::testing::PixelAt;

// A dark red disc on a transparent background.
std::string discPNG(int w, int h) {
    return receipt::EncodePNG(MakeImage(w, h, [&](int x, int y) -> Pixel {
        // The radius is a quarter of the shorter side: a 2000 × 1000 image has a disc of radius
        // 250 around (1000, 500), so its corners stay transparent and its centre is red.
        const double dx = x - w / 2.0, dy = y - h / 2.0, r = std::min(w, h) / 4.0;
        return dx * dx + dy * dy < r * r ? Pixel{150, 20, 20, 255} : Pixel{0, 0, 0, 0};
    }));
}

// A 1 × 1 JPEG whose frame header claims another size (JPEG headers carry no checksum).
std::string jpegOfHeaderSize(uint16_t w, uint16_t h) {
    std::string jpeg = receipt::EncodeJPEG(MakeImage(1, 1, [](int, int) { return Pixel{0, 0, 0, 255}; }), 80);
    // FF C0 opens the baseline frame header. After the marker come two bytes of length and one of
    // precision, so the height starts at offset 5 and the width at offset 7, both with the high
    // byte first. A height of 5001, 0x1389, is written as 13 89.
    const size_t sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 5] = static_cast<char>(h >> 8);
    jpeg[sof + 6] = static_cast<char>(h & 0xFF);
    jpeg[sof + 7] = static_cast<char>(w >> 8);
    jpeg[sof + 8] = static_cast<char>(w & 0xFF);
    return jpeg;
}

class ImagesTest : public testing::ServiceTest {
protected:
    // The order matters: the product needs the provider's id and the presentation needs the
    // product's.
    void SetUp() override {
        ServiceTest::SetUp();
        provider_ = store_->Providers()->Create(ctx_, domain::NewProvider{.Name = "Proveedor"});
        store::ProductRecord p;
        p.IdProvider = provider_;
        p.Name = "Café de olla";
        p.Unit = "piece";
        product_ = store_->Products()->Create(ctx_, p);
        presentation_ = store_->Presentations()->Create(ctx_, {product_, "Caja", 12000, 900, "", false});
    }

    // Read straight from the table, so the tests compare the service's answer with what was really
    // stored; 0 means no picture.
    int64_t productVersion() { return Int("SELECT image_version FROM products WHERE id = ?", {product_}); }

    const domain::User user_{.Id = "u1", .UserName = "ana", .IsAdmin = true, .Kind = "admin"};
    std::string provider_, product_, presentation_;
};

TEST_F(ImagesTest, ProductPictureIsAWhiteBackedJPEGPair) {
    // The version is expected to be a clock reading taken during the upload, so it must lie
    // between one taken before and one taken after.
    const int64_t before = base::RealClock().Now();
    const domain::ProductImageResult res = s_->Products->SetImage(&user_, product_, discPNG(2000, 1000));
    EXPECT_GE(res.ImageVersion, before);
    EXPECT_LE(res.ImageVersion, base::RealClock().Now());
    EXPECT_EQ(productVersion(), res.ImageVersion);

    const store::StoredImage full = s_->Products->Image(product_, "full");
    const store::StoredImage thumb = s_->Products->Image(product_, "thumb");
    // Both sizes carry the version of the upload that made them.
    EXPECT_EQ(full.Version, res.ImageVersion);
    EXPECT_EQ(thumb.Version, res.ImageVersion);
    const receipt::ImageHeader fh = receipt::ReadImageHeader(full.Bytes);
    const receipt::ImageHeader th = receipt::ReadImageHeader(thumb.Bytes);
    EXPECT_EQ(fh.Format, receipt::ImageFormat::JPEG);
    // The longer side shrinks to 1024 or 160 and the other follows: 1000 × 1024 / 2000 = 512, and
    // 1000 × 160 / 2000 = 80.
    EXPECT_EQ(std::pair(fh.Width, fh.Height), std::pair(1024, 512));
    EXPECT_EQ(std::pair(th.Width, th.Height), std::pair(160, 80));
    // The transparent corner came out white, the disc dark red.
    const receipt::Image img = receipt::DecodeImage(full.Bytes);
    // JPEG is lossy, so colours are checked against bounds and not exact values.
    for (int c = 0; c < 3; ++c) EXPECT_GE(PixelAt(img, 5, 5)[c], 250);
    EXPECT_GT(PixelAt(img, 512, 256)[0], 120);
    EXPECT_LT(PixelAt(img, 512, 256)[1], 50);

    // Size names are case-sensitive.
    EXPECT_EQ(ErrorOf([&] { s_->Products->Image(product_, "Thumb"); }),
              "invalid-image-size 400 El tamaño de imagen no es válido.");
}

TEST_F(ImagesTest, TargetSizesKeepTheAspect) {
    struct Case {
        int w, h;
        std::pair<int, int> full, thumb;
    };
    // The shorter side is rounded down: 400 × 160 / 600 is 106.67 and gives 106. It never drops
    // below one pixel: 1 × 1024 / 5000 is 0.2 and gives 1. An image already within the limit, such
    // as 600 × 400 for the full size, is not enlarged.
    for (const Case& c : std::vector<Case>{{2000, 1000, {1024, 512}, {160, 80}},
                                           {1000, 3000, {341, 1024}, {53, 160}},
                                           {600, 400, {600, 400}, {160, 106}},
                                           {5000, 1, {1024, 1}, {160, 1}},
                                           {1024, 1024, {1024, 1024}, {160, 160}}}) {
        const receipt::Image img = MakeImage(c.w, c.h, [](int, int) { return Pixel{10, 200, 30, 255}; });
        const receipt::ImageHeader full = receipt::ReadImageHeader(encodeProductImage(img, 1024, 82));
        const receipt::ImageHeader thumb = receipt::ReadImageHeader(encodeProductImage(img, 160, 80));
        EXPECT_EQ(std::pair(full.Width, full.Height), c.full) << c.w << "x" << c.h;
        EXPECT_EQ(std::pair(thumb.Width, thumb.Height), c.thumb) << c.w << "x" << c.h;
    }
}

TEST_F(ImagesTest, DeleteClearsTheVersionAndRepeats) {
    s_->Products->SetImage(&user_, product_, discPNG(40, 40));
    s_->Products->DeleteImage(product_);
    EXPECT_EQ(productVersion(), 0);
    EXPECT_EQ(ErrorOf([&] { s_->Products->Image(product_, "full"); }),
              "no-image 404 El producto no tiene imagen.");
    // Deleting a picture that is already gone succeeds; only an unknown product is an error.
    s_->Products->DeleteImage(product_);
    EXPECT_EQ(ErrorOf([&] { s_->Products->DeleteImage("nope"); }),
              "product-not-found 404 El producto no existe.");
    // Reading makes no such difference: an unknown product and one without a picture give the same
    // answer.
    EXPECT_EQ(ErrorOf([&] { s_->Products->Image("nope", "thumb"); }),
              "no-image 404 El producto no tiene imagen.");
}

TEST_F(ImagesTest, UnknownOwnersStoreNothing) {
    const std::string png = discPNG(40, 40);
    EXPECT_EQ(ErrorOf([&] { s_->Products->SetImage(&user_, "nope", png); }),
              "product-not-found 404 El producto no existe.");
    EXPECT_EQ(ErrorOf([&] { s_->Presentations->SetImage(&user_, "nope", png); }),
              "presentation-not-found 404 La presentación no existe.");
    // The id is a real one, but of a product, so the presentations must not accept it.
    EXPECT_EQ(ErrorOf([&] { s_->Presentations->DeleteImage(product_); }),
              "presentation-not-found 404 La presentación no existe.");
    // The refused uploads must leave no picture rows behind, even though the image itself was
    // valid.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_images"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM presentation_images"), 0);
}

TEST_F(ImagesTest, PresentationPicture) {
    const domain::ProductImageResult res =
        s_->Presentations->SetImage(&user_, presentation_, discPNG(300, 200));
    EXPECT_EQ(Int("SELECT image_version FROM product_presentations WHERE id = ?", {presentation_}),
              res.ImageVersion);
    EXPECT_EQ(receipt::ReadImageHeader(s_->Presentations->Image(presentation_, "thumb").Bytes).Width, 160);
    // The presentation has its own picture; setting it leaves its product's version untouched.
    EXPECT_EQ(productVersion(), 0);
    s_->Presentations->DeleteImage(presentation_);
    EXPECT_EQ(ErrorOf([&] { s_->Presentations->Image(presentation_, "full"); }),
              "no-image 404 La presentación no tiene imagen.");
}

TEST_F(ImagesTest, UploadChecksInOrderAndKeepTheEarlierPicture) {
    // The version and bytes kept here are compared at the end, after all the refused uploads.
    const domain::ProductImageResult first = s_->Products->SetImage(&user_, product_, discPNG(40, 40));
    const std::string stored = s_->Products->Image(product_, "full").Bytes;

    std::string exact = discPNG(40, 40);
    // Padding brings the picture to exactly the limit while it stays decodable, and one more byte
    // makes `over`. The two differ only in size, so only the size check can tell them apart.
    exact.resize(MaxImageUploadBytes, '\0');  // trailing bytes after the end chunk
    std::string over = exact + '\0';
    std::string corrupt = discPNG(40, 40);
    // The offset skips the four letters of the chunk type and lands inside the compressed data.
    // XOR with a non-zero value is certain to change the byte, while the header stays intact, so
    // the upload fails at the pixels and not earlier.
    corrupt[corrupt.find("IDAT") + 10] ^= 0x55;
    const std::string tooBig = "image-too-big 413 La imagen pesa más de 10 MB.";
    const std::string unsupported = "unsupported-image 415 Usa una imagen JPG, PNG o WebP.";
    const std::string tooLarge =
        "image-too-large 400 La imagen es demasiado grande; usa una de menos de 8000 px por lado.";
    struct Case {
        std::string name;
        std::string bytes;
        std::string want;
    };
    // The cases show which check wins: size in bytes, then format, then dimensions, then the
    // pixels. An 8001-wide header with no pixel data is too large, not unsupported, because its
    // dimensions are judged before decoding; the same cut at 40 × 40 passes that check and fails
    // on decoding. 8000 × 5001 has no side over 8000 but makes 40,008,000 pixels, above the budget
    // of 40,000,000.
    const std::vector<Case> cases = {
        {"one byte over 10 MiB", over, tooBig},
        {"over 10 MiB and no image either", std::string(MaxImageUploadBytes + 1, 'x'), tooBig},
        {"GIF", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 12), unsupported},
        {"BMP", std::string("BM\x3A\x00\x00\x00\x00\x00", 8), unsupported},
        {"text", "hola", unsupported},
        {"empty", "", unsupported},
        {"corrupt PNG pixels", corrupt, unsupported},
        {"8001 wide", receipt::EncodePNG(MakeImage(8001, 1, [](int, int) { return Pixel{}; })), tooLarge},
        {"8000 x 5001", jpegOfHeaderSize(8000, 5001), tooLarge},
        // Signature and IHDR, nothing after them.
        {"PNG header alone, 8001 x 10",
         receipt::EncodePNG(MakeImage(8001, 10, [](int, int) { return Pixel{}; })).substr(0, 33), tooLarge},
        {"JPEG ending after its frame header, 8001 x 10",
         jpegOfHeaderSize(8001, 10).substr(0, jpegOfHeaderSize(8001, 10).find("\xFF\xC0") + 19), tooLarge},
        {"PNG header alone, 40 x 40", discPNG(40, 40).substr(0, 33), unsupported},
    };
    // Every payload goes to all three uploads, which must refuse it with the same error.
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Products->SetImage(&user_, product_, c.bytes); }), c.want) << c.name;
        EXPECT_EQ(ErrorOf([&] { s_->Presentations->SetImage(&user_, presentation_, c.bytes); }), c.want)
            << c.name;
        EXPECT_EQ(ErrorOf([&] { s_->Config->SetLogo(&user_, c.bytes); }), c.want) << c.name;
    }
    // Before anything else: the user.
    EXPECT_EQ(ErrorOf([&] { s_->Products->SetImage(nullptr, product_, over); }),
              "required-login 401 Inicio de sesión requerido.");
    EXPECT_EQ(ErrorOf([&] { s_->Config->SetLogo(nullptr, over); }),
              "required-login 401 Inicio de sesión requerido.");

    // Must run before the last upload below, which succeeds and replaces the picture.
    EXPECT_EQ(productVersion(), first.ImageVersion);
    EXPECT_EQ(s_->Products->Image(product_, "full").Bytes, stored);
    // Exactly 10 MiB passes the size check.
    EXPECT_EQ(ErrorOf([&] { s_->Products->SetImage(&user_, product_, exact); }), "");
}

TEST_F(ImagesTest, LogoKeepsTransparencyAndCreatesDefaultSettings) {
    // Without a settings row, the logo upload has to create one, and the values checked below are
    // its defaults.
    ASSERT_EQ(Int("SELECT COUNT(*) FROM settings"), 0);
    const domain::StoreLogoResult res = s_->Config->SetLogo(&user_, discPNG(1000, 1000));
    const domain::ConfigData config = s_->Config->GetConfig();
    EXPECT_EQ(config.LogoVersion, res.LogoVersion);
    EXPECT_EQ(config.Name, "Mi Tienda");
    EXPECT_EQ(config.Timezone, "America/Mexico_City");
    EXPECT_EQ(config.MinMarginPct, 10);
    EXPECT_EQ(config.DefaultCreditLimitCents, 50000);

    const store::StoredImage logo = s_->Config->Logo();
    EXPECT_EQ(logo.Version, res.LogoVersion);
    const receipt::ImageHeader h = receipt::ReadImageHeader(logo.Bytes);
    EXPECT_EQ(h.Format, receipt::ImageFormat::PNG);
    EXPECT_EQ(std::pair(h.Width, h.Height), std::pair(512, 512));
    const receipt::Image img = receipt::DecodeImage(logo.Bytes);
    // The corner's alpha is still 0: a logo is not put on white as product pictures are.
    EXPECT_EQ(PixelAt(img, 3, 3)[3], 0);
    // PNG is lossless and the centre lies well inside the disc, so the colour can be compared
    // exactly.
    EXPECT_EQ(PixelAt(img, 256, 256), (Pixel{150, 20, 20, 255}));

    // A logo that fits within 512 keeps its size, and a second upload replaces the first.
    s_->Config->SetLogo(&user_, discPNG(300, 120));
    const receipt::ImageHeader small = receipt::ReadImageHeader(s_->Config->Logo().Bytes);
    EXPECT_EQ(std::pair(small.Width, small.Height), std::pair(300, 120));

    s_->Config->DeleteLogo();
    EXPECT_EQ(s_->Config->GetConfig().LogoVersion, 0);
    EXPECT_EQ(ErrorOf([&] { s_->Config->Logo(); }), "not-found 404 La tienda no tiene logo.");
    // A repeated delete must not throw.
    s_->Config->DeleteLogo();
}

TEST_F(ImagesTest, LargestAllowedPictureIsAccepted) {
    // 8000 × 5000 is exactly the pixel budget: blue on the left, half-transparent yellow on the right.
    receipt::Image big{8000, 5000, {}};
    // Four bytes per pixel, so 40,000,000 pixels take 160,000,000 bytes.
    big.Pixels.resize(size_t{8000} * 5000 * 4);
    for (size_t i = 0; i < big.Pixels.size(); i += 4) {
        // i / 4 is the pixel's index, and its remainder by the row width of 8000 is the column.
        const bool left = (i / 4) % 8000 < 4000;
        big.Pixels[i] = left ? 0 : 255;
        big.Pixels[i + 1] = left ? 0 : 255;
        big.Pixels[i + 2] = left ? 255 : 0;
        big.Pixels[i + 3] = left ? 255 : 128;
    }
    const std::string png = receipt::EncodePNG(big);
    const domain::ProductImageResult res = s_->Products->SetImage(&user_, product_, png);
    EXPECT_EQ(productVersion(), res.ImageVersion);
    const receipt::ImageHeader h = receipt::ReadImageHeader(s_->Products->Image(product_, "full").Bytes);
    // 5000 × 1024 / 8000 = 640.
    EXPECT_EQ(std::pair(h.Width, h.Height), std::pair(1024, 640));
}

TEST_F(ImagesTest, AtMostTwoPicturesAreDecodedAtOnce) {
    // This is the semaphore the uploads themselves wait on, so permits held by the test block
    // them.
    base::Semaphore& places = imageDecodePlaces();
    // Both places taken, as by two large pictures still being decoded.
    base::SemaphorePermit held = places.AcquirePermit(Context(), MaxConcurrentImageDecodes);
    ASSERT_TRUE(held);
    // What the header alone refuses waits for no place.
    EXPECT_EQ(ErrorOf([&] { s_->Products->SetImage(&user_, product_, "no soy una imagen"); }),
              "unsupported-image 415 Usa una imagen JPG, PNG o WebP.");
    // Atomic because the upload thread writes it while the test thread reads it.
    std::atomic<bool> done = false;
    base::testing::TestThread third([&] {
        s_->Products->SetImage(&user_, product_, discPNG(40, 40));
        done = true;
    });
    while (places.Waiters() == 0) std::this_thread::yield();
    // The loop above ends once the upload is queued for a place. The test still holds all of them,
    // so the upload cannot have finished and this check does not depend on timing.
    EXPECT_FALSE(done);
    // Has to come before the join: the thread cannot end until it gets a place.
    held.Release();
    third.join();
    EXPECT_TRUE(done);
    EXPECT_NE(productVersion(), 0);
}

}  // namespace
}  // namespace qv::service
