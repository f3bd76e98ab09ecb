#pragma once

// The one place that keeps secrets out of the logs. Every log line that
// names a request goes through RedactTarget: the signed view tokens
// ("/_ext/<token>/...") and the one-time export tokens
// ("/api/extension-exports/<token>") are cut to their first 6 bytes and
// "…", and so is the value of any query parameter whose name holds "token"
// (a bearer token put in the address by a client that cannot send headers).
// Bearer tokens travel in the Authorization header, which is never logged.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::api {

// The most of a target a log line carries.
inline constexpr size_t kLoggedTargetRunes = 256;

// The path or target with every token shortened, cut to kLoggedTargetRunes.
std::string RedactTarget(std::string_view target);

// `token` as it may be logged: at most its first 6 bytes, then "…" when cut.
std::string ShortToken(std::string_view token);

}  // namespace qv::api
