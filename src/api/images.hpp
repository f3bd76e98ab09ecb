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

#include "api/http.hpp"
#include "store/catalog_repos.hpp"

namespace qv::api {

inline constexpr size_t kImageReadLimit = 10'485'760 + 1;

// The size asked in the query: "thumb" when absent or empty.
std::string imageSize(const Request& request);

// The stored picture of `size`, or 304 when If-None-Match holds its validator.
Response imageReply(const Request& request, store::StoredImage image, std::string_view size);

}  // namespace qv::api
