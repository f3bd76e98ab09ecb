#pragma once

// Which IP addresses extensions' outbound traffic may reach: only the public
// internet, never this computer, the local network or a special-purpose range.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace qv::extension::httpclient {

// An IPv4 or IPv6 address without zone or port.
struct IPAddr {
    bool v4 = false;
    // IPv4 in the first 4 bytes; IPv6 in all 16.
    std::array<uint8_t, 16> bytes{};

    // The usual text form (dotted quad, or RFC 5952 for IPv6).
    std::string String() const;
    // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as IPv4; others unchanged.
    IPAddr Unmap() const;
    bool IsLoopback() const;
};

// Reads an IPv4 or IPv6 literal; an IPv6 zone ("%eth0") is dropped. Nothing
// for any other text.
std::optional<IPAddr> ParseIP(std::string_view text);
// The address of an AF_INET or AF_INET6 socket address; nothing for others.
std::optional<IPAddr> FromSockaddr(const sockaddr* sa);

bool IsPublic(const IPAddr& addr);
// Text form; an invalid text is not public.
bool IsPublic(std::string_view text);

}  // namespace qv::extension::httpclient
