#pragma once

// Static files from an embedded folder (the single-page web front end):
// "/" answers index.html, a path naming a file answers that file, a folder
// its index.html, anything else the not-found reply. They are served on the
// I/O threads (no worker hop): the files are in memory and never block.

#include <string_view>

#include "api/server.hpp"
#include "base/embed.hpp"

namespace qv::api {

// Whether the file set holds the front end's index.html (as a file).
bool hasApp(const base::EmbeddedFS& files);

// Adds GET "/" and GET "/*" serving `files`, which must outlive the server.
void MountStatic(Server& s, const base::EmbeddedFS& files);

// The coding to send a file in, "br", "gzip" or empty for none, given the
// request's Accept-Encoding and the copies the file set holds.
std::string_view ChooseEncoding(std::string_view acceptEncoding, bool haveBrotli, bool haveGzip);

// The Content-Type sent for a file, from its name's extension.
std::string_view ContentTypeFor(std::string_view path);

}  // namespace qv::api
