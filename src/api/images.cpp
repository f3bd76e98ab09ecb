/*
 * Answers picture downloads: settles the size, builds a validator from version and size, and
 * replies with the JPEG bytes or a 304 without a body.
 */
#include "api/images.hpp"

#include <utility>

namespace qv::api {

std::string imageSize(const Request& request) {
    std::string size = request.Query("size");
    return size.empty() ? "thumb" : size;
}

Response imageReply(const Request& request, store::StoredImage image, std::string_view size) {
    // Version 7 at size thumb gives "7-thumb", with the quotes that an HTTP entity tag requires.
    std::string tag = "\"" + std::to_string(image.Version) + "-" + std::string(size) + "\"";
    Response reply;
    reply.SetHeader("Cache-Control", "private, max-age=31536000, immutable");
    reply.SetHeader("ETag", tag);
    // Byte for byte: a weak validator, a list or "*" never matches.
    if (request.Header("If-None-Match") == tag) {
        reply.status = 304;
        return reply;
    }
    reply.SetHeader("Content-Type", "image/jpeg");
    reply.body = std::move(image.Bytes);
    return reply;
}

}  // namespace qv::api
