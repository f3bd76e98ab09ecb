#pragma once

// Used by image.cpp only: one reader and writer per format, each in its own
// file with its library's header. Failures are base::Error values wrapping
// the sentinels of image.hpp.

#include <string>
#include <string_view>

#include "receipt/image.hpp"

namespace qv::receipt::codecs {

ImageHeader jpegHeader(std::string_view bytes);
Image jpegDecode(std::string_view bytes, const ImageHeader& header);
std::string jpegEncode(const Image& image, int quality);

ImageHeader pngHeader(std::string_view bytes);
Image pngDecode(std::string_view bytes, const ImageHeader& header);
std::string pngEncode(const Image& image);

ImageHeader webpHeader(std::string_view bytes);
Image webpDecode(std::string_view bytes, const ImageHeader& header);

// A blank image of the header's size, its pixel buffer allocated.
Image blankImage(const ImageHeader& header);

}  // namespace qv::receipt::codecs
