#pragma once

// The cookies a browser keeps its device tokens in (service/auth.hpp), one
// per user it signed in as. HttpOnly, so the page's scripts never read them;
// SameSite=Strict and sent only to the sign-in route, so no other site and
// no other request carries them.

#include <string>
#include <string_view>

#include "api/http.hpp"
#include "service/auth.hpp"

namespace qv::api {

// Sets the cookie of `token` on the reply; Secure when the request came over TLS.
void setDeviceCookie(Response& reply, const Request& request, const service::DeviceToken& token);

// Whether the request shows any device cookie at all.
bool showsDeviceCookie(const Request& request);

// The device token the request shows for the user `userId`; empty when none.
std::string deviceTokenOf(const Request& request, std::string_view userId);

}  // namespace qv::api
