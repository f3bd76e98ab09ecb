// JPEG through libjpeg(-turbo). Its error handler must not return, so ours
// jumps back with longjmp to the one function that called setjmp; those
// functions keep no C++ objects of their own, so the jump skips no destructor,
// and no exception ever passes through the library.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "base/format.hpp"
#include "receipt/image_codecs.hpp"

// After <cstdio>: the library's header uses size_t and FILE without including them.
#include <jpeglib.h>

namespace qv::receipt::codecs {

namespace {

struct failure {
    jpeg_error_mgr pub;  // first, so the library's pointer is ours too
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* f = reinterpret_cast<failure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, f->message);
    std::longjmp(f->jump, 1);
}

// A warning means corrupt data (a truncated file, a bad Huffman code): refuse
// it rather than hand on a picture the library filled with grey.
void onMessage(j_common_ptr cinfo, int level) {
    if (level < 0) onError(cinfo);
}

// The library would print to stderr.
void silent(j_common_ptr) {}

void install(failure& f, j_common_ptr cinfo) {
    cinfo->err = jpeg_std_error(&f.pub);
    f.pub.error_exit = onError;
    f.pub.emit_message = onMessage;
    f.pub.output_message = silent;
    f.message[0] = '\0';
}

struct reader {
    jpeg_decompress_struct cinfo{};
    failure err{};
    jpeg_progress_mgr progress{};
    bool created = false;

    reader() { install(err, reinterpret_cast<j_common_ptr>(&cinfo)); }
    ~reader() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;
};

// Called while the library reads input: bounds the scans of a progressive file.
void onProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > MaxJPEGScans) {
        auto* f = reinterpret_cast<failure*>(cinfo->err);
        std::snprintf(f->message, sizeof f->message, "progressive JPEG with more than %d scans",
                      MaxJPEGScans);
        std::longjmp(f->jump, 1);
    }
}

// Both steps return false after a library failure, its text in r.err.message.
bool readHeader(reader& r, std::string_view bytes) {
    if (setjmp(r.err.jump)) return false;
    jpeg_create_decompress(&r.cinfo);
    r.created = true;
    r.progress.progress_monitor = onProgress;
    r.cinfo.progress = &r.progress;
    jpeg_mem_src(&r.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&r.cinfo, TRUE);
    return true;
}

bool readPixels(reader& r, Image& out) {
    if (setjmp(r.err.jump)) return false;
    const bool cmyk = r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK;
    r.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&r.cinfo);
    if (r.cinfo.output_width != static_cast<JDIMENSION>(out.Width) ||
        r.cinfo.output_height != static_cast<JDIMENSION>(out.Height) || r.cinfo.output_components != 4) {
        std::snprintf(r.err.message, sizeof r.err.message, "unexpected output shape");
        return false;
    }
    const size_t stride = static_cast<size_t>(out.Width) * 4;
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
        JSAMPROW row = out.Pixels.data() + static_cast<size_t>(r.cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&r.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&r.cinfo);
    return true;
}

uint8_t mul255(unsigned a, unsigned b) {
    return static_cast<uint8_t>((a * b + 127) / 255);
}

// CMYK in place to opaque RGB. Adobe's files store the inks inverted.
void cmykToRGBA(Image& img, bool inverted) {
    for (size_t i = 0; i < img.Pixels.size(); i += 4) {
        uint8_t* p = &img.Pixels[i];
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        }
        p[0] = mul255(c, k);
        p[1] = mul255(m, k);
        p[2] = mul255(y, k);
        p[3] = 255;
    }
}

struct writer {
    jpeg_compress_struct cinfo{};
    failure err{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;

    writer() { install(err, reinterpret_cast<j_common_ptr>(&cinfo)); }
    ~writer() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(buffer);  // the memory destination's, from malloc
    }
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;
};

bool write(writer& w, const Image& img, int quality) {
    if (setjmp(w.err.jump)) return false;
    jpeg_create_compress(&w.cinfo);
    w.created = true;
    jpeg_mem_dest(&w.cinfo, &w.buffer, &w.size);
    w.cinfo.image_width = static_cast<JDIMENSION>(img.Width);
    w.cinfo.image_height = static_cast<JDIMENSION>(img.Height);
    w.cinfo.input_components = 4;
    w.cinfo.in_color_space = JCS_EXT_RGBA;  // the alpha byte is skipped
    jpeg_set_defaults(&w.cinfo);
    jpeg_set_quality(&w.cinfo, quality, TRUE);
    w.cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&w.cinfo, TRUE);
    const size_t stride = static_cast<size_t>(img.Width) * 4;
    while (w.cinfo.next_scanline < w.cinfo.image_height) {
        // The library reads the rows only; its prototype wants them writable.
        JSAMPROW row =
            const_cast<uint8_t*>(img.Pixels.data()) + static_cast<size_t>(w.cinfo.next_scanline) * stride;
        jpeg_write_scanlines(&w.cinfo, &row, 1);
    }
    jpeg_finish_compress(&w.cinfo);
    return true;
}

}  // namespace

// From the marker segments up to the frame header (SOFn). The library's own
// header reading goes on to the first scan, so a file that stops after its
// frame header would be unreadable there instead of judged by its size.
ImageHeader jpegHeader(std::string_view bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t pos = 2;  // past SOI
    for (;;) {
        // A marker: 0xFF, any fill bytes 0xFF, then its code.
        if (pos >= bytes.size() || b[pos] != 0xFF) throw base::Errorf("%w: JPEG: no marker", ErrImageFormat);
        while (pos < bytes.size() && b[pos] == 0xFF) ++pos;
        if (pos >= bytes.size()) break;
        const unsigned code = b[pos++];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // TEM and RSTn carry no length
        // SOI again, EOI, or a scan before any frame header.
        if (code == 0x00 || code == 0xD8 || code == 0xD9 || code == 0xDA) break;
        if (pos + 2 > bytes.size()) break;
        const size_t length = (size_t{b[pos]} << 8) | b[pos + 1];
        if (length < 2 || pos + length > bytes.size()) break;
        // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            if (length < 8) break;
            const int height = (b[pos + 3] << 8) | b[pos + 4];
            const int width = (b[pos + 5] << 8) | b[pos + 6];
            // A height of 0 waits for a DNL marker, which the library refuses.
            if (width == 0 || height == 0) break;
            return ImageHeader{ImageFormat::JPEG, width, height};
        }
        pos += length;
    }
    throw base::Errorf("%w: JPEG: no frame header", ErrImageFormat);
}

Image jpegDecode(std::string_view bytes, const ImageHeader& header) {
    reader r;
    // The frame header passed jpegHeader: what the library cannot read now is damage.
    if (!readHeader(r, bytes)) throw base::Errorf("%w: JPEG: %s", ErrImageCorrupt, r.err.message);
    Image img = blankImage(header);
    if (!readPixels(r, img)) throw base::Errorf("%w: JPEG: %s", ErrImageCorrupt, r.err.message);
    if (r.cinfo.out_color_space == JCS_CMYK) cmykToRGBA(img, r.cinfo.saw_Adobe_marker);
    return img;
}

std::string jpegEncode(const Image& image, int quality) {
    writer w;
    if (!write(w, image, quality)) throw base::Errorf("image: codificar JPEG: %s", w.err.message);
    return std::string(reinterpret_cast<const char*>(w.buffer), w.size);
}

}  // namespace qv::receipt::codecs
