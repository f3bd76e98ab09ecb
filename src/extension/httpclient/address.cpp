/*
 * Parses and prints IP addresses and decides whether one belongs to the public internet. Text or a
 * socket address becomes an IPAddr, and IsPublic then unmaps it, judges any IPv4 address it is or
 * carries against the IPv4 table, and holds the remaining IPv6 addresses to the global range minus
 * a few exceptions. The prefix tables are parsed once, on first use, and only read afterwards.
 */
#include "extension/httpclient/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace qv::extension::httpclient {

namespace {

struct Prefix {
    IPAddr addr;
    int bits = 0;

    bool Contains(const IPAddr& a) const {
        if (a.v4 != addr.v4) return false;
        int whole = bits / 8;
        if (std::memcmp(a.bytes.data(), addr.bytes.data(), static_cast<size_t>(whole)) != 0) return false;
        int rest = bits % 8;
        // Returning here also keeps a /128 from reading byte 16, past the end of the address.
        if (rest == 0) return true;
        auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
        return (a.bytes[static_cast<size_t>(whole)] & mask) ==
               (addr.bytes[static_cast<size_t>(whole)] & mask);
    }
};

// The tables are fixed texts: one that does not parse is a programming error.
std::vector<Prefix> mustPrefixes(std::initializer_list<const char*> texts) {
    std::vector<Prefix> out;
    for (const char* text : texts) {
        std::string_view s(text);
        size_t slash = s.find('/');
        auto addr = slash == std::string_view::npos ? std::nullopt : ParseIP(s.substr(0, slash));
        if (!addr) throw std::logic_error(std::string("bad prefix ") + text);
        int bits = std::stoi(std::string(s.substr(slash + 1)));
        if (bits < 0 || bits > (addr->v4 ? 32 : 128))
            throw std::logic_error(std::string("bad prefix ") + text);
        out.push_back({*addr, bits});
    }
    return out;
}

const std::vector<Prefix>& refusedV4() {
    static const std::vector<Prefix> table = mustPrefixes({
        "0.0.0.0/8",
        "10.0.0.0/8",
        "100.64.0.0/10",
        "127.0.0.0/8",
        "169.254.0.0/16",
        "172.16.0.0/12",
        "192.0.0.0/24",
        "192.0.2.0/24",
        "192.88.99.0/24",
        "192.168.0.0/16",
        "198.18.0.0/15",
        "198.51.100.0/24",
        "203.0.113.0/24",
        "224.0.0.0/4",
        "240.0.0.0/4",
    });
    return table;
}

const Prefix& globalUnicast() {
    // Copies the element out before the temporary vector is destroyed; a reference would dangle.
    static const Prefix prefix = mustPrefixes({"2000::/3"})[0];
    return prefix;
}

// Only ranges inside 2000::/3 need a row, because IsPublic has already refused what lies outside
// it.
const std::vector<Prefix>& refusedV6() {
    static const std::vector<Prefix> table =
        mustPrefixes({"2001::/32", "2001:2::/48", "2001:db8::/32", "3fff::/20"});
    return table;
}

const Prefix& sixToFour() {
    static const Prefix prefix = mustPrefixes({"2002::/16"})[0];
    return prefix;
}

const Prefix& nat64() {
    static const Prefix prefix = mustPrefixes({"64:ff9b::/96"})[0];
    return prefix;
}

IPAddr v4From(const uint8_t* p) {
    IPAddr out;
    out.v4 = true;
    std::memcpy(out.bytes.data(), p, 4);
    return out;
}

// The IPv4 address a 6to4 or NAT64 address carries.
std::optional<IPAddr> embeddedIPv4(const IPAddr& a) {
    if (sixToFour().Contains(a)) return v4From(a.bytes.data() + 2);
    if (nat64().Contains(a)) return v4From(a.bytes.data() + 12);
    return std::nullopt;
}

bool publicV4(const IPAddr& a) {
    for (const Prefix& p : refusedV4()) {
        if (p.Contains(a)) return false;
    }
    return true;
}

}  // namespace

std::string IPAddr::String() const {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
    return buf;
}

IPAddr IPAddr::Unmap() const {
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!v4 && std::memcmp(bytes.data(), kMapped, 12) == 0) return v4From(bytes.data() + 12);
    return *this;
}

bool IPAddr::IsLoopback() const {
    IPAddr a = Unmap();
    if (a.v4) return a.bytes[0] == 127;
    static constexpr uint8_t kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a.bytes.data(), kOne, 16) == 0;
}

std::optional<IPAddr> ParseIP(std::string_view text) {
    if (text.size() > 100) return std::nullopt;
    std::string s(text);
    IPAddr out;
    if (inet_pton(AF_INET, s.c_str(), out.bytes.data()) == 1) {
        out.v4 = true;
        return out;
    }
    if (size_t pct = s.find('%'); pct != std::string::npos) {
        if (pct + 1 == s.size()) return std::nullopt;
        s.resize(pct);
    }
    if (inet_pton(AF_INET6, s.c_str(), out.bytes.data()) == 1) return out;
    return std::nullopt;
}

// The caller must supply a structure of the full size for its family, as that many bytes are
// copied. Port and scope are dropped.
std::optional<IPAddr> FromSockaddr(const sockaddr* sa) {
    if (sa == nullptr) return std::nullopt;
    IPAddr out;
    if (sa->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, sa, sizeof in);
        out.v4 = true;
        std::memcpy(out.bytes.data(), &in.sin_addr, 4);
        return out;
    }
    if (sa->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, sa, sizeof in6);
        std::memcpy(out.bytes.data(), &in6.sin6_addr, 16);
        return out;
    }
    return std::nullopt;
}

bool IsPublic(const IPAddr& addr) {
    IPAddr a = addr.Unmap();
    if (a.v4) return publicV4(a);
    // Must come before the global range check: NAT64's 64:ff9b::/96 lies outside 2000::/3 and
    // would be refused even when it carries a public address.
    if (auto carried = embeddedIPv4(a)) return publicV4(*carried);
    if (!globalUnicast().Contains(a)) return false;
    for (const Prefix& p : refusedV6()) {
        if (p.Contains(a)) return false;
    }
    return true;
}

// Text that does not parse, such as a host name, counts as not public.
bool IsPublic(std::string_view text) {
    auto a = ParseIP(text);
    return a && IsPublic(*a);
}

}  // namespace qv::extension::httpclient
