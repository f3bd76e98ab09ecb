#pragma once

// The single-page web application carried inside the program, served as
// static files: "/" answers index.html, a path naming an embedded file answers
// that file, anything else the not-found reply. The build embeds web/dist as
// WebDistFS() (embedded/web_dist_fs.hpp).

#include <string_view>

#include "base/embed.hpp"
#include "cmd/server/http_server.hpp"

namespace qv::cmd::server {

// Whether the file set holds the front end's index.html (as a file).
bool hasApp(const base::EmbeddedFS& files);

// The handler serving `files`, which must outlive it.
Handler NewFrontEndHandler(const base::EmbeddedFS& files);

// The Content-Type sent for a file, from its name's extension.
std::string_view ContentTypeFor(std::string_view path);

}  // namespace qv::cmd::server
