// The upload pipeline of product pictures and the logo raster, stage by stage,
// on a phone-sized photo and on the largest picture accepted.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "receipt/image.hpp"
#include "receipt/logo.hpp"
#include "service/imaging.hpp"

namespace {

using qv::receipt::Image;

// A smooth gradient with some detail, so encoders do real work.
Image picture(int w, int h) {
    Image img{w, h, {}};
    // Four bytes go to each pixel; casting the width first makes the whole product size_t
    // arithmetic. The 8000x5000 picture takes 160,000,000 bytes.
    img.Pixels.resize(static_cast<size_t>(w) * h * 4);
    size_t i = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Integer division keeps the ramp below 255: with w = 4032, the last column gives 4031
            // * 255 / 4032 = 254, so the cast loses nothing.
            img.Pixels[i++] = static_cast<uint8_t>(x * 255 / w);
            img.Pixels[i++] = static_cast<uint8_t>(y * 255 / h);
            // The exclusive or changes from pixel to pixel and supplies the detail that the two
            // smooth ramps lack.
            img.Pixels[i++] = static_cast<uint8_t>((x ^ y) & 0xFF);
            img.Pixels[i++] = 255;
        }
    }
    return img;
}

const std::string& phoneJPEG() {
    // The static is built on the first call and then reused, so drawing and encoding the picture
    // are paid once per process.
    static const std::string bytes = qv::receipt::EncodeJPEG(picture(4032, 3024), 90);
    return bytes;
}

const std::string& largestPNG() {
    static const std::string bytes = qv::receipt::EncodePNG(picture(8000, 5000));
    return bytes;
}

void BM_Decode(benchmark::State& state, const std::string& (*bytes)()) {
    // The function pointer delays encoding until the benchmark runs, and this call before the loop
    // keeps it out of the timing.
    const std::string& b = bytes();
    for (auto _ : state) benchmark::DoNotOptimize(qv::receipt::DecodeImage(b));
}
BENCHMARK_CAPTURE(BM_Decode, phone_jpeg_4032x3024, phoneJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, png_8000x5000, largestPNG)->Unit(benchmark::kMillisecond);

void BM_Resize(benchmark::State& state) {
    const Image src = picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int longest = static_cast<int>(state.range(2));
    for (auto _ : state) {
        // The height follows from the source's proportions, rounded down: 1024 * 3024 / 4032 = 768
        // and 1024 * 5000 / 8000 = 640. The longest side is taken as the width, which holds
        // because the registered sizes are all landscape.
        benchmark::DoNotOptimize(qv::receipt::ResizeImage(src, longest, longest * src.Height / src.Width));
    }
}
BENCHMARK(BM_Resize)
    ->Args({4032, 3024, 1024})
    ->Args({4032, 3024, 160})
    ->Args({8000, 5000, 1024})
    ->Unit(benchmark::kMillisecond);

void BM_NormalizeProductImage(benchmark::State& state, const std::string& (*bytes)()) {
    const std::string& b = bytes();
    for (auto _ : state) benchmark::DoNotOptimize(qv::service::normalizeProductImage(b));
}
BENCHMARK_CAPTURE(BM_NormalizeProductImage, phone_jpeg_4032x3024, phoneJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NormalizeProductImage, png_8000x5000, largestPNG)->Unit(benchmark::kMillisecond);

void BM_LogoBitmap(benchmark::State& state) {
    // Encoding happens before the loop, so an iteration starts from finished PNG bytes.
    const std::string png = qv::receipt::EncodePNG(picture(512, 512));
    for (auto _ : state) benchmark::DoNotOptimize(qv::receipt::LogoBitmap(png, 576));
}
BENCHMARK(BM_LogoBitmap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
