#pragma once

// Pictures of products and presentations over HTTP. Uploads are the raw body
// (any content type), read up to 10 MiB and one byte: the picture check then
// refuses anything over 10 MiB as too big without the rest being read.
// Downloads carry a strong validator of version and size and a year-long
// private, immutable lifetime; the front end puts the version in the address,
// so a new picture is a new address.

#include <cstddef>
#include <string>
#include <string_view>

#include "api/guards.hpp"
#include "api/http.hpp"
#include "api/reply.hpp"
#include "api/server.hpp"
#include "store/catalog_repos.hpp"

namespace qv::api {

inline constexpr size_t kImageReadLimit = 10'485'760 + 1;

// The size asked in the query: "thumb" when absent or empty.
std::string imageSize(const Request& request);

// The stored picture of `size`, or 304 when If-None-Match holds its validator.
Response imageReply(const Request& request, store::StoredImage image, std::string_view size);

// The download, upload and removal of the pictures under `prefix` + "/:id",
// over a module with Image, SetImage and DeleteImage (products, presentations).
template <class Module>
void addPictureRoutes(Server& s, const std::string& prefix, Module* m, const GuardList& readers,
                      const GuardList& writers) {
    const std::string path = prefix + "/:id";
    s.Add({"GET", path, readers, [m](Request& r) {
               std::string size = imageSize(r);
               return imageReply(r, m->Image(r.Param("id"), size), size);
           }});
    s.Add({"POST", path, writers,
           [m](Request& r) { return JSON(200, m->SetImage(currentUser(r), r.Param("id"), r.body)); },
           RawBody(kImageReadLimit)});
    s.Add({"DELETE", path, writers, [m](Request& r) {
               m->DeleteImage(r.Param("id"));
               return NoContent(204);
           }});
}

}  // namespace qv::api
